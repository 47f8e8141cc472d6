// merohubctl idle: the disks' idle time that programs changing the disks'
// idle timer are to restore (MEROHUBIdleTimeGet, MEROHUBIdleTimeSet), and a
// run of a command with the timer changed and restored afterwards.
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "base/spawn.h"
#include "ctl_common.h"
#include "host/mero_disk.h"
#include "merohubclient.h"

extern char **environ;

namespace ctl {
namespace {

bool ParseIdleTime(const std::string &strText, uint64_t &ullValue)
{
    long long llValue = 0;
    if (!ParseInteger(strText, 0, LLONG_MAX, llValue)) {
        return false;
    }
    ullValue = static_cast<uint64_t>(llValue);
    return true;
}

// Runs the command (no shell) and gives its exit status; -1 when it cannot start.
int RunCommand(const Args &command)
{
    std::vector<char *> argv;
    std::vector<std::string> copies(command.begin(), command.end());
    for (std::string &strArg : copies) {
        argv.push_back(&strArg[0]);
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int iStatus = 0;
    return merobase::WaitChild(pid, &iStatus) == 0 ? merobase::ExitStatusOf(iStatus) : -1;
}

int RunIdle(const Args &args)
{
    if (args.size() == 1 && args[0] == "get") {
        uint64_t ullIdle = 0;
        if (MEROHUBIdleTimeGet(ullIdle) != 0) {
            return Failed("the idle time could not be read");
        }
        Say(std::to_string(ullIdle));
        return EXIT_OK;
    }
    uint64_t ullValue = 0;
    if (args.size() == 2 && args[0] == "set") {
        if (!ParseIdleTime(args[1], ullValue)) {
            return Usage("VALUE '" + args[1] + "' is not a whole number of 0 or more", "idle");
        }
        if (MEROHUBIdleTimeSet(ullValue) != 0) {
            return Failed("the disks' idle timer was not set");
        }
        Say("idle timer set to " + args[1]);
        return EXIT_OK;
    }
    // merohubctl's own "--" (which keeps the command's options apart) is
    // taken before the group sees its arguments; a second one is skipped here.
    const size_t iCommand = args.size() >= 4 && args[2] == "--" ? 3 : 2;
    if (args.size() > iCommand && args[0] == "run") {
        if (!ParseIdleTime(args[1], ullValue)) {
            return Usage("VALUE '" + args[1] + "' is not a whole number of 0 or more", "idle");
        }
        uint64_t ullRestore = 0;
        if (MEROHUBIdleTimeGet(ullRestore) != 0) {
            return Failed("the idle time to restore could not be read");
        }
        Say("to restore: " + std::to_string(ullRestore));
        // This program's own change of the timer; the library only restores.
        if (MERODiskAllIdleTimerSet(ullValue) != 0) {
            MEROHUBIdleTimeSet(ullRestore);
            return Failed("the disks' idle timer could not be changed");
        }
        Say("idle timer changed to " + args[1]);
        const int iStatus = RunCommand(Args(args.begin() + static_cast<long>(iCommand), args.end()));
        if (MEROHUBIdleTimeSet(ullRestore) != 0) {
            return Failed("the disks' idle timer was not restored");
        }
        Say("idle timer restored to " + std::to_string(ullRestore));
        if (iStatus != 0) {
            return Failed("the command ended with status " + std::to_string(iStatus), false);
        }
        return EXIT_OK;
    }
    return Usage("idle needs 'get', 'set VALUE' or 'run VALUE -- COMMAND [ARGS...]'", "idle");
}

}  // namespace

const Group GROUP_IDLE = {
    "idle",
    "  idle get\n"
    "      Prints the disks' idle time that this program is to restore: the value\n"
    "      handed to the first recorded program still running, else the timer's\n"
    "      current value (recorded for this program in /tmp/hub_idle_time).\n"
    "  idle set VALUE\n"
    "      Sets the disks' idle timer to VALUE and drops this program's record.\n"
    "  idle run VALUE -- COMMAND [ARGS...]\n"
    "      Learns the value to restore, changes the disks' idle timer to VALUE, runs\n"
    "      the command (no shell), then restores the timer.  Overlapping runs all\n"
    "      restore the value from before the first one.\n",
    RunIdle,
};

}  // namespace ctl
