// A man in the middle on the server's plain http port: a certificate that
// does not verify never leads to plain http with that host, and over http the
// box seals its token only to the sealing key it knows for the host (learnt
// over https); a server rotates its key over https.
#include <syslog.h>

#include <string>

#include "host/mero_hub_connect.h"
#include "support/hostile_server.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

class ManInTheMiddleTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        if (HasFatalFailure()) return;
        boxtest::HubSimOptions options;
        options.nHttp = 1;
        options.nHttps = 1;
        options.blInstallCa = false;  // the box does not trust it
        m_pMiddle.reset(new boxtest::HubSim(options));
        ASSERT_TRUE(m_pMiddle->Running());
    }
    // Nothing that reached the man in the middle carried the token.
    void ExpectNoTokenReachedTheMiddle()
    {
        for (const Json::Value &jsRequest : m_pMiddle->Requests()) {
            EXPECT_FALSE(jsRequest["form"].isMember("_token")) << jsRequest;
            EXPECT_FALSE(jsRequest["sealed"].asBool()) << jsRequest;
        }
    }
    // The server's https endpoint tested as the join does: its key becomes the box's.
    void LearnKeyOverHttps(boxtest::HubSim &sim)
    {
        Json::Value jsCandidate;
        jsCandidate["host"] = "127.0.0.1";
        jsCandidate["https_port"] = sim.HttpsPort(0);
        ASSERT_NO_THROW(MERO::HUB::MEROHUBTestSingleConnect(
            "MERO.API.Info", MERO::HUB::ParseConnectionCandidateFromJSON(jsCandidate)));
    }
    std::unique_ptr<boxtest::HubSim> m_pMiddle;
};

// The https server's certificate does not verify; the man in the middle
// answers on the http port of the join form.  Neither the substitute search
// nor the join goes there.
TEST_F(ManInTheMiddleTest, CertificateFailureNeverLeadsToPlainHttp)
{
    ASSERT_TRUE(boxtest::HostileServer::InstallTrustedCa());
    boxtest::HostileServer untrusted(boxtest::Hostile::kValid, boxtest::HostileCert::kUntrusted);
    ASSERT_NE(0, untrusted.Port());
    Json::Value jsJoinForm;
    jsJoinForm["host"] = "127.0.0.1";
    jsJoinForm["https_port"] = untrusted.Port();
    jsJoinForm["http_port"] = m_pMiddle->HttpPort(0);

    // A request whose stored connection is the untrusted server.
    boxtest::StoreHubCredential("https", "127.0.0.1", untrusted.Port(), SZ_TOKEN);
    LoadPair();
    WriteSettings(Candidates({jsJoinForm}));
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_EQ("https", ReadStoredCredential("MERO.HUB").strProtocol);
    EXPECT_EQ(untrusted.Port(), ReadStoredCredential("MERO.HUB").llPort);

    // A join offered the same way.
    Json::Value jsJoin;
    jsJoin["sn"] = SZ_SERIAL;
    jsJoin["access_token"] = "join-token-5e0b-1d77";
    jsJoin["server_host"] = "127.0.0.1";
    jsJoin["server_https_port"] = untrusted.Port();
    jsJoin["server_http_port"] = m_pMiddle->HttpPort(0);
    EXPECT_EQ(-1, MEROHUBClientSendCreateClient(jsJoin));

    EXPECT_EQ(0u, m_pMiddle->Requests().size()) << m_pMiddle->Requests();
    EXPECT_GT(untrusted.Connections(), 0);
}

// The box knows the server's key from https; the man in the middle on the
// http port publishes his own: the request is refused before anything is
// sealed to him, and the real server's http port goes on working.  Over https
// a new key replaces the known one.
TEST_F(ManInTheMiddleTest, OnlyTheKnownSealingKeyIsUsedOverHttp)
{
    LearnKeyOverHttps(Sim());

    boxtest::StoreHubCredential("http", "127.0.0.1", m_pMiddle->HttpPort(0), SZ_TOKEN);
    LoadPair();
    WriteSettings(Candidates({Candidate("http", m_pMiddle->HttpPort(0))}));
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_EQ(Json::Value("untouched"), jsResp);
    EXPECT_NE(std::string::npos, AllMessages().find("the server's sealing key is not the one this box knows for "
                                                    "127.0.0.1; nothing was sent"))
        << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                        std::string("Process webapi fail. api=") + SZ_API + ", ver=1, method=" + SZ_METHOD +
                            " (err : 9)"));
    ExpectNoTokenReachedTheMiddle();

    // The real server's plain http port has the known key.
    boxtest::StoreHubCredential("http", "127.0.0.1", Sim().HttpPort(0), SZ_TOKEN);
    LoadPair();
    EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();

    // The server rotates its key: published over verified https, it replaces the known one.
    ASSERT_TRUE(m_pMiddle->InstallCa());
    ASSERT_TRUE(m_pMiddle->AddBox(SZ_SERIAL, SZ_TOKEN));
    ASSERT_TRUE(m_pMiddle->RegisterApi(SZ_API, SZ_METHOD, Json::Value("pong")));
    LearnKeyOverHttps(*m_pMiddle);
    boxtest::StoreHubCredential("http", "127.0.0.1", m_pMiddle->HttpPort(0), SZ_TOKEN);
    LoadPair();
    EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();
}

}  // namespace
}  // namespace transporttest
