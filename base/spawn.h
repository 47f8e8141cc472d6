// The platform's one way to start a program: fork and execv, never a shell,
// so every argument reaches the program as it was given.  An exec failure in
// the child is reported back to the caller, not left as exit status 127.
#ifndef MERO_BASE_SPAWN_H
#define MERO_BASE_SPAWN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace merobase {

// The child's standard streams; -1 keeps the caller's.  A descriptor is moved
// onto the stream in the child (dup2), one already on it is passed as it is.
struct SpawnStreams {
    int fdStdin = -1;
    int fdStdout = -1;
    bool blCloseOthers = false;  // close every other descriptor above 2 before exec
    int fdStderr = -1;
    // When given: the program's whole environment ("NAME=value" entries)
    // instead of the caller's.
    const std::vector<std::string> *pEnvironment = nullptr;
    // The program leads a process group of its own (its pid is the group's
    // id), so that it can be ended with everything it started: kill(-pid).
    bool blOwnProcessGroup = false;
};

// Starts strProgram with args (args[0] is the name the program sees).  The
// child starts with no signal blocked.  blDetach: through an intermediate
// child that ends at once and a new session, so the program is not the
// caller's child and leaves no zombie.  Gives the pid, 0 for a detached
// program; -1 when it could not be started, iErrno then holding the errno of
// what failed (ENOENT: no such program), any child already reaped.
pid_t Spawn(const std::string &strProgram, const std::vector<std::string> &args, const SpawnStreams &streams,
            bool blDetach, int &iErrno);

// Forks a detached process that goes on with the caller's code: a double
// fork through an intermediate child, reaped here, and a new session, so no
// zombie is left.  In the caller: the detached process's pid, or -1 with
// iErrno set; in the detached process: 0.
pid_t ForkDetached(int &iErrno);

// Waits for the child pid to end (retrying on EINTR); 0 with its wait status
// in *pStatus, -1 when it cannot be waited for.
int WaitChild(pid_t pid, int *pStatus);

// Waits at most iTimeoutMs for the child pid to end: 0 with its wait status
// in *pStatus; 1 when it was still running at the deadline, and was then
// killed (SIGKILL) and reaped; -1 when it cannot be waited for.
int WaitChildWithin(pid_t pid, int *pStatus, int iTimeoutMs);

// How WaitChildWithin waits, when more is to happen meanwhile.
struct WaitOptions {
    // At the deadline the child's whole process group is killed (a child
    // started with SpawnStreams::blOwnProcessGroup), not only the child.
    bool blKillGroup = false;
    // Called between two looks at the child instead of a pause, with the
    // milliseconds it may take at most (reading the child's output, say).
    std::function<void(int)> fnBetweenLooks;
};
int WaitChildWithin(pid_t pid, int *pStatus, int iTimeoutMs, const WaitOptions &options);
// The exit status of a program that ended; 128 + the signal for one killed;
// -1 for any other wait status.
int ExitStatusOf(int iStatus);

}  // namespace merobase

#endif
