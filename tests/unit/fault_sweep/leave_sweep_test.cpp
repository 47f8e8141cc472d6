// The fault sweep of leaving the HUB server and of the status check, with
// the k-th platform call failing: a joined box (with a plugin in
// hub_client/disjoin) leaves, and a joined box is checked.
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "host/mero_account.h"
#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/joined_box.h"
#include "sweep_fixture.h"

namespace sweeptest {
namespace {

// Leaves the HUB server, or asks for the join status, on a freshly built joined box and compares
// the returned boolean with the traces on the box. The small helpers read those traces: the
// configuration keys, the plugin's run record and the service account. Both scenarios share one
// reset, which has to rebuild the box for each run because a leave takes it apart. Faulted runs
// are held only to agreement between answer and state, while the run without faults must also do
// the full work.
std::string HostConfValue(const char *szKey)
{
    char szBuf[64] = {0};
    // A key that can't be read gives an empty string, which is neither "yes" nor "no", so it
    // counts as neither joined nor left.
    return MLIBCFileGetKeyValue(SZ_HOST_CONF, szKey, szBuf, sizeof(szBuf), 0) > 0 ? szBuf : "";
}

int ProbeRuns()
{
    std::istringstream in(boxtest::ReadFile(boxtest::SZ_PROBE_RECORD));
    std::string strLine;
    int n = 0;
    while (std::getline(in, strLine)) {
        // Each line that is exactly "--" counts as one run; a record with the lines a, --, b, --
        // gives 2.
        n += strLine == "--" ? 1 : 0;
    }
    return n;
}

bool HasAccount()
{
    MERO_USER *pUser = nullptr;
    const bool blFound = MEROUserGet(SZ_HUB_USER, &pUser) >= 0;
    // Runs on both paths, so the lookup's result is kept in blFound first.
    MEROUserFree(pUser);
    return blFound;
}

void ResetJoined(SweepTest &)
{
    SweepTest::ClearReportState();
    SweepTest::RemoveRecords(SZ_HUB_APPLICATION);
    SweepTest::RemoveRecords(SZ_NOTIFICATION_CENTER_APPLICATION);
    // Everything is wiped before the box is rebuilt, so nothing a half-finished leave left behind
    // is taken for new state. Removing the probe record also restarts the count of ProbeRuns at
    // zero.
    boxtest::RunProgram({"/bin/rm", "-rf", MHOST_ACCOUNTS_DIR, MHOST_SERVICES_DIR, MHOST_SESSIONS_DIR, SZ_HUB_CONF_DIR,
                         "/var/services/homes/@preference", boxtest::SZ_PROBE_RECORD});
    // Returns a text of problems, empty when the box was built.
    const std::string strProblems = boxtest::MakeJoinedBox("hub.example.com", 5001, "SRV-9");
    EXPECT_EQ("", strProblems);
    EXPECT_TRUE(boxtest::InstallProbePlugin("disjoin", "10-probe"));
}

void Leave(SweepTest &, RunOutcome &outcome)
{
    outcome.Record(MEROHUBClientDeleteServer() ? 1 : 0);
}

// True exactly when both keys say "not joined"; the run without faults
// removes everything, notifies and runs the plugins twice.
std::string VerifyLeave(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 1) {
        return "the leave did not return";
    }
    // Both keys must say "no". If a fault leaves one at "yes", the box isn't marked as left: a
    // result of true is then a problem and false is accepted.
    const bool blMarked = HostConfValue(SZK_JOIN_ARK_HUB) == "no" && HostConfValue(SZK_ARK_HUB_SELF) == "no";
    std::string strProblems = Problem(outcome.results[0] == 1 && !blMarked, "true but the box is not marked as left");
    strProblems += Problem(outcome.results[0] == 0 && blMarked, "false but the box is marked as left");
    // An upper limit for faulted runs, where plugins may run fewer times; the run without faults
    // must reach exactly 2.
    strProblems += Problem(ProbeRuns() > 2, "the plugins ran more than twice");
    if (MustSucceed(kind)) {
        strProblems += Problem(outcome.results[0] != 1, "the leave failed");
        strProblems += Problem(MEROCredIDGetByApplication(SZ_HUB_APPLICATION) >= 0, "the credential is left");
        strProblems += Problem(HasAccount(), "the service account is left");
        strProblems += Problem(ProbeRuns() != 2, "the plugins did not run twice");
        strProblems += Problem(boxtest::ReadFile(MHOST_NOTIFY_LOG).find("HUBClientDetachSuccess") == std::string::npos,
                               "no notification");
    }
    return strProblems;
}

void Check(SweepTest &, RunOutcome &outcome)
{
    outcome.Record(MEROHUBClientStatus() ? 1 : 0);
}

// True only for a box marked as joined; the check changes nothing.
std::string VerifyCheck(SweepTest &, const RunOutcome &outcome, RunKind kind)
{
    if (outcome.results.size() != 1) {
        return "the check did not return";
    }
    // These state checks apply to every run, faulted or not, since a status check that can't reach
    // something must not undo the join. A false answer is itself accepted when a call failed.
    std::string strProblems = Problem(HostConfValue(SZK_JOIN_ARK_HUB) != "yes", "the joined flag changed");
    strProblems += Problem(MEROCredIDGetByApplication(SZ_HUB_APPLICATION) < 0 || !HasAccount(),
                           "the check removed a piece of the joined state");
    if (MustSucceed(kind)) {
        strProblems += Problem(outcome.results[0] != 1, "a joined box was not reported as joined");
    }
    return strProblems;
}

const Scenario RG_LEAVE_SCENARIOS[] = {
    {"Leave", false, 0, nullptr, ResetJoined, Leave, VerifyLeave},
    {"StatusCheck", false, 0, nullptr, ResetJoined, Check, VerifyCheck},
};

INSTANTIATE_TEST_SUITE_P(LeaveScenarios, SweepTest, ::testing::ValuesIn(RG_LEAVE_SCENARIOS), ScenarioName);

}  // namespace
}  // namespace sweeptest
