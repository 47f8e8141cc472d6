// Loading the "MERO.HUB" credential and session into a pair.
#include <syslog.h>

#include <string>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "host/mero_cred.h"
#include "merohost_fault.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

// Loads the stored "MERO.HUB" credential and session into a MeroWebAPICred and checks that the
// pair is replaced as a whole or not at all. The tests fill the store with StoreHubCredential,
// call MEROHUBReadAppCredentialAndSession and read both records back through host calls. Failures
// come from Fault, which picks a host call and its occurrence, or from ThrowFromSessLoad. After a
// failure the old pointers and contents must still be there and the log must name the failed step.
// The throwing is switched off in TearDown so that it cannot reach another test.
class CredentialLoadingTest : public boxtest::BoxTest {
protected:
    void TearDown() override
    {
        ThrowFromSessLoad(false);
        boxtest::BoxTest::TearDown();
    }
    bool HasUnitLine(const std::string &strText) { return HasLine(LOG_ERR, "hub_send_webapi", strText); }
};

TEST_F(CredentialLoadingTest, NotJoinedFailsWithNotFoundAndKeepsPair)
{
    MeroWebAPICred cred;
    EXPECT_FALSE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    // A fresh pair holds two null pointers, and a failed load must not leave one of them filled.
    EXPECT_EQ(nullptr, cred.pCred);
    EXPECT_EQ(nullptr, cred.pSess);

    // The suffix carries the store's own last error of the failed lookup.
    ASSERT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0);
    // The error code, file and line are taken at run time from the lookup repeated just above, so
    // the test does not depend on where the store sets its error. No other host call may come
    // between, as it could change the last error.
    const std::string strSuffix = "[0x" + [] {
        char sz[64];
        snprintf(sz, sizeof(sz), "%04X %s:%d]", MLIBCErrGet(), MLIBCErrorGetFile(), MLIBCErrorGetLine());
        return std::string(sz);
    }();
    EXPECT_TRUE(HasUnitLine("HUB credential is not found. " + strSuffix)) << AllMessages();
}

TEST_F(CredentialLoadingTest, LoadsStoredRecordAndSession)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", 4431, "tok-1");
    MeroWebAPICred cred;
    ASSERT_TRUE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    ASSERT_NE(nullptr, cred.pCred);
    ASSERT_NE(nullptr, cred.pSess);
    const StoredCredential record = ReadRecord(cred.pCred);
    EXPECT_EQ("https", record.strProtocol);
    EXPECT_EQ(4431, record.llPort);
    EXPECT_EQ(MEROCredIDGetByApplication("MERO.HUB"), record.llId);
    char szToken[1024] = "";
    EXPECT_EQ(0, MEROCredSessItemGetAccessToken(szToken, sizeof(szToken), cred.pSess));
    EXPECT_STREQ("tok-1", szToken);

    // A second load replaces both records with what the store holds now.
    boxtest::StoreHubCredential("http", "127.0.0.1", 8081, "tok-2");
    // The pair passed in is already filled here: a load takes a used pair as well as an empty one.
    ASSERT_TRUE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    EXPECT_EQ("http", ReadRecord(cred.pCred).strProtocol);
    EXPECT_EQ(8081, ReadRecord(cred.pCred).llPort);
    EXPECT_EQ(0, MEROCredSessItemGetAccessToken(szToken, sizeof(szToken), cred.pSess));
    EXPECT_STREQ("tok-2", szToken);
}

// Every failing step of the load: its line, false, and the pair as it was.
TEST_F(CredentialLoadingTest, EachFailingStepLogsItsLineAndKeepsPair)
{
    struct Row {
        const char *szCall;
        int nth;
        const char *szText;  // before the suffix; %ID% is the credential's ID
    };
    // The two load calls run twice each, first for the defaults and then for the credential's ID,
    // so the occurrence selects which of the two steps fails and which line is expected.
    const Row rows[] = {
        {"MEROCredIDGetByApplication", 1, "HUB credential is not found. "},
        {"MEROCredAlloc", 1, "Failed to alloc MERO_CRED. "},
        {"MEROCredLoad", 1, "Failed to load default MERO_CRED. "},
        {"MEROCredLoad", 2, "CredId [%ID%] is invalid. "},
        {"MEROCredSessAlloc", 1, "Failed to alloc MERO_CRED_SESS. "},
        {"MEROCredSessLoad", 1, "Failed to load default MERO_CRED_SESS. "},
        {"MEROCredSessLoad", 2, "CredId [%ID%] is invalid. "},
    };
    boxtest::StoreHubCredential("https", "127.0.0.1", 4431, "tok-old");
    MeroWebAPICred cred;
    ASSERT_TRUE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    MERO_CRED *pOldCred = cred.pCred;
    MERO_CRED_SESS *pOldSess = cred.pSess;
    // The store changes; a failing load must not pick up any of it.
    boxtest::StoreHubCredential("https", "127.0.0.1", 4999, "tok-new");
    // Read after the last store, so it is the ID that the failing loads below will find and log.
    const int64_t llId = MEROCredIDGetByApplication("MERO.HUB");

    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.szCall) + " #" + std::to_string(row.nth));
        Log().Clear();
        MHostFaultClear();
        Fault(row.szCall, row.nth);
        EXPECT_FALSE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
        // The checks below make host calls of their own, which must not run into the fault.
        MHostFaultClear();

        std::string strText = row.szText;
        const size_t iAt = strText.find("%ID%");
        if (iAt != std::string::npos) {
            // The placeholder is 4 characters long. With ID 7, the second MEROCredLoad row becomes
            // "CredId [7] is invalid. [0x0F00 MEROCredLoad:0]".
            strText.replace(iAt, 4, std::to_string(llId));
        }
        strText += std::string("[0x0F00 ") + row.szCall + ":0]";
        EXPECT_TRUE(HasUnitLine(strText)) << strText << "\n" << AllMessages();

        EXPECT_EQ(pOldCred, cred.pCred);
        EXPECT_EQ(pOldSess, cred.pSess);
        // Equal pointers alone would not show a record overwritten in place. Port 4431 and
        // "tok-old" prove the old contents, since the store now holds 4999 and "tok-new".
        EXPECT_EQ(4431, ReadRecord(cred.pCred).llPort);
        char szToken[1024] = "";
        EXPECT_EQ(0, MEROCredSessItemGetAccessToken(szToken, sizeof(szToken), cred.pSess));
        EXPECT_STREQ("tok-old", szToken);
    }
}

TEST_F(CredentialLoadingTest, ExceptionOfHostCallIsLoggedAndKeepsPair)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", 4431, "tok-old");
    MeroWebAPICred cred;
    ASSERT_TRUE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    MERO_CRED *pOldCred = cred.pCred;
    MERO_CRED_SESS *pOldSess = cred.pSess;

    ThrowFromSessLoad(true);
    // The exception must not reach the caller: it becomes false and a log line with the
    // exception's message.
    EXPECT_FALSE(MEROHUBReadAppCredentialAndSession("MERO.HUB", cred));
    EXPECT_TRUE(HasUnitLine(std::string("Failed to get credential and session of application, MERO.HUB: ") +
                            SZ_THROWN_MESSAGE))
        << AllMessages();
    EXPECT_EQ(pOldCred, cred.pCred);
    EXPECT_EQ(pOldSess, cred.pSess);
    EXPECT_EQ(4431, ReadRecord(cred.pCred).llPort);
}

}  // namespace
}  // namespace transporttest
