// A man in the middle on the server's plain http endpoints: a certificate
// that does not verify never leads to plain http with that host; the box
// seals a secret only to its HUB server's key (learnt over verified https,
// pinned by the administrator, or taken on first use where that is allowed),
// whatever host text an endpoint has; a join whose https is refused does not
// fall back to sealing the join token to an unknown key.
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "base/box_names.h"
#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "host/mero_hub_connect.h"
#include "host/mero_seal_key.h"
#include "support/hostile_server.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

const char *const SZ_JOIN_TOKEN = "join-token-5e0b-1d77";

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
        options.blPinSealKey = false;
        m_pMiddle.reset(new boxtest::HubSim(options));
        ASSERT_TRUE(m_pMiddle->Running());
        ASSERT_TRUE(m_pMiddle->AddBox(SZ_SERIAL, SZ_TOKEN));  // he would take the token as the server does
        // The box starts out as one that was never joined: no key of its server.
        std::string strWhy;
        ASSERT_TRUE(MERO::SealKey::Forget(strWhy)) << strWhy;
    }
    // Nothing sealed and no secret reached the man in the middle.
    void ExpectNoSecretReachedTheMiddle()
    {
        for (const Json::Value &jsRequest : m_pMiddle->Requests()) {
            EXPECT_FALSE(jsRequest["sealed"].asBool()) << jsRequest;
            EXPECT_FALSE(jsRequest["form"].isMember("_token")) << jsRequest;
            EXPECT_FALSE(jsRequest["form"].isMember("access_token")) << jsRequest;
            EXPECT_EQ(std::string::npos, jsRequest["body"].asString().find(SZ_TOKEN)) << jsRequest;
            EXPECT_EQ(std::string::npos, jsRequest["body"].asString().find(SZ_JOIN_TOKEN)) << jsRequest;
        }
    }
    static std::string HeldKeySource()
    {
        std::string strKey, strSource, strWhy;
        MERO::SealKey::Get(strKey, strSource, strWhy);
        return strSource;
    }
    std::unique_ptr<boxtest::HubSim> m_pMiddle;
};

Json::Value HostCandidate(const std::string &strProtocol, const std::string &strHost, int iPort)
{
    Json::Value js = Candidate(strProtocol, iPort);
    js["host"] = strHost;
    return js;
}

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
    jsJoin["access_token"] = SZ_JOIN_TOKEN;
    jsJoin["server_host"] = "127.0.0.1";
    jsJoin["server_https_port"] = untrusted.Port();
    jsJoin["server_http_port"] = m_pMiddle->HttpPort(0);
    EXPECT_EQ(-1, MEROHUBClientSendCreateClient(jsJoin));

    EXPECT_EQ(0u, m_pMiddle->Requests().size()) << m_pMiddle->Requests();
    EXPECT_GT(untrusted.Connections(), 0);
}

// The box joined over verified https; its settings file (from the join) also
// offers http on "localhost", where the man in the middle answers with his own
// key once he makes the server's https refuse.  No key was ever learnt for
// the text "localhost": it is still held to the server's key.
TEST_F(ManInTheMiddleTest, SecondHostNameIsHeldToTheServersKey)
{
    Json::Value jsJoin;
    jsJoin["sn"] = SZ_SERIAL;
    jsJoin["access_token"] = SZ_TOKEN;
    jsJoin["server_host"] = "127.0.0.1";
    jsJoin["server_https_port"] = Sim().HttpsPort(0);
    jsJoin["server_http_port"] = Sim().HttpPort(0);
    jsJoin["server_conn"] = Candidates({Candidate("https", Sim().HttpsPort(0)),
                                        HostCandidate("http", "localhost", m_pMiddle->HttpPort(0))});
    ASSERT_EQ(0, MEROHUBClientSendCreateClient(jsJoin)) << AllMessages();
    EXPECT_EQ("https", HeldKeySource());
    boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), SZ_TOKEN);
    LoadPair();

    // The server's https and http refuse; only the man in the middle answers.
    ASSERT_TRUE(Sim().CloseListener("https0"));
    ASSERT_TRUE(Sim().CloseListener("http0"));
    Log().Clear();
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_EQ(Json::Value("untouched"), jsResp);
    EXPECT_GT(m_pMiddle->Requests().size(), 0u) << "the man in the middle was asked";
    ExpectNoSecretReachedTheMiddle();
    const StoredCredential hub = ReadStoredCredential("MERO.HUB");
    EXPECT_EQ("https", hub.strProtocol);
    EXPECT_EQ("127.0.0.1", hub.strHost);
    EXPECT_EQ(Sim().HttpsPort(0), hub.llPort);
    EXPECT_NE(std::string::npos, AllMessages().find("http://localhost:" + std::to_string(m_pMiddle->HttpPort(0)) +
                                                    ": the server's sealing key is not the one this box holds "
                                                    "for its HUB server (https)"))
        << AllMessages();
    EXPECT_EQ("https", HeldKeySource());

    // A request aimed at him directly is refused before anything is sent.
    Log().Clear();
    m_pMiddle->ClearRequests();
    boxtest::StoreHubCredential("http", "localhost", m_pMiddle->HttpPort(0), SZ_TOKEN);
    LoadPair();
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                        std::string("Process webapi fail. api=") + SZ_API + ", ver=1, method=" + SZ_METHOD +
                            " (err : 9)"))
        << AllMessages();
    EXPECT_NE(std::string::npos,
              AllMessages().find("(err : 9): the server's sealing key is not the one this box holds for its HUB "
                                 "server (https); nothing was sent"))
        << AllMessages();
    ExpectNoSecretReachedTheMiddle();

    // The server itself under a host text it was never reached by over https.
    ASSERT_TRUE(Sim().OpenListener("http0"));
    boxtest::StoreHubCredential("http", "localhost", Sim().HttpPort(0), SZ_TOKEN);
    LoadPair();
    EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();
    EXPECT_EQ(Json::Value("pong"), jsResp["data"]);
}

// The join form tries http when https is refused: a man in the middle who
// refuses it must not get the join token sealed to his key.  Over plain http
// only, a join works once the administrator pinned the server's key or
// allowed first use.
TEST_F(ManInTheMiddleTest, JoinOverPlainHttpNeedsAPinnedKeyOrAllowedFirstUse)
{
    struct Row {
        const char *szName;
        bool blMiddle;    // the http endpoint is the man in the middle's
        bool blPin;       // the server's key is pinned beforehand
        bool blFirstUse;  // seal_first_use="allow"
        int iResult;
        const char *szSource;  // of the key held afterwards ("" none)
        const char *szWhy;     // in the log when refused
    } rows[] = {
        {"man in the middle", true, false, false, -1, "",
         "no sealing key of the HUB server was learnt over verified https or pinned by the administrator"},
        {"man in the middle, the server's key pinned", true, true, false, -1, "pinned",
         "the server's sealing key is not the one this box holds for its HUB server (pinned)"},
        {"the server, nothing pinned", false, false, false, -1, "",
         "no sealing key of the HUB server was learnt over verified https or pinned by the administrator"},
        {"the server, its key pinned", false, true, false, 0, "pinned", nullptr},
        {"the server, first use allowed", false, false, true, 0, "first use", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        std::string strWhy;
        ASSERT_TRUE(MERO::SealKey::Forget(strWhy)) << strWhy;
        if (row.blPin) {
            ASSERT_TRUE(MERO::SealKey::Pin(Sim().SealKey(), strWhy)) << strWhy;
        }
        boxtest::WriteFile(MHOST_REQUEST_CONF,
                           row.blFirstUse ? "seal_first_use=\"allow\"\n" : "seal_first_use=\"refuse\"\n");
        while (MEROCredIDGetByApplication("MERO.HUB") >= 0) {
            ASSERT_EQ(0, MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.HUB")));
        }
        m_pMiddle->ClearRequests();
        Sim().ClearRequests();
        Log().Clear();
        const std::string strToken = Sim().CreateJoinToken();
        Json::Value jsJoin;
        jsJoin["sn"] = "SN-JOIN-HTTP";
        jsJoin["access_token"] = row.blMiddle ? std::string(SZ_JOIN_TOKEN) : strToken;
        jsJoin["server_host"] = "127.0.0.1";
        jsJoin["server_https_port"] = boxtest::DeadPort();  // refused
        jsJoin["server_http_port"] = row.blMiddle ? m_pMiddle->HttpPort(0) : Sim().HttpPort(0);

        EXPECT_EQ(row.iResult, MEROHUBClientSendCreateClient(jsJoin)) << AllMessages();

        EXPECT_EQ(row.szSource, HeldKeySource());
        ExpectNoSecretReachedTheMiddle();
        if (row.iResult == 0) {
            ASSERT_TRUE(Sim().Boxes()["SN-JOIN-HTTP"].isObject()) << Sim().Boxes();
            for (const Json::Value &jsRequest : Sim().Requests()) {
                if (jsRequest["form"]["method"].asString() == "join") {
                    EXPECT_TRUE(jsRequest["sealed"].asBool()) << jsRequest;
                }
            }
        } else {
            EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0) << "no credential is stored";
            EXPECT_NE(std::string::npos, AllMessages().find(row.szWhy)) << AllMessages();
            EXPECT_NE(std::string::npos, AllMessages().find("Cannot find available Connection[")) << AllMessages();
        }
    }
}

}  // namespace
}  // namespace transporttest
