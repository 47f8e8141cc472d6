// The stall time-out of a streamed answer (stall_watch.h).
#include "stall_watch.h"

namespace merohost {

// Tells a stalled stream from a slow one by polling: a changed byte count restarts the clock, and
// a stall once found stays.
StallWatch::StallWatch(long lLimitMs) : m_lLimitMs(lLimitMs), m_tLastByte(std::chrono::steady_clock::now()) {}

bool StallWatch::Stalled(size_t cbReceived)
{
    if (m_blFired) return true;
    if (m_lLimitMs <= 0) return false;
    const auto tNow = std::chrono::steady_clock::now();
    if (cbReceived != m_cbReceived) {
        m_cbReceived = cbReceived;
        m_tLastByte = tNow;
        return false;
    }
    // With a limit of 500, a poll 500 ms after the last change fires.
    m_blFired = tNow - m_tLastByte >= std::chrono::milliseconds(m_lLimitMs);
    return m_blFired;
}

}  // namespace merohost
