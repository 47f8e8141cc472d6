/*
 * Runs a flow again and again, each time killed at a later platform call, and records what was
 * left and whether the box recovered. Sweep chooses the kill points of its shard, RunKillPoint
 * takes the box through the kill, the second run and the opposite run, and AfterNextRun judges
 * each run that was to complete. The kill is ordered through the fault file, which Run writes
 * before the program starts and removes once it has ended, so the order holds for that run alone.
 * The simulated server, its token and the list of known processes are made once in SetUp and
 * outlive the resets of the box.
 */
#include "crash_sweep.h"

#include <unistd.h>

#include <iostream>
#include <sstream>

#include "base/box_names.h"
#include "base/json_preset.h"
#include "crash_box.h"
#include "support/box_probes.h"

namespace crashtest {
namespace {

// 137, the status by which RunKillPoint tells a killed run from one that ended by itself.
constexpr int I_KILLED = 128 + 9;
// How long the processes a killed run started get to end by themselves.
constexpr int I_ORPHAN_WAIT_MS = 3000;
constexpr int I_RUN_TIMEOUT_SECONDS = 60;
// Kill points whose problems are told in full; later ones only count.
constexpr int N_TOLD_IN_FULL = 5;
// hubsim's files, kept out of the box's /tmp, which every reset empties.
constexpr const char *SZ_SIM_FILES = "/usr/mero/hubsim-files";

// The fault file names a program without its folder: "/usr/bin/tool" becomes "tool", and a name
// without a slash stays as it is.
std::string ProgramName(const std::string &strPath)
{
    const size_t iSlash = strPath.rfind('/');
    return iSlash == std::string::npos ? strPath : strPath.substr(iSlash + 1);
}

// Sweep takes an empty text as recovered. The note is left out on purpose of the count: it shows
// in the table but does not make a kill point fail.
std::string Problems(const KillPoint &p)
{
    std::string strOut;
    if (!p.strKilled.empty()) {
        strOut += "right after the kill: " + p.strKilled + "\n";
    }
    if (!p.blRowsAsTheyHold) {
        strOut += "the status check's rows are not those that hold: logged [" + p.strRows + "]\n";
    }
    if (!p.strSecond.empty()) {
        strOut += "the same flow run again: " + p.strSecond + "\n";
    }
    if (!p.strOpposite.empty() && p.strOpposite != "-") {
        strOut += "the opposite flow: " + p.strOpposite + "\n";
    }
    if (!p.strDebris.empty()) {
        strOut += "debris: " + p.strDebris + "\n";
    }
    return strOut;
}

// Table compares these texts to merge neighbouring points, so k must stay out of it, or no two
// points would ever be equal. Failed runs are cut down to one word, their details being told by
// Problems.
std::string Outcome(const KillPoint &p)
{
    return "rows [" + p.strRows + "]" + (p.blRowsAsTheyHold ? "" : " (not as they hold)") +
           (p.strKilled.empty() ? "" : ", after the kill: " + p.strKilled) +
           ", second run " + (p.strSecond.empty() ? "ok" : "FAILED") + ", opposite run " +
           (p.strOpposite == "-" ? "-" : p.strOpposite.empty() ? "ok" : "FAILED") + ", debris " +
           (p.strDebris.empty() ? "none" : p.strDebris) + (p.strNote.empty() ? "" : ", " + p.strNote);
}

}  // namespace

// Forms the last part of the test's name, where googletest wants unique names of letters, digits
// and underscores: shard 0 of 4 of "Join" becomes "Join_1of4".
std::string CaseName(const ::testing::TestParamInfo<SweepCase> &info)
{
    return std::string(info.param.pFlow->szName) + "_" + std::to_string(info.param.iShard + 1) + "of" +
           std::to_string(info.param.pFlow->nShards);
}

void PrintTo(const SweepCase &sweepCase, std::ostream *pOut)
{
    *pOut << sweepCase.pFlow->szName << " shard " << sweepCase.iShard + 1;
}

// The cases keep the pointers, so the flows have to live as long as the tests do.
std::vector<SweepCase> CasesOf(const std::vector<const Flow *> &flows)
{
    std::vector<SweepCase> cases;
    for (const Flow *pFlow : flows) {
        for (int i = 0; i < pFlow->nShards; ++i) {
            cases.push_back({pFlow, i});
        }
    }
    return cases;
}

// Only neighbours are merged. Within a shard k moves by the number of shards, so equal outcomes at
// 1, 5 and 9 read "k=1..9 (3 points)"; the count tells how many were really tried.
std::string Table(const std::string &strFlow, const std::vector<KillPoint> &points)
{
    std::string strOut;
    size_t i = 0;
    while (i < points.size()) {
        size_t j = i;
        // Moves j to the last point of the equal stretch; it stays at i when the next one differs
        // or there is none.
        while (j + 1 < points.size() && Outcome(points[j + 1]) == Outcome(points[i])) {
            ++j;
        }
        strOut += "crash sweep: " + strFlow + " k=" + std::to_string(points[i].k) +
                  (j > i ? ".." + std::to_string(points[j].k) + " (" + std::to_string(j - i + 1) + " points)" : "") +
                  ": " + Outcome(points[i]) + "\n";
        i = j + 1;
    }
    return strOut;
}

void CrashSweepTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    // A fatal assertion in the base class leaves only that function, so without this test the
    // server would be started in a box that was not set up.
    if (HasFatalFailure()) {
        return;
    }
    boxtest::HubSimOptions options;
    options.extraArgs = {"--files-dir", SZ_SIM_FILES};
    m_pSim.reset(new boxtest::HubSim(options));
    ASSERT_TRUE(m_pSim->Running());
    m_strToken = m_pSim->CreateJoinToken();
    // Taken once the server runs, so that the server is among the known processes and not told as
    // an orphan.
    m_knownProcesses = sweeptest::BoxProcesses();
}

void CrashSweepTest::TearDown()
{
    // Goes first so that no kill order is left for programs started later; when there is no such
    // file the call has no effect.
    unlink(MHOST_FAULT_FILE);
    m_pSim.reset();
    boxtest::BoxTest::TearDown();
}

// The server keeps running and its token is not made anew, but its CA has to be installed again
// after each reset.
void CrashSweepTest::ResetBoxKeepingServer()
{
    boxtest::ResetBox();
    m_pSim->InstallCa();
}

int CrashSweepTest::Run(const std::vector<std::string> &args, std::string &strOut, int iKillAfter)
{
    std::vector<std::string> argv = args;
    // The tests for emptiness come before the look at the first character. {"status"} gets
    // merohubctl put in front, while a command that starts with a slash runs as it stands.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        argv.insert(argv.begin(), MEROHUBCTL_BIN);
    }
    if (iKillAfter > 0) {
        // For k = 7 and a program /bin/tool the line reads "* 7 kill tool".
        boxtest::WriteFile(MHOST_FAULT_FILE,
                           "* " + std::to_string(iKillAfter) + " kill " + ProgramName(argv[0]) + "\n");
    }
    const int iExit = boxtest::RunProgram(argv, &strOut, I_RUN_TIMEOUT_SECONDS);
    // Removed after a killed run too, or the status check and the second run that follow could be
    // killed by the same order.
    unlink(MHOST_FAULT_FILE);
    return iExit;
}

// True with no rows is a clean status check; false means that there is no usable answer, and then
// blJoined is left untouched. The object test has to come before the member is looked up.
bool CrashSweepTest::StatusRows(std::vector<std::string> &rows, bool &blJoined)
{
    rows.clear();
    std::string strOut;
    Json::Value js;
    if (Run({"status"}, strOut) != 0 || !merobase::ParseJson(strOut, js, merobase::JsonRead::kStrict) ||
        !js.isObject() || !js["status_errors"].isArray()) {
        return false;
    }
    blJoined = js["joined"].asBool();
    for (const Json::Value &jsRow : js["status_errors"]) {
        rows.push_back(jsRow.asString());
    }
    return true;
}

// Returns the problems, but appends to strDebris: RunKillPoint calls this for the second and for
// the opposite run of one point, and the debris of both is kept.
std::string CrashSweepTest::AfterNextRun(const Command &command, int iExit, const std::string &strOut,
                                         std::string &strDebris)
{
    // Called first because an end check may run programs of its own, whose leftovers are then seen
    // below as well.
    std::string strProblems = command.fnEnd(*this, iExit, strOut);
    std::vector<std::string> rows;
    bool blJoined = false;
    if (!StatusRows(rows, blJoined)) {
        strProblems += "merohubctl status did not answer; ";
    } else if (!rows.empty()) {
        strProblems += "the status check logs [" + Joined(rows) + "]; ";
    }
    const std::string strTemp = TempFiles();
    const std::string strOrphans = sweeptest::LeftDetached(m_knownProcesses, I_ORPHAN_WAIT_MS);
    const std::string strUnparsed = UnparsedFiles();
    strDebris += (strTemp.empty() ? "" : "temporary files " + strTemp + "; ") +
                 (strOrphans.empty() ? "" : "processes " + strOrphans + "; ") +
                 (strUnparsed.empty() ? "" : "files that do not parse: " + strUnparsed);
    return strProblems;
}

// Sets blInterrupted to false when the flow ended before reaching call k, which tells Sweep that
// no kill points are left for its shard.
KillPoint CrashSweepTest::RunKillPoint(const Flow &flow, int k, bool &blInterrupted)
{
    KillPoint point;
    point.k = k;
    point.strOpposite = "-";
    ResetBoxKeepingServer();
    flow.fnStart(*this);
    // Cleared after the start state is made, so that the messages shown with a failure do not
    // include the preparation.
    Log().Clear();
    std::string strOut;
    int iExit = Run(flow.run.fnArgs(*this), strOut, k);
    blInterrupted = iExit == I_KILLED;
    if (!blInterrupted) {
        // The run that was not interrupted is a clean run of the flow.
        point.blRowsAsTheyHold = true;
        point.strSecond = AfterNextRun(flow.run, iExit, strOut, point.strDebris);
        return point;
    }

    // Files and locks are looked at before the status check and the second run, as these are
    // programs of their own and could change what the kill left.
    const std::string strUnparsed = UnparsedFiles();
    const std::string strLocks = HeldLocks();
    point.strKilled = (strUnparsed.empty() ? "" : "files that do not parse: " + strUnparsed) +
                      (strLocks.empty() ? "" : "locks held: " + strLocks + "; ");
    std::vector<std::string> rows;
    bool blJoined = false;
    const bool blAnswered = StatusRows(rows, blJoined);
    point.strRows = blAnswered ? Joined(rows) : "(merohubctl status did not answer)";
    // Order and wording both have to agree. A status check that did not answer counts as a
    // mismatch without being compared.
    point.blRowsAsTheyHold = blAnswered && rows == RowsThatHold(ReadHubPieces());
    if (!point.blRowsAsTheyHold) {
        point.strRows += "; they hold: " + Joined(RowsThatHold(ReadHubPieces()));
    }

    // Runs to its end, with no kill order, on the half state itself; a reset here would hide what
    // the flow cannot recover from.
    iExit = Run(flow.run.fnArgs(*this), strOut);
    point.strSecond = AfterNextRun(flow.run, iExit, strOut, point.strDebris);
    const std::string strSecondNote = flow.fnNote != nullptr ? flow.fnNote(*this) : std::string();
    std::string strOppositeNote;

    // The second run has already changed the half state, so it is made again: reset, start state,
    // and a kill at the same k. If that kill does not come, the point is marked as a problem and
    // the opposite flow runs all the same.
    if (flow.opposite.fnArgs != nullptr) {
        ResetBoxKeepingServer();
        flow.fnStart(*this);
        point.strOpposite.clear();
        if (Run(flow.run.fnArgs(*this), strOut, k) != I_KILLED) {
            point.strOpposite = "the flow was not killed again at the same point; ";
        }
        iExit = Run(flow.opposite.fnArgs(*this), strOut);
        point.strOpposite += AfterNextRun(flow.opposite, iExit, strOut, point.strDebris);
        strOppositeNote = flow.fnNote != nullptr ? flow.fnNote(*this) : std::string();
    }
    point.strNote = (strSecondNote.empty() ? "" : "after the second run: " + strSecondNote) +
                    (!strSecondNote.empty() && !strOppositeNote.empty() ? "; " : "") +
                    (strOppositeNote.empty() ? "" : "after the opposite run: " + strOppositeNote);
    return point;
}

void CrashSweepTest::Sweep(const Flow &flow, int iShard, int nShards)
{
    std::vector<KillPoint> points;
    int nFailed = 0;
    bool blEnded = false;
    // Shard 1 of 4 tries k = 2, 6, 10 and so on, so the shards together cover each k once. The
    // loop also stops at a fatal failure, such as a start state that could not be made.
    for (int k = iShard + 1; k <= I_MAX_CALLS && !HasFatalFailure(); k += nShards) {
        bool blInterrupted = false;
        const KillPoint point = RunKillPoint(flow, k, blInterrupted);
        const std::string strProblems = Problems(point);
        if (!blInterrupted) {
            EXPECT_EQ("", strProblems) << flow.szName << ": the run that was not interrupted (k=" << k << ")\n"
                                       << AllMessages();
            blEnded = true;
            break;
        }
        points.push_back(point);
        // The counter moves only when there are problems, and goes on past the limit, so the total
        // below includes the points not told in full.
        if (!strProblems.empty() && ++nFailed <= N_TOLD_IN_FULL) {
            ADD_FAILURE() << flow.szName << ", killed right after platform call " << k << ":\n"
                          << strProblems << "syslog of the box since the kill:\n" << AllMessages();
        }
    }
    // Fails when the loop ran out of k without a run that completed, since later kill points would
    // then be untested.
    EXPECT_TRUE(blEnded) << flow.szName << " was still interrupted at k=" << I_MAX_CALLS;
    EXPECT_EQ(0, nFailed) << flow.szName << ": kill points that did not recover";
    std::cout << Table(flow.szName, points) << "crash sweep: " << flow.szName << " shard " << iShard + 1 << "/"
              << nShards << ": " << points.size() << " kill points, " << nFailed << " not recovered\n";
    RecordProperty("kill_points", static_cast<int>(points.size()));
}

}  // namespace crashtest
