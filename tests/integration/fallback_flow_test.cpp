// A joined box whose server connection dies: the request goes through the
// next candidate of the settings file and the stored credentials follow it;
// when no candidate answers, the failure is marked once (marker, badge, one
// notification) and cleared by the next answered request.
#include <syslog.h>

#include <gtest/gtest.h>

#include "support/box_fixture.h"
#include "flow_support.h"
#include "support/hubsim_fixture.h"
#include "merohubclient.h"

namespace {

class FallbackFlowTest : public boxtest::BoxTest {
protected:
    int Send(Json::Value &jsResp)
    {
        return MEROHUBClientSendWebapi(jsResp, "MERO.HUB.RPC.Test", 1, "ping", Json::Value(Json::objectValue), false);
    }
    std::string Status()
    {
        std::string strStatus;
        EXPECT_TRUE(MEROHUBClientGetInfo("status", strStatus));
        return strStatus;
    }
    int CountWarningsStartingWith(const std::string &strPrefix)
    {
        int n = 0;
        for (const boxtest::LogLine &line : Log().Lines()) {
            size_t pos = line.message.find(' ');
            if (line.priority == LOG_WARNING && line.message.compare(0, 16, "hub_send_webapi:") == 0 &&
                pos != std::string::npos && line.message.compare(pos + 1, strPrefix.size(), strPrefix) == 0) {
                ++n;
            }
        }
        return n;
    }
};

TEST_F(FallbackFlowTest, SwitchThenNoConnectionThenRecovery)
{
    boxtest::HubSimOptions options;
    options.nHttps = 2;
    boxtest::HubSim sim(options);
    ASSERT_TRUE(sim.Running());
    ASSERT_TRUE(sim.RegisterApi("MERO.HUB.RPC.Test", "ping"));
    // Candidates: the server's own https0, then the join form (http0, https1).
    Json::Value jsConn(Json::arrayValue);
    jsConn.append(flow::Candidate("https", sim.HttpsPort(0)));
    const std::string strServer = "127.0.0.1";
    std::string strToken;
    ASSERT_EQ(0, flow::JoinWithCtl(sim, jsConn, &strToken, nullptr, sim.HttpPort(0), sim.HttpsPort(1)));
    flow::StoredCred cred;
    ASSERT_TRUE(flow::LoadStoredCred("MERO.HUB", cred));
    ASSERT_EQ(sim.HttpsPort(0), cred.port);

    Json::Value jsResp;
    ASSERT_EQ(0, Send(jsResp));
    EXPECT_EQ("success", Status());

    // The credential's listener closes: the next candidate answers and becomes the stored one.
    ASSERT_TRUE(sim.CloseListener("https0"));
    Log().Clear();
    jsResp = Json::Value();
    ASSERT_EQ(0, Send(jsResp));
    EXPECT_TRUE(jsResp["success"].asBool()) << jsResp.toStyledString();
    EXPECT_EQ("success", Status());
    EXPECT_EQ(1, CountWarningsStartingWith("Failed to connect to host with ")) << AllMessages();
    for (const char *szApp : {"MERO.HUB", "MERO.NotificationCenter"}) {
        ASSERT_TRUE(flow::LoadStoredCred(szApp, cred)) << szApp;
        EXPECT_EQ("https", cred.strProtocol) << szApp;
        EXPECT_EQ(sim.HttpsPort(1), cred.port) << szApp;
        EXPECT_EQ(strToken, cred.strToken) << szApp;
    }
    EXPECT_FALSE(boxtest::FileExists(flow::SZ_MARKER_FILE));
    EXPECT_TRUE(flow::Notifications("HUBClientConnectFailed").empty());

    // Every listener closed: no connection, marked once however often it fails.
    ASSERT_TRUE(sim.CloseListener("https1"));
    ASSERT_TRUE(sim.CloseListener("http0"));
    for (int i = 0; i < 2; ++i) {
        Json::Value jsUntouched("untouched");
        EXPECT_EQ(-1, Send(jsUntouched));
        EXPECT_EQ(Json::Value("untouched"), jsUntouched);
        EXPECT_EQ("no_connection", Status());
        EXPECT_TRUE(boxtest::FileExists(flow::SZ_MARKER_FILE));
        EXPECT_EQ(1, flow::HubBadge());
    }
    std::vector<Json::Value> notes = flow::Notifications("HUBClientConnectFailed");
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(strServer, notes[0]["placeholders"]["%HUB_SERVER%"].asString()) << notes[0].toStyledString();
    Json::Value jsCred(Json::objectValue);
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsCred));
    EXPECT_EQ("fail", jsCred["connect_status"].asString());

    // The stored connection comes back: the next request clears the marking.
    ASSERT_TRUE(sim.OpenListener("https1"));
    jsResp = Json::Value();
    ASSERT_EQ(0, Send(jsResp));
    EXPECT_EQ("success", Status());
    EXPECT_FALSE(boxtest::FileExists(flow::SZ_MARKER_FILE));
    EXPECT_EQ(0, flow::HubBadge());
    EXPECT_EQ(1u, flow::Notifications("HUBClientConnectFailed").size());
}

}  // namespace
