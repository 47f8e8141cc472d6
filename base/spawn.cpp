/*
 * Starts programs and waits for their end. Spawn prepares the argument arrays and forks, and
 * ExecChild sets up the streams and runs exec; a close-on-exec pipe brings back an errno when a
 * step fails and merely closes when exec succeeds. ForkDetached uses such a pipe to bring back a
 * process id. Both detach through a second fork, whose middle process is reaped here. A child from
 * a Spawn that does not detach is the caller's to reap, with WaitChild or WaitChildWithin.
 */
#include "base/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace merobase {
namespace {

void WriteInt(int fd, int iValue)
{
    ssize_t n;
    do {
        n = write(fd, &iValue, sizeof(iValue));
    } while (n < 0 && errno == EINTR);
}

// Reads one int from the pipe: 1 when read, 0 at end of input (the writer
// closed it; for an exec: exec succeeded), -1 on error.
int ReadInt(int fd, int *pValue)
{
    size_t iDone = 0;
    char *p = reinterpret_cast<char *>(pValue);
    while (iDone < sizeof(*pValue)) {
        ssize_t n = read(fd, p + iDone, sizeof(*pValue) - iDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            // An end partway through the int is an error, not the clean end that stands for
            // success.
            return iDone == 0 ? 0 : -1;
        }
        iDone += static_cast<size_t>(n);
    }
    return 1;
}

// In the child: puts fd on the standard stream iTarget.
bool SetStream(int fd, int iTarget)
{
    if (fd < 0) {
        return true;
    }
    // dup2 onto itself changes nothing and would leave a close-on-exec flag set, losing the stream
    // at exec, so the flag is cleared by hand.
    if (fd == iTarget) {
        return fcntl(fd, F_SETFD, 0) == 0;
    }
    return dup2(fd, iTarget) >= 0;
}

void CloseRange(unsigned int iFirst, unsigned int iLast)
{
    if (iFirst > iLast) {
        return;
    }
#ifdef SYS_close_range
    if (syscall(SYS_close_range, iFirst, iLast, 0U) == 0) {
        return;
    }
#endif
    // Used where close_range is absent or fails.
    const long lMax = sysconf(_SC_OPEN_MAX);
    for (long fd = iFirst; fd <= static_cast<long>(iLast) && fd < (lMax > 0 ? lMax : 1024); ++fd) {
        close(static_cast<int>(fd));
    }
}

// In the child after fork: only calls that are safe there.  An exec failure
// is told through iReport (close-on-exec).
[[noreturn]] void ExecChild(const char *szProgram, char *const *argv, char *const *envp, const SpawnStreams &streams,
                           int iReport)
{
    // The signal mask survives exec, so signals blocked in the forking thread would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (streams.blOwnProcessGroup) {
        setpgid(0, 0);
    }
    if (!SetStream(streams.fdStdin, STDIN_FILENO) || !SetStream(streams.fdStdout, STDOUT_FILENO) ||
        !SetStream(streams.fdStderr, STDERR_FILENO)) {
        WriteInt(iReport, errno);
        _exit(127);
    }
    if (streams.blCloseOthers) {
        // The two ranges leave out iReport, still needed to tell an exec failure. With iReport 5
        // they close 3 to 4 and 6 upward; with iReport 3 the first range is empty.
        CloseRange(3, static_cast<unsigned int>(iReport) - 1);
        CloseRange(static_cast<unsigned int>(iReport) + 1, ~0U);
    }
    if (envp != nullptr) {
        execve(szProgram, argv, envp);
    } else {
        execv(szProgram, argv);
    }
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    WriteInt(iReport, errno);
    _exit(127);
}

}  // namespace

int WaitChild(pid_t pid, int *pStatus)
{
    for (;;) {
        pid_t got = waitpid(pid, pStatus, 0);
        if (got == pid) {
            return 0;
        }
        if (got < 0 && errno != EINTR) {
            return -1;
        }
    }
}

int WaitChildWithin(pid_t pid, int *pStatus, int iTimeoutMs)
{
    return WaitChildWithin(pid, pStatus, iTimeoutMs, WaitOptions());
}

// Gives 0 when the child was reaped in time, 1 when the time ran out and it was killed and waited
// for, -1 when waitpid failed. A timeout of 0 still gets one look before the kill.
int WaitChildWithin(pid_t pid, int *pStatus, int iTimeoutMs, const WaitOptions &options)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t got = waitpid(pid, pStatus, WNOHANG);
        if (got == pid) {
            return 0;
        }
        if (got < 0 && errno != EINTR) {
            return -1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long llElapsedMs =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (llElapsedMs >= iTimeoutMs) {
            // A negative id signals a whole group, so blKillGroup needs a child that leads its own
            // group.
            kill(options.blKillGroup ? -pid : pid, SIGKILL);
            WaitChild(pid, pStatus);
            return 1;
        }
        // Short pauses at first catch quick programs early. The pause never passes the deadline:
        // with 100 ms allowed and 95 gone it is 5, not 10.
        const long long llPauseMs = std::min<long long>(llElapsedMs < 50 ? 1 : 10, iTimeoutMs - llElapsedMs);
        if (options.fnBetweenLooks) {
            options.fnBetweenLooks(static_cast<int>(llPauseMs));
        } else {
            usleep(static_cast<useconds_t>(llPauseMs * 1000));
        }
    }
}

int ExitStatusOf(int iStatus)
{
    if (WIFEXITED(iStatus)) {
        return WEXITSTATUS(iStatus);
    }
    if (WIFSIGNALED(iStatus)) {
        // A child ended by SIGKILL (9) gives 137, as in a shell.
        return 128 + WTERMSIG(iStatus);
    }
    return -1;
}

pid_t Spawn(const std::string &strProgram, const std::vector<std::string> &args, const SpawnStreams &streams,
            bool blDetach, int &iErrno)
{
    iErrno = 0;
    // Everything the child needs is prepared before the fork.
    std::vector<char *> argv;
    for (const std::string &strArg : args) {
        argv.push_back(const_cast<char *>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    if (streams.pEnvironment != nullptr) {
        for (const std::string &strEntry : *streams.pEnvironment) {
            envp.push_back(const_cast<char *>(strEntry.c_str()));
        }
        // This null makes envp non-empty even for an empty list, so the program then gets no
        // variables; with a null pEnvironment it inherits this process's.
        envp.push_back(nullptr);
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        iErrno = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        iErrno = errno;
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (blDetach) {
            pid_t grandchild = fork();
            if (grandchild < 0) {
                WriteInt(report[1], errno);
                _exit(127);
            }
            if (grandchild > 0) {
                _exit(0);
            }
            setsid();
        }
        ExecChild(strProgram.c_str(), argv.data(), envp.empty() ? nullptr : envp.data(), streams, report[1]);
    }
    // The pipe ends only when no write end is left; with this one open, ReadInt would wait forever
    // after a successful exec.
    close(report[1]);
    if (streams.blOwnProcessGroup && !blDetach) {
        setpgid(pid, pid);  // also here: the group exists before the caller may end it
    }
    int iChildErrno = 0;
    int iRead;
    if (blDetach) {
        int iStatus = 0;
        WaitChild(pid, &iStatus);  // the intermediate child ends at once
        iRead = ReadInt(report[0], &iChildErrno);
        pid = 0;  // the detached program's id is not known here
    } else {
        iRead = ReadInt(report[0], &iChildErrno);
    }
    close(report[0]);
    if (iRead != 0) {
        if (!blDetach) {
            int iStatus = 0;
            WaitChild(pid, &iStatus);
        }
        iErrno = iRead < 0 ? EIO : (iChildErrno != 0 ? iChildErrno : EIO);
        return -1;
    }
    return pid;
}

// Returns in two processes: 0 in the detached one, its id in the caller. Failure is reported only
// in the caller, as -1 with iErrno set.
pid_t ForkDetached(int &iErrno)
{
    iErrno = 0;
    // The intermediate child passes the detached process's id back through a
    // pipe and ends.
    int idPipe[2];
    if (pipe2(idPipe, O_CLOEXEC) != 0) {
        iErrno = errno;
        return -1;
    }
    pid_t middle = fork();
    if (middle < 0) {
        iErrno = errno;
        close(idPipe[0]);
        close(idPipe[1]);
        return -1;
    }
    if (middle == 0) {
        close(idPipe[0]);
        pid_t detached = fork();
        if (detached == 0) {
            close(idPipe[1]);
            setsid();
            return 0;  // the detached process goes on with the caller's code
        }
        // Process ids are positive, so a failed fork can travel as a negative errno: error 11 is
        // sent as -11 and the caller turns it back to 11.
        WriteInt(idPipe[1], detached < 0 ? -errno : static_cast<int>(detached));
        _exit(detached < 0 ? 1 : 0);
    }
    close(idPipe[1]);
    int iDetached = -1;
    const int iRead = ReadInt(idPipe[0], &iDetached);
    close(idPipe[0]);
    int iStatus = 0;
    WaitChild(middle, &iStatus);
    if (iRead != 1 || iDetached <= 0) {
        iErrno = iRead == 1 && iDetached < 0 ? -iDetached : EIO;
        return -1;
    }
    return static_cast<pid_t>(iDetached);
}

}  // namespace merobase
