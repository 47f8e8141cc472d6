// merohubctl: the box's command-line tool for the HUB client library.  Every
// subcommand calls the library's exported operations (or composes them, as the
// host's join flow does) and prints JSON or a clear message.
#include <string.h>
#include <syslog.h>

#include <iostream>

#include "ctl_common.h"
#include "ctl_output.h"

#ifndef MEROHUB_SOURCE_VERSION
#define MEROHUB_SOURCE_VERSION "unknown"
#endif

namespace {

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
        "       merohubctl COMMAND --help\n"
        "       merohubctl --help | --version\n"
        "Options of every command (anywhere before a \"--\"):\n"
        "  --json         print one JSON object: {\"command\", \"exit\", \"success\",\n"
        "                 \"result\", \"messages\", \"error\"}\n"
        "  -v, --verbose  also write the library's log lines of this command to\n"
        "                 standard error as they are logged\n"
        "\n"
        "Drives libmerohubclient.so.7 on this box: the HUB server credential, the\n"
        "client info store, notifications and the badge, WebAPI requests to the\n"
        "HUB server, the host's join flow, the leave, the status check and the\n"
        "HUB client's plugin sets.  Run it inside a box\n"
        "(scripts/in-box -- merohubctl ...).  The library logs to syslog.\n"
        "\n"
        "Commands:\n";
    for (const ctl::Group *pGroup : GROUPS) {
        std::cout << pGroup->szHelp << "\n";
    }
    std::cout <<
        "Exit status: 0 when the operation succeeded, 1 when it failed (the reason\n"
        "is in the box's syslog; -v shows it), 2 for a wrong command line.\n";
}

}  // namespace

int main(int argc, char **argv)
{
    ctl::Args args(argv + 1, argv + argc);
    const ctl::GlobalOptions options = ctl::TakeGlobalOptions(args);
    ctl::OpenLog(options.blVerbose);
    ctl::SetJsonOutput(options.blJson);
    if (args.empty()) {
        return ctl::FinishCommand("", ctl::Usage("no command given"));
    }
    const std::string strCommand = args[0];
    args.erase(args.begin());
    if (strCommand == "--help" || strCommand == "-h" || strCommand == "help") {
        PrintHelp();
        return ctl::EXIT_OK;
    }
    if (strCommand == "--version") {
        std::cout << "merohubctl " << MEROHUB_SOURCE_VERSION << " (libmerohubclient.so.7)" << std::endl;
        return ctl::EXIT_OK;
    }
    // For the shell completion: the words that may follow "merohubctl [GROUP]".
    if (strCommand == "--complete-words") {
        std::cout << ctl::CompletionWords(GROUPS, sizeof(GROUPS) / sizeof(GROUPS[0]), args.empty() ? "" : args[0]);
        return ctl::EXIT_OK;
    }
    for (const ctl::Group *pGroup : GROUPS) {
        if (strCommand != pGroup->szName) {
            continue;
        }
        for (const std::string &strArg : args) {
            if (strArg == "--help" || strArg == "-h") {
                std::cout << "Usage:\n" << ctl::HelpFor(*pGroup, args);
                return ctl::EXIT_OK;
            }
        }
        // The command as typed, for the JSON output: the group and its subcommand.
        std::string strName = strCommand;
        if (!args.empty() && !args[0].empty() && args[0][0] >= 'a' && args[0][0] <= 'z' &&
            ctl::HelpFor(*pGroup, args) != pGroup->szHelp) {
            strName += " " + args[0];
        }
        int iExit;
        try {
            iExit = pGroup->fnRun(args);
        } catch (const std::exception &e) {
            iExit = ctl::Failed(std::string("unexpected error: ") + e.what());
        }
        return ctl::FinishCommand(strName, iExit);
    }
    return ctl::FinishCommand(strCommand, ctl::Usage("unknown command '" + strCommand + "'"));
}
