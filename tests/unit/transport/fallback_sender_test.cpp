// The fallback sender: how each answer is sorted into "status", the failure
// marker, the badge and the notification, and the automatic leave.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/box_names.h"
#include "host/mlibc.h"
#include "merohost_fault.h"
#include "support/hostile_server.h"
#include "util/json_text.h"
#include "transport_fixture.h"

namespace transporttest {
namespace {

// Sends requests through the fallback sender to a simulated server and checks what each kind of
// answer leaves behind: result, response, "status", marker file, badge, notifications and log
// lines. SetUp loads the credential pair; a test then resets the state, arms a fault or closes a
// listener, sends and compares. ResetState has to come before a fault or an earlier mark is set,
// because it removes both. The last tests let the server forget the box, upon which a separate
// process runs the local disjoin handler.
const char *const SZ_CONNECT_FAILED = "HUBClientConnectFailed";

class FallbackSenderTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the pair would be loaded on a half-built fixture.
        if (HasFatalFailure()) return;
        LoadPair();
    }
    // The box as it is after an earlier failure: marker and badge set.
    void MarkFailedBefore()
    {
        boxtest::WriteFile(SZ_MARKER, "");
        ShowBadge(1);
        // Makes sure the badge is really set, so that a later 0 means the send removed it.
        ASSERT_EQ(1, Badge());
    }
    // "before" is a status the sender does not write in these tests, so an unchanged status can be
    // told from a written one. With its file gone the badge reads as -1, never touched. The pair,
    // the settings and the listeners are not restored here; a test that changes them puts them
    // back itself.
    void ResetState()
    {
        unlink(SZ_MARKER);
        unlink("/usr/mero/host/badge.json");
        unlink("/usr/mero/host/notifications.jsonl");
        ASSERT_TRUE(MEROHUBClientSetInfo("status", "before"));
        ASSERT_TRUE(Sim().ClearFaults());
        Log().Clear();
    }
    // The fault belongs to the API and not to one listener, so it also meets a request that goes
    // through a substitute connection.
    void ErrorFault(int iCode)
    {
        Json::Value jsFault;
        jsFault["api"] = SZ_API;
        jsFault["kind"] = "error";
        jsFault["code"] = iCode;
        ASSERT_TRUE(Sim().SetFault(jsFault));
    }
    // With an empty text this is just the head of the line, enough to find the line whatever
    // answer follows.
    std::string ResponseInvalid(const std::string &strText)
    {
        return std::string("API:") + SZ_API + ", method:" + SZ_METHOD + ", Response invalid: " + strText;
    }
    std::string Api() { return std::string("api=") + SZ_API + ", ver=1, method=" + SZ_METHOD; }
};

// Every kind of answer through the credential's own connection.
TEST_F(FallbackSenderTest, AnswersAreSortedIntoStatusMarkerBadgeAndNotification)
{
    struct Row {
        const char *szName;
        int iCode;              // -1: a successful answer
        bool blMarkedBefore;    // marker and badge set by an earlier failure
        int iResult;
        const char *szStatus;   // "before": unchanged
        bool blMarkerAfter;
        int iBadgeAfter;        // 1 set, 0 removed, -1 never touched
        int nNotifications;
        const char *szLine;     // a further line expected, or null
    };
    // Only 102 counts as a failure here: the result is -1, the status stays and the box is marked.
    // The other codes return 0 and clear an earlier mark, since the server did answer. The row
    // with code 0 shows that "success" decides and not the code. A box already marked gets no
    // second notification.
    const Row rows[] = {
        {"success clears an earlier mark", -1, true, 0, "success", false, 0, 0, nullptr},
        {"success on a box without mark", -1, false, 0, "success", false, -1, 0, nullptr},
        {"code 0 is an error", 0, true, 0, "error", false, 0, 0, nullptr},
        {"other code is an error", 400, false, 0, "error", false, -1, 0, nullptr},
        {"105 no permission", 105, true, 0, "no_permission", false, 0, 0, nullptr},
        {"106 no permission", 106, true, 0, "no_permission", false, 0, 0, nullptr},
        {"107 no permission", 107, false, 0, "no_permission", false, -1, 0, nullptr},
        {"102 marks the failure", 102, false, -1, "before", true, 1, 1, "In host, no such api"},
        {"102 when already marked", 102, true, -1, "before", true, 1, 0, "In host, no such api"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        ResetState();
        if (row.blMarkedBefore) MarkFailedBefore();
        // 0 is a real error code in this table, so only a negative value means that no fault is
        // armed.
        if (row.iCode >= 0) ErrorFault(row.iCode);

        // A text can never equal an answer object, so this start value shows whether the sender
        // wrote to the response.
        Json::Value jsResp("untouched");
        EXPECT_EQ(row.iResult, SendWithPair(jsResp));
        EXPECT_EQ(row.szStatus, Status());
        EXPECT_EQ(row.blMarkerAfter, MarkerExists());
        // The badge is only removed together with a marker. Without an earlier mark it stays at -1
        // and does not become 0.
        EXPECT_EQ(row.iBadgeAfter, Badge());
        EXPECT_EQ(row.nNotifications, Notifications(SZ_CONNECT_FAILED));
        if (row.iResult == 0) {
            EXPECT_EQ(row.iCode < 0, jsResp["success"].asBool());
            if (row.iCode >= 0) {
                EXPECT_EQ(row.iCode, jsResp["error"]["code"].asInt());
                EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", ResponseInvalid(Text(jsResp)))) << AllMessages();
            }
        } else {
            EXPECT_EQ(Json::Value("untouched"), jsResp);
        }
        if (row.szLine) {
            EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", row.szLine)) << AllMessages();
        }
        // The credential's connection answered: no substitute was looked for.
        EXPECT_EQ(0, CountLinesStartingWith(LOG_INFO, "Start testing substituted connection method"));
    }
}

// An answer that quotes the box's token back, holds line breaks and is far
// longer than a log line: one line, the token masked, cut with a mark.
TEST_F(FallbackSenderTest, AnswerLineMasksTheTokenAndStaysOneShortLine)
{
    ResetState();
    Json::Value jsAnswer;
    jsAnswer["success"] = false;
    jsAnswer["error"]["code"] = 400;
    // Written raw, the line break would make the rest look like a log line of its own.
    jsAnswer["echo"] = std::string("token=") + SZ_TOKEN + "\nforged: line";
    // Well above the 4096 characters allowed below, so the line has to be cut.
    jsAnswer["pad"] = std::string(20000, 'p');
    Json::Value jsFault;
    jsFault["api"] = SZ_API;
    jsFault["kind"] = "answer";
    jsFault["answer"] = jsAnswer;
    ASSERT_TRUE(Sim().SetFault(jsFault));

    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp));
    // 6 is the length of "token=", so the piece compared is the token alone. Masking applies to
    // the log and not to the caller's answer.
    EXPECT_EQ(SZ_TOKEN, jsResp["echo"].asString().substr(6, strlen(SZ_TOKEN))) << "the caller gets the answer whole";
    int nLines = 0;
    for (const boxtest::LogLine &line : Log().Lines()) {
        // Checked on every line logged during the send, not just on the one that quotes the
        // answer.
        EXPECT_EQ(std::string::npos, line.message.find(SZ_TOKEN)) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find('\n'));
        EXPECT_LT(line.message.size(), 4096u);
        if (line.message.find(ResponseInvalid("")) != std::string::npos) {
            ++nLines;
            // The log holds a backslash and an n in place of the line break. Members are written
            // in name order, so "echo" comes before the long "pad" and is still there after the
            // cut.
            EXPECT_NE(std::string::npos, line.message.find("token=***\\n")) << line.message;
            EXPECT_NE(std::string::npos, line.message.find("...[cut, ")) << line.message;
        }
    }
    EXPECT_EQ(1, nLines) << AllMessages();
}

// Members of another type than the sorting reads ("success" a text, "error"
// no object, a code no int) read as false and 0: the answer is an error.
TEST_F(FallbackSenderTest, AnswerMembersOfAnotherTypeReadAsFalseAndZero)
{
    // The values 105 inside a text or an array must not be taken for the code that means no
    // permission. 1e30 is a number, but outside the range of an int, where JsonCpp's asInt()
    // throws instead of giving a value.
    const char *const rgszAnswers[] = {
        "{\"success\":false}",
        "{\"success\":\"yes\"}",
        "{\"success\":[true]}",
        "{\"success\":false,\"error\":\"no permission\"}",
        "{\"success\":false,\"error\":[105]}",
        "{\"success\":false,\"error\":{\"code\":\"105\"}}",
        "{\"success\":false,\"error\":{\"code\":1e30}}",
    };
    for (const char *szAnswer : rgszAnswers) {
        SCOPED_TRACE(szAnswer);
        ResetState();
        Json::Value jsFault;
        jsFault["api"] = SZ_API;
        jsFault["kind"] = "answer";
        ASSERT_TRUE(hubjson::FromString(szAnswer, jsFault["answer"]));
        ASSERT_TRUE(Sim().SetFault(jsFault));
        Json::Value jsResp("untouched");
        EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();
        EXPECT_EQ("error", Status());
        // The caller gets the members with their odd types unchanged; reading them as false and 0
        // only concerns the sorting.
        EXPECT_EQ(jsFault["answer"], jsResp);
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", ResponseInvalid(Text(jsResp)))) << AllMessages();
    }
}

// A server whose answer is no JSON object (not JSON, another kind of value,
// or nested deeper than the reader goes) has not answered: the next way to
// it is tried, as for no answer at all.
TEST_F(FallbackSenderTest, AnswerThatIsNoObjectFallsBackToTheNextCandidate)
{
    // The client has to accept the hostile server's certificate. Otherwise the connection itself
    // would fail and the fallback would not be caused by the answer.
    ASSERT_TRUE(boxtest::HostileServer::InstallTrustedCa());
    {
        // Appending keeps the certificate installed just before, and the inner block closes the
        // file, which writes it out before the first request.
        std::ofstream ca(MHOST_CA_FILE, std::ios::app);  // hubsim's CA beside the hostile server's
        ca << Sim().CaPem();
    }
    for (boxtest::Hostile behaviour :
         {boxtest::Hostile::kInvalidJson, boxtest::Hostile::kNotObject, boxtest::Hostile::kDeepNesting}) {
        SCOPED_TRACE(boxtest::HostileName(behaviour));
        boxtest::HostileServer server(behaviour, boxtest::HostileCert::kTrusted);
        ASSERT_NE(0, server.Port());
        ResetState();
        // The round before ended with the credential switched to the simulator's port, so store
        // and pair are both pointed at this round's server again.
        boxtest::StoreHubCredential("https", "127.0.0.1", server.Port(), SZ_TOKEN);
        LoadPair();
        WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(0))}));
        Log().Clear();

        Json::Value jsResp("untouched");
        EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();
        EXPECT_TRUE(jsResp["success"].asBool());
        EXPECT_EQ("success", Status());
        EXPECT_FALSE(MarkerExists());
        // Exactly one such line: the first server's answer is refused and the candidate's is
        // accepted at once.
        EXPECT_EQ(1, CountLinesStartingWith(LOG_ERR, "Invalid format of response of WebAPI: " + Api() + ", resp="))
            << AllMessages();
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Failed to get response. " + Api()));
        EXPECT_EQ(1, CountLinesStartingWith(LOG_INFO, "Set substituted connection method as default one: "));
        // The switch reaches the store as well, not only the pair in memory.
        EXPECT_EQ(Sim().HttpsPort(0), ReadStoredCredential("MERO.HUB").llPort);
    }
}

// A marker that cannot be removed, or whose existence cannot be told: the
// answer is still sorted and returned, and nothing is marked on a guess.
TEST_F(FallbackSenderTest, MarkerThatCannotBeHandled)
{
    struct Row {
        const char *szName;
        bool blMarkerIsDirectory;  // unlink cannot remove it
        bool blMarkedBefore;
        bool blExistFails;         // MLIBCFileExist gives neither 1 nor 0
        int iCode;                 // -1: a successful answer
        int iResult;
        bool blMarkerAfter;
        int iBadgeAfter;
        int nNotifications;
        const char *szLine;        // a further line expected, or null
    };
    // A directory at the marker's path exists but unlink refuses it, so the marker stays while the
    // badge is still removed. When existence is unknown, an answer leaves marker and badge alone,
    // and a 102 neither marks the box nor notifies, though it still returns -1.
    const Row rows[] = {
        {"marker cannot be removed", true, false, false, -1, 0, true, 0, 0,
         "Failed to remove /tmp/hubclientconnectfailed: Is a directory"},
        {"existence unknown on an answer", false, true, true, -1, 0, true, 1, 0, nullptr},
        {"existence unknown on a failure", false, false, true, 102, -1, false, -1, 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        ResetState();
        if (row.blMarkerIsDirectory) {
            ASSERT_EQ(0, mkdir(SZ_MARKER, 0755));
        }
        if (row.blMarkedBefore) MarkFailedBefore();
        if (row.iCode >= 0) ErrorFault(row.iCode);
        if (row.blExistFails) Fault("MLIBCFileExist");

        Json::Value jsResp("untouched");
        EXPECT_EQ(row.iResult, SendWithPair(jsResp));
        // Cleared before the checks, so that no helper below can run into the fault.
        MHostFaultClear();
        EXPECT_EQ(row.iResult == 0, jsResp.isObject());
        EXPECT_EQ(row.blMarkerAfter, MarkerExists());
        EXPECT_EQ(row.iBadgeAfter, Badge());
        EXPECT_EQ(row.nNotifications, Notifications(SZ_CONNECT_FAILED));
        if (row.szLine) {
            EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", row.szLine)) << AllMessages();
        }
        // ResetState uses unlink, which cannot remove a directory, so the next row would start
        // with a marker in place.
        if (row.blMarkerIsDirectory) rmdir(SZ_MARKER);
    }
}

TEST_F(FallbackSenderTest, NoAnswerTwiceSendsOneNotification)
{
    ResetState();
    ASSERT_TRUE(Sim().CloseListener("https0"));
    // The only candidate is the listener just closed, so the search for a substitute fails too.
    WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(0))}));
    // The second round finds the marker of the first and must not notify again, which is why the
    // count after the loop is 1 and not 2.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Log().Clear();
        Json::Value jsResp("untouched");
        EXPECT_EQ(-1, SendWithPair(jsResp));
        EXPECT_EQ(Json::Value("untouched"), jsResp);
        EXPECT_EQ("no_connection", Status());
        EXPECT_TRUE(MarkerExists());
        EXPECT_EQ(1, Badge());
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Failed to get response. " + Api())) << AllMessages();
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Find substitute CredRequest fail. " + Api()));
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", ResponseInvalid("")));
    }
    EXPECT_EQ(1, Notifications(SZ_CONNECT_FAILED));

    // The first answer afterwards clears the mark.
    ASSERT_TRUE(Sim().OpenListener("https0"));
    // The failed search has left the pair on its own connection, so it works again as soon as the
    // listener is back.
    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp));
    EXPECT_EQ("success", Status());
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ(0, Badge());
    EXPECT_EQ(1, Notifications(SZ_CONNECT_FAILED));
}

TEST_F(FallbackSenderTest, AnswerThroughSubstituteIsSortedLikeADirectOne)
{
    struct Row {
        int iCode;  // -1: success
        const char *szStatus;
        int iResult;
    };
    // Only 102 gives -1, as it does over the credential's own connection.
    const Row rows[] = {{-1, "success", 0}, {106, "no_permission", 0}, {400, "error", 0}, {102, "before", -1}};
    ASSERT_TRUE(Sim().CloseListener("https0"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.iCode);
        ResetState();
        // The pair goes back to the dead connection each time.
        boxtest::StoreHubCredential("https", "127.0.0.1", Sim().HttpsPort(0), SZ_TOKEN);
        LoadPair();
        WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(1))}));
        if (row.iCode >= 0) ErrorFault(row.iCode);

        Json::Value jsResp("untouched");
        EXPECT_EQ(row.iResult, SendWithPair(jsResp));
        EXPECT_EQ(row.szStatus, Status());
        // Within this table a nonzero result and the marker go together: both come from 102 alone.
        EXPECT_EQ(row.iResult != 0, MarkerExists());
        // Expected for 102 as well: the substitute did answer, so the connection is switched even
        // though the call fails.
        EXPECT_EQ(1, CountLinesStartingWith(LOG_INFO, "Set substituted connection method as default one: "));
        if (row.iResult == 0) {
            EXPECT_EQ(row.iCode < 0, jsResp["success"].asBool());
        } else {
            EXPECT_EQ(Json::Value("untouched"), jsResp);
        }
    }
}

// A server that accepts and never answers is given up after the time-out,
// through the credential's connection and through the substitute alike.
TEST_F(FallbackSenderTest, ServerThatNeverAnswersIsGivenUp)
{
    ResetState();
    // Short time-outs keep the test quick, as the hanging API is asked more than once.
    SetRequestTimeouts(1, 2);
    WriteSettings(Candidates({Candidate("https", Sim().HttpsPort(0))}));
    Json::Value jsFault;
    jsFault["api"] = SZ_API;
    jsFault["kind"] = "hang";
    ASSERT_TRUE(Sim().SetFault(jsFault));
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_EQ("no_connection", Status());
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Process webapi fail. " + Api() + " (err : 4)")) << AllMessages();
}

TEST_F(FallbackSenderTest, PairWithoutRecordsIsAnInvalidArgument)
{
    ResetState();
    // A default pair has no records. The request itself is complete, so nothing but the pair can
    // be refused.
    MeroWebAPICred empty;
    MeroWebAPI api;
    api.strAPI = SZ_API;
    api.strMethod = SZ_METHOD;
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, MEROHUBClientSendWebAPIWithCred(api, empty, jsResp));
    EXPECT_EQ(Json::Value("untouched"), jsResp);
    // The line quotes the checked condition, so a change to that condition in the sender changes
    // the text expected here.
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Invaild Argument (nullptr != cred.pCred)=[0]\n")) << AllMessages();
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ("before", Status());
}

TEST_F(FallbackSenderTest, RequestWithoutApiOrMethodIsAnInvalidArgument)
{
    // Each request lacks just one of the two names, to show that either one missing is enough.
    const std::pair<const char *, const char *> requests[] = {{"", SZ_METHOD}, {SZ_API, ""}};
    for (const auto &request : requests) {
        SCOPED_TRACE(std::string(request.first) + "/" + request.second);
        ResetState();
        MeroWebAPI api;
        api.strAPI = request.first;
        api.strMethod = request.second;
        Json::Value jsResp("untouched");
        EXPECT_EQ(-1, MEROHUBClientSendWebAPIWithCred(api, m_cred, jsResp));
        EXPECT_EQ(Json::Value("untouched"), jsResp);
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                            "Invaild Argument (!api.strAPI.empty() && !api.strMethod.empty())=[0]\n"))
            << AllMessages();
        EXPECT_FALSE(MarkerExists());
        EXPECT_EQ("before", Status());
        EXPECT_EQ(0, Notifications(SZ_CONNECT_FAILED));
        // The refusal comes before anything is sent, so the server has seen no request.
        EXPECT_TRUE(Sim().Requests().empty());
    }
}

TEST_F(FallbackSenderTest, ExceptionEndsTheCallKeepingWhatWasDone)
{
    ResetState();
    ThrowFromFileExist(true);  // thrown while the accepted answer clears the mark
    Json::Value jsResp("untouched");
    EXPECT_EQ(-1, SendWithPair(jsResp));
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                        std::string("Failed to send webapi with name = ") + SZ_API + ", method = " + SZ_METHOD +
                            ", version = 1: " + SZ_THROWN_MESSAGE))
        << AllMessages();
    // Status and response are written before the mark is looked at, so both are already in place
    // when the exception comes. A caller can therefore get -1 together with a filled response.
    EXPECT_EQ("success", Status());
    EXPECT_TRUE(jsResp["success"].asBool());
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ(0, Notifications(SZ_CONNECT_FAILED));
}

// ---- the server no longer knows this box ----------------------------------

class AutomaticLeaveTest : public FallbackSenderTest {
protected:
    // The name is the API "MERO.Core.HUB" joined with the method "disjoin", the form in which the
    // local runner looks up its handlers.
    static constexpr const char *SZ_HANDLER = "/usr/mero/host/webapi/MERO.Core.HUB.disjoin";
    // Created by the handler's last command, so once it exists the other recorded files are
    // complete.
    static constexpr const char *SZ_DONE = "/tmp/disjoin.done";

    // A local disjoin handler that records how it was called.
    void RegisterDisjoinHandler()
    {
        // $PPID is the process that started the script, which lets a test tell the child from the
        // caller.
        boxtest::WriteFile(SZ_HANDLER,
                           "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > /tmp/disjoin.args\n"
                           "cat > /tmp/disjoin.input\n"
                           "echo \"$PPID\" > /tmp/disjoin.parent\n"
                           "echo '{\"success\":true}'\n"
                           ": > /tmp/disjoin.done\n",
                           0755);
    }
    // The mark is set after the reset, which would remove it, so that the tests can see the answer
    // clear it. The server then answers requests of this box with code 1101.
    void ForgetThisBox()
    {
        ResetState();
        MarkFailedBefore();
        ASSERT_TRUE(Sim().ForgetBox(SZ_SERIAL));
    }
};

TEST_F(AutomaticLeaveTest, LeavesInADetachedProcessAndReturnsTheAnswer)
{
    RegisterDisjoinHandler();
    ForgetThisBox();
    // Buffered output of the caller must not be written a second time by the child.
    FILE *pBuffered = fopen("/tmp/buffered.txt", "w");
    ASSERT_NE(nullptr, pBuffered);
    // The text waits in the stdio buffer, which a fork copies. A child that ended through exit()
    // would flush its copy, and the file would hold the line twice.
    fputs("once\n", pBuffered);

    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp));
    EXPECT_EQ(1101, jsResp["error"]["code"].asInt());
    // Unlike other error codes, 1101 leaves the status alone, yet it counts as an answer and
    // clears marker and badge.
    EXPECT_EQ("before", Status());
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ(0, Badge());
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "In host, no such nas"));

    // The call returns without waiting for the handler, so its files may not be there yet.
    ASSERT_TRUE(WaitForFile(SZ_DONE)) << AllMessages();
    EXPECT_EQ("--version\n1\n--user\nadmin\n", boxtest::ReadFile("/tmp/disjoin.args"));
    Json::Value jsInput;
    ASSERT_TRUE(hubjson::FromString(boxtest::ReadFile("/tmp/disjoin.input"), jsInput));
    Json::Value jsExpected;
    jsExpected["uninstalled"] = true;
    EXPECT_EQ(jsExpected, jsInput);
    // The handler's parent must not be the test process, as the leave runs in a process of its
    // own.
    EXPECT_NE(std::to_string(getpid()) + "\n", boxtest::ReadFile("/tmp/disjoin.parent"));

    fclose(pBuffered);
    EXPECT_EQ("once\n", boxtest::ReadFile("/tmp/buffered.txt"));
    // Gives the child time to end. One that ended without being waited for would then show up as a
    // zombie.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, ZombieChildren());
    EXPECT_FALSE(Log().WaitFor("HUB host not existed", 200));
}

TEST_F(AutomaticLeaveTest, MissingLocalHandlerIsLoggedByTheChild)
{
    // Neither a handler placed on this box nor the box's own one.
    unlink("/usr/mero/webapi/MERO.Core.HUB.disjoin");
    ForgetThisBox();
    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp));
    // The line is written by another process after the send has returned, so it has to be waited
    // for before the exact text is checked.
    ASSERT_TRUE(Log().WaitFor("HUB host not existed")) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi",
                        "HUB host not existed. Client can not disjoint when receive error code : (no such api)."));
}

TEST_F(AutomaticLeaveTest, FailedForkStillReturnsTheAnswer)
{
    RegisterDisjoinHandler();
    ForgetThisBox();
    // A failed fork costs only the leave itself: result, answer and cleared mark are the same as
    // when it works.
    Fault("MLIBCProcForkEx");
    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp));
    EXPECT_EQ(1101, jsResp["error"]["code"].asInt());
    EXPECT_FALSE(MarkerExists());
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "Fork process fail")) << AllMessages();
    // Waits the full 300 on purpose, since a handler started after all would create the file only
    // after the send has returned.
    EXPECT_FALSE(WaitForFile(SZ_DONE, 300));
}

}  // namespace
}  // namespace transporttest
