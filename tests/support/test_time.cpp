// Test support: the factor of the tests' own waits.
#include "test_time.h"

#include <stdlib.h>

#include <climits>

#ifndef MEROHUB_TEST_TIME_SCALE_BUILD
#define MEROHUB_TEST_TIME_SCALE_BUILD 1
#endif

namespace boxtest {
namespace {

constexpr long N_MAX_SCALE = 100;

int ScaleFromEnvironment()
{
    const char *szScale = getenv("MEROHUB_TEST_TIME_SCALE");
    if (szScale == nullptr || *szScale == '\0') {
        return 0;
    }
    char *pEnd = nullptr;
    const long n = strtol(szScale, &pEnd, 10);
    // The whole text must be a number: "3" gives 3, while "3x" and "101" give 0, which means no
    // usable setting.
    return *pEnd == '\0' && n >= 1 && n <= N_MAX_SCALE ? static_cast<int>(n) : 0;
}

long long Times(long long llValue)
{
    // Multiplied as long long, so the product is capped before it is narrowed: 30,000,000 times
    // 100 becomes INT_MAX.
    const long long llScaled = llValue * TimeScale();
    return llScaled > INT_MAX ? INT_MAX : llScaled;
}

}  // namespace

int TimeScale()
{
    // Worked out at the first call and kept, so a later change of the environment has no effect.
    static const int nScale = [] {
        const int nFromEnvironment = ScaleFromEnvironment();
        return nFromEnvironment > 0 ? nFromEnvironment : MEROHUB_TEST_TIME_SCALE_BUILD;
    }();
    return nScale;
}

int ScaledMs(int iMs) { return static_cast<int>(Times(iMs)); }

int ScaledSeconds(int iSeconds) { return static_cast<int>(Times(iSeconds)); }

std::chrono::milliseconds Scaled(std::chrono::milliseconds wait)
{
    return std::chrono::milliseconds(wait.count() * TimeScale());
}

}  // namespace boxtest
