// Deleting the HUB service account under the user lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "account_fixture.h"
#include "base/box_names.h"
#include "merohubclient.h"

namespace accounttest {
namespace {

class AccountDeleteTest : public AccountTest {
protected:
    // A joined box: the account, its membership and the HUB folder.
    void MakeAccount()
    {
        ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();
        ASSERT_TRUE(boxtest::FileExists(SZ_HUB_CONF_DIR));
        // A file inside makes the folder non-empty, so a plain rmdir would not be enough to remove
        // it.
        boxtest::WriteFile(std::string(SZ_HUB_CONF_DIR) + "kept.conf", "x=\"1\"\n");
        // Drops what the creation logged, so later checks see only the deletion's messages.
        Log().Clear();
    }
};

TEST_F(AccountDeleteTest, AccountGoesWithItsMembershipAndTheHubFolder)
{
    MakeAccount();
    // The creation has already reloaded the target, so the deletion is measured as a difference.
    const int iReloadsBefore = Reloads(SZ_FILE_PROTOCOL_TARGET);
    EXPECT_TRUE(MEROHUBClientDeleteServerUser()) << AllMessages();
    EXPECT_EQ("", Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_EQ("", Line(MHOST_SHADOW_FILE, "MeroHUB"));
    EXPECT_EQ((std::vector<std::string>{"admin"}), Members("administrators"));
    EXPECT_FALSE(boxtest::FileExists(SZ_HUB_CONF_DIR));
    EXPECT_EQ(iReloadsBefore + 1, Reloads(SZ_FILE_PROTOCOL_TARGET));
    EXPECT_EQ("", AllMessages());
}

TEST_F(AccountDeleteTest, NoAccountMeansNothingToDo)
{
    // The folder is made by hand to show that it stays when there is no account to delete.
    ASSERT_EQ(0, mkdir(SZ_HUB_CONF_DIR, 0755));
    EXPECT_TRUE(MEROHUBClientDeleteServerUser());
    EXPECT_FALSE(boxtest::FileExists(SZ_USER_LOCK)) << "no lock is taken";
    EXPECT_TRUE(boxtest::FileExists(SZ_HUB_CONF_DIR));
    EXPECT_EQ(0, Reloads(SZ_FILE_PROTOCOL_TARGET));
}

// While another process holds the user lock the account stays; it goes as
// soon as the lock is free.
TEST_F(AccountDeleteTest, DeletionWaitsForTheUserLock)
{
    MakeAccount();
    const int fd = open(SZ_USER_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so this descriptor can play the
    // other process against a thread of this one.
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    // -1 means the deletion has not returned yet; 0 and 1 are its results.
    std::atomic<int> iResult(-1);
    std::thread deleter([&] { iResult = MEROHUBClientDeleteServerUser() ? 1 : 0; });
    // Gives a deletion that ignored the lock time to finish and be noticed below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(-1, iResult.load());
    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_TRUE(boxtest::FileExists(SZ_HUB_CONF_DIR));
    // The lock must go before the join, or the test would wait for a thread that waits for the
    // lock.
    flock(fd, LOCK_UN);
    close(fd);
    deleter.join();
    EXPECT_EQ(1, iResult.load()) << AllMessages();
    EXPECT_EQ("", Line(MHOST_PASSWD_FILE, "MeroHUB"));
    // The lock is free again.
    const int fd2 = open(SZ_USER_LOCK, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd2, 0);
    // LOCK_NB makes a lock that is still held fail at once instead of hanging the test.
    EXPECT_EQ(0, flock(fd2, LOCK_EX | LOCK_NB));
    close(fd2);
}

TEST_F(AccountDeleteTest, PlatformFailuresAreLoggedWithTheirResult)
{
    const struct {
        const char *szCall;
        const char *szLine;
        bool blResult;
        bool blGone;
    } kCases[] = {
        // A lookup that fails is no proof that the account is gone.
        {"MEROUserGet", "MEROUserGet [MeroHUB] failed. [0x0F00 MEROUserGet:0]", false, false},
        {"MLIBCMResultAlloc", "MLIBCMResultAlloc fail", false, false},
        {"MLIBCFileLockByFile", "MLIBCFileLockByFile fail", false, false},
        {"MEROLocalAccountUserDelete", "MEROLocalAccountUserDelete fail[f00]", false, false},
        {"MEROCSystemdReload", "Reload file-protocol.target target fail.", true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szCall);
        boxtest::ResetBox();
        // Old faults are cleared before the account is made and the new one is set after it,
        // because the creation also uses some of these calls, such as MLIBCMResultAlloc, and would
        // take the fault itself.
        MHostFaultClear();
        MakeAccount();
        Fault(c.szCall);
        EXPECT_EQ(c.blResult, MEROHUBClientDeleteServerUser());
        // One injected fault proves that the deletion really reached the named call.
        EXPECT_EQ(1, MHostFaultInjected());
        EXPECT_TRUE(Logged(c.szLine)) << AllMessages();
        EXPECT_EQ(c.blGone, Line(MHOST_PASSWD_FILE, "MeroHUB").empty());
        // Folder and account stay or go together. In the reload row both are gone already, which
        // is why the result is still true.
        EXPECT_EQ(c.blGone, !boxtest::FileExists(SZ_HUB_CONF_DIR));
    }
}

TEST_F(AccountDeleteTest, AccountStillThereAfterTheDeletionIsAFailure)
{
    MakeAccount();
    const int iReloadsBefore = Reloads(SZ_FILE_PROTOCOL_TARGET);
    // Set only now, after the reload count is taken; TearDown resets it. The platform call then
    // gives 0 with the account in place, so success must be judged by whether the account is still
    // there.
    accountprobe::g_blDeleteKeepsAccount = true;
    EXPECT_FALSE(MEROHUBClientDeleteServerUser());
    EXPECT_TRUE(Logged("User delete fail")) << AllMessages();
    EXPECT_TRUE(boxtest::FileExists(SZ_HUB_CONF_DIR));
    EXPECT_EQ(iReloadsBefore, Reloads(SZ_FILE_PROTOCOL_TARGET));
}

// The removal of the HUB folder is not looked at.
TEST_F(AccountDeleteTest, FailedFolderRemovalStillDeletes)
{
    MakeAccount();
    Fault("MLIBCExec");
    // Only the result and the account are checked here, since the folder may remain.
    EXPECT_TRUE(MEROHUBClientDeleteServerUser());
    EXPECT_EQ("", Line(MHOST_PASSWD_FILE, "MeroHUB"));
}

}  // namespace
}  // namespace accounttest
