// The fault sweep: a scenario is run once without faults, then again and
// again with the k-th platform call of any kind failing, k = 1, 2, 3, ...,
// until a run injects nothing.  After every run the box is inspected: the
// operation gave its success or its failure value, no exception escaped, no
// descriptor was left open, every lock is free, no child is left behind, and
// the client info file parses.
#ifndef MEROHUB_TESTS_UNIT_FAULT_SWEEP_SWEEP_FIXTURE_H
#define MEROHUB_TESTS_UNIT_FAULT_SWEEP_SWEEP_FIXTURE_H

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/box_probes.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace sweeptest {

// What one run of a scenario gave.
struct RunOutcome {
    std::vector<int> results;  // the results of the operations, in the order run (bools as 0/1)
    Json::Value jsResp;        // an answer handed back, where the operation has one
    std::string strValue;      // a text handed back, where the operation has one
    std::string strFailedCall; // the platform call that the fault failed, when seen right after an operation

    // Adds an operation's result and notes the failed call while the last
    // error still names it.
    void Record(int iResult);
    // Notes the failed call after an operation without a result.
    void NoteFailedCall();
};

class SweepTest;

// Which run a check looks at.
enum class RunKind {
    WarmUp,           // the first run, without any fault
    NothingInjected,  // the last run: the fault was set past the calls of the caller
                      // (a child process forked by the run may still meet it)
    Faulted,          // a platform call failed
};
// The runs that must give the operation's success.
inline bool MustSucceed(RunKind kind) { return kind != RunKind::Faulted; }

// strText and a separator when blBad, else nothing: the checks of a box's
// state add up their problems this way.
inline std::string Problem(bool blBad, const std::string &strText)
{
    return blBad ? strText + "; " : std::string();
}

struct Scenario {
    const char *szName;
    bool blHubSim;         // a live hubsim for the whole sweep
    int nHttpsListeners;   // hubsim's TLS listeners (one plain listener besides)
    // Once, before everything (no faults).
    std::function<void(SweepTest &)> fnPrepare;
    // Before every run, the scenario's state back to its start (no faults).
    std::function<void(SweepTest &)> fnReset;
    // The operations, with the fault armed; records their results.
    std::function<void(SweepTest &, RunOutcome &)> fnRun;
    // After a run (no faults): what is wrong with its results and the state
    // they claim, as text; empty when nothing is.
    std::function<std::string(SweepTest &, const RunOutcome &, RunKind kind)> fnVerify;
};

// For gtest's names and messages of the scenarios.
std::string ScenarioName(const ::testing::TestParamInfo<Scenario> &info);
void PrintTo(const Scenario &scenario, std::ostream *pOut);

class SweepTest : public boxtest::BoxTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override;
    void TearDown() override;

public:  // for the scenarios
    // Upper bound of k: a scenario that still injects at this k fails the test.
    static constexpr int I_MAX_CALLS = 2000;

    boxtest::HubSim &Sim() { return *m_pSim; }
    // Runs the sweep of the scenario.  blFromThenOn: the k-th call and every
    // later one fail (the failure paths themselves meet failing calls);
    // otherwise only the k-th.
    void Sweep(const Scenario &scenario, bool blFromThenOn);

    // The failure marker, badge and notifications gone, the client info file removed.
    static void ClearReportState();
    // Every record of the application, with its session, removed from the store.
    static void RemoveRecords(const char *szApplication);
    // The number of stored records of the application.
    static int CountRecords(const char *szApplication);
    // The stored record of the application: "protocol://host:port", "" when none.
    static std::string StoredConnection(const char *szApplication);

private:
    // The checks of the box after a run; the problems as text.
    std::string InspectBox(const std::vector<OpenFd> &before, int iMaxUnixSockets);
    // The name of the platform call that the fault failed in this run.
    std::string FailedCallName();

    std::unique_ptr<boxtest::HubSim> m_pSim;
    std::vector<pid_t> m_keepChildren;   // hubsim
    std::vector<pid_t> m_knownProcesses; // every process of the box before the sweep
};

}  // namespace sweeptest

#endif
