// MLIBCFileExist answers from memory while no entry on the path changed:
// every change of the path (by this process, by another one, of a folder on
// the way) is seen by the next call, a forked child never takes the events
// its parent relies on, a warm call looks at no path, and a process that asks
// once makes no inotify instance (which costs milliseconds at its end).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/mlibc.h"
#include "support/box_fixture.h"
#include "support/syscall_trap.h"

namespace {

const char *const SZ_DIR = "/tmp/presence";
const char *const SZ_PATH = "/tmp/presence/marker";

class FileExistTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_EQ(0, mkdir(SZ_DIR, 0755));
    }
};

void RunOrFail(const std::vector<std::string> &args)
{
    ASSERT_EQ(0, boxtest::RunProgram(args));
}

TEST_F(FileExistTest, EveryChangeOfThePathIsSeenByTheNextCall)
{
    struct Case {
        const char *szCase;
        bool blThereBefore;
        std::function<void()> fnChange;
        int iAfter;
    };
    const std::vector<Case> cases = {
        {"made by this process", false, [] { boxtest::WriteFile(SZ_PATH, ""); }, 1},
        {"removed by this process", true, [] { unlink(SZ_PATH); }, 0},
        {"made by another process", false, [] { RunOrFail({"/bin/touch", SZ_PATH}); }, 1},
        {"removed by another process", true, [] { RunOrFail({"/bin/rm", "-f", SZ_PATH}); }, 0},
        {"renamed away", true, [] { rename(SZ_PATH, "/tmp/presence/other"); }, 0},
        {"renamed onto it", false,
         [] {
             boxtest::WriteFile("/tmp/presence/other", "");
             rename("/tmp/presence/other", SZ_PATH);
         },
         1},
        {"a link to nowhere put there", false, [] { symlink("/tmp/nowhere", SZ_PATH); }, 1},
        {"its folder renamed away", true, [] { rename(SZ_DIR, "/tmp/presence.old"); }, 0},
        {"its folder removed and made again with it", true,
         [] {
             RunOrFail({"/bin/rm", "-rf", SZ_DIR});
             mkdir(SZ_DIR, 0755);
             boxtest::WriteFile(SZ_PATH, "");
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szCase);
        RunOrFail({"/bin/rm", "-rf", SZ_DIR, "/tmp/presence.old", "/tmp/presence/other"});
        ASSERT_EQ(0, mkdir(SZ_DIR, 0755));
        if (c.blThereBefore) {
            boxtest::WriteFile(SZ_PATH, "");
        }
        const int iBefore = c.blThereBefore ? 1 : 0;
        EXPECT_EQ(iBefore, MLIBCFileExist(SZ_PATH));
        EXPECT_EQ(iBefore, MLIBCFileExist(SZ_PATH));  // from memory
        c.fnChange();
        EXPECT_EQ(c.iAfter, MLIBCFileExist(SZ_PATH));
        EXPECT_EQ(c.iAfter, MLIBCFileExist(SZ_PATH));
    }
    // Through a folder that is a link the path is looked at every time.
    ASSERT_EQ(0, symlink(SZ_DIR, "/tmp/presence-link"));
    EXPECT_EQ(1, MLIBCFileExist("/tmp/presence-link/marker"));
    unlink(SZ_PATH);
    EXPECT_EQ(0, MLIBCFileExist("/tmp/presence-link/marker"));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
}

TEST_F(FileExistTest, AForkedChildLeavesTheParentItsEvents)
{
    ASSERT_EQ(0, MLIBCFileExist(SZ_PATH));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool blAbsent = MLIBCFileExist(SZ_PATH) == 0;
        boxtest::WriteFile(SZ_PATH, "");
        _exit(blAbsent && MLIBCFileExist(SZ_PATH) == 1 ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
    EXPECT_EQ(1, MLIBCFileExist(SZ_PATH));
}

TEST_F(FileExistTest, AWarmCallLooksAtNoPath)
{
    boxtest::WriteFile(SZ_PATH, "");
    auto fnBoth = [] { return MLIBCFileExist(SZ_PATH) == 1 && MLIBCFileExist("/tmp/presence/none") == 0; };
    // A path is watched from its second ask on.
    auto fnTwice = [&] { return fnBoth() && fnBoth(); };
    EXPECT_NO_TRAPPED_SYSCALLS(boxtest::TrapRepeatedCalls(fnTwice, fnBoth, 20, boxtest::PathLookupCalls()));
}

// The inotify instances this process holds.
int InotifyInstances()
{
    int n = 0;
    DIR *pDir = opendir("/proc/self/fd");
    while (struct dirent *pEntry = pDir != nullptr ? readdir(pDir) : nullptr) {
        char szTarget[64] = "";
        const std::string strLink = std::string("/proc/self/fd/") + pEntry->d_name;
        const ssize_t cb = readlink(strLink.c_str(), szTarget, sizeof(szTarget) - 1);
        if (cb > 0 && std::string(szTarget, static_cast<size_t>(cb)) == "anon_inode:inotify") ++n;
    }
    if (pDir != nullptr) closedir(pDir);
    return n;
}

TEST_F(FileExistTest, AProcessThatAsksOnceMakesNoWatch)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A child of its own, as a one-shot program is: no instance of the test's process to start with.
        const int nBefore = InotifyInstances();
        const bool blOnce = MLIBCFileExist(SZ_PATH) == 0 && InotifyInstances() == nBefore;
        const bool blAgain = MLIBCFileExist(SZ_PATH) == 0 && InotifyInstances() == nBefore + 1;
        _exit(blOnce && blAgain ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus));
}

}  // namespace
