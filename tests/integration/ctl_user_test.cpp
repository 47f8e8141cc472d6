// merohubctl user create|delete: the service account from the command line.
#include <syslog.h>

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

}  // namespace
