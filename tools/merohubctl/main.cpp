// merohubctl: the box's command-line tool for the HUB client library.  Every
// subcommand calls the library's exported operations (or composes them, as the
// host's join flow does) and prints JSON or a clear message.
#include <string.h>
#include <syslog.h>

#include <iostream>
#include <vector>

#include "base/box_names.h"
#include "ctl_check.h"
#include "ctl_common.h"
#include "ctl_complete.h"
#include "ctl_grammar.h"
#include "ctl_output.h"

#ifndef MEROHUB_SOURCE_VERSION
// What --version prints when the build defines no version.
#define MEROHUB_SOURCE_VERSION "unknown"
#endif

namespace {

// The one list of commands: lookup, the general help, completion and the spelling suggestions all
// read it, so a group missing here cannot be run. Its order is the order of the help.
const ctl::Group *const GROUPS[] = {
    &ctl::GROUP_CREDENTIAL, &ctl::GROUP_INFO, &ctl::GROUP_NOTIFY, &ctl::GROUP_BADGE,
    &ctl::GROUP_SEND, &ctl::GROUP_JOIN, &ctl::GROUP_SEAL_KEY, &ctl::GROUP_SET_CLIENT,
    // File download and the disks' idle time.
    &ctl::GROUP_GET_FILE, &ctl::GROUP_IDLE,
    &ctl::GROUP_DOCTOR,
    &ctl::GROUP_USER,
    &ctl::GROUP_LEAVE, &ctl::GROUP_STATUS, &ctl::GROUP_PLUGIN,
    &ctl::GROUP_LOG, &ctl::GROUP_LOG_TEXT,
};

void PrintHelp()
{
    std::cout <<
        "Usage: merohubctl COMMAND [ARGS...]\n"
        "       merohubctl COMMAND --help | merohubctl help COMMAND [SUBCOMMAND]\n"
        "       merohubctl --help | --version\n"
        "Options of every command (anywhere before a \"--\"):\n"
        "  --json         print one JSON object: {\"command\", \"exit\", \"success\",\n"
        "                 \"result\", \"messages\", \"error\"}\n"
        "  -v, --verbose  also write the library's log lines of this command to\n"
        "                 standard error as they are logged\n"
        "  --outside-box  run on a machine that is not a box (no /etc.defaults/VERSION),\n"
        "                 using and changing that machine's own /etc/meroinfo.conf,\n"
        "                 /usr/mero and /tmp files; refused without it\n"
        "\n"
        "Drives libmerohubclient.so.7 on this box: the HUB server credential, the\n"
        "client info store, notifications and the badge, WebAPI requests to the\n"
        "HUB server, the host's join flow, the leave, the status check and the\n"
        "HUB client's plugin sets.  Run it inside a box\n"
        "(scripts/in-box -- merohubctl ...).  The library logs to syslog.\n"
        "\n"
        "Commands:\n";
    // Each group brings its own help text, so a group added to GROUPS shows up here without a
    // change to this function.
    for (const ctl::Group *pGroup : GROUPS) {
        std::cout << pGroup->szHelp << "\n";
    }
    std::cout <<
        "Exit status: 0 when the operation succeeded, 1 when it failed (the reason\n"
        "is in the box's syslog; -v shows it), 2 for a wrong command line or a\n"
        "machine that is not a box; idle run passes on the status of its command.\n";
}

// Matches the whole name exactly, without abbreviations; null for an unknown name, which every
// caller has to test.
const ctl::Group *FindGroup(const std::string &strName)
{
    for (const ctl::Group *pGroup : GROUPS) {
        if (strName == pGroup->szName) {
            return pGroup;
        }
    }
    return nullptr;
}

// The candidates that DidYouMean compares a mistyped command with.
std::vector<std::string> GroupNames()
{
    std::vector<std::string> names;
    for (const ctl::Group *pGroup : GROUPS) {
        names.push_back(pGroup->szName);
    }
    return names;
}

// "merohubctl help [COMMAND [SUBCOMMAND]]".
int RunHelp(const ctl::Args &args)
{
    // "help" alone and "help --help" both give the general help.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        PrintHelp();
        return ctl::EXIT_OK;
    }
    const ctl::Group *pGroup = FindGroup(args[0]);
    if (pGroup == nullptr) {
        return ctl::Usage("no help for '" + args[0] + "': unknown command" + ctl::DidYouMean(args[0], GroupNames()));
    }
    // The words after the command go along, so HelpFor can narrow the text to one subcommand.
    std::cout << "Usage:\n" << ctl::HelpFor(*pGroup, ctl::Args(args.begin() + 1, args.end()));
    return ctl::EXIT_OK;
}

// The shell completion's questions, answered from the words as typed (before
// the global options are taken out of them).
bool AnswerCompletion(const ctl::Args &args)
{
    if (args.empty()) {
        return false;
    }
    // With no word typed yet, the empty string stands for the beginning to complete.
    if (args[0] == "--complete-words") {
        std::cout << ctl::CompletionWords(GROUPS, sizeof(GROUPS) / sizeof(GROUPS[0]), args.size() > 1 ? args[1] : "");
        return true;
    }
    if (args[0] == "--complete-next") {
        // A group can only be found when args[1] exists, which also keeps args.begin() + 2 below
        // within the list.
        const ctl::Group *pGroup = args.size() > 1 ? FindGroup(args[1]) : nullptr;
        if (pGroup != nullptr) {
            std::cout << ctl::CompletionNext(*pGroup, ctl::Args(args.begin() + 2, args.end()));
        }
        // An unknown command prints no suggestions but still counts as answered; otherwise main
        // would go on and treat the question as a command.
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    ctl::Args args(argv + 1, argv + argc);
    if (AnswerCompletion(args)) {
        return ctl::EXIT_OK;
    }
    // Has to come while args still holds the global options, because the next call takes them out.
    ctl::SetCommandLine(args);
    ctl::GlobalOptions options = ctl::TakeGlobalOptions(args);
    // Logging and the output format are set before the first check that can fail, so even a usage
    // error is reported the way the options ask.
    ctl::OpenLog(options.blVerbose);
    ctl::SetJsonOutput(options.blJson);
    if (args.empty()) {
        return ctl::FinishCommand("", ctl::Usage("no command given"));
    }
    const std::string strCommand = args[0];
    args.erase(args.begin());
    // The count includes the command word just removed, so it drops by one: 3 words before a "--"
    // leave args[0] and args[1] for the loop below. At 0 it stays 0, since a size_t would wrap and
    // that loop would run past args.
    const size_t nBeforeEnd = options.nBeforeEnd > 0 ? options.nBeforeEnd - 1 : 0;
    if (strCommand == "--help" || strCommand == "-h") {
        PrintHelp();
        return ctl::EXIT_OK;
    }
    if (strCommand == "help") {
        return RunHelp(args);
    }
    if (strCommand == "--version") {
        std::cout << "merohubctl " << MEROHUB_SOURCE_VERSION << " (libmerohubclient.so.7)" << std::endl;
        return ctl::EXIT_OK;
    }
    // An option is still here only if it is not a global one. The name is cut at "=", so "--jsn=1"
    // is reported and compared as "--jsn"; without "=" find gives npos and substr keeps the whole
    // word.
    if (ctl::LooksLikeOption(strCommand)) {
        const std::string strName = strCommand.substr(0, strCommand.find('='));
        return ctl::FinishCommand("", ctl::Usage("unknown option '" + strName + "'" +
                                                 ctl::DidYouMean(strName, {"--json", "--verbose", "--outside-box",
                                                                           "--help", "--version"})));
    }
    const ctl::Group *pGroup = FindGroup(strCommand);
    if (pGroup == nullptr) {
        return ctl::FinishCommand(strCommand, ctl::Usage("unknown command '" + strCommand + "'" +
                                                         ctl::DidYouMean(strCommand, GroupNames())));
    }
    // Help is looked for before the arguments and the machine are checked, so it works with an
    // incomplete command line and outside a box. A "--help" after the "--" is not seen here.
    for (size_t i = 0; i < nBeforeEnd; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << "Usage:\n" << ctl::HelpFor(*pGroup, args);
            return ctl::EXIT_OK;
        }
    }
    // The command as typed, for the JSON output: the group and its subcommand.
    std::string strName = strCommand;
    // HelpFor giving something other than the group's whole help is the sign that args[0] names a
    // subcommand; only then does it join the name. The test of nBeforeEnd keeps out a word that
    // follows the "--".
    if (!args.empty() && nBeforeEnd > 0 && ctl::HelpFor(*pGroup, args) != pGroup->szHelp) {
        strName += " " + args[0];
    }
    std::string strWhy;
    // Checked before the machine is, so a wrong command line gets its usage message anywhere.
    if (!ctl::CheckCommandLine(*pGroup, args, nBeforeEnd, strWhy)) {
        return ctl::FinishCommand(strName, ctl::Usage(strWhy, pGroup->szName));
    }
    // Outside a box the library would use and change this machine's own files.
    if (!options.blOutsideBox && !ctl::OnABox()) {
        return ctl::FinishCommand(strName, ctl::Refuse("this machine is not a box (no " SZ_DEFAULTS_VERSION_FILE
                                                       "): run it inside one, scripts/in-box -- merohubctl " +
                                                       strCommand + " ..., or give --outside-box to use this "
                                                       "machine's own files"));
    }
    int iExit;
    // An exception derived from std::exception becomes a failed command, so FinishCommand still
    // runs and reports it under the command's name.
    try {
        iExit = pGroup->fnRun(args);
    } catch (const std::exception &e) {
        iExit = ctl::Failed(std::string("unexpected error: ") + e.what());
    }
    return ctl::FinishCommand(strName, iExit);
}
