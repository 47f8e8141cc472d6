// Joining a HUB server (hubsim) with MEROHUBClientSendCreateClient.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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
#include "util/json_text.h"

namespace {

using enroltest::FactsTest;
using enroltest::ParseJson;
using enroltest::ReceivedCalls;

// The join writes the connection candidates to this path as a JSON array. The tests remove it,
// read it back, or put a directory in its place.
const char *const SZ_SETTINGS = "/usr/mero/etc/hubserverconnection.json";
const char *const SZ_UNIT = "hub_send_createclient";
// The expected log text in EveryProgressLineInOrderAndNoAccessToken spells this serial number out,
// so both have to change together.
const char *const SZ_SN = "SN-JOIN-0001";

struct HubRecord {
    std::string strProtocol;
    std::string strHost;
    int64_t iPort = 0;
    int64_t iOwner = 0;
};

// Every stored "MERO.HUB" credential record.
std::vector<HubRecord> HubRecords()
{
    std::vector<HubRecord> records;
    MERO_CRED *pList = nullptr;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB") <= 0) {
        return records;
    }
    for (MERO_CRED *pCred = pList; pCred; pCred = MEROCredListNext(pCred)) {
        char szBuf[256] = {0};
        HubRecord record;
        // EXPECT and not ASSERT, because GoogleTest's fatal checks can only be used in functions
        // returning void. A failed getter is thus reported while the walk goes on.
        EXPECT_EQ(0, MEROCredItemGetProtocol(szBuf, sizeof(szBuf), pCred));
        record.strProtocol = szBuf;
        EXPECT_EQ(0, MEROCredItemGetHost(szBuf, sizeof(szBuf), pCred));
        record.strHost = szBuf;
        EXPECT_EQ(0, MEROCredItemGetPort(&record.iPort, pCred));
        EXPECT_EQ(0, MEROCredItemGetOwner(&record.iOwner, pCred));
        records.push_back(record);
    }
    MEROCredListFree(&pList);
    return records;
}

// A JSON array of the one value.
Json::Value ArrayOf(const Json::Value &jsItem)
{
    Json::Value jsArray(Json::arrayValue);
    jsArray.append(jsItem);
    return jsArray;
}

// The join's traces gone: the settings file and every "MERO.HUB" record.
void ClearJoinState()
{
    unlink(SZ_SETTINGS);
    MERO_CRED *pList = nullptr;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB") > 0) {
        for (MERO_CRED *pCred = pList; pCred; pCred = MEROCredListNext(pCred)) {
            int64_t id = -1;
            ASSERT_EQ(0, MEROCredItemGetID(&id, pCred));
            ASSERT_EQ(0, MEROCredRemoveByID(id));
        }
    }
    MEROCredListFree(&pList);
}

// Replaces every "$HTTP" and "$HTTPS" of a JSON text by the ports, then parses it.
std::string WithPorts(std::string strText, int iHttp, int iHttps)
{
    // "$HTTPS" has to come first because "$HTTP" is its prefix. With the ports 8080 and 8443, the
    // other order would turn "$HTTPS" into "8080S".
    for (const auto &[strMark, iPort] : {std::pair<std::string, int>{"$HTTPS", iHttps}, {"$HTTP", iHttp}}) {
        // The search starts over after each replacement and ends because the digits put in contain
        // no mark.
        for (size_t pos; (pos = strText.find(strMark)) != std::string::npos;) {
            strText.replace(pos, strMark.size(), std::to_string(iPort));
        }
    }
    return strText;
}

class CreateClientTest : public FactsTest {
protected:
    void SetUp() override
    {
        FactsTest::SetUp();
        m_pSim.reset(new boxtest::HubSim);
        ASSERT_TRUE(m_pSim->Running());
        m_strToken = m_pSim->CreateJoinToken("join-token-7d1c2e");
        ASSERT_FALSE(m_strToken.empty());
    }
    void TearDown() override
    {
        // The simulator goes before the base fixture, the reverse of the order in SetUp.
        m_pSim.reset();
        FactsTest::TearDown();
    }

public:
    boxtest::HubSim &Sim() { return *m_pSim; }
    std::string Ports(const std::string &strText) { return WithPorts(strText, Sim().HttpPort(), Sim().HttpsPort()); }
    Json::Value PortsJson(const std::string &strText) { return ParseJson(Ports(strText)); }

    // A complete join request to hubsim, without optional members.
    Json::Value Request()
    {
        Json::Value jsReq(Json::objectValue);
        jsReq["sn"] = SZ_SN;
        // Read at the time of the call, so a request built after m_strToken was replaced carries
        // the new token.
        jsReq["access_token"] = m_strToken;
        jsReq["server_host"] = "127.0.0.1";
        jsReq["server_http_port"] = Sim().HttpPort();
        jsReq["server_https_port"] = Sim().HttpsPort();
        return jsReq;
    }
    // The candidate the join builds from Request().
    Json::Value BuiltCandidate()
    {
        // The candidate has both ports but no protocol; with both listeners open, the connection
        // stored from it is the https one.
        return PortsJson(R"({"host":"127.0.0.1","http_port":$HTTP,"https_port":$HTTPS})");
    }

    Json::Value SettingsFile()
    {
        Json::Value jsFile;
        EXPECT_TRUE(hubjson::FromFile(SZ_SETTINGS, jsFile)) << "no readable " << SZ_SETTINGS;
        return jsFile;
    }
    std::vector<Json::Value> Joins() { return ReceivedCalls(Sim(), "MERO.HUB.RPC", "join"); }

    // A join over plain http travels sealed: the access token cannot be read on the wire.
    void ExpectPlainHttpJoinsSealed()
    {
        for (const Json::Value &jsRequest : Sim().Requests()) {
            // The listener name is tested by prefix. "https0" also starts with "http", so the
            // second condition is needed to leave it out. A case that joins over https therefore
            // checks nothing here.
            if (jsRequest["listener"].asString().rfind("http", 0) == 0 &&
                jsRequest["listener"].asString().rfind("https", 0) != 0 &&
                jsRequest["form"]["method"].asString() == "join") {
                EXPECT_TRUE(jsRequest["sealed"].asBool());
                EXPECT_EQ(std::string::npos, jsRequest["body"].asString().find(m_strToken));
            }
        }
    }

    // Looks for the current m_strToken, so it has to run before the token is replaced for the next
    // case.
    void ExpectTokenNeverLogged()
    {
        EXPECT_EQ(std::string::npos, AllMessages().find(m_strToken)) << AllMessages();
    }

    std::unique_ptr<boxtest::HubSim> m_pSim;
    std::string m_strToken;
};

// The settings file takes the offered candidates in their order, then the one built from
// server_host and the two ports. Only an array counts as an offer: an object or a text in
// "server_conn" leaves just the built candidate.
TEST_F(CreateClientTest, SettingsFileHoldsOfferedCandidatesThenTheBuiltOne)
{
    struct Case {
        const char *szName;
        std::optional<std::string> strServerConn;  // JSON text of "server_conn"; nullopt: absent
        bool blPortsAsText;
        std::string strFile;      // the file expected
        std::string strProtocol;  // the connection stored
        std::string strPort;
    };
    const std::string strBuilt = R"({"host":"127.0.0.1","http_port":$HTTP,"https_port":$HTTPS})";
    // In the three-candidate case port 1 does not answer, so the second entry wins and "http" with
    // the simulator's http port is stored; the built candidate would have given https. The
    // malformed third entry is still written to the file as it came.
    const std::vector<Case> cases = {
        {"no server_conn", std::nullopt, false, "[" + strBuilt + "]", "https", "$HTTPS"},
        {"server_conn an object", R"({"protocol":"http","host":"127.0.0.1","port":$HTTP})", false,
         "[" + strBuilt + "]", "https", "$HTTPS"},
        {"server_conn a text", R"("http://127.0.0.1:$HTTP")", false, "[" + strBuilt + "]", "https", "$HTTPS"},
        {"three candidates, first dead, last malformed",
         R"([{"protocol":"http","host":"127.0.0.1","port":1},
             {"protocol":"http","host":"127.0.0.1","port":$HTTP},
             {"no":"candidate"}])",
         false,
         R"([{"protocol":"http","host":"127.0.0.1","port":1},
             {"protocol":"http","host":"127.0.0.1","port":$HTTP},
             {"no":"candidate"},)" + strBuilt + "]",
         "http", "$HTTP"},
        {"ports as text", std::nullopt, true, R"([{"host":"127.0.0.1","http_port":"$HTTP","https_port":"$HTTPS"}])",
         "https", "$HTTPS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        // Without this the file and record of the case before would still be there, and the count
        // of one record below would not belong to this case alone.
        ClearJoinState();
        Json::Value jsReq = Request();
        if (c.strServerConn) {
            jsReq["server_conn"] = PortsJson(*c.strServerConn);
        }
        // Ports given as text reach the file as text, while the stored record holds the number.
        if (c.blPortsAsText) {
            jsReq["server_http_port"] = std::to_string(Sim().HttpPort());
            jsReq["server_https_port"] = std::to_string(Sim().HttpsPort());
        }

        EXPECT_EQ(0, MEROHUBClientSendCreateClient(jsReq)) << AllMessages();

        EXPECT_EQ(PortsJson(c.strFile), SettingsFile());
        std::vector<HubRecord> records = HubRecords();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.strProtocol, records[0].strProtocol);
        EXPECT_EQ("127.0.0.1", records[0].strHost);
        EXPECT_EQ(Ports(c.strPort), std::to_string(records[0].iPort));
        EXPECT_EQ(1024, records[0].iOwner);
        ExpectPlainHttpJoinsSealed();
    }
}

// Host and ports come from the box unless the request names them, one by one: in "only a port",
// 9443 is the request's and 5080 the box's. Request values keep their JSON type, so "8443" stays a
// text. "name" is the box's host name even where "host" is given.
TEST_F(CreateClientTest, JoinSendsTheBoxFactsUnlessTheRequestNamesItsOwn)
{
    boxtest::WriteFile("/usr/mero/host/webserver.conf", "http_port=\"5080\"\nhttps_port=\"5443\"\n");
    SetHostName("box-join");
    struct Case {
        const char *szName;
        std::string strExtra;     // members added to the request (JSON object text)
        std::string strExpected;  // members expected beside the fixed ones
    };
    const std::vector<Case> cases = {
        {"box values", "{}", R"({"host":"box-join","http_port":5080,"https_port":5443})"},
        {"request values", R"({"id":"hub-id-9","host":"nas.example.com","http_port":8080,"https_port":"8443"})",
         R"({"id":"hub-id-9","host":"nas.example.com","http_port":8080,"https_port":"8443"})"},
        {"only a port", R"({"https_port":9443,"id":12})", R"({"id":12,"host":"box-join","http_port":5080,"https_port":9443})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        // Joins reads the simulator's collected requests, so they are cleared to let the count of
        // one stand for this case.
        Sim().ClearRequests();
        Json::Value jsReq = Request();
        const Json::Value jsExtra = ParseJson(c.strExtra);
        for (const std::string &strName : jsExtra.getMemberNames()) {
            jsReq[strName] = jsExtra[strName];
        }

        ASSERT_EQ(0, MEROHUBClientSendCreateClient(jsReq)) << AllMessages();

        // The comparison covers the whole object, so an unexpected member in the join fails the
        // test as much as a missing one.
        Json::Value jsExpected = ParseJson(c.strExpected);
        jsExpected["sn"] = SZ_SN;
        jsExpected["name"] = "box-join";
        jsExpected["model"] = "MS920+";
        jsExpected["build_number"] = 64570;
        jsExpected["ark_version"] = "ARK 7.2-64570";
        jsExpected["access_token"] = m_strToken;
        const std::vector<Json::Value> joins = Joins();
        ASSERT_EQ(1u, joins.size());
        EXPECT_EQ(jsExpected, joins[0]);
        // Here c refers to an element of cases, so the pointer difference is its index: the token
        // names end in 0, 1 and 2.
        m_strToken = Sim().CreateJoinToken("join-token-" + std::to_string(&c - cases.data()));
    }
    EXPECT_TRUE(Sim().Boxes().isMember(SZ_SN));
}

// The lines are matched as one complete list, so an extra, missing or moved line fails. Small-fix
// number "0" and a missing one both leave the version at "ARK 7.2-64570", but only the missing one
// logs a line of its own; "3" adds " Update 3".
TEST_F(CreateClientTest, EveryProgressLineInOrderAndNoAccessToken)
{
    struct Case {
        const char *szName;
        std::optional<std::string> strSmallFix;
        std::string strVersion;
    };
    const std::vector<Case> cases = {
        {"small-fix 0", "0", "ARK 7.2-64570"},
        {"no small-fix", std::nullopt, "ARK 7.2-64570"},
        {"small-fix 3", "3", "ARK 7.2-64570 Update 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        ClearJoinState();
        Log().Clear();
        ChangeVersionFile({{"smallfixnumber", c.strSmallFix}});
        const std::string strHost = HostName();

        ASSERT_EQ(0, MEROHUBClientSendCreateClient(Request())) << AllMessages();

        // The logged parameters leave out access_token, which the join itself carries.
        Json::Value jsShown = ParseJson(R"({"sn":"SN-JOIN-0001","model":"MS920+","build_number":64570,
                                            "http_port":5000,"https_port":5001})");
        jsShown["name"] = strHost;
        jsShown["host"] = strHost;
        jsShown["ark_version"] = c.strVersion;
        std::vector<std::string> expected = {
            "check param",
            "allocate credential",
            "test server connect, jsConn=" + hubjson::ToString(ArrayOf(BuiltCandidate())),
            "save HUB credential",
            "get hostname",
            "get model",
            "get version info",
            "get version info, small fix number",
        };
        if (!c.strSmallFix) {
            expected.push_back("cannot get smallfix version");
        }
        expected.push_back("get version info, build number");
        expected.push_back("send server, client param=" + hubjson::ToString(jsShown));
        expected.push_back("get success response");
        EXPECT_EQ(expected, UnitTexts(SZ_UNIT));
        // The comparison above covers the texts only; this loop adds the level, as the join logs
        // even its progress lines at LOG_ERR.
        for (const std::string &strText : expected) {
            EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, strText)) << strText;
        }
        ExpectTokenNeverLogged();
        m_strToken = Sim().CreateJoinToken("join-token-" + std::to_string(&c - cases.data()));
    }
}

// Each required member is taken out in turn, and requests that are no object follow. The two log
// lines show that the join stops at its parameter check, so neither file nor record appears.
TEST_F(CreateClientTest, MissingRequiredMemberFailsBeforeAnythingIsWritten)
{
    std::vector<std::pair<std::string, Json::Value>> cases;
    for (const char *szMember : {"sn", "access_token", "server_host", "server_http_port", "server_https_port"}) {
        Json::Value jsReq = Request();
        jsReq.removeMember(szMember);
        cases.emplace_back(std::string("without ") + szMember, jsReq);
    }
    cases.emplace_back("null request", Json::Value());
    cases.emplace_back("array request", ArrayOf(Request()));
    cases.emplace_back("text request", Json::Value("sn"));
    for (const auto &[strName, jsReq] : cases) {
        SCOPED_TRACE(strName);
        Log().Clear();
        EXPECT_EQ(-1, MEROHUBClientSendCreateClient(jsReq));
        EXPECT_EQ((std::vector<std::string>{"check param", "bad parameter"}), UnitTexts(SZ_UNIT));
        EXPECT_FALSE(boxtest::FileExists(SZ_SETTINGS));
        EXPECT_TRUE(HubRecords().empty());
    }
    // Checked once after the loop, since the requests add up over the cases: zero here means that
    // not one of them reached the simulator.
    EXPECT_EQ(0u, Sim().Requests().size());
}

// The candidates are written to the file before they are tried, so the file outlives a join that
// finds no connection; the record is saved only after a connection is found.
TEST_F(CreateClientTest, NoReachableCandidateWritesTheFileButSavesNoRecord)
{
    ASSERT_TRUE(Sim().CloseListener("http0"));
    ASSERT_TRUE(Sim().CloseListener("https0"));
    Json::Value jsReq = Request();
    jsReq["server_conn"] = PortsJson(R"([{"protocol":"https","host":"127.0.0.1","port":$HTTPS}])");
    const Json::Value jsList = PortsJson(R"([{"protocol":"https","host":"127.0.0.1","port":$HTTPS},
                                             {"host":"127.0.0.1","http_port":$HTTP,"https_port":$HTTPS}])");

    EXPECT_EQ(-1, MEROHUBClientSendCreateClient(jsReq));

    EXPECT_EQ(jsList, SettingsFile());
    EXPECT_TRUE(HubRecords().empty());
    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, "Cannot find available Connection[" + hubjson::ToString(jsList) + "]"))
        << AllMessages();
    EXPECT_FALSE(HasLine(LOG_ERR, SZ_UNIT, "save HUB credential"));
}

// The box facts are gathered after the connection is saved. A missing one therefore leaves the
// settings file and one record behind, while no join is sent.
TEST_F(CreateClientTest, MissingFactFailsAfterTheRecordIsSaved)
{
    struct Case {
        const char *szName;
        std::function<void(CreateClientTest &)> fnSetUp;
        std::string strMessage;
    };
    const std::vector<Case> cases = {
        {"empty host name", [](CreateClientTest &t) { t.SetHostName(""); }, "get hostname fail"},
        {"no model", [](CreateClientTest &t) { t.ChangeInfoFile({{"upnpmodelname", std::nullopt}}); },
         "cannot get model"},
        {"no major version", [](CreateClientTest &t) { t.ChangeVersionFile({{"majorversion", std::nullopt}}); },
         "cannot get version"},
        {"no minor version", [](CreateClientTest &t) { t.ChangeVersionFile({{"minorversion", std::nullopt}}); },
         "cannot get version"},
        {"no build number", [](CreateClientTest &t) { t.ChangeVersionFile({{"buildnumber", std::nullopt}}); },
         "cannot get build number"},
    };
    // Taken before the loop because the first case empties the host name; it is set back after
    // each case.
    const std::string strHost = HostName();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        ClearJoinState();
        Log().Clear();
        c.fnSetUp(*this);

        EXPECT_EQ(-1, MEROHUBClientSendCreateClient(Request()));

        EXPECT_EQ(c.strMessage, UnitTexts(SZ_UNIT).back());
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, c.strMessage));
        EXPECT_TRUE(boxtest::FileExists(SZ_SETTINGS));
        EXPECT_EQ(1u, HubRecords().size());
        EXPECT_TRUE(Joins().empty());
        // Empty change lists put both files back. Without this a missing major version would still
        // end the later build-number case at "cannot get version".
        ChangeInfoFile({});
        ChangeVersionFile({});
        SetHostName(strHost);
    }
}

// A refusal comes after the connection has been saved, so file and record stay, and the last log
// line tells the kinds apart. A cut connection fails in sending and gives "cred Process failed";
// an answer that arrives but is no success gives a line starting with "send create client fail: ".
TEST_F(CreateClientTest, RefusedJoinGivesFailureAndKeepsFileAndRecord)
{
    struct Case {
        const char *szName;
        std::string strFault;       // hubsim fault for the join ("" none)
        bool blUnknownToken;
        std::string strMessage;     // exact text, or a prefix when it ends in "*"
    };
    const std::vector<Case> cases = {
        {"unknown join token", "", true, "send create client fail: {*"},
        {"success false", R"({"api":"MERO.HUB.RPC","method":"join","kind":"error","code":117})", false,
         "send create client fail: {*"},
        {"answer not JSON", R"({"api":"MERO.HUB.RPC","method":"join","kind":"garbage"})", false,
         "send create client fail: *"},
        {"empty answer", R"({"api":"MERO.HUB.RPC","method":"join","kind":"empty"})", false,
         "send create client fail: "},
        {"connection cut", R"({"api":"MERO.HUB.RPC","method":"join","kind":"cut"})", false, "cred Process failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        ClearJoinState();
        Log().Clear();
        // A fault set for one case would otherwise still be in place for the join of the next.
        Sim().ClearFaults();
        if (!c.strFault.empty()) {
            ASSERT_TRUE(Sim().SetFault(ParseJson(c.strFault)));
        }
        Json::Value jsReq = Request();
        if (c.blUnknownToken) {
            jsReq["access_token"] = "join-token-nobody-made";
        }

        EXPECT_EQ(-1, MEROHUBClientSendCreateClient(jsReq));

        const std::vector<std::string> texts = UnitTexts(SZ_UNIT);
        ASSERT_FALSE(texts.empty());
        // An ending of "{*" asks for a text that goes on with a JSON object. The message for the
        // empty answer has no "*", so nothing may follow its last blank. Calling back() needs a
        // message that is not empty.
        if (c.strMessage.back() == '*') {
            const std::string strPrefix = c.strMessage.substr(0, c.strMessage.size() - 1);
            EXPECT_EQ(strPrefix, texts.back().substr(0, strPrefix.size())) << texts.back();
        } else {
            EXPECT_EQ(c.strMessage, texts.back());
        }
        EXPECT_FALSE(HasLine(LOG_ERR, SZ_UNIT, "get success response"));
        EXPECT_EQ(ArrayOf(BuiltCandidate()), SettingsFile());
        EXPECT_EQ(1u, HubRecords().size());
        ExpectTokenNeverLogged();
    }
}

// The cases follow the join's order: credential and request objects are made before the file is
// written, then the connection is tried, then the record saved, then the join sent. The two flags
// tell how far it got.
TEST_F(CreateClientTest, PlatformFailureEndsTheJoinAtItsStep)
{
    struct Case {
        std::string strCall;
        std::string strMessage;  // the join's last line
        bool blFileWritten;
        bool blRecordSaved;
    };
    const std::string strNoConnection =
        "Cannot find available Connection[" + hubjson::ToString(ArrayOf(BuiltCandidate())) + "]";
    // Nothing before its step uses a record setter, so the first use is the one that fails.
    const std::vector<Case> cases = {
        {"MEROCredAlloc", "alloc cred failed", false, false},
        {"MERO::CredRequest::CredRequest", "create cred request fail", false, false},
        {"MERO::HUB::MEROHUBTestConnect", strNoConnection, true, false},
        {"MEROCredItemSetProtocol", strNoConnection, true, false},
        {"MEROCredItemSetHost", strNoConnection, true, false},
        {"MEROCredItemSetPort", strNoConnection, true, false},
        {"MERO::CredRequestUtil::SetWebAPIURL", strNoConnection, true, false},
        {"MEROCredItemSetApplication", "Cannot save server credential", true, false},
        {"MEROCredItemSetOwner", "Cannot save server credential", true, false},
        {"MEROCredSave", "Cannot save server credential", true, false},
        {"MERO::CredRequest::Process", "cred Process failed", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strCall);
        ClearJoinState();
        Log().Clear();
        Sim().ClearRequests();
        // Armed after the old state is cleared, so that the clean-up runs without the fault and
        // the join meets it.
        Fault(c.strCall);

        EXPECT_EQ(-1, MEROHUBClientSendCreateClient(Request()));

        const std::vector<std::string> texts = UnitTexts(SZ_UNIT);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(c.strMessage, texts.back()) << AllMessages();
        // A count of exactly one shows that the join reached the named call and did not fail for
        // another reason.
        EXPECT_EQ(1, MHostFaultInjected()) << "the fault was not reached";
        EXPECT_EQ(c.blFileWritten, boxtest::FileExists(SZ_SETTINGS));
        // HubRecords goes through the host's credential calls, so the fault is lifted before the
        // store is read.
        MHostFaultClear();
        EXPECT_EQ(c.blRecordSaved ? 1u : 0u, HubRecords().size());
        EXPECT_TRUE(Joins().empty());
    }
}

TEST_F(CreateClientTest, UnwritableSettingsFileEndsTheJoin)
{
    // A directory at this path cannot be opened as a file for writing, whatever the rights of the
    // user running the test.
    ASSERT_EQ(0, mkdir(SZ_SETTINGS, 0755));
    const Json::Value jsList = ArrayOf(BuiltCandidate());

    EXPECT_EQ(-1, MEROHUBClientSendCreateClient(Request()));

    EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT,
                        "Failed to write server connection settings [" + hubjson::ToString(jsList) + "] to [" +
                            SZ_SETTINGS + "]"))
        << AllMessages();
    EXPECT_TRUE(HubRecords().empty());
    // No request at all, not even a connection test: the file is written before the join contacts
    // the server.
    EXPECT_EQ(0u, Sim().Requests().size());
}

}  // namespace
