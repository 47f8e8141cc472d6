// A box joins a live HUB server simulator with the command-line tool's join
// flow, reports its facts and sends a request through the library.
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "support/box_fixture.h"
#include "flow_support.h"
#include "support/hubsim_fixture.h"
#include "merohubclient.h"

namespace {

class JoinFlowTest : public boxtest::BoxTest {};

// The whole life of a join: the first candidate the server offers is dead, so
// the join goes through the second; afterwards set-client and a request work
// without any further step, and no token ever reaches the log.
TEST_F(JoinFlowTest, JoinThenSetClientThenRequest)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    const int iDead = boxtest::DeadPort();
    Json::Value jsConn(Json::arrayValue);
    jsConn.append(flow::Candidate("https", iDead));
    jsConn.append(flow::Candidate("https", sim.HttpsPort()));

    std::string strToken, strOut;
    ASSERT_EQ(0, flow::JoinWithCtl(sim, jsConn, &strToken, &strOut)) << strOut;

    // The settings file: the server's candidates in order, then the join form.
    const Json::Value jsSettings = flow::ReadJsonFile(flow::SZ_SETTINGS_FILE);
    ASSERT_TRUE(jsSettings.isArray()) << boxtest::ReadFile(flow::SZ_SETTINGS_FILE);
    ASSERT_EQ(3u, jsSettings.size());
    EXPECT_EQ(jsConn[0], jsSettings[0]);
    EXPECT_EQ(jsConn[1], jsSettings[1]);
    EXPECT_EQ("127.0.0.1", jsSettings[2]["host"].asString());
    EXPECT_EQ(sim.HttpPort(), jsSettings[2]["http_port"].asInt());
    EXPECT_EQ(sim.HttpsPort(), jsSettings[2]["https_port"].asInt());

    // Both credentials with the session, aimed at the live candidate; one record each.
    for (const char *szApp : {"MERO.HUB", "MERO.NotificationCenter"}) {
        flow::StoredCred cred;
        ASSERT_TRUE(flow::LoadStoredCred(szApp, cred)) << szApp;
        EXPECT_EQ("https", cred.strProtocol) << szApp;
        EXPECT_EQ("127.0.0.1", cred.strHost) << szApp;
        EXPECT_EQ(sim.HttpsPort(), cred.port) << szApp;
        EXPECT_EQ(strToken, cred.strToken) << szApp;
        EXPECT_EQ(1, flow::CountStoredCreds(szApp)) << szApp;
    }
    Json::Value jsCred(Json::objectValue);
    ASSERT_TRUE(MEROHUBClientGetServerCredential(jsCred));
    EXPECT_EQ(flow::SZ_BOX_SN, jsCred["sn"].asString());
    EXPECT_EQ("connected", jsCred["connect_status"].asString());
    EXPECT_NE(std::string::npos, boxtest::ReadFile("/etc/meroinfo.conf").find("join_ark_hub=\"yes\""));

    // The server registered the box with its facts.
    Json::Value jsBox = sim.Boxes()[flow::SZ_BOX_SN];
    ASSERT_TRUE(jsBox.isObject()) << sim.Boxes().toStyledString();
    EXPECT_EQ("box", jsBox["facts"]["name"].asString());
    EXPECT_EQ("MS920+", jsBox["facts"]["model"].asString());
    EXPECT_EQ(5000, jsBox["facts"]["http_port"].asInt());

    // The box reports its facts through the stored credential.
    ASSERT_EQ(0, flow::RunCtl({"set-client", "--host", "nas.example"}, &strOut)) << strOut;
    jsBox = sim.Boxes()[flow::SZ_BOX_SN];
    ASSERT_TRUE(jsBox["updates"].isArray() && jsBox["updates"].size() == 1u) << jsBox.toStyledString();
    const Json::Value &jsUpdate = jsBox["updates"][0];
    EXPECT_EQ("nas.example", jsUpdate["host"].asString()) << jsUpdate.toStyledString();
    EXPECT_EQ(flow::SZ_BOX_SN, jsUpdate["sn"].asString()) << jsUpdate.toStyledString();
    EXPECT_EQ("ARK 7.2-64570", jsUpdate["ark_version"].asString()) << jsUpdate.toStyledString();

    // Any request through the library's main entry.
    ASSERT_TRUE(sim.RegisterApi("MERO.HUB.RPC.Test", "ping", Json::Value("pong")));
    Json::Value jsResp;
    ASSERT_EQ(0, MEROHUBClientSendWebapi(jsResp, "MERO.HUB.RPC.Test", 1, "ping", Json::Value(Json::objectValue), false));
    EXPECT_TRUE(jsResp["success"].asBool()) << jsResp.toStyledString();
    EXPECT_EQ("pong", jsResp["data"].asString()) << jsResp.toStyledString();
    std::string strStatus;
    ASSERT_TRUE(MEROHUBClientGetInfo("status", strStatus));
    EXPECT_EQ("success", strStatus);

    EXPECT_EQ(std::string::npos, AllMessages().find(strToken)) << AllMessages();
}

// A join token the server never issued: the join fails, the tool says so, and
// the box is left without a credential and without the joined flag.
TEST_F(JoinFlowTest, UnknownTokenLeavesNoCredential)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    std::string strOut;
    EXPECT_EQ(1, flow::RunCtl({"join", "--server", "127.0.0.1", "--http-port", std::to_string(sim.HttpPort()),
                               "--https-port", std::to_string(sim.HttpsPort()), "--token", "never-issued"},
                              &strOut))
        << strOut;
    EXPECT_FALSE(HasLine(LOG_ERR, "hub_send_createclient", "get success response"));
    EXPECT_EQ(0, flow::CountStoredCreds("MERO.HUB"));
    EXPECT_EQ(0, flow::CountStoredCreds("MERO.NotificationCenter"));
    EXPECT_EQ(std::string::npos, boxtest::ReadFile("/etc/meroinfo.conf").find("join_ark_hub"));
    EXPECT_TRUE(sim.Boxes()[flow::SZ_BOX_SN].isNull()) << sim.Boxes().toStyledString();
}

// A second join on a joined box is refused before anything changes.
TEST_F(JoinFlowTest, JoinedBoxRefusesSecondJoin)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value()));
    const std::string strSettings = boxtest::ReadFile(flow::SZ_SETTINGS_FILE);
    std::string strOut;
    EXPECT_EQ(1, flow::JoinWithCtl(sim, Json::Value(Json::arrayValue), nullptr, &strOut)) << strOut;
    EXPECT_EQ(strSettings, boxtest::ReadFile(flow::SZ_SETTINGS_FILE));
    EXPECT_EQ(1, flow::CountStoredCreds("MERO.HUB"));
}

// Accounts that cannot be read (here an injected failure of the join's first
// account lookup) stop the join before its first step: whether an earlier
// join left a half-made service account is not known, and going on would
// stop at it.
TEST_F(JoinFlowTest, AccountsThatCannotBeReadStopTheJoin)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    boxtest::WriteFile(MHOST_FAULT_FILE, "MEROUserGet 1\n");
    std::string strOut;
    EXPECT_EQ(1, flow::JoinWithCtl(sim, Json::Value(), nullptr, &strOut)) << strOut;
    unlink(MHOST_FAULT_FILE);
    EXPECT_EQ(std::string::npos, boxtest::ReadFile("/etc/meroinfo.conf").find("join_ark_hub=\"yes\"")) << "marked joined";
    EXPECT_EQ(0, flow::CountStoredCreds("MERO.HUB"));
}

// A box that can reach its server over plain http only: the join is refused
// until the administrator pins the server's sealing key (as the HUB server
// shows it); then it joins, its requests go sealed to that key, and the tool
// shows where the key is from.
TEST_F(JoinFlowTest, JoinOverPlainHttpOnlyNeedsThePinnedKey)
{
    boxtest::HubSimOptions options;
    options.blPinSealKey = false;
    boxtest::HubSim sim(options);
    ASSERT_TRUE(sim.Running());
    const int iDeadHttps = boxtest::DeadPort();
    std::string strOut;
    EXPECT_EQ(1, flow::JoinWithCtl(sim, Json::Value(), nullptr, &strOut, sim.HttpPort(), iDeadHttps)) << strOut;
    EXPECT_EQ(0, flow::CountStoredCreds("MERO.HUB"));
    EXPECT_NE(std::string::npos, AllMessages().find("no sealing key of the HUB server was learnt over verified https "
                                                    "or pinned by the administrator"))
        << AllMessages();

    ASSERT_EQ(0, flow::RunCtl({"seal-key", "pin", sim.SealKey()}, &strOut)) << strOut;
    ASSERT_EQ(0, flow::RunCtl({"--json", "seal-key", "show"}, &strOut)) << strOut;
    const Json::Value jsShown = flow::ParseJsonText(strOut)["result"];
    EXPECT_EQ(sim.SealKey(), jsShown["key"].asString()) << strOut;
    EXPECT_EQ("pinned", jsShown["source"].asString()) << strOut;

    std::string strToken;
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value(), &strToken, &strOut, sim.HttpPort(), iDeadHttps)) << strOut;
    flow::StoredCred cred;
    ASSERT_TRUE(flow::LoadStoredCred("MERO.HUB", cred));
    EXPECT_EQ("http", cred.strProtocol);
    ASSERT_TRUE(sim.RegisterApi("MERO.HUB.RPC.Test", "ping", Json::Value("pong")));
    Json::Value jsResp;
    ASSERT_EQ(0, MEROHUBClientSendWebapi(jsResp, "MERO.HUB.RPC.Test", 1, "ping", Json::Value(Json::objectValue), false));
    EXPECT_EQ("pong", jsResp["data"].asString()) << jsResp.toStyledString();
    for (const Json::Value &jsRequest : sim.Requests()) {
        if (jsRequest["form"]["api"].asString() != "MERO.API.Info") {
            EXPECT_TRUE(jsRequest["sealed"].asBool()) << jsRequest.toStyledString();
        }
        EXPECT_EQ(std::string::npos, jsRequest["body"].asString().find(strToken)) << jsRequest.toStyledString();
    }

    ASSERT_EQ(0, flow::RunCtl({"seal-key", "forget"}, &strOut)) << strOut;
    ASSERT_EQ(0, flow::RunCtl({"seal-key", "show"}, &strOut)) << strOut;
    EXPECT_EQ("no sealing key of the HUB server is held\n", strOut);
    EXPECT_EQ(2, flow::RunCtl({"seal-key", "pin"}, &strOut));
}

}  // namespace
