// The fault sweep of the file download and of the disks' idle time.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "sweep_fixture.h"

// Checks that a file download, and a get then set of the disks' idle time, either do their whole
// job or leave the old state in place when a platform call fails. Each scenario's call function
// stores what the library returned in a RunOutcome, and its verify function compares those results
// with the file or timer left behind. The verify functions compare against values the reset
// functions put in place, so a run has to start with its reset. The prepare functions supply what
// stays valid between runs: the box and file on the simulated server, and the pid of an ended
// program.
extern char **environ;

namespace sweeptest {
namespace {

const char *const SZ_SERIAL = "2150PDN123456";
const char *const SZ_TOKEN = "sweep-token-download-3c";
const char *const SZ_LOCAL = "/usr/mero/etc/sweep-box.json";
// The two texts differ in content and length, so a file cut short, such as one holding only
// {"rev":2, equals neither and is reported under result 0 as well as -1.
const char *const SZ_OLD = "{\"rev\":1}\n";
const char *const SZ_NEW = "{\"rev\":2,\"ntp\":\"pool.example\"}\n";

// ---- download -------------------------------------------------------------------

void PrepareDownload(SweepTest &test)
{
    ASSERT_TRUE(test.Sim().AddBox(SZ_SERIAL, SZ_TOKEN));
    ASSERT_TRUE(test.Sim().AddFile("/box.json", SZ_NEW));
}

void ResetDownload(SweepTest &test)
{
    SweepTest::ClearReportState();
    boxtest::StoreHubCredential("https", "127.0.0.1", test.Sim().HttpsPort(0), SZ_TOKEN);
    // A run that succeeded has left the new content here; without this write, a later run
    // returning -1 would be blamed for it.
    boxtest::WriteFile(SZ_LOCAL, SZ_OLD);
}

void Download(SweepTest &, RunOutcome &outcome)
{
    Json::Value jsParams(Json::objectValue);
    jsParams["path"] = "/box.json";
    outcome.Record(MEROHUBClientGetFile(SZ_LOCAL, "MERO.HUB.RPC.File", 1, "download", jsParams));
}

// 0 with the new content, or -1 with the old content exactly.
std::string VerifyDownload(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    // This has to come first, because results[0] below exists only if the call was recorded.
    if (outcome.results.size() != 1) {
        return "the download did not return";
    }
    const int iResult = outcome.results[0];
    const std::string strContent = boxtest::ReadFile(SZ_LOCAL);
    std::string strProblems = Problem(iResult != 0 && iResult != -1, "result " + std::to_string(iResult));
    strProblems += Problem(iResult == 0 && strContent != SZ_NEW, "result 0 but the file holds: " + strContent);
    strProblems += Problem(iResult == -1 && strContent != SZ_OLD, "result -1 but the file holds: " + strContent);
    strProblems += Problem(MustSucceed(kind) && iResult != 0, "the download failed");
    return strProblems;
}

// ---- idle time --------------------------------------------------------------------

const uint64_t L_TIMER = 15;
// Differs from both 15 and 30, so an output the get never wrote can be told from the timer's
// value.
const uint64_t L_UNTOUCHED = 12345;
const uint64_t L_RESTORED = 30;
pid_t g_endedPid = -1;

void PrepareIdleTime(SweepTest &)
{
    // posix_spawn takes pointers to non-const char, so the name needs a writable array instead of
    // a literal.
    char szTrue[] = "/bin/true";
    char *argv[] = {szTrue, nullptr};
    ASSERT_EQ(0, posix_spawn(&g_endedPid, "/bin/true", nullptr, nullptr, argv, environ));
    // Reaps the child; until then it would remain as a zombie and its pid would still name a
    // process.
    waitpid(g_endedPid, nullptr, 0);
}

// A record of a program that has ended, which the next ask removes.
void ResetIdleTime(SweepTest &)
{
    ASSERT_EQ(0, MERODiskAllIdleTimerSet(L_TIMER));
    boxtest::WriteFile(SZ_HUB_IDLE_TIME_FILE, std::to_string(g_endedPid) + "=\"7\"\n");
}

void GetThenSetIdleTime(SweepTest &, RunOutcome &outcome)
{
    uint64_t ull = L_UNTOUCHED;
    outcome.Record(MEROHUBIdleTimeGet(ull));
    outcome.strValue = std::to_string(ull);
    outcome.Record(MEROHUBIdleTimeSet(L_RESTORED));
}

// Get: 0 with the timer's value, -1 with the value untouched, or with the
// timer's value when only its record could not be written.  Set: 0 with the
// timer set and the caller's record gone, -1 with the timer as it was.
std::string VerifyIdleTime(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 2) {
        return "get and set did not both return";
    }
    const int iGet = outcome.results[0];
    const int iSet = outcome.results[1];
    std::string strProblems = Problem((iGet != 0 && iGet != -1) || (iSet != 0 && iSet != -1), "results " +
                                      std::to_string(iGet) + ", " + std::to_string(iSet));
    strProblems += Problem(iGet == 0 && outcome.strValue != std::to_string(L_TIMER),
                           "get gave 0 with " + outcome.strValue);
    // A result of -1 passes with 12345 or 15; a value such as 0 or 7 is reported.
    strProblems += Problem(iGet == -1 && outcome.strValue != std::to_string(L_UNTOUCHED) &&
                               outcome.strValue != std::to_string(L_TIMER),
                           "get gave -1 but changed the value to " + outcome.strValue);
    uint64_t ullTimer = 0;
    // Without a reading ullTimer stays 0, and the two comparisons below would report a timer value
    // that was never seen.
    if (MERODiskAllIdleTimerGet(&ullTimer) != 0) {
        return strProblems + "the timer cannot be read; ";
    }
    strProblems += Problem(iSet == 0 && ullTimer != L_RESTORED, "set gave 0 with the timer at " +
                                                                     std::to_string(ullTimer));
    strProblems += Problem(iSet == -1 && ullTimer != L_TIMER, "set gave -1 with the timer at " +
                                                                   std::to_string(ullTimer));
    char szValue[32] = "";
    // The record is looked up under this process's own pid, so the get and set must run in the
    // process that verifies them.
    const int iOwn = MLIBCFileGetKeyValue(SZ_HUB_IDLE_TIME_FILE, std::to_string(getpid()).c_str(), szValue,
                                          sizeof(szValue), 0);
    strProblems += Problem(iSet == 0 && iOwn > 0, "set gave 0 but the caller's record is left");
    strProblems += Problem(MustSucceed(kind) && (iGet != 0 || iSet != 0), "get or set failed");
    return strProblems;
}

const Scenario RG_SCENARIOS[] = {
    {"FileDownload", true, 1, PrepareDownload, ResetDownload, Download, VerifyDownload},
    {"IdleTimeGetThenSet", false, 0, PrepareIdleTime, ResetIdleTime, GetThenSetIdleTime, VerifyIdleTime},
};

INSTANTIATE_TEST_SUITE_P(DownloadIdleScenarios, SweepTest, ::testing::ValuesIn(RG_SCENARIOS), ScenarioName);

}  // namespace
}  // namespace sweeptest
