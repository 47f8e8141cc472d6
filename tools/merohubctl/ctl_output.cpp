// merohubctl: global options, JSON output, per-subcommand help and the words
// of shell completion, shared by every subcommand.
#include "ctl_output.h"

#include <syslog.h>

#include <iostream>
#include <set>
#include <sstream>
#include <vector>

#include "base/json_preset.h"

namespace ctl {
namespace {

bool g_blJson = false;
bool g_blVerbose = false;
Json::Value g_jsResult;
bool g_blHasResult = false;
Json::Value g_jsMessages(Json::arrayValue);
std::string g_strError;

// The entries of a help text: each starts with a synopsis line indented by
// exactly two spaces ("  credential get"); the lines after it describe it.
struct HelpEntry {
    std::vector<std::string> words;  // of the synopsis line
    std::string strText;             // the whole entry
};

std::vector<HelpEntry> ParseHelp(const char *szHelp)
{
    std::vector<HelpEntry> entries;
    std::istringstream in(szHelp != nullptr ? szHelp : "");
    std::string strLine;
    while (std::getline(in, strLine)) {
        const bool blSynopsis = strLine.size() > 2 && strLine.compare(0, 2, "  ") == 0 && strLine[2] != ' ';
        if (blSynopsis) {
            HelpEntry entry;
            std::istringstream words(strLine);
            std::string strWord;
            while (words >> strWord) {
                entry.words.push_back(strWord);
            }
            entries.push_back(entry);
        }
        if (!entries.empty()) {
            entries.back().strText += strLine + "\n";
        }
    }
    return entries;
}

// A subcommand word of a synopsis: lower case, not a placeholder or option.
bool IsSubcommandWord(const std::string &strWord)
{
    if (strWord.empty() || strWord[0] < 'a' || strWord[0] > 'z') {
        return false;
    }
    for (char c : strWord) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

// "--name" out of a synopsis word such as "[--cache]" or "--sn".
std::string OptionOf(const std::string &strWord)
{
    size_t pos = strWord.find("--");
    if (pos == std::string::npos) {
        return "";
    }
    size_t end = pos + 2;
    while (end < strWord.size() && ((strWord[end] >= 'a' && strWord[end] <= 'z') || strWord[end] == '-' ||
                                    (strWord[end] >= '0' && strWord[end] <= '9'))) {
        ++end;
    }
    return end > pos + 2 ? strWord.substr(pos, end - pos) : "";
}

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
        } else if (strArg == "--json") {
            options.blJson = true;
        } else if (strArg == "-v" || strArg == "--verbose") {
            options.blVerbose = true;
        } else {
            rest.push_back(strArg);
        }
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
    std::vector<HelpEntry> entries = ParseHelp(group.szHelp);
    if (!args.empty() && IsSubcommandWord(args[0])) {
        std::string strText;
        for (const HelpEntry &entry : entries) {
            if (entry.words.size() >= 2 && entry.words[1] == args[0]) {
                strText += entry.strText;
            }
        }
        if (!strText.empty()) {
            return strText;
        }
    }
    return group.szHelp;
}

std::string CompletionWords(const Group *const *ppGroups, size_t nGroups, const std::string &strGroup)
{
    std::set<std::string> words;
    if (strGroup.empty()) {
        for (size_t i = 0; i < nGroups; ++i) {
            words.insert(ppGroups[i]->szName);
        }
        words.insert({"--help", "--version", "--json", "--verbose"});
    } else {
        for (size_t i = 0; i < nGroups; ++i) {
            if (strGroup != ppGroups[i]->szName) {
                continue;
            }
            for (const HelpEntry &entry : ParseHelp(ppGroups[i]->szHelp)) {
                if (entry.words.size() >= 2 && IsSubcommandWord(entry.words[1])) {
                    words.insert(entry.words[1]);
                }
                for (const std::string &strWord : entry.words) {
                    std::string strOption = OptionOf(strWord);
                    if (!strOption.empty()) {
                        words.insert(strOption);
                    }
                }
            }
            words.insert({"--help", "--json", "--verbose"});
        }
    }
    std::string strOut;
    for (const std::string &strWord : words) {
        strOut += strWord + "\n";
    }
    return strOut;
}

}  // namespace ctl
