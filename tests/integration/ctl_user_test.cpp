// merohubctl user create|delete: the service account from the command line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "flow_support.h"
#include "support/account_files.h"
#include "support/box_fixture.h"

namespace {

class CtlUserTest : public boxtest::BoxTest {};

bool AccountListed()
{
    return boxtest::AccountLine(MHOST_PASSWD_FILE, "MeroHUB").rfind("MeroHUB:x:50000:100:", 0) == 0;
}

TEST_F(CtlUserTest, CreateAndDeleteTheServiceAccount)
{
    const struct {
        std::vector<std::string> args;
        int iExit;
        bool blListedAfter;
    } kSteps[] = {
        {{"user"}, 2, false},
        {{"user", "rename"}, 2, false},
        {{"user", "delete"}, 0, false},  // nothing to delete
        {{"user", "create"}, 0, true},
        {{"user", "create", "extra"}, 2, true},
        {{"user", "create"}, 0, true},  // renewed
        {{"user", "delete"}, 0, false},
    };
    for (const auto &step : kSteps) {
        std::string strOut;
        EXPECT_EQ(step.iExit, flow::RunCtl(step.args, &strOut)) << step.args.back() << "\n" << strOut;
        EXPECT_EQ(step.blListedAfter, AccountListed()) << step.args.back();
    }
    EXPECT_EQ(std::string::npos, AllMessages().find("MeroHUB:")) << AllMessages();
}

TEST_F(CtlUserTest, AccountLimitMakesCreateFail)
{
    boxtest::WriteFile(MHOST_ACCOUNTS_CONF, "max_local_accounts=\"2\"\n");
    std::string strOut;
    EXPECT_EQ(1, flow::RunCtl({"user", "create"}, &strOut)) << strOut;
    EXPECT_FALSE(AccountListed());
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_server_user", "The limit of local account has been reached.")) << AllMessages();
}

// Another process holding the accounts lock makes create fail once the box's
// lock wait is over, with a line naming the lock; it never waits without end.
TEST_F(CtlUserTest, HeldAccountsLockMakesCreateFailWithinTheLockWait)
{
    boxtest::WriteFile(MHOST_LOCK_CONF, "max_wait_seconds=\"0.5\"\n");
    mkdir(MHOST_ACCOUNTS_DIR, 0755);
    const int fd = open(MHOST_ACCOUNTS_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    std::string strOut;
    // A create that waited without bound would be killed at the end of this run's time (RunProgram gives -1).
    const int iExit = boxtest::RunProgram({MEROHUBCTL_BIN, "user", "create"}, &strOut, 30);
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_EQ(1, iExit) << strOut;
    EXPECT_FALSE(AccountListed());
    EXPECT_TRUE(Log().WaitFor("Cannot take the lock " MHOST_ACCOUNTS_LOCK ": another process holds it (waited 0.5 s)"))
        << AllMessages();

    EXPECT_EQ(0, flow::RunCtl({"user", "create"}, &strOut)) << strOut;
    EXPECT_TRUE(AccountListed());
}

}  // namespace
