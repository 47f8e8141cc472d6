// The HUB server simulator as tests see it: started by the fixture, spoken
// to with plain HTTP(S) clients over loopback.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/wire.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "base/box_names.h"
#include "base/json_preset.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "-_.~" stay as they are; other bytes become a percent sign and two
// upper-case hex digits. A double quote (0x22) gives "%22" and a space "%20", not "+". The loop
// variable has to be unsigned: with a signed char, bytes from 0x80 up would be negative and index
// outside the digit table.
std::string UrlEncode(const std::string &str)
{
    static const char SZ_HEX[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char c : str) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += SZ_HEX[c >> 4];
            strOut += SZ_HEX[c & 15];
        }
    }
    return strOut;
}

// Joins the fields in the order given, so {"api", "A"}, {"n", "1"} becomes "api=A&n=1". The order
// and the encoding matter, since a test compares this text with the body that hubsim recorded.
std::string Form(const Fields &fields)
{
    std::string strBody;
    for (const auto &field : fields) {
        strBody += (strBody.empty() ? "" : "&") + UrlEncode(field.first) + "=" + UrlEncode(field.second);
    }
    return strBody;
}

// The fields of one WebAPI call; parameters are given as JSON text.
Fields Call(const std::string &strApi, const std::string &strMethod, const std::string &strToken = "",
            const Fields &params = {})
{
    Fields fields = {{"api", strApi}, {"version", "1"}, {"method", strMethod}};
    // An empty token leaves the field out altogether, which lets the tests tell a missing token
    // from a wrong one.
    if (!strToken.empty()) {
        fields.push_back({"_token", strToken});
    }
    fields.insert(fields.end(), params.begin(), params.end());
    return fields;
}

// Text that does not parse gives a null value instead of a failure. The checks for garbage answers
// rely on that through isNull, and looking up members of a null value yields null again, so
// callers can index the result without a check first.
Json::Value Parse(const std::string &strText)
{
    Json::Value js;
    if (!merobase::ParseJson(strText, js, merobase::JsonRead::kLenient)) {
        return Json::Value();
    }
    return js;
}

// Folds a transport result and a WebAPI answer into one number: -1 when no HTTP answer came at
// all, 0 for an answer that says success, otherwise the code inside its error object. The HTTP
// status is not looked at, so tests that care about it check it themselves.
int ErrorCode(const httplib::Result &result)
{
    if (!result) {
        return -1;
    }
    Json::Value js = Parse(result->body);
    return js["success"].asBool() ? 0 : js["error"]["code"].asInt();
}

// Gives each test a hubsim of its own, so boxes, tokens, faults and recorded requests start afresh
// and a test may count them exactly. Tests speak to its listeners through Client and Post as a box
// would, and steer or question it through Hub().
class HubSimTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        m_pHub = std::make_unique<boxtest::HubSim>();
        // Stops the test here if hubsim did not come up, because the port numbers and control
        // calls used later need it running.
        ASSERT_TRUE(m_pHub->Running());
    }
    void TearDown() override
    {
        m_pHub.reset();  // stops hubsim within the fixture's bound, hanging requests and all
        BoxTest::TearDown();
    }

    boxtest::HubSim &Hub() { return *m_pHub; }

    // A client of the listener "http0", "https0", ...; TLS checked against the box's CA file.
    std::unique_ptr<httplib::Client> Client(const std::string &strListener, int iReadTimeout = 5)
    {
        // "https0" also begins with "http", so the longer prefix is the one tested. It decides
        // where the index starts: "https0" is read from offset 5 and "http1" from offset 4, giving
        // 0 and 1.
        bool blTls = strListener.rfind("https", 0) == 0;
        int iIndex = atoi(strListener.c_str() + (blTls ? 5 : 4));
        int iPort = blTls ? Hub().HttpsPort(iIndex) : Hub().HttpPort(iIndex);
        auto pClient = std::make_unique<httplib::Client>(std::string(blTls ? "https" : "http") + "://127.0.0.1:" +
                                                         std::to_string(iPort));
        if (blTls) {
            // With verification on, a TLS listener whose certificate does not come from the box's
            // CA makes the request fail, so the tests on "https0" cover the certificate as well.
            pClient->set_ca_cert_path(MHOST_CA_FILE);
            pClient->enable_server_certificate_verification(true);
        }
        // The short time limits keep a closed or hanging listener from stalling the test. Callers
        // that expect silence pass a smaller read limit, those that fetch much data a larger one.
        pClient->set_connection_timeout(2, 0);
        pClient->set_read_timeout(iReadTimeout, 0);
        // Lets calls on the same client share one connection, which the test of closed listeners
        // needs in order to have a kept connection at hand.
        pClient->set_keep_alive(true);
        return pClient;
    }

    httplib::Result Post(httplib::Client &client, const Fields &fields, const httplib::Headers &headers = {})
    {
        return client.Post("/webapi/entry.cgi", headers, Form(fields), "application/x-www-form-urlencoded");
    }
    httplib::Result Post(const std::string &strListener, const Fields &fields)
    {
        // Opens a fresh client for the one call. The temporary lives until the call has returned,
        // and no connection is carried over to the next request.
        return Post(*Client(strListener), fields);
    }

    // The newest record is the last in hubsim's list. Gives null when nothing was recorded, so a
    // check on a member then fails as a plain mismatch. It must be read before another request is
    // posted to the WebAPI.
    Json::Value LastRequest()
    {
        Json::Value jsAll = Hub().Requests();
        return jsAll.empty() ? Json::Value() : jsAll[jsAll.size() - 1];
    }

    // A box that joined with a created token; its access token.
    std::string JoinedBox(const std::string &strSn)
    {
        // The same token serves twice: it admits the join and is then the box's access token in
        // later calls. EXPECT is used because an ASSERT cannot return from a function that gives
        // back a value. The inner quotes are part of the value, since parameters are JSON text.
        std::string strToken = Hub().CreateJoinToken();
        EXPECT_FALSE(strToken.empty());
        EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC", "join", "",
                                                   {{"sn", "\"" + strSn + "\""},
                                                    {"access_token", "\"" + strToken + "\""}}))));
        return strToken;
    }

private:
    std::unique_ptr<boxtest::HubSim> m_pHub;
};

// An unsealed connection test answers alike on plain and TLS listeners, and is recorded as it came.
TEST_F(HubSimTest, QueryAnswersOnPlainAndTlsListeners)
{
    for (const std::string strListener : {"http0", "https0"}) {
        SCOPED_TRACE(strListener);
        auto result = Post(strListener, Call("MERO.API.Info", "query", "", {{"query", "\"MERO.HUB.RPC\""}}));
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(200, result->status);
        Json::Value js = Parse(result->body);
        EXPECT_TRUE(js["success"].asBool());
        EXPECT_TRUE(js["data"].isMember("MERO.HUB.RPC"));
        EXPECT_FALSE(js["data"].isMember("MERO.HUB.RPC.Log"));
        // 32 bytes make ten groups of three and a rest of two, so eleven groups of four
        // characters, 44 with the padding.
        EXPECT_EQ(44u, js["seal_key"].asString().size()) << "base64 of a 32-byte key";

        Json::Value jsRecord = LastRequest();
        EXPECT_EQ(strListener, jsRecord["listener"].asString());
        EXPECT_EQ("POST", jsRecord["method"].asString());
        EXPECT_EQ("/webapi/entry.cgi", jsRecord["path"].asString());
        EXPECT_EQ("application/x-www-form-urlencoded", jsRecord["headers"]["Content-Type"].asString());
        // The client sent no such header, so the record must not hold one.
        EXPECT_FALSE(jsRecord["headers"].isMember("REMOTE_ADDR"));
        // The body is recorded as it was sent, still URL-encoded, while the form below holds the
        // decoded values. Decoding stops there: the query parameter keeps its JSON quotes.
        EXPECT_EQ(Form(Call("MERO.API.Info", "query", "", {{"query", "\"MERO.HUB.RPC\""}})),
                  jsRecord["body"].asString());
        EXPECT_FALSE(jsRecord["sealed"].asBool());
        EXPECT_EQ("\"MERO.HUB.RPC\"", jsRecord["form"]["query"].asString());
    }
}

// A closed listener refuses new and kept-alive connections alike, and reopens on its port.
TEST_F(HubSimTest, ClosedListenerRefusesAndReopensOnItsPort)
{
    const Fields query = Call("MERO.API.Info", "query");
    for (const std::string strListener : {"http0", "https0"}) {
        SCOPED_TRACE(strListener);
        auto pKept = Client(strListener);
        // Not just a check that the listener answers: this call opens the connection that has to
        // be dead after the close.
        ASSERT_TRUE(Post(*pKept, query));
        // Read while the listener is open, to be compared with the port after it has been
        // reopened.
        int iPort = strListener == "http0" ? Hub().HttpPort() : Hub().HttpsPort();

        ASSERT_TRUE(Hub().CloseListener(strListener));
        EXPECT_FALSE(Post(*pKept, query)) << "the kept-alive connection still answers";
        auto refused = Post(strListener, query);
        ASSERT_FALSE(refused);
        // The exact error matters: Connection says that no connection came about, whereas a
        // listener that accepted and stayed silent would fail with a read error.
        EXPECT_EQ(httplib::Error::Connection, refused.error());

        ASSERT_TRUE(Hub().OpenListener(strListener));
        EXPECT_EQ(iPort, strListener == "http0" ? Hub().HttpPort() : Hub().HttpsPort());
        auto reopened = Post(strListener, query);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(0, ErrorCode(reopened));
    }
    // A name that no listener has is answered with a refusal.
    EXPECT_FALSE(Hub().CloseListener("http9"));
}

// A port in use is refused, whoever holds it: a second hubsim does not share
// the control port of the first, and a closed listener does not reopen on a
// port someone else took meanwhile.  The command line's other answers.
TEST_F(HubSimTest, PortInUseIsRefusedAndTheCommandLineAnswers)
{
    // The control port of the running hubsim, which the first case hands to a second one. The
    // three cases also pin the exit codes: 1 when a port cannot be bound, 0 for the version and 2
    // for an unknown option.
    const std::string strControl = std::to_string(Hub().ControlPort());
    const struct {
        std::vector<std::string> args;
        int iExit;
        std::string strOutput;  // part of what it prints (both streams)
    } cases[] = {
        {{"--control-port", strControl, "--http", "1", "--https", "0", "-q"}, 1,
         "cannot bind the control interface on 127.0.0.1:" + strControl + ": address already in use"},
        {{"--version"}, 0, "hubsim 7.0.0"},
        {{"--frob"}, 2, "unknown option --frob"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The shell is there to merge the two output streams. The word after the script becomes
        // $0, so the program run is HUBSIM_BIN and "$@" are the case's arguments, passed on
        // unsplit; exec puts hubsim in the shell's place, so the exit code is its own.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", HUBSIM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string strOut;
        EXPECT_EQ(c.iExit, boxtest::RunProgram(argv, &strOut, 30)) << strOut;
        EXPECT_NE(std::string::npos, strOut.find(c.strOutput)) << strOut;
    }
    EXPECT_TRUE(Post("http0", Call("MERO.API.Info", "query"))) << "the first hubsim still answers on its own";

    // The closed listener's port taken by another socket: the reopen says why.
    const int iPort = Hub().HttpPort();
    ASSERT_TRUE(Hub().CloseListener("http0"));
    httplib::Server other;
    // Takes the port between close and reopen. Without the close this bind itself would fail and
    // the test would stop here.
    ASSERT_TRUE(other.bind_to_port("127.0.0.1", iPort));
    Json::Value jsName(Json::objectValue);
    jsName["name"] = "http0";
    // Goes to the control interface directly, because OpenListener gives a plain yes or no and the
    // error text is what is checked here.
    const Json::Value jsOpen = Hub().Control("POST", "/listeners/open", jsName);
    EXPECT_FALSE(jsOpen["ok"].asBool()) << jsOpen;
    EXPECT_NE(std::string::npos, jsOpen["error"].asString().find("address already in use")) << jsOpen;
}

// Each kind of fault changes the answer as it says, and the record names it.
TEST_F(HubSimTest, FaultIsAppliedAndRecorded)
{
    struct Case {
        const char *szFault;
        std::function<void(const httplib::Result &)> check;
    };
    // A fault without "api" applies to the query as well, so the rows cover both ways of naming a
    // target. The checks are lambdas: an ASSERT inside one ends that lambda only, and the loop
    // then goes on to the record and to clearing the fault.
    const Case cases[] = {
        {R"({"api":"MERO.API.Info","kind":"error","code":107})",
         [](const httplib::Result &r) { EXPECT_EQ(107, ErrorCode(r)); }},
        {R"({"api":"MERO.API.Info","method":"query","kind":"status","status":503})",
         [](const httplib::Result &r) { ASSERT_TRUE(r); EXPECT_EQ(503, r->status); EXPECT_EQ("", r->body); }},
        {R"({"kind":"garbage"})",
         [](const httplib::Result &r) { ASSERT_TRUE(r); EXPECT_TRUE(Parse(r->body).isNull()) << r->body; }},
        {R"({"kind":"empty"})",
         [](const httplib::Result &r) { ASSERT_TRUE(r); EXPECT_EQ(200, r->status); EXPECT_EQ("", r->body); }},
        {R"({"kind":"oversize","bytes":300000})",
         [](const httplib::Result &r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(300000u, r->body.size());
             // The padding must leave valid JSON that says success, so that a client refusing the
             // answer can do so for its size alone.
             EXPECT_TRUE(Parse(r->body)["success"].asBool());
         }},
        {R"({"kind":"cut"})", [](const httplib::Result &r) { EXPECT_FALSE(r) << "a cut answer arrived whole"; }},
        {R"({"kind":"delay","ms":50})", [](const httplib::Result &r) { EXPECT_EQ(0, ErrorCode(r)); }},
        {R"({"kind":"hang"})", [](const httplib::Result &r) { EXPECT_FALSE(r) << "a hanging request answered"; }},
        {R"({"api":"MERO.API.Info","kind":"answer","answer":{"success":false}})",
         [](const httplib::Result &r) { ASSERT_TRUE(r); EXPECT_EQ(R"({"success":false})", r->body); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szFault);
        Json::Value jsFault = Parse(c.szFault);
        ASSERT_TRUE(Hub().SetFault(jsFault));
        // A read limit of one second: the hanging request ends soon, while the delay of 50 ms
        // stays well below it.
        auto pClient = Client("http0", 1);
        c.check(Post(*pClient, Call("MERO.API.Info", "query")));
        // Checked for each kind, including "cut" and "hang", where the client got no usable answer
        // and the record is the one sign that the request arrived.
        EXPECT_EQ(jsFault["kind"].asString(), LastRequest()["fault"].asString());
        // These faults carry no count, so one left in place would still be there for the next
        // case.
        ASSERT_TRUE(Hub().ClearFaults());
    }
}

// A fault's count runs out, and a fault for another method leaves the request alone.
TEST_F(HubSimTest, FaultCountAndMethodLimitWhereItApplies)
{
    // Both faults stand at once. The first covers two requests, so the three queries below give 1,
    // 1 and 0. The second names another method; if it applied to a query, the third would give 2.
    ASSERT_TRUE(Hub().SetFault(Parse(R"({"api":"MERO.API.Info","method":"query","kind":"error","code":1,"count":2})")));
    ASSERT_TRUE(Hub().SetFault(Parse(R"({"api":"MERO.API.Info","method":"other","kind":"error","code":2})")));
    EXPECT_EQ(1, ErrorCode(Post("http0", Call("MERO.API.Info", "query"))));
    EXPECT_EQ(1, ErrorCode(Post("http0", Call("MERO.API.Info", "query"))));
    EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.API.Info", "query"))));
    EXPECT_FALSE(LastRequest().isMember("fault"));

    // Faults are checked when they are set, not when a request meets them, so a mistyped one shows
    // up at once in the test that sets it.
    EXPECT_FALSE(Hub().SetFault(Parse(R"({"kind":"sideways"})")));
    EXPECT_FALSE(Hub().SetFault(Parse(R"({"kind":"error"})"))) << "an error fault without a code";
}

// A join with a created token registers the box with its facts; the token then works.
TEST_F(HubSimTest, JoinWithCreatedTokenRegistersTheBoxAndTheTokenWorks)
{
    std::string strToken = Hub().CreateJoinToken("join-1");
    ASSERT_EQ("join-1", strToken);
    // Joins over TLS, while the calls that use the token below go over plain http: the box belongs
    // to hubsim, not to one listener.
    auto joined = Post("https0", Call("MERO.HUB.RPC", "join", "",
                                      {{"sn", "\"SN1\""},
                                       {"name", "\"box1\""},
                                       {"http_port", "5000"},
                                       {"access_token", "\"join-1\""}}));
    ASSERT_EQ(0, ErrorCode(joined));

    Json::Value jsBox = Hub().Boxes()["SN1"];
    EXPECT_EQ("join-1", jsBox["token"].asString());
    EXPECT_TRUE(jsBox["known"].asBool());
    EXPECT_EQ("box1", jsBox["facts"]["name"].asString());
    // Parameters are read as JSON, so 5000 without quotes arrives as a number, while the name
    // needed its quotes to be a string. The token is kept beside the facts and not among them.
    EXPECT_EQ(5000, jsBox["facts"]["http_port"].asInt());
    EXPECT_FALSE(jsBox["facts"].isMember("access_token"));
    // The dashboard's form of the list carries whether a token is set, never the token.
    Json::Value jsHidden = Hub().Control("GET", "/boxes?tokens=hidden")["boxes"]["SN1"];
    EXPECT_FALSE(jsHidden.isMember("token"));
    EXPECT_TRUE(jsHidden["token_set"].asBool());
    EXPECT_EQ("box1", jsHidden["facts"]["name"].asString());

    // An update is appended to the box's updates, and a pushed log record to its logs. The list is
    // fetched again afterwards because jsBox is a copy from before these calls. One update is
    // expected, so the join does not count as one.
    EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC.ClientInfo", "update", "join-1", {{"name", "\"box2\""}}))));
    EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC.Log", "push", "join-1", {{"level", "\"warn\""}}))));
    jsBox = Hub().Boxes()["SN1"];
    ASSERT_EQ(1u, jsBox["updates"].size());
    EXPECT_EQ("box2", jsBox["updates"][0]["name"].asString());
    ASSERT_EQ(1u, jsBox["logs"].size());
    EXPECT_EQ("warn", jsBox["logs"][0]["level"].asString());
}

// Token checks and API lookups give their codes; a forgotten box gets 1101.
TEST_F(HubSimTest, AccessTokenAndApiErrorCodes)
{
    std::string strToken = JoinedBox("SN1");
    ASSERT_TRUE(Hub().RegisterApi("MERO.HUB.Extra", "get", Parse(R"({"a":1})")));
    struct Case {
        const char *szWhat;
        Fields fields;
        int iCode;
    };
    // A missing and a wrong token both give 105. An unknown API and an unknown method of a known
    // API both give 102, here with a valid token so that the token cannot be the reason. An API
    // registered at run time goes through the same token check as the built-in ones.
    const Case cases[] = {
        {"valid token", Call("MERO.HUB.RPC.ClientInfo", "update", strToken), 0},
        {"no token", Call("MERO.HUB.RPC.ClientInfo", "update"), 105},
        {"wrong token", Call("MERO.HUB.RPC.ClientInfo", "update", "wrong"), 105},
        {"unknown API", Call("MERO.HUB.Nothing", "get", strToken), 102},
        {"unknown method", Call("MERO.HUB.RPC.Log", "pull", strToken), 102},
        {"registered API", Call("MERO.HUB.Extra", "get", strToken), 0},
        {"registered API, wrong token", Call("MERO.HUB.Extra", "get", "wrong"), 105},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(c.iCode, ErrorCode(Post("http0", c.fields)));
    }
    // The value given to RegisterApi comes back as the "data" of the answer.
    EXPECT_EQ(1, Parse(Post("http0", Call("MERO.HUB.Extra", "get", strToken))->body)["data"]["a"].asInt());

    ASSERT_TRUE(Hub().ForgetBox("SN1"));
    // The code is 1101 and not the 105 of a wrong token, so hubsim still recognises the token of a
    // box it was told to forget.
    EXPECT_EQ(1101, ErrorCode(Post("http0", Call("MERO.HUB.RPC.ClientInfo", "update", strToken))));
    EXPECT_FALSE(Hub().Boxes()["SN1"]["known"].asBool());
    EXPECT_FALSE(Hub().ForgetBox("SN-unknown"));

    // Puts the box back without a join and with a token chosen by the test, which then works at
    // once.
    ASSERT_TRUE(Hub().AddBox("SN1", "fresh"));
    EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC.ClientInfo", "update", "fresh"))));
}

// Joins that must not register a box.
TEST_F(HubSimTest, JoinIsRefusedWithoutAValidJoinToken)
{
    std::string strUsed = JoinedBox("SN1");
    struct Case {
        const char *szWhat;
        Fields params;
        int iCode;
    };
    // Troubles with the token give 400, a missing serial number 101. The last row makes a new
    // token of its own, so that the missing serial number is the only reason left for the refusal.
    const Case cases[] = {
        {"unknown join token", {{"sn", "\"SN2\""}, {"access_token", "\"never-made\""}}, 400},
        {"join token used by another box", {{"sn", "\"SN2\""}, {"access_token", "\"" + strUsed + "\""}}, 400},
        {"no join token", {{"sn", "\"SN2\""}}, 400},
        {"no serial number", {{"access_token", "\"" + Hub().CreateJoinToken() + "\""}}, 101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szWhat);
        auto result = Post("http0", Call("MERO.HUB.RPC", "join", "", c.params));
        ASSERT_TRUE(result);
        EXPECT_FALSE(Parse(result->body)["success"].asBool());
        EXPECT_EQ(c.iCode, ErrorCode(result));
    }
    // The three refused joins for SN2 must leave no trace in the list, not even an entry marked as
    // unknown.
    EXPECT_FALSE(Hub().Boxes().isMember("SN2"));
    // The box that holds the token may join again with it.
    EXPECT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC", "join", "",
                                               {{"sn", "\"SN1\""}, {"access_token", "\"" + strUsed + "\""}}))));
}

// The download answers the file's bytes, "not modified" for a matching digest, 404 for no file.
TEST_F(HubSimTest, DownloadAnswersBytesOrNotModified)
{
    std::string strToken = JoinedBox("SN1");
    // The length is passed along with the text: seven characters up to the line break, two bytes
    // outside printable text and five for " tail" make 14. The odd bytes show that the content is
    // carried as binary, without any conversion.
    const std::string strContent("line 1\n\x01\xff tail", 14);
    ASSERT_TRUE(Hub().AddFile("/pkg/a.bin", strContent));
    struct Case {
        const char *szWhat;
        Fields params;
        int iStatus;
        std::string strBody;
        std::string strToken;
    };
    // The matching digest is written in upper case, so the comparison has to accept that form. It
    // is answered with 304 and no body, while a differing digest gets the whole file as if none
    // had been sent.
    const Case cases[] = {
        {"no digest", {{"path", "\"/pkg/a.bin\""}}, 200, strContent, strToken},
        {"other digest", {{"path", "\"/pkg/a.bin\""}, {"md5", "\"00000000000000000000000000000000\""}}, 200, strContent, strToken},
        {"matching digest", {{"path", "\"/pkg/a.bin\""}, {"md5", "\"A16389CB351F51882C765396D7B80A56\""}}, 304, "", strToken},
        {"no such file", {{"path", "\"/pkg/none\""}}, 404, "", strToken},
        {"path leading out of the folder", {{"path", "\"/pkg/../../etc/passwd\""}}, 404, "", strToken},
        {"no path", {}, 400, "", strToken},
        // Errors never come as a 2xx answer, whose body a box would take for the file.
        {"wrong token", {{"path", "\"/pkg/a.bin\""}}, 403, "", "not-the-token"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szWhat);
        auto result = Post("https0", Call("MERO.HUB.RPC.File", "download", c.strToken, c.params));
        ASSERT_TRUE(result);
        EXPECT_EQ(c.iStatus, result->status);
        // Bodies are compared below 400 only; for the refusals the status is what counts, and
        // their strBody is not used.
        if (c.iStatus < 400) {
            EXPECT_EQ(c.strBody, result->body);
        }
    }
    // AddFile stores the file below FilesDir under the path that the download names.
    EXPECT_EQ(strContent, boxtest::ReadFile(Hub().FilesDir() + "/pkg/a.bin"));
}

// Peak resident size of a process, in KiB.
long PeakResidentKiB(pid_t pid)
{
    // VmHWM is the highest resident size the process has reached so far. It does not fall when
    // memory is given back, so even a short moment of holding a large file shows. The 6 skips
    // "VmHWM:"; atol passes over the blanks and stops before the unit. Gives -1 when the line is
    // missing, for example because the process is gone.
    const std::string strStatus = boxtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t iAt = strStatus.find("VmHWM:");
    return iAt == std::string::npos ? -1 : atol(strStatus.c_str() + iAt + 6);
}

// A large file is sent in pieces (hubsim never holds it whole); a cut sends
// half of it and drops the connection.
TEST_F(HubSimTest, DownloadStreamsLargeFilesAndCanBeCut)
{
    const std::string strToken = JoinedBox("SN1");
    // 64 MiB, or 67108864 bytes, far above the growth allowed at the end of the test.
    const size_t cbFile = 64u << 20;
    ASSERT_TRUE(Hub().GenerateFile("/big.bin", cbFile, 3));
    // Measured after the file was made, so that what making it cost is already in the starting
    // value and the difference belongs to the downloads.
    const long lBefore = PeakResidentKiB(Hub().Pid());
    const std::string strExpected = boxtest::ReadFile(Hub().FilesDir() + "/big.bin");
    ASSERT_EQ(cbFile, strExpected.size());

    struct Row {
        const char *szWhat;
        bool blCut;
        size_t cbExpected;
    };
    for (const Row &row : {Row{"whole", false, cbFile}, Row{"cut", true, cbFile / 2}}) {
        SCOPED_TRACE(row.szWhat);
        if (row.blCut) {
            Json::Value jsFault;
            jsFault["api"] = "MERO.HUB.RPC.File";
            jsFault["kind"] = "cut";
            // Good for one request, and set just before the download it is meant for.
            jsFault["count"] = 1;
            ASSERT_TRUE(Hub().SetFault(jsFault));
        }
        auto pClient = Client("http0", 30);
        size_t cbReceived = 0;
        bool blSame = true;
        // Built by hand in order to set a content receiver, which takes the answer piece by piece.
        // That way the bytes that arrived before a cut can be counted although the request as a
        // whole fails.
        httplib::Request req;
        req.method = "POST";
        req.path = "/webapi/entry.cgi";
        req.body = Form(Call("MERO.HUB.RPC.File", "download", strToken, {{"path", "\"/big.bin\""}}));
        req.set_header("Content-Type", "application/x-www-form-urlencoded");
        req.content_receiver = [&](const char *pData, size_t cb, uint64_t, uint64_t) {
            // Compares each piece with the file at the offset reached so far, so lost, repeated or
            // reordered pieces show. After the first difference blSame stays false.
            blSame = blSame && strExpected.compare(cbReceived, cb, pData, cb) == 0;
            cbReceived += cb;
            return true;
        };
        auto result = pClient->send(req);
        // The cut download must fail as a request and still have delivered exactly the first half,
        // 33554432 bytes.
        EXPECT_EQ(!row.blCut, static_cast<bool>(result));
        EXPECT_EQ(row.cbExpected, cbReceived);
        EXPECT_TRUE(blSame);
    }
    // The limit is 16 MiB in KiB. Holding the file would add about 65536 KiB, so the margin covers
    // buffers but not the content.
    EXPECT_LT(PeakResidentKiB(Hub().Pid()) - lBefore, 16 * 1024) << "hubsim held the file";
}

// Over plain http a sealed request is opened, recorded decoded, and answered sealed;
// a fault's body is sealed too unless the fault says "raw".
TEST_F(HubSimTest, SealedRequestIsOpenedAndAnsweredSealed)
{
    auto pClient = Client("http0");
    std::string strServerKey;
    // The key comes from the answer to an unsealed query, which therefore has to be made before
    // anything can be sealed. It is in standard base64, unlike the envelopes, which use the URL
    // form.
    ASSERT_TRUE(merowire::Base64Decode(
        Parse(Post(*pClient, Call("MERO.API.Info", "query"))->body)["seal_key"].asString(), strServerKey));
    const std::string strToken = Hub().CreateJoinToken("secret-join-token");

    // The answer of a sealed call, opened; the header tells whether it came sealed.
    auto sealedCall = [&](const Fields &fields, std::string &strOpened, bool &blSealedAnswer) {
        // Seals the whole form into one envelope and gets back the key that opens the matching
        // answer. What goes out is a single "_sealed" field with a header marking it. The answer
        // is then decoded and opened with that key. Gives false if no answer came or if it does
        // not decode or open.
        std::string strEnvelope;
        std::string strAnswerKey;
        EXPECT_TRUE(merowire::SealRequest(strServerKey, Form(fields), strEnvelope, strAnswerKey));
        auto result = Post(*pClient, {{"_sealed", merowire::Base64UrlEncode(strEnvelope)}}, {{"X-Mero-Sealed", "1"}});
        if (!result) {
            return false;
        }
        // Set before the attempt to open the answer, so that a caller can still read it after a
        // false return.
        blSealedAnswer = result->get_header_value("X-Mero-Sealed") == "1";
        std::string strSealed;
        return merowire::Base64UrlDecode(result->body, strSealed) &&
               merowire::OpenAnswer(strAnswerKey, strSealed, strOpened);
    };

    std::string strOpened;
    bool blSealedAnswer = false;
    ASSERT_TRUE(sealedCall(Call("MERO.HUB.RPC", "join", "",
                                {{"sn", "\"SN1\""}, {"access_token", "\"" + strToken + "\""}}),
                           strOpened, blSealedAnswer));
    EXPECT_TRUE(blSealedAnswer);
    EXPECT_TRUE(Parse(strOpened)["success"].asBool()) << strOpened;
    EXPECT_EQ(strToken, Hub().Boxes()["SN1"]["token"].asString());
    Json::Value jsRecord = LastRequest();
    // The record shows both sides: the form as hubsim opened it, with the token readable, and the
    // body as it travelled, in which the token's text must not be found.
    EXPECT_TRUE(jsRecord["sealed"].asBool());
    EXPECT_EQ("join", jsRecord["form"]["method"].asString());
    EXPECT_EQ("\"" + strToken + "\"", jsRecord["form"]["access_token"].asString());
    EXPECT_EQ(std::string::npos, jsRecord["body"].asString().find("secret")) << "the token travelled in the clear";

    ASSERT_TRUE(Hub().SetFault(Parse(R"({"kind":"garbage","count":1})")));
    // The call succeeds here because the garbage was sealed like any other answer: it opens with
    // the key, and what comes out is no JSON.
    ASSERT_TRUE(sealedCall(Call("MERO.API.Info", "query"), strOpened, blSealedAnswer));
    EXPECT_TRUE(Parse(strOpened).isNull()) << "garbage opened to JSON: " << strOpened;

    ASSERT_TRUE(Hub().SetFault(Parse(R"({"kind":"garbage","raw":true,"count":1})")));
    // The raw garbage went out as it was, without the header, so there is nothing to open and the
    // call gives false.
    EXPECT_FALSE(sealedCall(Call("MERO.API.Info", "query"), strOpened, blSealedAnswer));
    EXPECT_FALSE(blSealedAnswer);
}

// A sealed body that does not open is refused with HTTP 400 and recorded as sealed.
TEST_F(HubSimTest, SealedBodyThatDoesNotOpenGets400)
{
    auto pClient = Client("http0");
    // "AAAA" is well-formed base64 of three bytes, but no envelope that hubsim could open.
    auto result = Post(*pClient, {{"_sealed", "AAAA"}}, {{"X-Mero-Sealed", "1"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(400, result->status);
    Json::Value jsRecord = LastRequest();
    EXPECT_TRUE(jsRecord["sealed"].asBool());
    // Recorded even though no form could be read from it, so a test can tell a request that did
    // not open from one that never came.
    EXPECT_TRUE(jsRecord["open_failed"].asBool());
    EXPECT_EQ("1", jsRecord["headers"]["X-Mero-Sealed"].asString());
}

}  // namespace

// ---- What the dashboard reads of each request: its box, its WebAPI result, its time; the list's filters ----

// Each request names the box it came from and what its answer said.
TEST_F(HubSimTest, RequestRecordNamesBoxAndResult)
{
    const std::string strTokenA = JoinedBox("BOXA");
    const std::string strTokenC = JoinedBox("BOXC");
    // The box is forgotten after its token was issued; the token is used below.
    ASSERT_TRUE(Hub().ForgetBox("BOXC"));
    Json::Value jsGarbage(Json::objectValue);
    jsGarbage["api"] = "MERO.HUB.RPC.ClientInfo";
    jsGarbage["kind"] = "garbage";
    // The fault ends with the request of its own row and leaves the later ones alone.
    jsGarbage["count"] = 1;

    struct Case {
        const char *szWhat;
        Fields fields;
        bool blFault;
        const char *szBox;
        int iCode;  // -2: no WebAPI answer
    };
    // The box is found by the token, or for a join by its serial number, even if the join is
    // refused, as with BOXB and 400. A wrong token leads to no box, and a connection test carries
    // none, so both give an empty name. An unknown API still names the box, because its token is
    // valid.
    const Case cases[] = {
        {"a join names the box it registers",
         Call("MERO.HUB.RPC", "join", "", {{"sn", "\"BOXB\""}, {"access_token", "\"nope\""}}), false, "BOXB", 400},
        {"a valid token", Call("MERO.HUB.RPC.ClientInfo", "update", strTokenA), false, "BOXA", 0},
        {"a forgotten box's token", Call("MERO.HUB.RPC.ClientInfo", "update", strTokenC), false, "BOXC", 1101},
        {"a wrong token", Call("MERO.HUB.RPC.ClientInfo", "update", "wrong"), false, "", 105},
        {"an unknown API", Call("MERO.HUB.RPC.Nothing", "x", strTokenA), false, "BOXA", 102},
        {"a body that is no JSON", Call("MERO.HUB.RPC.ClientInfo", "update", strTokenA), true, "BOXA", -2},
        {"a connection test", Call("MERO.API.Info", "query"), false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szWhat);
        if (c.blFault) {
            ASSERT_TRUE(Hub().SetFault(jsGarbage));
        }
        // time counts whole seconds, so this is rounded down and cannot lie after the request:
        // 12.9 s gives 12000. The upper limit leaves a minute for a slow machine and still catches
        // a time in the wrong unit.
        const long long llBefore = static_cast<long long>(time(nullptr)) * 1000;
        ASSERT_TRUE(Post("http0", c.fields));
        Json::Value jsRecord = LastRequest();
        EXPECT_EQ(jsRecord["box"].asString(), c.szBox);
        // Without a WebAPI answer the member must be missing, not 0, which would read as success.
        if (c.iCode == -2) {
            EXPECT_FALSE(jsRecord.isMember("code")) << jsRecord;
        } else {
            // Compares JSON values instead of using asInt, which turns a missing code into 0 and
            // would let it pass for success.
            EXPECT_EQ(jsRecord["code"], Json::Value(c.iCode)) << jsRecord;
        }
        EXPECT_GE(jsRecord["time_ms"].asInt64(), llBefore);
        EXPECT_LE(jsRecord["time_ms"].asInt64(), llBefore + 60000);
    }
}

// GET /requests?last=N&box=SN&api=NAME lists the last N of the matching requests, oldest first.
TEST_F(HubSimTest, RequestListFilters)
{
    // The two joins are recorded like other requests, so the list holds join A, join B and then
    // A0, B0, A1, B1, A2, B2. A join carries no "n", which is why its expected text ends in a
    // blank.
    const std::string strTokenA = JoinedBox("BOXA");
    const std::string strTokenB = JoinedBox("BOXB");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Post("http0", Call("MERO.HUB.RPC.ClientInfo", "update", strTokenA, {{"n", std::to_string(i)}})));
        ASSERT_TRUE(Post("http0", Call("MERO.HUB.RPC.Log", "push", strTokenB, {{"n", std::to_string(i)}})));
    }
    struct Case {
        const char *szQuery;
        std::vector<std::string> expected;  // "box api n" of each listed request
    };
    // The filters apply before "last" cuts the list. With the Log filter, last=2 gives Log 1 and
    // Log 2; cutting first would leave A2 and B2, and so Log 2 alone. A "last" of 0 means no
    // limit.
    const Case cases[] = {
        {"?box=BOXA", {"BOXA MERO.HUB.RPC ", "BOXA MERO.HUB.RPC.ClientInfo 0", "BOXA MERO.HUB.RPC.ClientInfo 1",
                       "BOXA MERO.HUB.RPC.ClientInfo 2"}},
        {"?api=MERO.HUB.RPC.Log&last=2", {"BOXB MERO.HUB.RPC.Log 1", "BOXB MERO.HUB.RPC.Log 2"}},
        {"?box=BOXB&api=MERO.HUB.RPC.ClientInfo", {}},
        {"?last=1", {"BOXB MERO.HUB.RPC.Log 2"}},
        {"?box=BOXA&last=0", {"BOXA MERO.HUB.RPC ", "BOXA MERO.HUB.RPC.ClientInfo 0", "BOXA MERO.HUB.RPC.ClientInfo 1",
                              "BOXA MERO.HUB.RPC.ClientInfo 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szQuery);
        Json::Value jsAnswer = Hub().Control("GET", std::string("/requests") + c.szQuery);
        ASSERT_TRUE(jsAnswer["ok"].asBool()) << jsAnswer;
        std::vector<std::string> listed;
        for (const Json::Value &js : jsAnswer["requests"]) {
            listed.push_back(js["box"].asString() + " " + js["form"]["api"].asString() + " " +
                             js["form"]["n"].asString());
        }
        EXPECT_EQ(listed, c.expected);
    }
    // Negative, non-numeric, empty and too large values are refused with an error naming the
    // parameter, rather than being read as 0, which would list everything.
    for (const char *szBad : {"?last=-1", "?last=x", "?last=", "?last=10001"}) {
        SCOPED_TRACE(szBad);
        Json::Value jsAnswer = Hub().Control("GET", std::string("/requests") + szBad);
        EXPECT_FALSE(jsAnswer["ok"].asBool()) << jsAnswer;
        EXPECT_NE(jsAnswer["error"].asString().find("\"last\""), std::string::npos) << jsAnswer;
    }
}

// A box pushes what it likes: a log record whose members are of other kinds
// than a box's own is shown on the dashboard as JSON, never a failed page.
TEST_F(HubSimTest, DashboardShowsLogRecordsOfAnyShape)
{
    const std::string strToken = JoinedBox("SN1");
    // The push itself must succeed: hubsim stores such a record, and it is the page that has to
    // cope with an object, an array or a word where it expects something else.
    ASSERT_EQ(0, ErrorCode(Post("http0", Call("MERO.HUB.RPC.Log", "push", strToken,
                                              {{"level", "{\"odd\":1}"},
                                               {"happen_time", "\"yesterday\""},
                                               {"log", "[\"enu\"]"},
                                               {"username", "[1,2]"},
                                               {"extra_info", "{\"k\":true}"}}))));
    // The page is served on the control port, not on a WebAPI listener, and is fetched here as a
    // browser would fetch it.
    httplib::Client client("127.0.0.1", Hub().ControlPort());
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    auto result = client.Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(200, result->status) << result->body.substr(0, 300);
    // A string appears as its bare text, an array or object as JSON. The quotes of the JSON are
    // escaped for HTML, so what a box sends cannot become markup.
    EXPECT_NE(std::string::npos, result->body.find("<td>yesterday</td>"));
    EXPECT_NE(std::string::npos, result->body.find("<td>[1,2]</td>"));
    EXPECT_NE(std::string::npos, result->body.find("{&quot;k&quot;:true}"));
}

// A browser reaches the control port now: pages of other sites, or names rebound to loopback, get 403.
TEST_F(HubSimTest, ControlRefusesOtherSitesPages)
{
    const std::string strOwn = "127.0.0.1:" + std::to_string(Hub().ControlPort());
    struct Case {
        const char *szMethod;
        const char *szPath;
        std::string strHost;    // empty: the client's own
        std::string strOrigin;  // empty: none (as curl and the tests send)
        int iStatus;
    };
    const Case cases[] = {
        {"POST", "/join-tokens", "", "", 200},
        {"POST", "/join-tokens", "", "http://" + strOwn, 200},
        {"POST", "/join-tokens", "", "http://evil.example", 403},
        {"POST", "/join-tokens", "", "null", 403},
        {"DELETE", "/faults", "", "http://localhost:1", 403},
        {"GET", "/boxes", "evil.example:" + std::to_string(Hub().ControlPort()), "", 403},
        {"GET", "/", "rebound.example", "", 403},
        {"GET", "/boxes", "localhost:" + std::to_string(Hub().ControlPort()), "", 200},
        {"GET", "/boxes", "", "http://evil.example", 200},  // reading across sites is kept out by the browser
        {"GET", "/", "127.1.2.3", "", 200},
        {"GET", "/", "127.0.0.1.evil.example", "", 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.szMethod) + " " + c.szPath + " Host " + c.strHost + " Origin " + c.strOrigin);
        httplib::Client client("127.0.0.1", Hub().ControlPort());
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(5, 0);
        httplib::Headers headers;
        // A Host header given here takes the place of the one the client would make from its
        // address, which is how a rebound name is imitated while connecting to loopback.
        if (!c.strHost.empty()) {
            headers.emplace("Host", c.strHost);
        }
        if (!c.strOrigin.empty()) {
            headers.emplace("Origin", c.strOrigin);
        }
        auto result = std::string(c.szMethod) == "GET"    ? client.Get(c.szPath, headers)
                      : std::string(c.szMethod) == "POST" ? client.Post(c.szPath, headers, "{}", "application/json")
                                                          : client.Delete(c.szPath, headers, "{}", "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.iStatus) << result->body;
    }
    // The first two rows each made a token. The refused POSTs must have been stopped before they
    // took effect, not just answered with 403.
    EXPECT_EQ(Hub().Control("GET", "/join-tokens")["tokens"].size(), 2u) << "only the two allowed calls made one";
}
