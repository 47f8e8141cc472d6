// The request settings of the load test's boxes and the worst case of one
// call with their candidates (docs/request-class.md): the first attempt, then
// for each candidate its connection test per endpoint and the resend.
#ifndef MEROHUB_TESTS_LOAD_BOUND_H
#define MEROHUB_TESTS_LOAD_BOUND_H

#include <algorithm>

namespace loadtest {

constexpr int I_CONNECT_SECONDS = 1;
constexpr int I_TOTAL_SECONDS = 2;

// Candidates: the primary, the substitute, and the join form (https and http).
inline double WorstCaseMs()
{
    const double dAttempt = I_TOTAL_SECONDS;
    const double dTest = std::min(I_TOTAL_SECONDS, 5);
    const int rgnEndpoints[] = {1, 1, 2};
    double dSeconds = dAttempt;
    for (int nEndpoints : rgnEndpoints) dSeconds += nEndpoints * dTest + dAttempt;
    return (dSeconds + 1.0) * 1000.0;  // and under a second of local work
}

}  // namespace loadtest

#endif
