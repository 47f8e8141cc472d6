// Reporting the box's facts to its HUB server (hubsim) with MEROHUBClientSendSetClient.
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "facts_fixture.h"
#include "host/mero_cred.h"
#include "merohost_fault.h"
#include "merohubclient.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

using enroltest::FactsTest;
using enroltest::ParseJson;
using enroltest::ReceivedCalls;

const char *const SZ_UNIT = "hub_send_setclient";
// Has to be the serial number in the box's own files: hubsim registers the box under it, and
// BoxFacts expects it in the report.
const char *const SZ_BOX_SN = "2150PDN123456";
const char *const SZ_TOKEN = "box-token-5f3a";

// Adds a running hubsim to the changeable box. The same token is registered with hubsim and stored
// as the box's credential, so a report is accepted unless a test sets a fault or takes the
// connection away.
class SetClientTest : public FactsTest {
protected:
    void SetUp() override
    {
        FactsTest::SetUp();
        m_pSim.reset(new boxtest::HubSim);
        ASSERT_TRUE(m_pSim->Running());
        ASSERT_TRUE(m_pSim->AddBox(SZ_BOX_SN, SZ_TOKEN));
        // Comes last because the port is known only from the running hubsim.
        boxtest::StoreHubCredential("https", "127.0.0.1", m_pSim->HttpsPort(), SZ_TOKEN);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: hubsim goes while the box it was started on
        // still stands.
        m_pSim.reset();
        FactsTest::TearDown();
    }

public:
    // Public because the lambdas in the case tables reach the fixture through a SetClientTest
    // reference, which gives a derived test class no access to protected members.
    boxtest::HubSim &Sim() { return *m_pSim; }
    std::vector<Json::Value> Updates() { return ReceivedCalls(Sim(), "MERO.HUB.RPC.ClientInfo", "update"); }

    // The facts the box sends with its own values, host name strHost.
    static Json::Value BoxFacts(const std::string &strHost, const std::string &strSn = SZ_BOX_SN)
    {
        // The ports are the ones reported when no test has written webserver.conf. "host" is left
        // out on purpose, as it is sent only when the request names one.
        Json::Value jsFacts = ParseJson(R"({"build_number":64570,"ark_version":"ARK 7.2-64570",
                                            "http_port":5000,"https_port":5001})");
        jsFacts["sn"] = strSn;
        jsFacts["name"] = strHost;
        return jsFacts;
    }

    std::unique_ptr<boxtest::HubSim> m_pSim;
};

// Whole objects are compared, so a member too many fails as well as a missing one. In the last row
// the ports, "sn" and "model" of the request must all be dropped and only "host" kept; a null
// request counts as an empty one.
TEST_F(SetClientTest, SendsTheBoxFactsWithOnlyTheRequestHost)
{
    struct Case {
        const char *szName;
        Json::Value jsReq;
        std::optional<std::string> strHost;  // "host" expected; nullopt: no such member
    };
    const std::vector<Case> cases = {
        {"empty request", Json::Value(Json::objectValue), std::nullopt},
        {"null request", Json::Value(), std::nullopt},
        {"request host", ParseJson(R"({"host":"nas.example.com"})"), "nas.example.com"},
        {"request ports ignored", ParseJson(R"({"host":"h2","http_port":1,"https_port":2,"sn":"other","model":"x"})"),
         "h2"},
    };
    const std::string strHost = HostName();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        // Without this the requests of earlier rows would still be counted, and the check for
        // exactly one update would fail from the second row on.
        Sim().ClearRequests();
        Log().Clear();

        EXPECT_EQ(0, MEROHUBClientSendSetClient(c.jsReq)) << AllMessages();

        Json::Value jsExpected = BoxFacts(strHost);
        if (c.strHost) {
            jsExpected["host"] = *c.strHost;
        }
        const std::vector<Json::Value> updates = Updates();
        ASSERT_EQ(1u, updates.size());
        EXPECT_EQ(jsExpected, updates[0]);
        EXPECT_TRUE(UnitTexts(SZ_UNIT).empty()) << AllMessages();
    }
}

TEST_F(SetClientTest, VersionTextAndPortsFollowTheBox)
{
    // The build number travels in two forms: "12abc" becomes the number 12 in build_number but
    // stays whole in the version text, giving "ARK 7.2-12abc Update 2". jsoncpp compares types
    // too, so a number sent as the text "12" would not match.
    ChangeVersionFile({{"smallfixnumber", "2"}, {"buildnumber", "12abc"}});
    boxtest::WriteFile("/usr/mero/host/webserver.conf", "http_port=\"8000\"\nhttps_port=\"8001\"\n");

    ASSERT_EQ(0, MEROHUBClientSendSetClient(Json::Value(Json::objectValue))) << AllMessages();

    Json::Value jsExpected = BoxFacts(HostName());
    jsExpected["build_number"] = 12;
    jsExpected["ark_version"] = "ARK 7.2-12abc Update 2";
    jsExpected["http_port"] = 8000;
    jsExpected["https_port"] = 8001;
    const std::vector<Json::Value> updates = Updates();
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(jsExpected, updates[0]);
}

TEST_F(SetClientTest, UnreadableSerialNumberStillSendsAnEmptyOne)
{
    unlink("/usr/mero/host/serial");
    // The fault fixes the error code, so the log line can be compared in full.
    Fault("MLIBGetSerialNumber");

    EXPECT_EQ(0, MEROHUBClientSendSetClient(Json::Value(Json::objectValue))) << AllMessages();

    const std::vector<Json::Value> updates = Updates();
    ASSERT_EQ(1u, updates.size());
    // The "sn" member must still be there with an empty text; leaving it out would not match.
    EXPECT_EQ(BoxFacts(HostName(), ""), updates[0]);
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Failed to get serial number from flash. [0x0F00 MLIBGetSerialNumber:0]"))
        << AllMessages();
}

// Unlike the serial number, these facts are required. Without one of them the call gives -1 before
// anything is sent, and the unit logs no line to say why.
TEST_F(SetClientTest, MissingFactFailsSilentlyWithoutSending)
{
    struct Case {
        const char *szName;
        std::function<void(SetClientTest &)> fnSetUp;
    };
    const std::vector<Case> cases = {
        {"empty host name", [](SetClientTest &t) { t.SetHostName(""); }},
        {"no major version", [](SetClientTest &t) { t.ChangeVersionFile({{"majorversion", std::nullopt}}); }},
        {"no minor version", [](SetClientTest &t) { t.ChangeVersionFile({{"minorversion", std::nullopt}}); }},
        {"no build number", [](SetClientTest &t) { t.ChangeVersionFile({{"buildnumber", std::nullopt}}); }},
    };
    // Read before the first row empties the host name, since the end of each row puts this value
    // back.
    const std::string strHost = HostName();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        Log().Clear();
        c.fnSetUp(*this);

        EXPECT_EQ(-1, MEROHUBClientSendSetClient(Json::Value(Json::objectValue)));

        EXPECT_TRUE(UnitTexts(SZ_UNIT).empty()) << AllMessages();
        EXPECT_TRUE(Updates().empty());
        // Both the file and the name are restored after each row; otherwise the next one could
        // fail because of the previous missing fact and not its own.
        ChangeVersionFile({});
        SetHostName(strHost);
    }
}

TEST_F(SetClientTest, RefusedReportLogsTheServerCode)
{
    ASSERT_TRUE(Sim().SetFault(ParseJson(R"({"api":"MERO.HUB.RPC.ClientInfo","method":"update","kind":"error","code":117})")));

    EXPECT_EQ(-1, MEROHUBClientSendSetClient(Json::Value(Json::objectValue)));

    // Comparing the whole list shows that exactly one line was logged. UnitTexts drops the
    // priority, so the next check adds it.
    EXPECT_EQ(std::vector<std::string>{"Send create client failed. (117)"}, UnitTexts(SZ_UNIT)) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Send create client failed. (117)"));
}

// The answer arrives and parses but carries no error code, so the logged number is 0, unlike the
// 500 logged when there is no answer at all.
TEST_F(SetClientTest, SuccessFalseWithoutErrorLogsCodeZero)
{
    // hubsim answers the update with exactly this body.
    const Json::Value jsFault =
        ParseJson(R"({"api":"MERO.HUB.RPC.ClientInfo","method":"update","kind":"answer","answer":{"success":false}})");
    ASSERT_TRUE(Sim().SetFault(jsFault));

    EXPECT_EQ(-1, MEROHUBClientSendSetClient(Json::Value(Json::objectValue)));

    EXPECT_EQ(std::vector<std::string>{"Send create client failed. (0)"}, UnitTexts(SZ_UNIT)) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Send create client failed. (0)"));
}

TEST_F(SetClientTest, NoUsableAnswerLogsCode500)
{
    struct Case {
        const char *szName;
        std::function<void(SetClientTest &)> fnSetUp;
    };
    const std::vector<Case> cases = {
        {"server unreachable", [](SetClientTest &t) { ASSERT_TRUE(t.Sim().CloseListener("https0")); }},
        {"no stored credential",
         [](SetClientTest &) {
             for (const char *szApp : {"MERO.HUB", "MERO.NotificationCenter"}) {
                 // An application may have several credentials, so the lookup repeats until it
                 // gives a negative id. The ASSERTs leave the lambda when a removal fails;
                 // otherwise the same id could be found again without end.
                 for (int64_t id; (id = MEROCredIDGetByApplication(szApp)) >= 0;) {
                     ASSERT_EQ(0, MEROCredSessRemoveByID(id));
                     ASSERT_EQ(0, MEROCredRemoveByID(id));
                 }
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        Log().Clear();
        c.fnSetUp(*this);

        EXPECT_EQ(-1, MEROHUBClientSendSetClient(Json::Value(Json::objectValue)));

        EXPECT_EQ(std::vector<std::string>{"Send create client failed. (500)"}, UnitTexts(SZ_UNIT)) << AllMessages();
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Send create client failed. (500)"));
        // No update reached hubsim, so the 500 in the log comes from the client's side and not
        // from a server's answer.
        EXPECT_TRUE(Updates().empty());
    }
}

}  // namespace
