// merohubctl: a download shown while it runs, from the request class's watch
// of the transfer (host/mero_transfer_watch.h): on a terminal a line with the
// bytes, the rate and a bar, redrawn in place; with -v a line now and then;
// otherwise nothing.  When it ends it tells how.
#ifndef MEROHUBCTL_CTL_PROGRESS_H
#define MEROHUBCTL_CTL_PROGRESS_H

#include <stdint.h>

#include <string>

#include "host/mero_transfer_watch.h"

namespace ctl {

// How the download ended, as the request class saw it.
struct DownloadEnd {
    bool blSeen = false;       // the exchange ran (false: the library stopped before it)
    int iError = 0;            // the request's error number; 21: not modified
    long lStatus = 0;
    int64_t cbReceived = 0;
    int64_t lElapsedMs = 0;
    std::string strDetail;
};

// Watches the downloads of this process from construction until Finish().
class DownloadProgress {
public:
    DownloadProgress();
    ~DownloadProgress();
    DownloadProgress(const DownloadProgress &) = delete;
    DownloadProgress &operator=(const DownloadProgress &) = delete;

    // Stops the watch and clears the terminal's progress line; afterwards
    // End() holds how the download ended.
    void Finish();
    const DownloadEnd &End() const { return m_end; }

private:
    static void OnProgress(const MERO_TRANSFER_PROGRESS *pProgress, void *pThis);
    static void OnEnd(const MERO_TRANSFER_END *pEnd, void *pThis);
    void Show(int64_t cbReceived, int64_t cbTotal, int64_t lElapsedMs);

    enum class Mode { kQuiet, kTerminal, kLines };
    Mode m_mode;
    bool m_blWatching = false;
    int64_t m_lLastShownMs = -1;
    bool m_blDrawn = false;
    DownloadEnd m_end;
};

// "1.5 MiB" of a byte count; "2.3 MiB/s" of bytes in so many milliseconds.
std::string ByteCount(int64_t cb);
std::string ByteRate(int64_t cb, int64_t lMs);

}  // namespace ctl

#endif
