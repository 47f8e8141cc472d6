// merohubctl idle: the disks' idle time that programs changing the disks'
// idle timer are to restore (MEROHUBIdleTimeGet, MEROHUBIdleTimeSet), and a
// run of a command with the timer changed and restored afterwards.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "base/spawn.h"
#include "ctl_common.h"
#include "ctl_output.h"
#include "host/mero_disk.h"
#include "merohubclient.h"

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

// Exit statuses of a command that did not run, as the shell gives them.
constexpr int I_EXIT_NOT_FOUND = 127;
constexpr int I_EXIT_CANNOT_RUN = 126;

// The program a command word names: a word with a slash as it is, else the
// first executable file of that name in a folder of $PATH.  False with the
// errno an exec would give (ENOENT: nowhere; EACCES: found, not executable).
bool FindProgram(const std::string &strName, std::string &strPath, int &iErrno)
{
    if (strName.find('/') != std::string::npos) {
        strPath = strName;
        return true;
    }
    const char *szPath = getenv("PATH");
    const std::string strDirs = szPath != nullptr ? szPath : "/usr/local/bin:/usr/bin:/bin";
    iErrno = ENOENT;
    for (size_t iStart = 0; iStart <= strDirs.size();) {
        const size_t iEnd = std::min(strDirs.find(':', iStart), strDirs.size());
        const std::string strDir = iEnd > iStart ? strDirs.substr(iStart, iEnd - iStart) : ".";
        const std::string strCandidate = strDir + "/" + strName;
        struct stat st;
        if (stat(strCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(strCandidate.c_str(), X_OK) == 0) {
                strPath = strCandidate;
                return true;
            }
            iErrno = EACCES;
        }
        iStart = iEnd + 1;
    }
    return false;
}

// While the command runs, this program stays to restore the timer after it:
// a Ctrl-C or Ctrl-\ reaches the command (it shares the terminal's process
// group) and is ignored here, and SIGTERM and SIGHUP sent to this program are
// handed on to the command, as timeout(1) does.  The old actions come back
// when the object goes.
volatile sig_atomic_t g_pidCommand = 0;

void HandOnToCommand(int iSignal)
{
    if (g_pidCommand > 0) {
        kill(static_cast<pid_t>(g_pidCommand), iSignal);
    }
}

// The signals handled while the command runs, blocked while the timer is
// changed or restored and the command is started, so that a signal sent
// meanwhile waits for its handling (handed on to the command, or once the
// timer is restored, its default action) instead of ending this program
// with the timer still changed.
class SignalsHeldBack {
public:
    SignalsHeldBack()
    {
        sigemptyset(&m_signals);
        for (int iSignal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            sigaddset(&m_signals, iSignal);
        }
        Hold();
    }
    ~SignalsHeldBack() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    SignalsHeldBack(const SignalsHeldBack &) = delete;
    SignalsHeldBack &operator=(const SignalsHeldBack &) = delete;

    void Hold() { sigprocmask(SIG_BLOCK, &m_signals, &m_old); }
    void Let() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_signals;
    sigset_t m_old;
};

class SignalsWhileCommandRuns {
public:
    explicit SignalsWhileCommandRuns(pid_t pid)
    {
        g_pidCommand = pid;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction handOn = {};
        handOn.sa_handler = HandOnToCommand;
        sigemptyset(&handOn.sa_mask);
        handOn.sa_flags = SA_RESTART;
        for (size_t i = 0; i < N_SIGNALS; ++i) {
            sigaction(RG_SIGNALS[i], RG_SIGNALS[i] == SIGTERM || RG_SIGNALS[i] == SIGHUP ? &handOn : &ignore,
                      &m_old[i]);
        }
    }
    ~SignalsWhileCommandRuns()
    {
        for (size_t i = 0; i < N_SIGNALS; ++i) {
            sigaction(RG_SIGNALS[i], &m_old[i], nullptr);
        }
        g_pidCommand = 0;
    }
    SignalsWhileCommandRuns(const SignalsWhileCommandRuns &) = delete;
    SignalsWhileCommandRuns &operator=(const SignalsWhileCommandRuns &) = delete;

private:
    static constexpr int RG_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    static constexpr size_t N_SIGNALS = sizeof(RG_SIGNALS) / sizeof(RG_SIGNALS[0]);
    struct sigaction m_old[N_SIGNALS];
};

// Runs the command (no shell) and gives its exit status as a shell would:
// the program's own, 128 + N when signal N ended it, 127 when there is no
// such program and 126 when it cannot be run (both with a line why).
int RunCommand(const Args &command, SignalsHeldBack &heldBack)
{
    std::string strPath;
    int iErrno = 0;
    pid_t pid = -1;
    if (FindProgram(command[0], strPath, iErrno)) {
        pid = merobase::Spawn(strPath, command, merobase::SpawnStreams(), false, iErrno);
    }
    if (pid < 0) {
        if (!JsonOutput()) {
            std::cerr << "merohubctl: cannot run '" << command[0] << "': " << strerror(iErrno) << "\n";
        }
        return iErrno == ENOENT ? I_EXIT_NOT_FOUND : I_EXIT_CANNOT_RUN;
    }
    int iStatus = 0;
    {
        const SignalsWhileCommandRuns signals(pid);
        heldBack.Let();  // one sent since the timer changed is handled now
        const int iWait = merobase::WaitChild(pid, &iStatus);
        heldBack.Hold();  // until the timer is restored
        if (iWait != 0) {
            return I_EXIT_CANNOT_RUN;
        }
    }
    const int iExit = merobase::ExitStatusOf(iStatus);
    return iExit >= 0 ? iExit : I_EXIT_CANNOT_RUN;
}

int RunIdle(const Args &args)
{
    if (args.size() == 1 && args[0] == "get") {
        uint64_t ullIdle = 0;
        if (MEROHUBIdleTimeGet(ullIdle) != 0) {
            return Failed("the idle time could not be read");
        }
        Json::Value jsOut(Json::objectValue);
        jsOut["idle_time"] = static_cast<Json::UInt64>(ullIdle);
        Report(jsOut, std::to_string(ullIdle));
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
        SignalsHeldBack heldBack;
        // This program's own change of the timer; the library only restores.
        if (MERODiskAllIdleTimerSet(ullValue) != 0) {
            MEROHUBIdleTimeSet(ullRestore);
            return Failed("the disks' idle timer could not be changed");
        }
        Say("idle timer changed to " + args[1]);
        const int iStatus = RunCommand(Args(args.begin() + static_cast<long>(iCommand), args.end()), heldBack);
        if (MEROHUBIdleTimeSet(ullRestore) != 0) {
            return Failed("the disks' idle timer was not restored");
        }
        Say("idle timer restored to " + std::to_string(ullRestore));
        if (JsonOutput()) {
            Json::Value jsOut(Json::objectValue);
            jsOut["idle_time_restored"] = static_cast<Json::UInt64>(ullRestore);
            jsOut["command_status"] = iStatus;
            SetResult(jsOut);
        }
        // The command's status is this program's, as with env and timeout.
        if (iStatus != 0 && JsonOutput()) {
            SetError("the command ended with status " + std::to_string(iStatus));
        }
        return iStatus;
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
    "      the command (no shell; found in $PATH), then restores the timer.\n"
    "      Overlapping runs all restore the value from before the first one.  The\n"
    "      exit status is the command's (128+N when signal N ended it, 127 when\n"
    "      there is no such command, 126 when it cannot be run), as with env.\n"
    "      A Ctrl-C, SIGTERM or SIGHUP while the command runs ends the command,\n"
    "      and the timer is still restored.\n",
    RunIdle,
};

}  // namespace ctl
