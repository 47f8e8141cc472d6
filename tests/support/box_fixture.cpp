/*
 * Prepares the box for each test and checks it afterwards, and gives tests ways to watch the log,
 * run other processes and plan faults. SetUp resets the box's files, clears faults and secrets and
 * then starts a SyslogCapture; TearDown searches the captured log for secrets before stopping it.
 * The capture takes over /dev/log and reads it in a thread of its own, which shares the lines and
 * the mark counters with callers under m_lock. Lines sends a numbered mark through the same
 * socket, so that CountLines and AllMessages see what was logged before they were called.
 */
#include "box_fixture.h"
#include "secrets_scan.h"
#include "test_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>

#include "merohost_fault.h"
#include "seal_key_pins.h"
#include "base/spawn.h"

namespace boxtest {

// SetUp stops without this marker file, because ResetBox deletes and rewrites files under system
// paths.
bool InBox()
{
    return access("/etc/.merobox", F_OK) == 0;
}

// ---- syslog capture ----------------------------------------------------------

namespace {

// A datagram the capture sends itself to learn that the reader caught up.
constexpr const char *SZ_MARK_PREFIX = "\x01syslog-capture-mark ";

// "<PRI>Mmm dd hh:mm:ss TAG: message" as glibc's syslog sends it.
LogLine ParseDatagram(const std::string &strRaw)
{
    // For "<14>Jan  1 00:00:00 app: hi" the priority is 14 & 7 = 6, which drops the facility and
    // keeps the severity. The text after '>' starts at 4, the tag at 4 + 16 = 20, and the message
    // after the first ": " that follows.
    LogLine line;
    size_t pos = 0;
    if (!strRaw.empty() && strRaw[0] == '<') {
        size_t close = strRaw.find('>');
        if (close != std::string::npos) {
            line.priority = atoi(strRaw.substr(1, close - 1).c_str()) & 7;
            pos = close + 1;
        }
    }
    pos += 16;  // timestamp and its space
    // Too short to hold a timestamp: the whole datagram is kept as the message, so nothing logged
    // is lost.
    if (pos > strRaw.size()) {
        line.message = strRaw;
        return line;
    }
    size_t colon = strRaw.find(": ", pos);
    if (colon == std::string::npos) {
        line.message = strRaw.substr(pos);
    } else {
        line.tag = strRaw.substr(pos, colon - pos);
        line.message = strRaw.substr(colon + 2);
    }
    return line;
}

}  // namespace

SyslogCapture::SyslogCapture()
{
    closelog();  // the next syslog() connects to the new socket
    // bind fails on a path that exists, so the old socket has to go first.
    unlink("/dev/log");
    m_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (m_sock < 0 || bind(m_sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ADD_FAILURE() << "cannot bind /dev/log: " << strerror(errno);
        return;
    }
    int cbRecv = 4 << 20;
    setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &cbRecv, sizeof(cbRecv));
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    // Started last, since Run uses both the socket and the pipe. After an early return above there
    // is no thread, which the destructor allows for.
    m_reader = std::thread([this] { Run(); });
}

// The order matters: wake the reader, join it, and only then close the descriptors it polls.
// closelog drops this process's connection to the socket that is about to go away.
SyslogCapture::~SyslogCapture()
{
    if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
        // the reader then ends with the socket
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    closelog();
    if (m_sock >= 0) {
        close(m_sock);
        unlink("/dev/log");
    }
    for (int fd : m_wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The reader thread's loop. It ends when the wake pipe has a byte and no datagram is waiting, or
// when poll fails for a reason other than a signal.
void SyslogCapture::Run()
{
    std::vector<char> buf(1 << 16);
    for (;;) {
        pollfd fds[2] = {{m_sock, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents & POLLIN) {
            ssize_t cb = recv(m_sock, buf.data(), buf.size(), 0);
            if (cb > 0) {
                std::string raw(buf.data(), static_cast<size_t>(cb));
                // Trailing null bytes would break the exact text comparison in IsUnitLine.
                while (!raw.empty() && raw.back() == '\0') {
                    raw.pop_back();
                }
                std::lock_guard<std::mutex> guard(m_lock);
                // A mark only moves the counter and is not stored, so tests do not find it among
                // their lines.
                if (raw.compare(0, strlen(SZ_MARK_PREFIX), SZ_MARK_PREFIX) == 0) {
                    m_iMarksSeen = std::stoull(raw.substr(strlen(SZ_MARK_PREFIX)));
                } else {
                    m_lines.push_back(ParseDatagram(raw));
                }
                // Wakes both kinds of waiter: Lines, which waits for a mark, and WaitFor, which
                // waits for a text.
                m_arrived.notify_all();
            }
            continue;  // drain before looking at the wake pipe
        }
        if (fds[1].revents & POLLIN) {
            return;
        }
    }
}

// Returns a copy, so the caller can walk it while the reader goes on adding lines. If the mark
// cannot be sent, or does not come back in time, the result is what has arrived so far.
std::vector<LogLine> SyslogCapture::Lines()
{
    // Everything logged before this call is already queued in the socket:
    // send a marker through it and wait until the reader has reached it.
    uint64_t iMark = 0;
    {
        // The lock is held just for the counter. The reader needs it to record the mark, and the
        // wait below releases it while sleeping.
        std::lock_guard<std::mutex> guard(m_lock);
        iMark = ++m_iMarksSent;
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    const std::string strMark = SZ_MARK_PREFIX + std::to_string(iMark);
    bool blSent = sock >= 0 && sendto(sock, strMark.data(), strMark.size(), 0,
                                      reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) >= 0;
    if (sock >= 0) {
        close(sock);
    }
    std::unique_lock<std::mutex> guard(m_lock);
    if (blSent) {
        // A higher number also ends the wait, so a mark sent by a later call does not leave this
        // one waiting.
        m_arrived.wait_for(guard, Scaled(std::chrono::seconds(5)), [&] { return m_iMarksSeen >= iMark; });
    }
    return m_lines;
}

void SyslogCapture::Clear()
{
    // Waits for lines already logged but not yet read; without this they would turn up after the
    // clearing.
    Lines();
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

// Searches the message and not the tag. Lines captured before the call count too, as the condition
// is tested before the first wait; call Clear first to wait for a new one.
bool SyslogCapture::WaitFor(const std::string &strPart, int iTimeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_arrived.wait_for(guard, Scaled(std::chrono::milliseconds(iTimeoutMs)), [&] {
        for (const LogLine &line : m_lines) {
            if (line.message.find(strPart) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

// Matches "UNIT:NUMBER TEXT" with any number but the exact text. For "disk.cpp:42 cannot open" and
// the unit "disk.cpp", the head is 9 characters, the digits end at 11, where the space must be,
// and the text is compared from 12 to the end.
bool IsUnitLine(const std::string &strMessage, const std::string &strUnit, const std::string &strText)
{
    const std::string strHead = strUnit + ":";
    if (strMessage.compare(0, strHead.size(), strHead) != 0) {
        return false;
    }
    size_t pos = strHead.size();
    size_t digits = pos;
    while (digits < strMessage.size() && isdigit(static_cast<unsigned char>(strMessage[digits]))) {
        ++digits;
    }
    if (digits == pos || digits >= strMessage.size() || strMessage[digits] != ' ') {
        return false;
    }
    return strMessage.compare(digits + 1, std::string::npos, strText) == 0;
}

// Gives a loopback port with no listener. Binding to port 0 lets the kernel choose a free one, and
// getsockname tells which. The socket is closed without listening, so nothing holds the port after
// the return; 1 is the fallback when a step fails.
int DeadPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof(addr);
    int iPort = 1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &cb) == 0) {
        iPort = ntohs(addr.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return iPort;
}

// ---- fixture -------------------------------------------------------------------

void BoxTest::SetUp()
{
    // A fatal assertion returns from SetUp here, before ResetBox removes anything; m_pLog then
    // stays null, which TearDown checks for.
    ASSERT_TRUE(InBox()) << "tests run only inside a box: scripts/in-box -- TEST";
    ResetBox();
    MHostFaultClear();
    ForgetSecrets();
    m_pLog.reset(new SyslogCapture);
}

void BoxTest::TearDown()
{
    // Faults live in two places, in this process and in the file for children, and both are
    // cleared.
    MHostFaultClear();
    unlink(MHOST_FAULT_FILE);
    // No secret of the test in a log line or a file it left in the box.
    if (m_pLog) {
        for (const std::string &strLeak : SecretLeaks(m_pLog->Lines())) {
            ADD_FAILURE() << "a secret of the test shows in the " << strLeak;
        }
    }
    // Comes after the leak check, so that a leak found there also prints the log.
    if (HasFailure() && m_pLog) {
        std::cerr << "syslog of the box:\n" << AllMessages() << "\n";
    }
    m_pLog.reset();
}

// iPriority is the severity alone, 0 to 7, as ParseDatagram leaves it.
int BoxTest::CountLines(int iPriority, const std::string &strUnit, const std::string &strText)
{
    int n = 0;
    for (const LogLine &line : m_pLog->Lines()) {
        if (line.priority == iPriority && IsUnitLine(line.message, strUnit, strText)) {
            ++n;
        }
    }
    return n;
}

std::string BoxTest::AllMessages()
{
    std::string strAll;
    for (const LogLine &line : m_pLog->Lines()) {
        strAll += "<" + std::to_string(line.priority) + "> " + line.message + "\n";
    }
    return strAll;
}

// Plans a fault in this process; for programs the test starts, use FaultForChildren.
void BoxTest::Fault(const std::string &strCall, int nth, bool blSticky)
{
    MHostFaultSet(strCall.c_str(), nth, blSticky ? 1 : 0);
}

// Adds one line, such as "open 2 sticky", to the fault file. Appending lets several calls plan
// several faults, which last until TearDown or ResetBox removes the file.
void BoxTest::FaultForChildren(const std::string &strCall, int nth, bool blSticky)
{
    std::ofstream out(MHOST_FAULT_FILE, std::ios::app);
    out << strCall << " " << nth << (blSticky ? " sticky" : "") << "\n";
}

// ---- box state -------------------------------------------------------------------

namespace {

// Removes what lies below strPath on its own file system (never what is
// bound into it, such as a build folder under /tmp).
void RemoveTree(const std::string &strPath, bool blKeepTop, dev_t dev = 0)
{
    // lstat does not follow symbolic links, so a link is removed itself and its target is left
    // alone.
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0) {
        return;
    }
    // The first call passes no device and takes that of strPath; deeper calls carry it along, and
    // an entry on another device is skipped.
    if (dev == 0) {
        dev = st.st_dev;
    } else if (st.st_dev != dev) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR *dir = opendir(strPath.c_str())) {
            while (dirent *entry = readdir(dir)) {
                std::string strName = entry->d_name;
                if (strName != "." && strName != "..") {
                    // Passes false because blKeepTop is meant for the starting folder alone.
                    RemoveTree(strPath + "/" + strName, false, dev);
                }
            }
            closedir(dir);
        }
        if (!blKeepTop) {
            rmdir(strPath.c_str());
        }
    } else {
        unlink(strPath.c_str());
    }
}

}  // namespace

// Removes what earlier tests left and then writes back the few settings a test expects to find.
// Missing files are no error, so it also works on a fresh box.
void ResetBox()
{
    // The library's own files.
    RemoveTree("/tmp", true);
    RemoveTree("/usr/mero/etc", true);
    // The platform's store and state; its settings stay as the box laid them out.
    for (const char *szPath : {"/usr/mero/host/credential.db", "/usr/mero/host/credential.db-wal",
                               "/usr/mero/host/credential.db-shm", "/usr/mero/host/notifications.jsonl",
                               "/usr/mero/host/badge.json", "/usr/mero/host/faults", "/usr/mero/host/request.conf",
                               "/usr/mero/host/ca.pem", "/usr/mero/host/custom_serial",
                               "/usr/mero/host/seal_keys.json", "/usr/mero/host/seal_keys.lock"}) {
        unlink(szPath);
    }
    // The disks' idle timer back to the box's default; timed locks wait as asked.
    for (const char *szPath : {"/usr/mero/host/disk_idle_timer", "/usr/mero/host/lock.conf"}) {
        unlink(szPath);
    }
    RemoveTree("/usr/mero/host/webapi", true);
    // Accounts back to the factory ones, no preference folders, no unit state.
    RemoveTree("/usr/mero/host/accounts", false);
    unlink("/usr/mero/host/accounts.conf");
    RemoveTree("/var/services/homes", true);
    RemoveTree("/usr/mero/host/services", false);
    // No web sessions, no plugin sets, no plugin output.
    RemoveTree("/usr/mero/host/sessions", false);
    RemoveTree("/usr/mero/host/plugins", false);
    unlink("/usr/mero/host/plugins.log");
    WriteFile("/usr/mero/host/serial", "2150PDN123456\n");
    WriteFile("/usr/mero/host/webserver.conf", "http_port=\"5000\"\nhttps_port=\"5001\"\n");
    WriteFile("/etc/meroinfo.conf", ReadFile("/etc.defaults/meroinfo.conf"));
    // Both calls come last, after the removals: unlink does not announce a change as WriteFile
    // does for these two files.
    MHostRequestSettingsChanged();  // the settings file may be gone
    MHostSealKeysChanged();         // and the sealing key's
}

// A missing file reads as "", the same as an empty one; use FileExists to tell them apart.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string &strPath)
{
    return access(strPath.c_str(), F_OK) == 0;
}

void WriteFile(const std::string &strPath, const std::string &strText, int mode)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
    // Closed before the calls below, so the text has left the stream's buffer when the platform is
    // told to look again.
    out.close();
    // Sets the mode outright, whatever the umask or the mode of a file that was there before.
    chmod(strPath.c_str(), static_cast<mode_t>(mode));
    if (strPath == MHOST_REQUEST_CONF) MHostRequestSettingsChanged();
    if (strPath == MHOST_SEAL_KEYS) MHostSealKeysChanged();
}

// fn runs in a forked copy, so what it changes in memory is not seen by the test; its result comes
// back as the exit status. False also stands for a failed fork, a crash or a run past the time
// limit.
bool InAnotherProcess(const std::function<bool()> &fn, int iTimeoutMs)
{
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        _exit(fn() ? 0 : 1);
    }
    int iStatus = 0;
    return merobase::WaitChildWithin(pid, &iStatus, ScaledMs(iTimeoutMs)) == 0 && WIFEXITED(iStatus) &&
           WEXITSTATUS(iStatus) == 0;
}

// Returns the exit code, or 128 plus the signal number, such as 139 for signal 11. 127 means the
// program was not started, which includes empty args, and -1 a failed pipe or wait or a passed
// deadline. Standard output is collected until it ends or time runs out.
int RunProgram(const std::vector<std::string> &args, std::string *pOut, int iTimeoutSeconds)
{
    int pipeOut[2];
    if (pipe2(pipeOut, O_CLOEXEC) != 0) {
        return -1;
    }
    merobase::SpawnStreams streams;
    streams.fdStdout = pipeOut[1];
    int iErr = 0;
    const pid_t pid = args.empty() ? -1 : merobase::Spawn(args[0], args, streams, false, iErr);
    // With the writing end still open here, read would not report end of file when the program
    // ends.
    close(pipeOut[1]);
    if (pid < 0) {
        close(pipeOut[0]);
        return 127;  // as a shell reports a program it cannot run
    }
    std::string strOut;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ScaledSeconds(iTimeoutSeconds));
    auto leftMs = [&deadline] {
        const long long llLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Never negative, because poll takes a negative timeout as no limit. Reading and the wait
        // below share this one deadline.
        return llLeft > 0 ? static_cast<int>(llLeft) : 0;
    };
    for (int iLeft = leftMs(); iLeft > 0; iLeft = leftMs()) {
        pollfd fd = {pipeOut[0], POLLIN, 0};
        if (poll(&fd, 1, iLeft) <= 0) {
            // A timeout or an interrupted poll goes back to the loop condition, which works out
            // the time left again.
            continue;
        }
        ssize_t cb = read(pipeOut[0], buf, sizeof(buf));
        if (cb <= 0) {
            break;
        }
        strOut.append(buf, static_cast<size_t>(cb));
    }
    close(pipeOut[0]);
    int status = 0;
    // Killed (and reaped) when it is still running at the deadline: -1, so
    // that a run past its time never reads as a program killed by SIGKILL
    // (128 + 9), which is what a kill point of the fault file gives.
    const int iWait = merobase::WaitChildWithin(pid, &status, leftMs());
    if (iWait < 0) {
        return -1;
    }
    // Filled before the deadline check, so a caller still gets the partial output of a run that
    // was cut off.
    if (pOut) {
        *pOut = strOut;
    }
    if (iWait == 1) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace boxtest
