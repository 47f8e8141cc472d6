// The secrets check after every box test finds a token where it must not be:
// in a log line, in a file the box keeps, and for a token that only the
// credential store knows; the store itself is not a finding.
#include <syslog.h>

#include <algorithm>
#include <string>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "support/secrets_scan.h"

namespace {

class SecretsScanTest : public boxtest::BoxTest {
protected:
    std::vector<std::string> Leaks() { return boxtest::SecretLeaks(Log().Lines()); }
    void TearDown() override
    {
        // The findings below are made on purpose: the box is cleaned first.
        boxtest::ResetBox();
        Log().Clear();
        boxtest::BoxTest::TearDown();
    }
};

TEST_F(SecretsScanTest, FindsTokensInLogLinesAndFilesButNotInTheStore)
{
    const std::string strStored = "stored-only-token-91c2";
    boxtest::StoreHubCredential("https", "127.0.0.1", 5001, strStored, false);
    boxtest::ForgetSecrets();  // only the store knows it now
    EXPECT_TRUE(Leaks().empty()) << "the credential store is where tokens belong";

    boxtest::WriteFile("/usr/mero/etc/left-behind.json", "{\"t\":\"" + strStored + "\"}");
    const std::string strDeclared = "declared-secret-4d7e";
    boxtest::DeclareSecret(strDeclared);
    syslog(LOG_ERR, "unit:1 answer echoes %s", strDeclared.c_str());
    ASSERT_TRUE(Log().WaitFor("answer echoes"));

    const std::vector<std::string> leaks = Leaks();
    EXPECT_EQ(2u, leaks.size());
    EXPECT_NE(leaks.end(), std::find(leaks.begin(), leaks.end(), "file: /usr/mero/etc/left-behind.json"));
    EXPECT_NE(leaks.end(), std::find(leaks.begin(), leaks.end(), "log: unit:1 answer echoes " + strDeclared));
}

}  // namespace
