/*
 * Gathers what a run left behind from /proc, from lock attempts and from the file tree, and gives
 * it back as lists or as text that is empty when nothing was found. The descriptor check needs two
 * snapshots from OpenFds, one taken before the run and one after, which FdProblems compares. The
 * process checks take the pids to ignore from the caller, list /proc again every 10 ms until
 * nothing holds them up or the scaled deadline passes, and then describe what remains. Apart from
 * the constant list of lock files, no state is kept between calls, so the caller holds every
 * baseline.
 */
#include "support/box_probes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/box_names.h"
#include "seal_key_pins.h"
#include "support/test_time.h"

namespace sweeptest {
namespace {

// Socket inode -> peer port, from the kernel's TCP tables of this network.
std::map<unsigned long, int> TcpPeers()
{
    // The key is the socket inode because /proc/self/fd names a socket by that number alone, which
    // makes it the link between a descriptor and its table row.
    std::map<unsigned long, int> peers;
    for (const char *szTable : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(szTable);
        std::string strLine;
        std::getline(in, strLine);  // heading
        while (std::getline(in, strLine)) {
            std::istringstream fields(strLine);
            std::string strSlot, strLocal, strRemote, strState, strQueues, strTimer, strRetr, strUid, strTimeout;
            unsigned long ulInode = 0;
            // The inode is the tenth column. The two queue sizes form one field joined by a colon,
            // as do the timer and its expiry, so ten reads reach it.
            if (!(fields >> strSlot >> strLocal >> strRemote >> strState >> strQueues >> strTimer >> strRetr >>
                  strUid >> strTimeout >> ulInode)) {
                continue;
            }
            size_t iColon = strRemote.rfind(':');
            if (iColon == std::string::npos) {
                continue;
            }
            // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 8080. A
            // listening socket has the remote port 0000 and so gets 0, the same value as a socket
            // without a connection.
            peers[ulInode] = static_cast<int>(strtol(strRemote.c_str() + iColon + 1, nullptr, 16));
        }
    }
    return peers;
}

std::set<unsigned long> UnixInodes()
{
    std::set<unsigned long> inodes;
    std::ifstream in("/proc/self/net/unix");
    std::string strLine;
    std::getline(in, strLine);
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strNum, strRef, strProto, strFlags, strType, strSt;
        unsigned long ulInode = 0;
        // The inode is the seventh column. The path after it is not read, since unnamed sockets
        // have none.
        if (fields >> strNum >> strRef >> strProto >> strFlags >> strType >> strSt >> ulInode) {
            inodes.insert(ulInode);
        }
    }
    return inodes;
}

// "pipe:[123]" -> "pipe"; paths stay as they are.
std::string WithoutInode(const std::string &strTarget)
{
    // "socket:[1234]", "pipe:[1234]": the number goes; a name in brackets
    // ("anon_inode:[eventpoll]") tells the kind and stays.
    size_t iOpen = strTarget.find(":[");
    // In "socket:[1234]" the bracket pair starts at 6, the digits at 8, and the first character
    // that is no digit is the last one, at 12, so "socket" remains. In "anon_inode:[eventpoll]"
    // the search stops at the first letter and the text is kept whole.
    if (iOpen != std::string::npos && strTarget.back() == ']' && iOpen + 3 <= strTarget.size() &&
        strTarget.find_first_not_of("0123456789", iOpen + 2) == strTarget.size() - 1) {
        return strTarget.substr(0, iOpen);
    }
    return strTarget;
}

std::map<std::string, int> CountNonSockets(const std::vector<OpenFd> &fds)
{
    // Counting by kind rather than by descriptor number lets a file be closed and reopened under
    // another number without looking like a leak, while a second descriptor on the same path still
    // raises the count.
    std::map<std::string, int> counts;
    for (const OpenFd &entry : fds) {
        if (entry.strKind != "tcp" && entry.strKind != "unix" && entry.strKind != "socket") {
            ++counts[entry.strKind];
        }
    }
    return counts;
}

bool ReadStat(pid_t pid, char &cState, pid_t &ppid, std::string &strName)
{
    // The process can end at any moment, so a file that cannot be read is an ordinary result and
    // callers skip that pid.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string strStat;
    if (!std::getline(in, strStat)) {
        return false;
    }
    // pid (comm) state ppid ...
    size_t iOpen = strStat.find('(');
    // A program name may itself hold spaces and brackets, so the name runs from the first "(" to
    // the last ")". From "42 (a) b) S 1" come the name "a) b", the state S and the parent 1.
    size_t iClose = strStat.rfind(')');
    if (iOpen == std::string::npos || iClose == std::string::npos || iClose + 2 > strStat.size()) {
        return false;
    }
    strName = strStat.substr(iOpen + 1, iClose - iOpen - 1);
    std::istringstream fields(strStat.substr(iClose + 2));
    return static_cast<bool>(fields >> cState >> ppid);
}

std::string DescribeChildren(const std::vector<ChildProcess> &children)
{
    std::string strOut;
    for (const ChildProcess &child : children) {
        // Every state other than Z is called running, a sleeping or stopped process included. Two
        // entries read like "zombie sh (pid 12), running sleep (pid 13)".
        strOut += (strOut.empty() ? "" : ", ") + std::string(child.cState == 'Z' ? "zombie " : "running ") +
                  child.strName + " (pid " + std::to_string(child.pid) + ")";
    }
    return strOut;
}

}  // namespace

std::vector<OpenFd> OpenFds()
{
    std::vector<OpenFd> fds;
    DIR *pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return fds;
    }
    // Reading the folder needs a descriptor of its own, which would otherwise show up in each
    // snapshot.
    const int fdList = dirfd(pDir);
    std::map<unsigned long, int> tcp;
    std::set<unsigned long> unixInodes;
    // The kernel's tables are read at the first socket found and reused for the later ones, so a
    // process without sockets never reads them.
    bool blTablesRead = false;
    while (dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') {
            continue;
        }
        OpenFd entry;
        entry.fd = atoi(pEntry->d_name);
        if (entry.fd == fdList) {
            continue;
        }
        char szTarget[4096];
        // readlink writes no terminating zero, so the text is taken by the returned length.
        ssize_t cb = readlink((std::string("/proc/self/fd/") + pEntry->d_name).c_str(), szTarget, sizeof(szTarget) - 1);
        if (cb < 0) {
            continue;  // closed meanwhile
        }
        entry.strTarget.assign(szTarget, static_cast<size_t>(cb));
        entry.strKind = WithoutInode(entry.strTarget);
        if (entry.strKind == "socket") {
            if (!blTablesRead) {
                tcp = TcpPeers();
                unixInodes = UnixInodes();
                blTablesRead = true;
            }
            // The kind is "socket" only after WithoutInode removed a number, so the digits surely
            // start right behind "socket:[" and the conversion stops at the closing bracket.
            unsigned long ulInode = strtoul(entry.strTarget.c_str() + strlen("socket:["), nullptr, 10);
            auto found = tcp.find(ulInode);
            int iProtocol = 0;
            socklen_t cbProtocol = sizeof(iProtocol);
            if (found != tcp.end()) {
                entry.strKind = "tcp";
                entry.iRemotePort = found->second;
            } else if (unixInodes.count(ulInode)) {
                entry.strKind = "unix";
            } else if (getsockopt(entry.fd, SOL_SOCKET, SO_PROTOCOL, &iProtocol, &cbProtocol) == 0 &&
                       iProtocol == IPPROTO_TCP) {
                // Closed on the network (reset by its peer, or never connected):
                // the kernel's tables no longer list it.
                entry.strKind = "tcp";
            }
        }
        fds.push_back(entry);
    }
    closedir(pDir);
    // The order in which readdir gives entries is not defined; sorting by number keeps failure
    // messages comparable.
    std::sort(fds.begin(), fds.end(), [](const OpenFd &a, const OpenFd &b) { return a.fd < b.fd; });
    return fds;
}

std::string Describe(const std::vector<OpenFd> &fds)
{
    // A line looks like "  7 -> socket:[1234] (tcp to port 8080)". The port is added because the
    // link target of a socket does not tell its peer.
    std::string strOut;
    for (const OpenFd &entry : fds) {
        strOut += "  " + std::to_string(entry.fd) + " -> " + entry.strTarget;
        if (entry.strKind == "tcp" && entry.iRemotePort == 0) {
            strOut += " (tcp, no connection)";
        } else if (entry.strKind == "tcp") {
            strOut += " (tcp to port " + std::to_string(entry.iRemotePort) + ")";
        } else if (entry.strKind == "unix") {
            strOut += " (unix)";
        }
        strOut += "\n";
    }
    return strOut;
}

std::string FdProblems(const std::vector<OpenFd> &before, const std::vector<OpenFd> &after, int iMaxUnixSockets)
{
    std::string strProblems;
    // Descriptors that are no sockets are compared with their count before the run, so fewer of a
    // kind is never a problem. Sockets are mostly judged by how many are open afterwards, whoever
    // opened them.
    const std::map<std::string, int> countsBefore = CountNonSockets(before);
    for (const auto &entry : CountNonSockets(after)) {
        auto found = countsBefore.find(entry.first);
        int nBefore = found == countsBefore.end() ? 0 : found->second;
        // The section cache and the path presence of MLIBCFileExist each keep
        // one inotify instance per process, and the epoll instance asked
        // whether events are queued, made on their first use, whichever run
        // that is.
        if (entry.first == "anon_inode:inotify" || entry.first == "anon_inode:[eventpoll]") {
            // This raises the allowance and never lowers it: with none before the run two are
            // accepted and a third is reported, while three before the run still allow three.
            nBefore = std::max(nBefore, 2);
        }
        if (entry.second > nBefore) {
            strProblems += "descriptor left open: " + entry.first + " (" + std::to_string(entry.second) +
                           " open, " + std::to_string(nBefore) + " before the run); ";
        }
    }
    std::map<int, int> tcpByPort;
    int nUnix = 0;
    int nOtherSockets = 0;
    int nTcpWithoutPeer = 0;
    for (const OpenFd &entry : after) {
        if (entry.strKind == "tcp" && entry.iRemotePort == 0) {
            // A kept connection that its server reset while it lay idle (a
            // server ends idle connections) is still the one kept connection
            // to that server; the next request notices and replaces it.
            auto kept = std::find_if(before.begin(), before.end(), [&entry](const OpenFd &entryBefore) {
                return entryBefore.strTarget == entry.strTarget && entryBefore.strKind == "tcp";
            });
            // The target text holds the inode, so an equal target means the same socket as before
            // the run. Without a match the run itself opened a socket that has no peer now.
            if (kept == before.end()) {
                ++nTcpWithoutPeer;
            } else if (kept->iRemotePort != 0) {
                // It counts under the port it had before the run. If the run also opened a new
                // connection to that port, the count becomes 2 and is reported. A socket that had
                // no peer before either is ignored.
                ++tcpByPort[kept->iRemotePort];
            }
        } else if (entry.strKind == "tcp") {
            ++tcpByPort[entry.iRemotePort];
        } else if (entry.strKind == "unix") {
            ++nUnix;
        } else if (entry.strKind == "socket") {
            ++nOtherSockets;
        }
    }
    // The limit covers all connections open now, not just new ones: one kept from before plus one
    // opened by the run to the same port are already too many.
    for (const auto &entry : tcpByPort) {
        if (entry.second > 1) {
            strProblems += std::to_string(entry.second) + " TCP connections to port " + std::to_string(entry.first) +
                           " left open; ";
        }
    }
    if (nUnix > iMaxUnixSockets) {
        strProblems += std::to_string(nUnix) + " local sockets open (at most " + std::to_string(iMaxUnixSockets) +
                       " expected); ";
    }
    if (nTcpWithoutPeer > 0) {
        strProblems += std::to_string(nTcpWithoutPeer) + " TCP sockets without a connection opened by the run; ";
    }
    if (nOtherSockets > 0) {
        strProblems += std::to_string(nOtherSockets) + " sockets of another kind open; ";
    }
    return strProblems;
}

std::vector<std::string> HeldLocks(const std::vector<std::string> &paths)
{
    std::vector<std::string> held;
    for (const std::string &strPath : paths) {
        // A lock file that does not exist cannot be held, and the child opens without O_CREAT, so
        // the check never makes one.
        if (access(strPath.c_str(), F_OK) != 0) {
            continue;
        }
        // The child only opens, locks and ends: safe after a fork in a process with threads.
        pid_t pid = fork();
        if (pid < 0) {
            // A lock that could not be tested is listed with a note, so that it is not taken for a
            // free one.
            held.push_back(strPath + " (cannot fork to test it)");
            continue;
        }
        if (pid == 0) {
            // flock belongs to the open file description, so the child needs its own open: one
            // inherited from this process would share its lock and hide it. Read-only access is
            // enough for flock and also works on a folder.
            int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                _exit(2);
            }
            // Exit status 0 means free, 1 not obtained and 2 not opened. LOCK_NB keeps the child
            // from waiting for a holder, and its end drops a lock it did get.
            _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int iStatus = 0;
        while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
        // A child that did not exit normally gave no answer, so its file is listed as held as
        // well.
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) == 1) {
            // After status 2 the file is looked for again, because its owner may have removed it
            // between the first check and the child's open; then it is no problem.
            held.push_back(strPath);
        } else if (WEXITSTATUS(iStatus) == 2 && access(strPath.c_str(), F_OK) == 0) {
            held.push_back(strPath + " (cannot be opened)");
        }
    }
    return held;
}

std::vector<ChildProcess> Children(const std::vector<pid_t> &keep)
{
    std::vector<ChildProcess> children;
    DIR *pDir = opendir("/proc");
    if (pDir == nullptr) {
        return children;
    }
    const pid_t self = getpid();
    while (dirent *pEntry = readdir(pDir)) {
        // Process folders have purely numeric names without a leading zero, so the first character
        // tells them from the other entries of /proc.
        if (pEntry->d_name[0] < '1' || pEntry->d_name[0] > '9') {
            continue;
        }
        ChildProcess child;
        child.pid = static_cast<pid_t>(atoi(pEntry->d_name));
        pid_t ppid = 0;
        // ReadStat has to run before the parent is compared, since it fills ppid. Only direct
        // children match; a grandchild has another parent.
        if (!ReadStat(child.pid, child.cState, ppid, child.strName) || ppid != self ||
            std::find(keep.begin(), keep.end(), child.pid) != keep.end()) {
            continue;
        }
        children.push_back(child);
    }
    closedir(pDir);
    return children;
}

std::string LeftChildren(const std::vector<pid_t> &keep, int iTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + boxtest::Scaled(std::chrono::milliseconds(iTimeoutMs));
    std::vector<ChildProcess> children = Children(keep);
    // A zombie has already ended, so it does not prolong the wait, though it still appears in the
    // result.
    while (std::any_of(children.begin(), children.end(), [](const ChildProcess &c) { return c.cState != 'Z'; }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        children = Children(keep);
    }
    // The text is made before the reaping below, as the zombies vanish from /proc once they are
    // waited for.
    const std::string strLeft = DescribeChildren(children);
    for (const ChildProcess &child : children) {
        if (child.cState == 'Z') {
            int iStatus = 0;
            // Waiting for this pid alone leaves the exit status of the children in keep to whoever
            // started them, and WNOHANG rules out blocking.
            waitpid(child.pid, &iStatus, WNOHANG);
        }
    }
    return strLeft;
}

std::vector<pid_t> BoxProcesses()
{
    // The calling process is part of the list, which suits a baseline of known pids; LeftDetached
    // leaves itself out separately.
    std::vector<pid_t> pids;
    DIR *pDir = opendir("/proc");
    if (pDir == nullptr) {
        return pids;
    }
    while (dirent *pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] >= '1' && pEntry->d_name[0] <= '9') {
            pids.push_back(static_cast<pid_t>(atoi(pEntry->d_name)));
        }
    }
    closedir(pDir);
    return pids;
}

std::string LeftDetached(const std::vector<pid_t> &known, int iTimeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + boxtest::Scaled(std::chrono::milliseconds(iTimeoutMs));
    const pid_t self = getpid();
    for (;;) {
        // The list is built afresh in each round, so processes that ended meanwhile drop out and
        // ones started meanwhile are seen.
        std::vector<ChildProcess> left;
        for (pid_t pid : BoxProcesses()) {
            ChildProcess process;
            process.pid = pid;
            pid_t ppid = 0;
            // The tests run from left to right and ReadStat sets ppid for the last one. A pid that
            // vanished since the listing counts as ended.
            if (pid == self || std::find(known.begin(), known.end(), pid) != known.end() ||
                !ReadStat(pid, process.cState, ppid, process.strName) || ppid == self) {
                continue;
            }
            left.push_back(process);
        }
        // The deadline is looked at after a listing, so even a timeout of 0 makes one full pass.
        // Unlike in LeftChildren, a zombie here keeps the wait going, because it has another
        // parent and cannot be reaped from this process.
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) {
            return DescribeChildren(left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string KeyValueFileProblems(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::string strProblems;
    std::set<std::string> keys;
    std::string strLine;
    int iLine = 0;
    while (std::getline(in, strLine)) {
        ++iLine;
        if (strLine.empty()) {
            continue;
        }
        // key="value" with \\ \" \n \r \t escaped inside the quotes.
        size_t iEq = strLine.find('=');
        // A pair needs at least one character before the first "=" and a quote right behind it.
        // Later equals signs belong to the value.
        bool blOk = iEq != std::string::npos && iEq > 0 && iEq + 1 < strLine.size() && strLine[iEq + 1] == '"';
        const std::string strKey = blOk ? strLine.substr(0, iEq) : std::string();
        for (char c : strKey) {
            if (c == '"' || c == '\\' || c == ' ' || c == '\t') {
                blOk = false;
            }
        }
        // The value starts behind the opening quote: in k="a" the "=" is at 1 and the value at 3.
        // The index has a meaning only while blOk holds, which the loop tests first.
        size_t i = iEq + 2;
        bool blClosed = false;
        for (; blOk && i < strLine.size(); ++i) {
            if (strLine[i] == '\\') {
                // The escaped character is passed over whatever it is, so \" does not close the
                // value. A backslash at the end of the line moves past it and leaves the value
                // unclosed.
                ++i;
                continue;
            }
            if (strLine[i] == '"') {
                blClosed = true;
                break;
            }
        }
        // The closing quote must be the last character. For k="a\"b" the quote at 5 is skipped,
        // the one at 7 closes, and 7 + 1 equals the length 8.
        if (!blOk || !blClosed || i + 1 != strLine.size()) {
            strProblems += "line " + std::to_string(iLine) + " is no key=\"value\" pair: " + strLine + "; ";
        } else if (!keys.insert(strKey).second) {
            strProblems += "key " + strKey + " given twice; ";
        }
    }
    return strProblems;
}

namespace {

void CollectTempFiles(const std::string &strFolder, dev_t dev, std::vector<std::string> &left)
{
    DIR *pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return;
    }
    while (dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") {
            continue;
        }
        const std::string strPath = strFolder + "/" + strName;
        struct stat st;
        // lstat looks at a link itself, so a link to a folder is not entered and cannot lead round
        // in circles; a link whose own name holds ".tmp" is listed.
        if (lstat(strPath.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // A different device number marks a mount point, which is not entered, so the search
            // stays on the starting folder's file system.
            if (st.st_dev == dev) {
                CollectTempFiles(strPath, dev, left);
            }
        } else if (strName.find(".tmp") != std::string::npos) {
            left.push_back(strPath);
        }
    }
    closedir(pDir);
}

}  // namespace

std::vector<std::string> TempFilesLeft(const std::vector<std::string> &folders)
{
    std::vector<std::string> left;
    for (const std::string &strFolder : folders) {
        struct stat st;
        // Here stat follows links, so a starting folder may be given through one. A folder that
        // does not exist adds nothing.
        if (stat(strFolder.c_str(), &st) == 0) {
            CollectTempFiles(strFolder, st.st_dev, left);
        }
    }
    return left;
}

const std::vector<std::string> &KnownLockFiles()
{
    // Built at the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> RG_LOCK_FILES = {
        SZ_CLIENT_INFO_LOCK,          // the client info store's writers
        SZ_CLIENT_INFO_FILE,          // the key-value file's own lock while it is replaced
        MHOST_BADGE_STATE ".lock",    // the badge program
        MHOST_NOTIFY_LOG,             // the notification service's appends
        MHOST_DIR,                    // the credential store's opening
        MHOST_SEAL_KEYS_LOCK,         // the known sealing keys
        SZ_HUB_IDLE_TIME_LOCK,        // the idle-time records' users
        SZ_HUB_IDLE_TIME_FILE,        // the key-value file's own lock while it is replaced
        SZ_USER_LOCK,                 // the service account's deletion
        MHOST_ACCOUNTS_LOCK,          // the account files
        MHOST_SERVICES_LOCK,          // the service manager's units
        MHOST_SESSIONS_LOCK,          // the web sessions
        SZ_HUB_JOIN_LOCK,             // the host's join and leave
    };
    return RG_LOCK_FILES;
}

}  // namespace sweeptest
