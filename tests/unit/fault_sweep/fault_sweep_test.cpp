// The fault sweep of the library's main operations: each scenario is run with
// the k-th platform call failing, for every k its calls reach.
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "sweep_fixture.h"
#include "log_push_scenario.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace sweeptest {
namespace {

// Runs the library's requests, join, credential record, client info, notifications and log push
// under failing platform calls, and holds the two parameterized tests that drive every scenario
// table of the SweepTest fixture. A scenario's call function presets its outputs with marker
// values and records each result; its verify function then compares results, outputs and stored
// state. What a faulted run may do is looser than what a run accepted by MustSucceed has to do, so
// most verify functions check consistency first and full success last. State lives outside the
// functions, in the simulated server, the credential store and fixed paths, which is why the
// resets rebuild it.
const char *const SZ_SERIAL = "2150PDN123456";  // the box's serial number as the box is laid out
const char *const SZ_TOKEN = "sweep-token-5e21";
const char *const SZ_JOIN_TOKEN = "sweep-join-token-90ab";
const char *const SZ_JOIN_SN = "SN-SWEEP-0001";
const char *const SZ_API = "MERO.HUB.RPC.Sweep";
const char *const SZ_METHOD = "ping";
const char *const SZ_INFO_KEY = "sweep_key";

// Builds one entry of the array that ResetFallback writes to the server connection file; the host
// is fixed to the loopback address, so entries differ by protocol and port only.
Json::Value Candidate(const std::string &strProtocol, int iPort)
{
    Json::Value js(Json::objectValue);
    js["protocol"] = strProtocol;
    js["host"] = "127.0.0.1";
    js["port"] = iPort;
    return js;
}

// A "MERO.NotificationCenter" record with its session, as a joined box has it.
void StoreNotificationCenterRecord()
{
    MERO_CRED *pCred = MEROCredAlloc();
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    int64_t llId = -1;
    // The order matters: the record is saved before its id is read, and the session is given that
    // id before it is saved in turn. The chain stops at the first failure, so a null from either
    // allocation keeps the setters from being called.
    const bool blOk = pCred && pSess && MEROCredItemSetProtocol(pCred, "https") >= 0 &&
                      MEROCredItemSetHost(pCred, "127.0.0.1") >= 0 && MEROCredItemSetPort(pCred, 5001) >= 0 &&
                      MEROCredItemSetApplication(pCred, "MERO.NotificationCenter") >= 0 &&
                      MEROCredItemSetOwner(pCred, 1024) >= 0 && MEROCredSave(pCred) >= 0 &&
                      MEROCredItemGetID(&llId, pCred) >= 0 && MEROCredSessItemSetID(pSess, llId) >= 0 &&
                      MEROCredSessItemSetAccessToken(pSess, SZ_TOKEN) >= 0 && MEROCredSessSave(pSess) >= 0;
    // Both frees run wherever the chain stopped, and the expectation comes after them so that a
    // failure is reported once everything is released.
    MEROCredSessFree(pSess);
    MEROCredFree(pCred);
    EXPECT_TRUE(blOk) << "cannot store the \"MERO.NotificationCenter\" record";
}

// ---- requests through the stored credential ------------------------------------

void PrepareServerForRequests(SweepTest &test)
{
    ASSERT_TRUE(test.Sim().AddBox(SZ_SERIAL, SZ_TOKEN));
    ASSERT_TRUE(test.Sim().RegisterApi(SZ_API, SZ_METHOD, Json::Value("pong")));
}

void SendRequest(SweepTest &, RunOutcome &outcome)
{
    Json::Value jsParams(Json::objectValue);
    jsParams["n"] = 1;
    // A JSON string can't be mistaken for an answer, which has to be an object. VerifyRequest
    // looks for this exact text after a result of -1, so the two must be changed together.
    outcome.jsResp = "untouched";
    outcome.Record(MEROHUBClientSendWebapi(outcome.jsResp, SZ_API, 1, SZ_METHOD, jsParams, false));
}

// 0 with the whole answer object, or -1 with the response untouched; the run
// without faults gets the server's successful answer.
std::string VerifyRequest(const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 1) {
        return "the request did not return";
    }
    const int iResult = outcome.results[0];
    std::string strProblems = Problem(iResult != 0 && iResult != -1, "result " + std::to_string(iResult) +
                                                                          " is neither 0 nor -1");
    if (iResult == 0) {
        // The object test comes first because a const Json::Value that holds a string can't be
        // indexed by a key. The success flag only has to be a boolean here, so an answer that
        // reports an error is also a whole answer.
        strProblems += Problem(!outcome.jsResp.isObject() || !outcome.jsResp["success"].isBool(),
                               "result 0 without an answer object: " + hubjson::ToString(outcome.jsResp));
    } else if (iResult == -1) {
        strProblems += Problem(outcome.jsResp != Json::Value("untouched"),
                               "result -1 but the response was changed: " + hubjson::ToString(outcome.jsResp));
    }
    if (MustSucceed(kind)) {
        // A result other than 0 ends this condition before the response is indexed, which matters
        // when it is still the marker string. The expected "pong" is what PrepareServerForRequests
        // registered for the method.
        strProblems += Problem(iResult != 0 || !outcome.jsResp["success"].asBool() ||
                                   outcome.jsResp["data"] != Json::Value("pong"),
                               "no successful answer: " + hubjson::ToString(outcome.jsResp));
    }
    return strProblems;
}

void ResetDirectRequest(SweepTest &test)
{
    SweepTest::ClearReportState();
    boxtest::StoreHubCredential("https", "127.0.0.1", test.Sim().HttpsPort(0), SZ_TOKEN);
}

void PrepareFallback(SweepTest &test)
{
    PrepareServerForRequests(test);
    // Closed once for the whole scenario: HttpsPort(0) is still used as an address afterwards, but
    // nothing of the simulated server listens there.
    ASSERT_TRUE(test.Sim().CloseListener("https0"));
}

// The credential aims at the closed listener; the settings file names it
// first, then the live one.
void ResetFallback(SweepTest &test)
{
    SweepTest::ClearReportState();
    // A successful fallback switches the stored record to the live port. Without putting the
    // closed port back, the next run would reach the server directly and never try the candidates.
    boxtest::StoreHubCredential("https", "127.0.0.1", test.Sim().HttpsPort(0), SZ_TOKEN);
    Json::Value jsCandidates(Json::arrayValue);
    // The closed port goes first, so walking the list in order meets a dead candidate before the
    // live one at index 1.
    jsCandidates.append(Candidate("https", test.Sim().HttpsPort(0)));
    jsCandidates.append(Candidate("https", test.Sim().HttpsPort(1)));
    ASSERT_TRUE(hubjson::ToFile(jsCandidates, SZ_HUB_SERVER_CONNECTION_FILE));
}

std::string VerifyFallback(SweepTest &test, const RunOutcome &outcome, RunKind kind)
{
    std::string strProblems = VerifyRequest(outcome, kind);
    if (MustSucceed(kind)) {
        const std::string strLive = "https://127.0.0.1:" + std::to_string(test.Sim().HttpsPort(1));
        // An answer alone doesn't prove the fallback finished; the record has to name port 1 too,
        // so that later requests start at the live listener. A faulted run may return the answer
        // without this switch.
        strProblems += Problem(SweepTest::StoredConnection("MERO.HUB") != strLive,
                               "the \"MERO.HUB\" record was not switched to " + strLive + ": " +
                                   SweepTest::StoredConnection("MERO.HUB"));
    }
    return strProblems;
}

// The server no longer knows the box (code 1101): the answer comes back and a
// detached process asks the box's local disjoin handler to leave.
void PrepareForgottenBox(SweepTest &test)
{
    PrepareServerForRequests(test);
    ASSERT_TRUE(test.Sim().ForgetBox(SZ_SERIAL));
    boxtest::WriteFile("/usr/mero/host/webapi/MERO.Core.HUB.disjoin",
                       "#!/bin/sh\n"
                       "cat > /dev/null\n"
                       "echo '{\"success\":true}'\n"
                       ": > /tmp/sweep-disjoin.done\n",
                       0755);
}

std::string VerifyForgottenBox(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    // Faulted is passed whatever the real kind is, because the expected answer here is an error:
    // the strict part of VerifyRequest would demand success and "pong". Only its consistency
    // checks are wanted.
    std::string strProblems = VerifyRequest(outcome, RunKind::Faulted);
    if (MustSucceed(kind)) {
        // The count and the result are tested before the response is indexed, so a run that
        // recorded nothing or returned -1 is reported without touching results[0] or the error
        // members wrongly.
        strProblems += Problem(outcome.results.size() != 1 || outcome.results[0] != 0 ||
                                   outcome.jsResp["error"]["code"].asInt() != 1101,
                               "no answer with code 1101: " + hubjson::ToString(outcome.jsResp));
    }
    if (kind == RunKind::WarmUp) {
        bool blLeft = false;
        // The detached process may still be running when the request returns, so its marker is
        // polled: 250 passes of 20 ms give it about 5 seconds. Only the warm-up run waits, which
        // keeps the cost from being paid for every failing call.
        for (int i = 0; i < 250 && !blLeft; ++i) {
            blLeft = boxtest::FileExists("/tmp/sweep-disjoin.done");
            usleep(20 * 1000);
        }
        strProblems += Problem(!blLeft, "the local disjoin handler did not run");
    }
    return strProblems;
}

// ---- the join -------------------------------------------------------------------

void ResetJoin(SweepTest &test)
{
    // Brings both sides back to "never joined". The local records must go because VerifyJoin wants
    // exactly one afterwards, and a leftover would make it two or hide a record that was not
    // stored. The result of ForgetBox is ignored, since before the first join there is no such box
    // to forget.
    SweepTest::ClearReportState();
    unlink(SZ_HUB_SERVER_CONNECTION_FILE);
    SweepTest::RemoveRecords("MERO.HUB");
    // The server forgets the box and offers the join token again.
    test.Sim().ForgetBox(SZ_JOIN_SN);
    ASSERT_EQ(SZ_JOIN_TOKEN, test.Sim().CreateJoinToken(SZ_JOIN_TOKEN));
    ASSERT_TRUE(test.Sim().ClearRequests());
}

void Join(SweepTest &test, RunOutcome &outcome)
{
    Json::Value jsReq(Json::objectValue);
    jsReq["sn"] = SZ_JOIN_SN;
    jsReq["access_token"] = SZ_JOIN_TOKEN;
    jsReq["server_host"] = "127.0.0.1";
    jsReq["server_http_port"] = test.Sim().HttpPort(0);
    jsReq["server_https_port"] = test.Sim().HttpsPort(0);
    outcome.Record(MEROHUBClientSendCreateClient(jsReq));
}

// 0 only when the server took the join and a "MERO.HUB" record is stored.
std::string VerifyJoin(SweepTest &test, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 1) {
        return "the join did not return";
    }
    const int iResult = outcome.results[0];
    std::string strProblems = Problem(iResult != 0 && iResult != -1, "result " + std::to_string(iResult) +
                                                                          " is neither 0 nor -1");
    // A result of -1 puts no demand on the server or the store: a fault can strike after the
    // server has taken the join, leaving the box known there although the caller is told it
    // failed.
    if (iResult == 0) {
        strProblems += Problem(!test.Sim().Boxes()[SZ_JOIN_SN]["known"].asBool(),
                               "result 0 but the server does not know the box");
        strProblems += Problem(SweepTest::CountRecords("MERO.HUB") != 1,
                               "result 0 with " + std::to_string(SweepTest::CountRecords("MERO.HUB")) +
                                   " \"MERO.HUB\" records stored");
    }
    strProblems += Problem(MustSucceed(kind) && iResult != 0, "the join failed");
    return strProblems;
}

// ---- the server credential record -----------------------------------------------

void ResetCredentialRecord(SweepTest &)
{
    SweepTest::ClearReportState();
    SweepTest::RemoveRecords("MERO.HUB");
    SweepTest::RemoveRecords("MERO.NotificationCenter");
    // Stored anew for each run, because a delete that worked has removed it. Without it the check
    // that both records are gone would hold for this one even if the delete ignored it.
    StoreNotificationCenterRecord();
}

void CreateThenDelete(SweepTest &, RunOutcome &outcome)
{
    Json::Value jsReq(Json::objectValue);
    jsReq["protocol"] = "https";
    jsReq["host"] = "127.0.0.1";
    jsReq["port"] = 5001;
    jsReq["application"] = "MERO.HUB";
    jsReq["access_token"] = SZ_TOKEN;
    jsReq["extra_info"]["sn"] = SZ_SERIAL;
    // The booleans are recorded as 1 and 0, unlike the 0 and -1 of the request scenarios. The
    // delete runs even when the create gave false, so it is also tried with only the notification
    // record present.
    outcome.Record(MEROHUBClientCreateServerCredential(jsReq) ? 1 : 0);
    outcome.Record(MEROHUBClientDeleteServerCredential() ? 1 : 0);
}

// A delete that reports true has removed both records.
std::string VerifyCreateThenDelete(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 2) {
        return "create and delete did not both return";
    }
    const int nHub = SweepTest::CountRecords("MERO.HUB");
    const int nCenter = SweepTest::CountRecords("MERO.NotificationCenter");
    std::string strProblems;
    // A delete that gave false may leave none, one or both records, so the counts are judged only
    // after true. With counts 0 and 1, for example, true is reported as a problem and false is
    // accepted.
    if (outcome.results[1] == 1) {
        strProblems += Problem(nHub != 0 || nCenter != 0, "delete gave true but " + std::to_string(nHub) +
                                                              " \"MERO.HUB\" and " + std::to_string(nCenter) +
                                                              " \"MERO.NotificationCenter\" records are left");
    }
    strProblems += Problem(MustSucceed(kind) && (outcome.results[0] != 1 || outcome.results[1] != 1),
                           "create or delete failed");
    return strProblems;
}

// ---- the client info store --------------------------------------------------------

void ResetClientInfo(SweepTest &)
{
    SweepTest::ClearReportState();
    // Gives the key a known old value, so that a failed write can be recognised by "before" still
    // being there.
    ASSERT_TRUE(MEROHUBClientSetInfo(SZ_INFO_KEY, "before"));
}

void SetThenGetInfo(SweepTest &, RunOutcome &outcome)
{
    outcome.Record(MEROHUBClientSetInfo(SZ_INFO_KEY, "after") ? 1 : 0);
    outcome.strValue = "untouched";
    outcome.Record(MEROHUBClientGetInfo(SZ_INFO_KEY, outcome.strValue) ? 1 : 0);
}

// A write that reports true is read back; one that reports false left the old value.
std::string VerifyInfo(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 2) {
        return "set and get did not both return";
    }
    // The result of the write decides what both reads must show. If the set gave false, a get that
    // gives true with "before" is right, and one with "after" is a problem.
    const std::string strExpected = outcome.results[0] == 1 ? "after" : "before";
    std::string strStored = "(unreadable)";
    // The result is not tested: a failed read leaves the "(unreadable)" text, which equals neither
    // expected value and so shows up as a problem below.
    MEROHUBClientGetInfo(SZ_INFO_KEY, strStored);
    std::string strProblems = Problem(strStored != strExpected, "set gave " + std::to_string(outcome.results[0]) +
                                                                    " but the store holds \"" + strStored + "\"");
    if (outcome.results[1] == 1) {
        strProblems += Problem(outcome.strValue != strExpected, "get gave true with \"" + outcome.strValue + "\"");
    } else {
        strProblems += Problem(outcome.strValue != "untouched", "get gave false but changed the value");
    }
    strProblems += Problem(MustSucceed(kind) && (outcome.results[0] != 1 || outcome.results[1] != 1), "set or get failed");
    return strProblems;
}

// ---- notification and badge -------------------------------------------------------

void PrepareNotification(SweepTest &)
{
    boxtest::StoreHubCredential("https", "127.0.0.1", 5001, SZ_TOKEN);
}

void NotifyAndBadge(SweepTest &, RunOutcome &outcome)
{
    // Neither call's result goes through Record, so the verify function ignores the outcome and
    // judges the two files alone.
    SendNotification("HUBClientConnectFailed", nullptr);
    outcome.NoteFailedCall();
    ShowBadge(1);
    outcome.NoteFailedCall();
}

// Whatever was written of the notifications and the badge parses.
std::string VerifyNotifyAndBadge(SweepTest &, const RunOutcome &, RunKind kind)
{
    std::string strProblems;
    int nNotifications = 0;
    std::ifstream in("/usr/mero/host/notifications.jsonl");
    std::string strLine;
    // Each line must be a complete JSON object by itself, so a record cut off in the middle is
    // caught even when the lines around it are good. No file or an empty one gives no problem
    // here.
    while (std::getline(in, strLine)) {
        Json::Value js;
        const bool blParses = hubjson::FromString(strLine, js) && js.isObject();
        strProblems += Problem(!blParses, "a notification line does not parse: " + strLine);
        // Adds 1 or 0. The parse flag is tested first, so a line that isn't an object is not
        // indexed.
        nNotifications += blParses && js["tag"] == Json::Value("HUBClientConnectFailed");
    }
    Json::Value jsBadge;
    // A faulted run may have written no badge at all, so a missing file is accepted here; jsBadge
    // then stays null and fails only the strict check below.
    if (boxtest::FileExists("/usr/mero/host/badge.json")) {
        strProblems += Problem(!hubjson::FromFile("/usr/mero/host/badge.json", jsBadge) || !jsBadge.isObject(),
                               "the badge state does not parse");
    }
    if (MustSucceed(kind)) {
        // The count has to be exactly one, so a second notification, or a line left by an earlier
        // run, fails this as well as none.
        strProblems += Problem(nNotifications != 1, "no notification sent");
        // Indexing a non-const value adds missing members as null, and null reads as 0. An absent
        // badge therefore ends in "no badge set" instead of an error, and the printed state then
        // shows the added path.
        const Json::Value &jsCount = jsBadge["badges"]["MERO.PANE.AdminCenter.Application"]
                                            ["MERO.PANE.AdminCenter.HUB.Main"]["@administrators"];
        strProblems += Problem(jsCount.asInt() != 1, "no badge set: " + hubjson::ToString(jsBadge));
    }
    return strProblems;
}

// The rows with true use the simulated server and the rows with false do not; the number is 2 only
// for the fallback, the one scenario that uses HttpsPort(1). A nullptr in the prepare place marks
// a scenario whose reset builds everything it needs.
const Scenario RG_SCENARIOS[] = {
    {"RequestAnsweredDirectly", true, 1, PrepareServerForRequests, ResetDirectRequest, SendRequest,
     [](SweepTest &, const RunOutcome &outcome, RunKind kind) { return VerifyRequest(outcome, kind); }},
    {"RequestThroughFallback", true, 2, PrepareFallback, ResetFallback, SendRequest, VerifyFallback},
    {"RequestToServerThatForgotTheBox", true, 1, PrepareForgottenBox,
     [](SweepTest &test) {
         // A marker left by an earlier run would end the wait in VerifyForgottenBox at once,
         // without the handler having run.
         unlink("/tmp/sweep-disjoin.done");
         ResetDirectRequest(test);
     },
     SendRequest,
     VerifyForgottenBox},
    {"Join", true, 1, nullptr, ResetJoin, Join, VerifyJoin},
    {"ServerCredentialCreateThenDelete", false, 0, nullptr, ResetCredentialRecord, CreateThenDelete,
     VerifyCreateThenDelete},
    {"ClientInfoSetThenGet", false, 0, nullptr, ResetClientInfo, SetThenGetInfo, VerifyInfo},
    {"NotificationAndBadge", false, 0, PrepareNotification,
     [](SweepTest &) { SweepTest::ClearReportState(); }, NotifyAndBadge, VerifyNotifyAndBadge},
    {"LogPush", true, 1, PrepareLogPush, ResetLogPush, PushLog, VerifyLogPush},
};

// With false, only the k-th call fails and later ones work again, which exercises the library's
// own clean-up and retry paths after a single fault.
TEST_P(SweepTest, FailingOneCallEndsCleanly)
{
    Sweep(GetParam(), false);
}

// With true, the failure persists, so clean-up and fallback steps that need the platform fail as
// well; the same verify functions have to hold for both tests.
TEST_P(SweepTest, FailingEveryCallFromTheKthOnEndsCleanly)
{
    Sweep(GetParam(), true);
}

// The other sweep files instantiate this fixture with their own tables but define no tests, so
// their scenarios run through the two tests above when linked into the same program.
INSTANTIATE_TEST_SUITE_P(Scenarios, SweepTest, ::testing::ValuesIn(RG_SCENARIOS), ScenarioName);

}  // namespace
}  // namespace sweeptest
