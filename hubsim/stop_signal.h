// hubsim's stop signal: set once when hubsim is told to stop (SIGTERM or
// SIGINT).  Everything that waits (delay and hang faults) waits on it, so
// that no wait outlives hubsim.
#ifndef HUBSIM_STOP_SIGNAL_H
#define HUBSIM_STOP_SIGNAL_H

#include <stdint.h>

#include <atomic>

namespace hubsim {

// Marks hubsim as stopping and wakes every waiter.
void RequestStop();
bool Stopping();
// Wakes every waiter so that it looks at its abort flag again (a listener closed).
void WakeWaiters();
// Waits iMs milliseconds (a negative iMs: without end) unless hubsim stops
// or *pAbort becomes true first.  True when the whole time passed.
bool WaitUnlessStopped(int64_t iMs, const std::atomic<bool> *pAbort);

}  // namespace hubsim

#endif
