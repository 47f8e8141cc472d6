// Test support: how long the tests' own waits may last.  A test waits for
// something that normally takes milliseconds (a child to end, a log line to
// arrive, hubsim to answer its control interface) with a bound that only
// ends a failing case; a sanitized build or a loaded machine makes the same
// work several times slower, so every such bound is multiplied by one factor.
// The bounds the product documents (the request class's time-outs, a lock's
// wait) are never scaled: a test checks them as they are.
#ifndef MEROHUB_TESTS_SUPPORT_TEST_TIME_H
#define MEROHUB_TESTS_SUPPORT_TEST_TIME_H

#include <chrono>

namespace boxtest {

// The factor: MEROHUB_TEST_TIME_SCALE from the environment when it holds a
// whole number from 1 to 100, otherwise the build's (CMake's
// MEROHUB_TEST_TIME_SCALE: 1 for a plain build, more for a sanitized one,
// which also multiplies CTest's limit of each test).
int TimeScale();

// A test's own wait, multiplied by the factor.
int ScaledMs(int iMs);
int ScaledSeconds(int iSeconds);
std::chrono::milliseconds Scaled(std::chrono::milliseconds wait);

}  // namespace boxtest

#endif
