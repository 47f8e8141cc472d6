// File locks between processes: one holder at a time, waiting and giving up.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "support/box_fixture.h"
#include "host/mlibc.h"

namespace {

// Tests the lock calls that keep processes apart by means of a lock file. One test forks a child
// that blocks on the held lock and reports through a pipe once it has it; another contends inside
// one process and measures the time-out. The last goes through refused arguments. Each successful
// lock is paired with an unlock of the handle it gave.
const char *const LOCK = "/tmp/core_test.lock";

class FileLockTest : public boxtest::BoxTest {};

double Now()
{
    struct timespec ts;
    // The monotonic clock is not moved when the system time is set, so the measured waits stay
    // true.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// True when a byte arrives on fd within iMs.
bool Arrives(int fd, int iMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    // poll also gives 1 when the last writing end closes, so the test still reads the byte and
    // compares it with 'y'.
    return poll(&p, 1, iMs) == 1;
}

TEST_F(FileLockTest, SecondProcessWaitsUntilTheFirstUnlocks)
{
    int handle = -1;
    ASSERT_EQ(0, MLIBCFileLockByFile(LOCK, 0, &handle));
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(fcntl(handle, F_GETFD) & FD_CLOEXEC) << "programs started later must not keep the lock";

    int got[2];
    ASSERT_EQ(0, pipe(got));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(got[0]);
        int childHandle = -1;
        int iResult = MLIBCFileLockByFile(LOCK, 1, &childHandle);
        char c = iResult == 0 && childHandle >= 0 ? 'y' : 'n';
        if (write(got[1], &c, 1) != 1) {
            _exit(2);
        }
        _exit(MLIBCFileUnlockByFile(childHandle) == 0 ? 0 : 1);
    }
    // With the parent's copy closed, a child that dies early ends the pipe at once.
    close(got[1]);
    EXPECT_FALSE(Arrives(got[0], 400)) << "the second process took a held lock";
    // The child holds a copy of this handle from the fork. The unlock must end the lock itself, as
    // closing the parent's descriptor alone could leave it in force.
    ASSERT_EQ(0, MLIBCFileUnlockByFile(handle));
    ASSERT_TRUE(Arrives(got[0], 10000)) << "the waiting process never got the lock";
    char c = 0;
    EXPECT_EQ(1, read(got[0], &c, 1));
    EXPECT_EQ('y', c);
    close(got[0]);
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
}

TEST_F(FileLockTest, TimedLockGivesUpAfterItsTimeOut)
{
    int holder = -1;
    ASSERT_EQ(0, MLIBCFileLockByFile(LOCK, 1, &holder));

    // Another open of the lock file contends like another process.
    int handle = 7;
    double dlStart = Now();
    EXPECT_LT(MLIBCFileLockTimeByFile(LOCK, 1, 1, &handle), 0);
    double dlWaited = Now() - dlStart;
    EXPECT_EQ(-1, handle);
    EXPECT_EQ(MLIBC_ERR_LOCK, MLIBCErrGet());
    EXPECT_GE(dlWaited, 0.95) << "gave up before its time-out";
    EXPECT_LT(dlWaited, 10.0) << "waited far past its time-out";

    ASSERT_EQ(0, MLIBCFileUnlockByFile(holder));
    EXPECT_EQ(0, MLIBCFileLockTimeByFile(LOCK, 1, 1, &handle));
    EXPECT_GE(handle, 0);
    EXPECT_EQ(0, MLIBCFileUnlockByFile(handle));
}

TEST_F(FileLockTest, BadArgumentsFail)
{
    int handle = 5;
    EXPECT_LT(MLIBCFileLockByFile(nullptr, 0, &handle), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_EQ(-1, handle);
    EXPECT_LT(MLIBCFileLockByFile(LOCK, 0, nullptr), 0);
    EXPECT_LT(MLIBCFileLockByFile(LOCK, 2, &handle), 0);
    EXPECT_LT(MLIBCFileLockTimeByFile(LOCK, 1, -1, &handle), 0);
    EXPECT_LT(MLIBCFileLockByFile("/tmp/no/such/dir/lock", 0, &handle), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_LT(MLIBCFileUnlockByFile(-1), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
}

}  // namespace
