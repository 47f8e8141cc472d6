// What the fault and crash sweeps look at after every run: the process's open
// descriptors, the lock files of the box, the test process's children, the
// client info file and temporary files left behind.
#ifndef MEROHUB_TESTS_SUPPORT_BOX_PROBES_H
#define MEROHUB_TESTS_SUPPORT_BOX_PROBES_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace sweeptest {

// One open descriptor of this process.
struct OpenFd {
    int fd = -1;
    std::string strTarget;  // what /proc/self/fd/N links to
    std::string strKind;    // "tcp", "unix", "socket" (other), or the target without inode for the rest
    int iRemotePort = 0;    // for "tcp": the peer's port; 0 when it has no connection (reset, or never connected)
};

// Every descriptor open in this process (without the one used to list them).
std::vector<OpenFd> OpenFds();
// "fd -> target" lines, for failure messages.
std::string Describe(const std::vector<OpenFd> &fds);

// The descriptors of the run that break the rules, as text (empty when none):
//   - no descriptor other than a socket is open after the run that was not
//     open before it (by target: file path, pipe, anonymous inode);
//   - at most one TCP connection per peer port (the request class keeps one
//     live connection per server it talks to; one that its server reset
//     while it lay idle still counts as that connection), and no TCP socket
//     without a connection that was not open before the run;
//   - at most iMaxUnixSockets local sockets (the syslog connection, and the
//     wake-up socket pairs of the request class's kept connection handles).
std::string FdProblems(const std::vector<OpenFd> &before, const std::vector<OpenFd> &after, int iMaxUnixSockets);

// The lock files that a process other than this one cannot take at once
// (tested from a forked child with a non-blocking flock); missing files are
// no problem.  Empty when every one is free.
std::vector<std::string> HeldLocks(const std::vector<std::string> &paths);

// A child of this process as /proc shows it.
struct ChildProcess {
    pid_t pid = 0;
    char cState = '?';
    std::string strName;
};
// Children of this process other than those in keep (hubsim).
std::vector<ChildProcess> Children(const std::vector<pid_t> &keep);
// Waits up to iTimeoutMs (scaled by boxtest::TimeScale) for every such child
// to end (to become a zombie or be gone); then the zombies and the ones still
// running, as text (empty when no child is left).  Zombies found are reaped
// afterwards, so that the next run starts clean.
std::string LeftChildren(const std::vector<pid_t> &keep, int iTimeoutMs);

// Every process of the box (its own process-id space) now.
std::vector<pid_t> BoxProcesses();
// Waits up to iTimeoutMs (scaled by boxtest::TimeScale) for the processes of
// the box that are neither in known, nor this process, nor its children
// (detached ones) to end; those still there, as text (empty when none).
std::string LeftDetached(const std::vector<pid_t> &known, int iTimeoutMs);

// Problems of a key="value" file as the box's core library writes it: a line
// that is no pair, a key given twice.  Empty when it parses (or is absent).
std::string KeyValueFileProblems(const std::string &strPath);

// Files whose name holds ".tmp" in the folders and their subfolders on the
// same file system (temporary files of a write that was neither renamed nor
// removed).
std::vector<std::string> TempFilesLeft(const std::vector<std::string> &folders);

// The lock files of the library and of the platform components it works
// through, and of the host's join flow.
const std::vector<std::string> &KnownLockFiles();

}  // namespace sweeptest

#endif
