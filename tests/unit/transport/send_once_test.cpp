// One attempt against hubsim: sealing over http, the answer parsed or the
// reason logged.
#include <syslog.h>

#include <optional>
#include <string>

#include "host/mero_cred.h"
#include "merohost_fault.h"
#include "transport/hub_send_webapi_internal.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

// Drives a single SendWebAPIOnce() call through Once() and checks both what it returns and what it
// logs. The tests call LoadPair() first, after storing another credential where the row needs one,
// and then arrange a simulator fault, a closed listener or an injected local fault. A returned
// value means a JSON answer came back, even one that reports an error; an empty optional means
// there was none, and the log has to tell why.
class SendOnceTest : public TransportTest {
protected:
    std::optional<Json::Value> Once()
    {
        Json::Value jsParams;
        jsParams["n"] = 1;
        return SendWebAPIOnce(m_cred.pCred, m_cred.pSess, SZ_API, 1, SZ_METHOD, jsParams);
    }
    // Has to agree with the name, version 1 and method that Once() passes, because the log checks
    // compare this text literally.
    std::string Api() { return std::string("api=") + SZ_API + ", ver=1, method=" + SZ_METHOD; }
};

TEST_F(SendOnceTest, HttpIsSealedAndHttpsIsNot)
{
    struct Row {
        const char *szProtocol;
        bool blSealed;
    };
    for (const Row &row : {Row{"http", true}, Row{"https", false}}) {
        SCOPED_TRACE(row.szProtocol);
        const int iPort = std::string(row.szProtocol) == "http" ? Sim().HttpPort(0) : Sim().HttpsPort(0);
        boxtest::StoreHubCredential(row.szProtocol, "127.0.0.1", iPort, SZ_TOKEN);
        LoadPair();
        // Emptied after LoadPair(), so the single request expected below can only come from this
        // row's Once().
        ASSERT_TRUE(Sim().ClearRequests());

        std::optional<Json::Value> jsAnswer = Once();
        ASSERT_TRUE(jsAnswer.has_value()) << AllMessages();
        EXPECT_TRUE((*jsAnswer)["success"].asBool());
        EXPECT_EQ("pong", (*jsAnswer)["data"].asString());

        const Json::Value jsRequests = RequestsFor(SZ_API);
        // RequestsFor() narrows the record to this API, so requests to other APIs do not disturb
        // the count.
        ASSERT_EQ(1u, jsRequests.size());
        EXPECT_EQ(row.blSealed, jsRequests[0]["sealed"].asBool());
        if (row.blSealed) {
            // Over plain http the access token never travels readable.
            EXPECT_EQ(std::string::npos, Text(jsRequests[0]["body"]).find(SZ_TOKEN));
            EXPECT_EQ(std::string::npos, Text(jsRequests[0]["headers"]).find(SZ_TOKEN));
        }
    }
}

// An error reported by the server is still an answer: the optional holds a value with success
// false and code 105, and judging it is left to the caller.
TEST_F(SendOnceTest, AnswerReportingFailureIsReturned)
{
    LoadPair();
    Json::Value jsFault;
    jsFault["api"] = SZ_API;
    jsFault["kind"] = "error";
    jsFault["code"] = 105;
    ASSERT_TRUE(Sim().SetFault(jsFault));
    std::optional<Json::Value> jsAnswer = Once();
    ASSERT_TRUE(jsAnswer.has_value());
    EXPECT_FALSE((*jsAnswer)["success"].asBool());
    EXPECT_EQ(105, (*jsAnswer)["error"]["code"].asInt());
}

TEST_F(SendOnceTest, BodyThatIsNoJsonGivesNothingWithTheBodyLogged)
{
    LoadPair();
    for (const char *szKind : {"empty", "garbage"}) {
        SCOPED_TRACE(szKind);
        Log().Clear();
        // Removes the previous row's fault, so that "garbage" is not answered with the fault set
        // for "empty".
        ASSERT_TRUE(Sim().ClearFaults());
        Json::Value jsFault;
        jsFault["api"] = SZ_API;
        jsFault["kind"] = szKind;
        ASSERT_TRUE(Sim().SetFault(jsFault));
        EXPECT_FALSE(Once().has_value());
        const std::string strPrefix = "Invalid format of response of WebAPI: " + Api() + ", resp=";
        if (std::string(szKind) == "empty") {
            // With an empty body the line ends right after "resp=", so it equals the prefix. For
            // garbage, one line must start with the prefix while none equals it, which proves that
            // some body text follows.
            EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", strPrefix)) << AllMessages();
        } else {
            EXPECT_EQ(1, CountLinesStartingWith(LOG_ERR, strPrefix)) << AllMessages();
            EXPECT_FALSE(HasLine(LOG_ERR, "hub_send_webapi", strPrefix)) << "the body is missing from the line";
        }
    }
}

TEST_F(SendOnceTest, RefusedConnectionLogsTheErrorNumber)
{
    LoadPair();
    // Closed after LoadPair(), so it is the request itself that meets the refused port.
    ASSERT_TRUE(Sim().CloseListener("https0"));
    EXPECT_FALSE(Once().has_value());
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Process webapi fail. " + Api() + " (err : 3)")) << AllMessages();
}

TEST_F(SendOnceTest, RequestThatCannotBeMadeGivesNothing)
{
    struct Row {
        const char *szName;
        const char *szProtocol;
        const char *szFault;
        std::string strLine;  // empty: the answer comes back
    };
    // The last two rows inject the same fault and differ only in scheme: over http a failure to
    // set the encrypt mode ends the attempt, while over https the answer still arrives.
    const Row rows[] = {
        {"not created", "https", "MERO::CredRequest::CreateWebAPIRequest",
         std::string("Create CredRequest fail. api=") + SZ_API + ", ver=1, method=" + SZ_METHOD},
        {"sealing refused over http", "http", "MERO::CredRequest::SetEncryptMode",
         "Failed to set encrypt mode for http."},
        {"https needs no sealing", "https", "MERO::CredRequest::SetEncryptMode", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        Log().Clear();
        const int iPort = std::string(row.szProtocol) == "http" ? Sim().HttpPort(0) : Sim().HttpsPort(0);
        boxtest::StoreHubCredential(row.szProtocol, "127.0.0.1", iPort, SZ_TOKEN);
        LoadPair();
        ASSERT_TRUE(Sim().ClearRequests());
        // Set only once the pair is loaded, so the fault hits the attempt and not the preparation.
        // It is cleared straight after Once(), before the checks and the next row's set-up.
        Fault(row.szFault);
        const bool blAnswered = Once().has_value();
        MHostFaultClear();
        EXPECT_EQ(row.strLine.empty(), blAnswered);
        if (!row.strLine.empty()) {
            EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", row.strLine)) << AllMessages();
            // Shows that the attempt stopped before sending, so nothing went out unsealed.
            EXPECT_EQ(0u, RequestsFor(SZ_API).size());
        }
    }
}

}  // namespace
}  // namespace transporttest
