// Inside the platform: the stall time-out of an answer streamed into a file.
// Such an answer may take as long as it needs while bytes keep coming; it is
// ended only when no byte came for the limit.
#ifndef MERO_PLATFORM_STALL_WATCH_H
#define MERO_PLATFORM_STALL_WATCH_H

#include <stddef.h>

#include <chrono>

namespace merohost {

class StallWatch {
public:
    // Watches from now on; lLimitMs 0 never stalls.
    explicit StallWatch(long lLimitMs);
    // Called now and then with the bytes received so far: true once no byte
    // came for the limit (and from then on).
    bool Stalled(size_t cbReceived);
    bool Fired() const { return m_blFired; }
    long LimitMs() const { return m_lLimitMs; }

private:
    long m_lLimitMs;
    size_t m_cbReceived = 0;
    std::chrono::steady_clock::time_point m_tLastByte;
    bool m_blFired = false;
};

}  // namespace merohost

#endif
