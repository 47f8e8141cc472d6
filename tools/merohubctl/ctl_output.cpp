// merohubctl: global options, JSON output, per-subcommand help and the words
// of shell completion, shared by every subcommand.
#include "ctl_output.h"

#include <syslog.h>

#include <iostream>
#include <vector>

#include "base/json_preset.h"
#include "ctl_grammar.h"

namespace ctl {
namespace {

Args g_commandLine;
bool g_blJson = false;
bool g_blVerbose = false;
Json::Value g_jsResult;
bool g_blHasResult = false;
Json::Value g_jsMessages(Json::arrayValue);
std::string g_strError;

}  // namespace

GlobalOptions TakeGlobalOptions(Args &args)
{
    GlobalOptions options;
    Args rest;
    bool blEnded = false;
    for (const std::string &strArg : args) {
        if (blEnded) {
            rest.push_back(strArg);
        } else if (strArg == "--") {
            blEnded = true;
            options.nBeforeEnd = rest.size();
        } else if (strArg == "--json") {
            options.blJson = true;
        } else if (strArg == "-v" || strArg == "--verbose") {
            options.blVerbose = true;
        } else if (strArg == "--outside-box") {
            options.blOutsideBox = true;
        } else {
            rest.push_back(strArg);
        }
    }
    if (!blEnded) {
        options.nBeforeEnd = rest.size();
    }
    args.swap(rest);
    return options;
}

void OpenLog(bool blVerbose)
{
    g_blVerbose = blVerbose;
    // LOG_PERROR: the C library writes each line to standard error as well,
    // at the moment it is logged, in the form "merohubctl[PID]: LINE".
    openlog("merohubctl", LOG_PID | (blVerbose ? LOG_PERROR : 0), LOG_USER);
}

bool Verbose()
{
    return g_blVerbose;
}

namespace {

// The word as the shell takes it back: as it is when it holds only safe
// characters, else in single quotes.
std::string ShellWord(const std::string &strWord)
{
    const bool blSafe = !strWord.empty() && strWord.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                      "0123456789_-.,/:=@%+") == std::string::npos;
    if (blSafe) {
        return strWord;
    }
    std::string strOut = "'";
    for (char c : strWord) {
        strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return strOut + "'";
}

}  // namespace

void SetCommandLine(const Args &args)
{
    g_commandLine = args;
}

std::string CommandLineWith(const std::string &strOption)
{
    std::string strLine = "merohubctl " + strOption;
    for (const std::string &strWord : g_commandLine) {
        strLine += " " + ShellWord(strWord);
    }
    return strLine;
}

void SetJsonOutput(bool blJson)
{
    g_blJson = blJson;
}

bool JsonOutput()
{
    return g_blJson;
}

void SetResult(const Json::Value &jsResult)
{
    g_jsResult = jsResult;
    g_blHasResult = true;
}

void AddMessage(const std::string &strMessage)
{
    g_jsMessages.append(strMessage);
}

void SetError(const std::string &strError)
{
    // The first error is the cause; later ones follow from it.
    if (g_strError.empty()) {
        g_strError = strError;
    }
}

int FinishCommand(const std::string &strCommand, int iExit)
{
    if (!g_blJson) {
        return iExit;
    }
    Json::Value jsOut(Json::objectValue);
    jsOut["command"] = strCommand;
    jsOut["exit"] = iExit;
    jsOut["success"] = iExit == EXIT_OK;
    if (g_blHasResult) {
        jsOut["result"] = g_jsResult;
    }
    jsOut["messages"] = g_jsMessages;
    if (!g_strError.empty()) {
        jsOut["error"] = g_strError;
    }
    std::cout << merobase::WriteJson(jsOut, merobase::JsonWrite::kStyledForPeople) << std::endl;
    return iExit;
}

std::string HelpFor(const Group &group, const Args &args)
{
    if (!args.empty()) {
        std::string strText;
        for (const HelpEntry &entry : ParseHelp(group.szHelp)) {
            if (!entry.strSubcommand.empty() && entry.strSubcommand == args[0]) {
                strText += entry.strText;
            }
        }
        if (!strText.empty()) {
            return strText;
        }
    }
    return group.szHelp;
}

}  // namespace ctl
