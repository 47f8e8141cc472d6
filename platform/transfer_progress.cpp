// The progress of downloads for the watcher a tool set (transfer_progress.h).
#include "transfer_progress.h"

#include <mutex>

#include "host/mero_transfer_watch.h"
#include "webapi_transfer.h"

namespace merohost {
namespace {

// The two functions and their context change together under the lock, so a function is not paired
// with the context of another watcher.
struct Watcher {
    std::mutex lock;
    MERO_TRANSFER_PROGRESS_FN fnProgress = nullptr;
    MERO_TRANSFER_END_FN fnEnd = nullptr;
    void *pContext = nullptr;
};

Watcher &TheWatcher()
{
    static Watcher *pWatcher = new Watcher;  // used until exit
    return *pWatcher;
}

// The watcher's functions as they are now.
void Current(MERO_TRANSFER_PROGRESS_FN &fnProgress, MERO_TRANSFER_END_FN &fnEnd, void *&pContext)
{
    // Only the copying happens under the lock. The callbacks run after it is released, so one may
    // call MEROTransferWatch itself without a deadlock.
    Watcher &watcher = TheWatcher();
    std::lock_guard<std::mutex> guard(watcher.lock);
    fnProgress = watcher.fnProgress;
    fnEnd = watcher.fnEnd;
    pContext = watcher.pContext;
}

}  // namespace

TransferProgress::TransferProgress(bool blDownload, const TransferResult &result)
    : m_blDownload(blDownload), m_result(result), m_tStart(std::chrono::steady_clock::now())
{
}

// The end is reported on destruction, so leaving the scope early still reports it. It goes to the
// watcher set at that moment, which may not be the one that got the progress.
TransferProgress::~TransferProgress()
{
    if (!m_blDownload) {
        return;
    }
    MERO_TRANSFER_PROGRESS_FN fnProgress;
    MERO_TRANSFER_END_FN fnEnd;
    void *pContext;
    Current(fnProgress, fnEnd, pContext);
    if (fnEnd == nullptr) {
        return;
    }
    MERO_TRANSFER_END end;
    end.iError = m_result.iError;
    end.lStatus = m_result.lStatus;
    end.cbReceived = m_cbReceived;
    end.lElapsedMs = ElapsedMs();
    // Points into m_result's own text, so a watcher that wants to keep it has to copy it.
    end.szDetail = m_result.strDetail.c_str();
    fnEnd(&end, pContext);
}

long long TransferProgress::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_tStart).count();
}

void TransferProgress::Report(curl_off_t cbTotal, curl_off_t cbNow)
{
    if (!m_blDownload) {
        return;
    }
    // Kept even when no progress function is set, since the end report needs the count.
    m_cbReceived = static_cast<long long>(cbNow);
    MERO_TRANSFER_PROGRESS_FN fnProgress;
    MERO_TRANSFER_END_FN fnEnd;
    void *pContext;
    Current(fnProgress, fnEnd, pContext);
    if (fnProgress != nullptr) {
        MERO_TRANSFER_PROGRESS progress;
        progress.cbReceived = static_cast<int64_t>(cbNow);
        // libcurl gives 0 while the size is unknown: a total of 2000 is passed on as 2000, 0
        // becomes -1.
        progress.cbTotal = cbTotal > 0 ? static_cast<int64_t>(cbTotal) : -1;
        progress.lElapsedMs = ElapsedMs();
        fnProgress(&progress, pContext);
    }
}

}  // namespace merohost

extern "C" void MEROTransferWatch(MERO_TRANSFER_PROGRESS_FN fnProgress, MERO_TRANSFER_END_FN fnEnd, void *pContext)
{
    merohost::Watcher &watcher = merohost::TheWatcher();
    std::lock_guard<std::mutex> guard(watcher.lock);
    watcher.fnProgress = fnProgress;
    watcher.fnEnd = fnEnd;
    // With both functions null the context is dropped too, so no stale pointer stays behind.
    watcher.pContext = fnProgress != nullptr || fnEnd != nullptr ? pContext : nullptr;
}
