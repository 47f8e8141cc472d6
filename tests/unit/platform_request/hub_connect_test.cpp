// HUB connection tests: the candidate forms, their refusals, and which
// candidate a test run picks against a live hubsim.
#include <syslog.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "host/mero_hub_connect.h"
#include "host/mero_seal_key.h"
#include "request_helpers.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "tiny_server.h"

namespace {

using MERO::HUB::ConnectionCandidate;
using MERO::HUB::ConnectionEndpoint;

// Follows a connection candidate from JSON text to the endpoint that gets chosen. Parse turns the
// literals into JSON values, the parser under test turns those into an ordered endpoint list, and
// Endpoints flattens the list so that one string compare covers protocol, host, port and order.
// The later tests give candidates to the connect functions, against a live hubsim, a TinyServer
// with a canned answer, or ports nobody listens on. They read the outcome from the endpoint
// returned, the exception text, the log, or the requests hubsim recorded. Servers are local to a
// test, so recorded requests never carry over from one test to the next.
Json::Value Parse(const std::string &strText)
{
    Json::Value jsValue;
    // ASSERT_TRUE needs a function that returns nothing, so a bad literal only marks the test
    // failed here and the caller goes on with whatever jsValue holds.
    EXPECT_TRUE(boxtest::ParseJson(strText, jsValue)) << strText;
    return jsValue;
}

// Writes a space after each endpoint, the last one too, which is why the expected texts end in a
// space. An empty list gives an empty text.
std::string Endpoints(const ConnectionCandidate &candidate)
{
    std::string strOut;
    for (const ConnectionEndpoint &endpoint : candidate.endpoints) {
        strOut += endpoint.protocol + "|" + endpoint.host + "|" + std::to_string(endpoint.port) + " ";
    }
    return strOut;
}

class HubConnectTest : public boxtest::BoxTest {};

TEST_F(HubConnectTest, ParsesBothCandidateForms)
{
    // The rows also cover the looser inputs: a port may be a number or a decimal text, 65535.0
    // counts as whole, a null https_port counts as absent, and an unknown member is ignored. In
    // the third row http_port is written first, yet the https endpoint must come out first.
    struct Case {
        const char *szCandidate;
        const char *szEndpoints;
    } cases[] = {
        {R"({"protocol":"https","host":"hub.lan","port":5001})", "https|hub.lan|5001 "},
        {R"({"protocol":"http","host":"10.0.0.2","port":"5000"})", "http|10.0.0.2|5000 "},
        {R"({"host":"hub.lan","http_port":5000,"https_port":"5001"})", "https|hub.lan|5001 http|hub.lan|5000 "},
        {R"({"host":"::1","http_port":"80","https_port":null})", "http|::1|80 "},
        {R"({"protocol":"https","host":"h","port":65535.0,"extra":1})", "https|h|65535 "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.szEndpoints, Endpoints(MERO::HUB::ParseConnectionCandidateFromJSON(Parse(c.szCandidate))))
            << c.szCandidate;
    }
}

TEST_F(HubConnectTest, MalformedCandidatesThrowWithTheReason)
{
    // Most rows break one thing in an otherwise good candidate, so the reason can only come from
    // that check. An empty port text and "50a1" have different reasons. In the row with http_port
    // "x", the good https_port does not rescue the candidate: one bad port refuses it whole.
    struct Case {
        const char *szCandidate;
        const char *szReason;  // part of the message
    } cases[] = {
        {R"(["http","h",80])", "not a JSON object"},
        {R"("https://h:1")", "not a JSON object"},
        {R"({"protocol":"ftp","host":"h","port":21})", "\"protocol\" is neither"},
        {R"({"protocol":"https","port":5001})", "\"host\" is missing"},
        {R"({"protocol":"https","host":5,"port":5001})", "\"host\" is not a text"},
        {R"({"protocol":"https","host":"h/x?","port":5001})", "\"host\" is no plain host"},
        {R"({"protocol":"https","host":"a@b","port":5001})", "\"host\" is no plain host"},
        {R"({"protocol":"https","host":"h"})", "\"port\" is missing"},
        {R"({"protocol":"https","host":"h","port":"50a1"})", "\"port\" is not a decimal port"},
        {R"({"protocol":"https","host":"h","port":""})", "\"port\" is not a port number"},
        {R"({"protocol":"https","host":"h","port":0})", "out of the range 1..65535"},
        {R"({"protocol":"https","host":"h","port":"65536"})", "out of the range 1..65535"},
        {R"({"protocol":"https","host":"h","port":true})", "neither an integer nor a decimal text"},
        {R"({"protocol":"https","host":"h","port":1.5})", "neither an integer nor a decimal text"},
        // Whole numbers beyond what an integer holds are out of range, not converted.
        {R"({"protocol":"https","host":"h","port":5e111})", "out of the range 1..65535"},
        {R"({"host":"h","https_port":-1e300})", "out of the range 1..65535"},
        {R"({"protocol":"https","host":"h","port":18446744073709551615})", "out of the range 1..65535"},
        {R"({"host":"h","http_port":"x","https_port":5001})", "\"http_port\" is not a decimal port"},
        {R"({"host":"h"})", "neither \"protocol\""},
    };
    for (const Case &c : cases) {
        try {
            MERO::HUB::ParseConnectionCandidateFromJSON(Parse(c.szCandidate));
            // Reached only when the parser did not throw.
            ADD_FAILURE() << "accepted " << c.szCandidate;
        } catch (const std::invalid_argument &e) {
            // Only std::invalid_argument is caught. An exception of another type leaves the loop
            // and fails the test, so the type is checked along with the text.
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.szReason)) << c.szCandidate << ": " << e.what();
        }
    }
}

TEST_F(HubConnectTest, TestConnectPicksTheFirstLiveCandidate)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    // Ports are kept as text because they are spliced into the JSON below, in some rows between
    // quotes and in others as bare numbers.
    const std::string strDead = std::to_string(boxtest::DeadPort());
    const std::string strHttp = std::to_string(hub.HttpPort());
    const std::string strHttps = std::to_string(hub.HttpsPort());
    struct Case {
        std::string strCandidates;
        const char *szProtocol;
        int iPort;
    } cases[] = {
        // a malformed candidate and a dead one are skipped
        {R"([{"protocol":"gopher"},{"protocol":"http","host":"127.0.0.1","port":)" + strDead +
             R"(},{"protocol":"http","host":"127.0.0.1","port":")" + strHttp + R"("}])",
         "http", hub.HttpPort()},
        // the join form prefers https
        {R"([{"host":"127.0.0.1","http_port":)" + strHttp + R"(,"https_port":")" + strHttps + R"("}])", "https",
         hub.HttpsPort()},
        // and falls back to http when https is dead
        {R"([{"host":"127.0.0.1","http_port":)" + strHttp + R"(,"https_port":)" + strDead + "}]", "http",
         hub.HttpPort()},
    };
    for (const Case &c : cases) {
        Json::Value jsResult;
        // Stops at the first failure, because without a result the checks below would compare
        // nothing useful.
        ASSERT_TRUE(MERO::HUB::MEROHUBTestConnect(Parse(c.strCandidates), "MERO.HUB.RPC", jsResult)) << c.strCandidates;
        EXPECT_EQ(c.szProtocol, jsResult["protocol"].asString()) << c.strCandidates;
        EXPECT_EQ("127.0.0.1", jsResult["host"].asString());
        // The first row gives the live port as a quoted text, but the result must carry it as a
        // number.
        EXPECT_TRUE(jsResult["port"].isInt());
        EXPECT_EQ(c.iPort, jsResult["port"].asInt()) << c.strCandidates;
    }
    // Each test is one MERO.API.Info query naming the API.
    Json::Value jsRequests = hub.Requests();
    // Guards the index 0 used below.
    ASSERT_GE(jsRequests.size(), 1u);
    EXPECT_EQ("MERO.API.Info", jsRequests[0]["form"]["api"].asString());
    EXPECT_EQ("query", jsRequests[0]["form"]["method"].asString());
    // The query parameter is itself JSON, so the quotes are part of the value sent.
    EXPECT_EQ("\"MERO.HUB.RPC\"", jsRequests[0]["form"]["query"].asString());

    // A value no successful test would produce: if either failing call wrote to its result, the
    // final compare with 5 would show it.
    Json::Value jsResult(5);
    EXPECT_FALSE(MERO::HUB::MEROHUBTestConnect(
        Parse(R"([{"protocol":"http","host":"127.0.0.1","port":)" + strDead + "}]"), "MERO.HUB.RPC", jsResult));
    // An object in place of the list of candidates gives false, not an exception.
    EXPECT_FALSE(MERO::HUB::MEROHUBTestConnect(Parse("{}"), "MERO.HUB.RPC", jsResult));
    EXPECT_EQ(Json::Value(5), jsResult);  // untouched on failure
}

TEST_F(HubConnectTest, SingleConnectThrowsWithWhatEachEndpointDid)
{
    boxtest::HubSimOptions options;
    options.blInstallCa = false;  // its https endpoint then fails the certificate check
    boxtest::HubSim hub(options);
    ASSERT_TRUE(hub.Running());
    const int iDeadHttps = boxtest::DeadPort();
    const int iDeadHttp = boxtest::DeadPort();
    ConnectionCandidate candidate;
    candidate.endpoints = {{"https", "127.0.0.1", iDeadHttps}, {"http", "127.0.0.1", iDeadHttp}};
    try {
        MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate);
        ADD_FAILURE() << "no endpoint should answer";
    } catch (const std::runtime_error &e) {
        // Both endpoints must appear in the one exception, each with its own URL and error 3, the
        // number of a refused connection. This also shows that the second was tried after the
        // first had failed.
        std::string strWhat = e.what();
        EXPECT_NE(std::string::npos, strWhat.find("https://127.0.0.1:" + std::to_string(iDeadHttps) + ": error 3"))
            << strWhat;
        EXPECT_NE(std::string::npos, strWhat.find("http://127.0.0.1:" + std::to_string(iDeadHttp) + ": error 3"))
            << strWhat;
    }
    // A candidate without endpoints throws too, instead of returning an empty endpoint.
    EXPECT_THROW(MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", ConnectionCandidate()), std::runtime_error);

    // Plain http is tried after an https server that could not be reached at
    // all, never after one whose certificate does not verify.
    struct Row {
        const char *szName;
        int iHttpsPort;
        bool blHttpTried;
    };
    const Row rows[] = {
        {"https refused", iDeadHttps, true},
        {"https certificate not trusted", hub.HttpsPort(), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        // The rows share one hub. Without this, the request answered in the first row would still
        // be counted in the second, which expects none.
        ASSERT_TRUE(hub.ClearRequests());
        // The http endpoint is live in both rows, so only the way https fails decides whether it
        // is used.
        candidate.endpoints = {{"https", "127.0.0.1", row.iHttpsPort}, {"http", "127.0.0.1", hub.HttpPort()}};
        if (row.blHttpTried) {
            ConnectionEndpoint endpoint = MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate);
            EXPECT_EQ("http", endpoint.protocol);
            EXPECT_EQ(hub.HttpPort(), endpoint.port);
        } else {
            try {
                MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate);
                ADD_FAILURE() << "plain http must not be tried";
            } catch (const std::runtime_error &e) {
                const std::string strWhat = e.what();
                EXPECT_NE(std::string::npos, strWhat.find(": error 5")) << strWhat;
                EXPECT_NE(std::string::npos, strWhat.find("not tried")) << strWhat;
            }
            // The exception text says http was not tried; the server's own record confirms it.
            EXPECT_EQ(0u, hub.Requests().size()) << "nothing reached the plain http port";
        }
    }
}

// A test of a plain-http endpoint reads the request settings once: their
// warnings are logged once, not again for the check of the sealing key.
TEST_F(HubConnectTest, AnEndpointTestLogsTheSettingsWarningsOnce)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    std::string strWhy;
    ASSERT_TRUE(MERO::SealKey::Pin(hub.SealKey(), strWhy)) << strWhy;
    // The value is no number, so the setting is ignored with a warning and the connection test
    // itself still succeeds.
    boxtest::WriteFile(MHOST_REQUEST_CONF, "connect_timeout=\"soon\"\n");
    // Cleared after the setup, so the count below covers the endpoint test alone.
    Log().Clear();
    ConnectionCandidate candidate;
    candidate.endpoints = {{"http", "127.0.0.1", hub.HttpPort()}};
    EXPECT_EQ(hub.HttpPort(), MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate).port);
    EXPECT_EQ(1, CountLines(LOG_WARNING, "request_settings", "Ignoring connect_timeout=[soon] in " MHOST_REQUEST_CONF))
        << AllMessages();
}

// An endpoint that answers, but not as the HUB does: whatever is wrong with
// the answer, the test says so for that endpoint and goes on.
TEST_F(HubConnectTest, AnswerThatIsNotTheHubsFailsTheEndpointWithItsReason)
{
    // The first three answers fail as JSON objects. The last two are objects with one member of
    // the wrong type: success must be a real boolean, and an array that lists the API name does
    // not count as offering it. The 1200 nested arrays go past JsonCpp's default limit of 1000
    // levels, where its reader throws instead of returning false.
    const struct {
        const char *szName;
        std::string strAnswer;
        const char *szWhy;
    } kCases[] = {
        {"not JSON", "{\"success\":tru", "the answer is not a JSON object"},
        {"nested too deep", std::string(1200, '[') + std::string(1200, ']'), "the answer is not a JSON object"},
        {"no object", "[{\"success\":true}]", "the answer is not a JSON object"},
        {"success a text", "{\"success\":\"yes\",\"data\":{\"MERO.API.Info\":{}}}", "the server does not offer"},
        {"data no object", "{\"success\":true,\"data\":[\"MERO.API.Info\"]}", "the server does not offer"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szName);
        boxtest::TinyServer server(
            [&](const httplib::Request &, httplib::Response &res) { res.set_content(c.strAnswer, "application/json"); });
        ConnectionCandidate candidate;
        candidate.endpoints = {{"http", "127.0.0.1", server.Port()}};
        try {
            MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate);
            ADD_FAILURE() << "the endpoint must not pass";
        } catch (const std::runtime_error &e) {
            const std::string strWhat = e.what();
            // The reason must follow directly after the endpoint's URL, which ties it to that
            // endpoint.
            EXPECT_NE(std::string::npos,
                      strWhat.find("http://127.0.0.1:" + std::to_string(server.Port()) + ": " + c.szWhy))
                << strWhat;
        } catch (const std::exception &e) {
            // JsonCpp's own exceptions derive from std::exception but not from std::runtime_error,
            // so one that escaped the endpoint test would land here. This handler has to come
            // second, as it would also catch the expected type.
            ADD_FAILURE() << "not the test's own failure: " << e.what();
        }
    }
}

}  // namespace
