// merohubctl: the box's command-line tool for the HUB client library.  Every
// subcommand calls the library's exported operations (or composes them, as the
// host's join flow does) and prints JSON or a clear message.
#include <string.h>
#include <syslog.h>

#include <iostream>

#include "ctl_common.h"

#ifndef MEROHUB_SOURCE_VERSION
#define MEROHUB_SOURCE_VERSION "unknown"
#endif

namespace {

const ctl::Group *const GROUPS[] = {
    &ctl::GROUP_CREDENTIAL, &ctl::GROUP_INFO, &ctl::GROUP_NOTIFY, &ctl::GROUP_BADGE,
    &ctl::GROUP_SEND, &ctl::GROUP_JOIN, &ctl::GROUP_SET_CLIENT,
    &ctl::GROUP_LOG, &ctl::GROUP_LOG_TEXT,
};

void PrintHelp()
{
    std::cout <<
        "Usage: merohubctl COMMAND [ARGS...]\n"
        "       merohubctl COMMAND --help\n"
        "       merohubctl --help | --version\n"
        "\n"
        "Drives libmerohubclient.so.7 on this box: the HUB server credential, the\n"
        "client info store, notifications and the badge, WebAPI requests to the\n"
        "HUB server, and the host's join flow.  Run it inside a box\n"
        "(scripts/in-box -- merohubctl ...).  The library logs to syslog.\n"
        "\n"
        "Commands:\n";
    for (const ctl::Group *pGroup : GROUPS) {
        std::cout << pGroup->szHelp << "\n";
    }
    std::cout <<
        "Exit status: 0 when the operation succeeded, 1 when it failed (the reason\n"
        "is in the box's syslog), 2 for a wrong command line.\n";
}

}  // namespace

int main(int argc, char **argv)
{
    openlog("merohubctl", LOG_PID, LOG_USER);
    if (argc < 2) {
        return ctl::Usage("no command given");
    }
    const std::string strCommand = argv[1];
    if (strCommand == "--help" || strCommand == "-h" || strCommand == "help") {
        PrintHelp();
        return ctl::EXIT_OK;
    }
    if (strCommand == "--version") {
        std::cout << "merohubctl " << MEROHUB_SOURCE_VERSION << " (libmerohubclient.so.7)" << std::endl;
        return ctl::EXIT_OK;
    }
    ctl::Args args(argv + 2, argv + argc);
    for (const ctl::Group *pGroup : GROUPS) {
        if (strCommand != pGroup->szName) {
            continue;
        }
        for (const std::string &strArg : args) {
            if (strArg == "--help" || strArg == "-h") {
                std::cout << "Usage:\n" << pGroup->szHelp;
                return ctl::EXIT_OK;
            }
        }
        try {
            return pGroup->fnRun(args);
        } catch (const std::exception &e) {
            return ctl::Failed(std::string("unexpected error: ") + e.what());
        }
    }
    return ctl::Usage("unknown command '" + strCommand + "'");
}
