// The crash sweep: a flow of the box (the host's join, the leave, the
// service account, the welcome page, set-client, a download, an idle-time
// run, a log push) runs in a process of its own and is killed with SIGKILL
// right after its k-th platform call, k = 1, 2, 3, ... until a run is not
// interrupted.  After each kill the box's files parse, no lock is held and
// the status check logs exactly the rows that hold for the half state; the
// same flow run again, and the opposite flow run after the same kill, each
// reach their end state, with a clean status check and no temporary file,
// stray record or orphan process left.
#ifndef MEROHUB_TESTS_UNIT_CRASH_SWEEP_CRASH_SWEEP_H
#define MEROHUB_TESTS_UNIT_CRASH_SWEEP_CRASH_SWEEP_H

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace crashtest {

class CrashSweepTest;

// What a complete run of a command left, checked after it ended: the
// problems as text, empty when there are none.
typedef std::string (*EndCheck)(CrashSweepTest &test, int iExit, const std::string &strOut);

// One command of a flow: a program and its arguments.
struct Command {
    std::vector<std::string> (*fnArgs)(CrashSweepTest &test);  // null: no such command
    EndCheck fnEnd;
};

struct Flow {
    const char *szName;
    int nShards;                               // kill points k = shard + 1, shard + 1 + nShards, ...
    void (*fnStart)(CrashSweepTest &test);     // a reset box to the flow's start
    Command run;                               // the flow
    Command opposite;                          // the flow that undoes it (fnArgs null: none)
    // What the table notes of the box after the second and the opposite run
    // (null: nothing).
    std::string (*fnNote)(CrashSweepTest &test);
};

struct SweepCase {
    const Flow *pFlow;
    int iShard;
};
std::string CaseName(const ::testing::TestParamInfo<SweepCase> &info);
void PrintTo(const SweepCase &sweepCase, std::ostream *pOut);
std::vector<SweepCase> CasesOf(const std::vector<const Flow *> &flows);

// The outcome of one kill point.
struct KillPoint {
    int k = 0;
    std::string strRows;      // the rows the status check logged after the kill
    bool blRowsAsTheyHold = false;
    std::string strSecond;    // what is wrong after the second run ("" when nothing)
    std::string strOpposite;  // ... after the opposite run ("-" when the flow has none)
    std::string strDebris;    // temporary files, stray records, orphans after the next runs
    std::string strKilled;    // what is wrong right after the kill (files, locks)
    std::string strNote;      // the flow's note after the second run
};

class CrashSweepTest : public boxtest::BoxTest, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    static constexpr int I_MAX_CALLS = 3000;

    boxtest::HubSim &Sim() { return *m_pSim; }
    const std::string &JoinToken() const { return m_strToken; }
    // The box back to its state after the box was made, hubsim's trust kept.
    void ResetBoxKeepingServer();
    // Runs a program with the arguments (a command of merohubctl when the
    // first is not a path); its exit status (128 + 9 when killed at the kill
    // point, -1 when it ran past its time), its standard output in strOut.  iKillAfter > 0: killed right after that
    // platform call.
    int Run(const std::vector<std::string> &args, std::string &strOut, int iKillAfter = 0);
    // merohubctl status: the rows logged; false when it did not answer.
    bool StatusRows(std::vector<std::string> &rows, bool &blJoined);

    void Sweep(const Flow &flow, int iShard, int nShards);

private:
    KillPoint RunKillPoint(const Flow &flow, int k, bool &blInterrupted);
    // After a complete run of a command following a kill: its end state,
    // a clean status check, no debris.
    std::string AfterNextRun(const Command &command, int iExit, const std::string &strOut, std::string &strDebris);

    std::unique_ptr<boxtest::HubSim> m_pSim;
    std::string m_strToken;
    std::vector<pid_t> m_knownProcesses;
};

// The kill points' outcomes as table lines: runs of kill points with the
// same outcome on one line.
std::string Table(const std::string &strFlow, const std::vector<KillPoint> &points);

}  // namespace crashtest

#endif
