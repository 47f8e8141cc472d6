// The sweep's inspections must see the faults they look for: a descriptor
// left open, a lock still held, a child left behind, a broken info file.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/box_probes.h"
#include "support/box_fixture.h"
#include "support/test_time.h"

namespace sweeptest {
namespace {

class BoxProbesTest : public boxtest::BoxTest {};

int ConnectTo(int iPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(iPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    return fd;
}

// A listening TCP socket on a free loopback port; -1 when none can be made.
int ListenOnLoopback(int &iPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    iPort = ntohs(addr.sin_port);
    return fd;
}

TEST_F(BoxProbesTest, DescriptorsLeftOpenAreSeen)
{
    const std::vector<OpenFd> before = OpenFds();
    EXPECT_EQ("", FdProblems(before, OpenFds(), 100));

    // A file and a pipe opened by the run.
    boxtest::WriteFile("/tmp/probe.txt", "x");
    const int fdFile = open("/tmp/probe.txt", O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    const std::string strOpen = FdProblems(before, OpenFds(), 100);
    EXPECT_NE(std::string::npos, strOpen.find("/tmp/probe.txt")) << strOpen;
    EXPECT_NE(std::string::npos, strOpen.find("descriptor left open: pipe (")) << strOpen;
    close(fdFile);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ("", FdProblems(before, OpenFds(), 100));

    // One kept connection to a server is allowed, a second is not.
    int iPort = 0;
    const int fdListen = ListenOnLoopback(iPort);
    ASSERT_GE(fdListen, 0);
    const std::vector<OpenFd> withListener = OpenFds();
    const int fdFirst = ConnectTo(iPort);
    EXPECT_EQ("", FdProblems(withListener, OpenFds(), 100));
    const int fdSecond = ConnectTo(iPort);
    const std::string strTwice = FdProblems(withListener, OpenFds(), 100);
    EXPECT_NE(std::string::npos, strTwice.find("2 TCP connections to port " + std::to_string(iPort))) << strTwice;
    close(fdFirst);
    close(fdSecond);
    close(fdListen);

    // Local sockets above the bound.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    int nUnix = 0;
    for (const OpenFd &entry : OpenFds()) {
        nUnix += entry.strKind == "unix";
    }
    EXPECT_EQ("", FdProblems(before, OpenFds(), nUnix));
    EXPECT_NE("", FdProblems(before, OpenFds(), nUnix - 1));
    close(pair[0]);
    close(pair[1]);
}

// A server ends a kept connection that lies idle for long (on a slow run);
// the request class holds the dead socket until its next request.  That is
// still its one connection; a TCP socket without a connection that the run
// opened is not.
TEST_F(BoxProbesTest, KeptConnectionResetByItsServerIsNoNewSocket)
{
    int iPort = 0;
    const int fdListen = ListenOnLoopback(iPort);
    ASSERT_GE(fdListen, 0);
    const int fdKept = ConnectTo(iPort);
    const int fdServerSide = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fdServerSide, 0);
    const std::vector<OpenFd> before = OpenFds();

    // The server resets it.
    const linger reset = {1, 0};
    ASSERT_EQ(0, setsockopt(fdServerSide, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)));
    close(fdServerSide);
    pollfd pfd = {fdKept, POLLIN, 0};
    ASSERT_EQ(1, poll(&pfd, 1, boxtest::ScaledMs(5000)));
    char c;
    EXPECT_EQ(-1, recv(fdKept, &c, 1, MSG_DONTWAIT));
    EXPECT_EQ(ECONNRESET, errno);
    EXPECT_EQ("", FdProblems(before, OpenFds(), 100)) << Describe(OpenFds());

    const int fdUnconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string strNew = FdProblems(before, OpenFds(), 100);
    EXPECT_NE(std::string::npos, strNew.find("1 TCP sockets without a connection opened by the run")) << strNew;
    close(fdUnconnected);
    close(fdKept);
    close(fdListen);
}

TEST_F(BoxProbesTest, LockHeldByThisProcessIsSeen)
{
    const std::string strLock = "/tmp/probe.lock";
    boxtest::WriteFile(strLock, "");
    const int fd = open(strLock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    EXPECT_EQ(std::vector<std::string>{strLock}, HeldLocks({strLock, "/tmp/missing.lock"}));
    flock(fd, LOCK_UN);
    EXPECT_TRUE(HeldLocks({strLock, "/tmp/missing.lock"}).empty());
    close(fd);
}

TEST_F(BoxProbesTest, ChildrenLeftBehindAreSeenAndZombiesReaped)
{
    const pid_t zombie = fork();
    if (zombie == 0) {
        _exit(0);
    }
    const std::string strZombie = LeftChildren({}, 1000);
    EXPECT_NE(std::string::npos, strZombie.find("zombie")) << strZombie;
    EXPECT_EQ("", LeftChildren({}, 100));

    const pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    const std::string strRunning = LeftChildren({}, 100);
    EXPECT_NE(std::string::npos, strRunning.find("running")) << strRunning;
    EXPECT_EQ("", LeftChildren({running}, 100));
    kill(running, SIGKILL);
    int iStatus = 0;
    waitpid(running, &iStatus, 0);
}

TEST_F(BoxProbesTest, KeyValueFilesThatDoNotParseAreSeen)
{
    struct Row {
        const char *szText;
        bool blParses;
    };
    const Row rows[] = {
        {"status=\"success\"\nsweep_key=\"a \\\"quoted\\\" \\\\ value\\n\"\n", true},
        {"", true},
        {"status=\"succ", false},                   // a write cut short
        {"status=success\n", false},                // not the form the store writes
        {"status=\"a\"\nstatus=\"b\"\n", false},    // a key twice
        {"status=\"a\"trailing\n", false},
        {"=\"a\"\n", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szText);
        boxtest::WriteFile("/tmp/probe.info", row.szText);
        EXPECT_EQ(row.blParses, KeyValueFileProblems("/tmp/probe.info").empty())
            << KeyValueFileProblems("/tmp/probe.info");
    }
    EXPECT_EQ("", KeyValueFileProblems("/tmp/absent.info"));
}

TEST_F(BoxProbesTest, TemporaryFilesLeftAreSeen)
{
    boxtest::WriteFile("/tmp/hub_client.info", "");
    EXPECT_TRUE(TempFilesLeft({"/tmp"}).empty());
    boxtest::WriteFile("/tmp/hub_client.info.tmpAB12cd", "");
    EXPECT_EQ(std::vector<std::string>{"/tmp/hub_client.info.tmpAB12cd"}, TempFilesLeft({"/tmp", "/nonexistent"}));
}

}  // namespace
}  // namespace sweeptest
