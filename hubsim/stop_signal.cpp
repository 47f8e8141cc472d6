// hubsim's stop signal and the bounded waits of the faults.
#include "stop_signal.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hubsim {
namespace {

std::mutex g_lock;
std::condition_variable g_wake;
std::atomic<bool> g_blStopping{false};

}  // namespace

void RequestStop()
{
    {
        // The flag changes under the lock so that a waiter cannot miss the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> guard(g_lock);
        g_blStopping = true;
    }
    g_wake.notify_all();
}

bool Stopping() { return g_blStopping; }

// The caller sets its abort flag before this call. Taking the lock briefly waits out any waiter
// that has tested the flag but is not asleep yet.
void WakeWaiters()
{
    { std::lock_guard<std::mutex> guard(g_lock); }
    g_wake.notify_all();
}

bool WaitUnlessStopped(int64_t iMs, const std::atomic<bool> *pAbort)
{
    auto blInterrupted = [&] { return g_blStopping || (pAbort && *pAbort); };
    std::unique_lock<std::mutex> lock(g_lock);
    if (iMs < 0) {
        g_wake.wait(lock, blInterrupted);
        return false;
    }
    return !g_wake.wait_for(lock, std::chrono::milliseconds(iMs), blInterrupted);
}

}  // namespace hubsim
