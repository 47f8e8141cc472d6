// The fault sweep's log push: one record with both kinds of reference
// pushed to hubsim through the three-parameter form.
#ifndef MEROHUB_TESTS_UNIT_FAULT_SWEEP_LOG_PUSH_SCENARIO_H
#define MEROHUB_TESTS_UNIT_FAULT_SWEEP_LOG_PUSH_SCENARIO_H

#include <string>

#include "sweep_fixture.h"

namespace sweeptest {

void PrepareLogPush(SweepTest &test);
void ResetLogPush(SweepTest &test);
void PushLog(SweepTest &test, RunOutcome &outcome);
std::string VerifyLogPush(SweepTest &test, const RunOutcome &outcome, RunKind kind);

}  // namespace sweeptest

#endif
