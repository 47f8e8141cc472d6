// Inside the platform: settings of the local WebAPI runner (api_runner.cpp).
#ifndef MERO_PLATFORM_API_RUNNER_H
#define MERO_PLATFORM_API_RUNNER_H

namespace merohost {

// Seconds a local handler may run before it is killed (60 unless set); for
// tests that need a short limit.  Values below 1 restore the default.
void ApiRunnerSetTimeout(int iSeconds);

}  // namespace merohost

#endif
