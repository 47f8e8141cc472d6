#include "log_push_scenario.h"

#include "merohubclient.h"
#include "util/json_text.h"

namespace sweeptest {
namespace {

const char *const SZ_SERIAL = "2150PDN123456";
const char *const SZ_TOKEN = "sweep-log-token-31c4";
// The English text of the pushed message with both references resolved.
const char *const SZ_ENGLISH = "Shared folder Shared folder was created by Administrator.";

}  // namespace

void PrepareLogPush(SweepTest &test)
{
    ASSERT_TRUE(test.Sim().AddBox(SZ_SERIAL, SZ_TOKEN));
}

void ResetLogPush(SweepTest &test)
{
    SweepTest::ClearReportState();
    ASSERT_TRUE(test.Sim().Control("POST", "/reset").isObject());
    ASSERT_TRUE(test.Sim().AddBox(SZ_SERIAL, SZ_TOKEN));
    boxtest::StoreHubCredential("https", "127.0.0.1", test.Sim().HttpsPort(0), SZ_TOKEN);
}

void PushLog(SweepTest &, RunOutcome &outcome)
{
    outcome.Record(MEROHUBClientLog(3, "hub", "log_share_created", "_T('storage', \"share\")", "{common:admin}",
                                    nullptr));
}

// 0 or -1; whatever hubsim received is a whole record (a reference whose
// lookup failed may show its key instead of its text); the runs without a
// fault pushed exactly the expected record.
std::string VerifyLogPush(SweepTest &test, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 1) {
        return "the push did not return; ";
    }
    const int iResult = outcome.results[0];
    std::string strProblems;
    if (iResult != 0 && iResult != -1) {
        strProblems += "result " + std::to_string(iResult) + " is neither 0 nor -1; ";
    }
    const Json::Value jsLogs = test.Sim().Logs();
    for (const Json::Value &jsEntry : jsLogs) {
        const Json::Value &jsRecord = jsEntry["record"];
        if (!jsRecord["log"].isObject() || jsRecord["log"].size() != 20 || jsRecord["level"] != Json::Value("err") ||
            !jsRecord["happen_time"].isIntegral() || !jsRecord["username"].isString()) {
            strProblems += "a record is not whole: " + hubjson::ToString(jsRecord) + "; ";
        }
    }
    if (iResult == 0 && jsLogs.size() != 1) {
        strProblems += "result 0 but hubsim holds " + std::to_string(jsLogs.size()) + " records; ";
    }
    if (MustSucceed(kind) &&
        (iResult != 0 || jsLogs.size() != 1 || jsLogs[0]["record"]["log"]["enu"] != Json::Value(SZ_ENGLISH))) {
        strProblems += "the record was not pushed as expected: " + hubjson::ToString(jsLogs) + "; ";
    }
    return strProblems;
}

}  // namespace sweeptest
