// The progress of a download handed to the watcher a tool set
// (MEROTransferWatch, host/mero_transfer_watch.h), from libcurl's progress
// callback; the transfer engine (webapi_transfer.cpp) makes one for each
// exchange and reports into it from its progress callback.
#ifndef MERO_PLATFORM_TRANSFER_PROGRESS_H
#define MERO_PLATFORM_TRANSFER_PROGRESS_H

#include <chrono>

#include <curl/curl.h>

namespace merohost {

struct TransferResult;

class TransferProgress {
public:
    // blDownload false: nothing is reported.  result is the exchange's, read
    // when this ends, when the watcher hears how the download ended.
    TransferProgress(bool blDownload, const TransferResult &result);
    ~TransferProgress();
    TransferProgress(const TransferProgress &) = delete;
    TransferProgress &operator=(const TransferProgress &) = delete;

    // True when it reports (a download); the transfer engine's progress
    // callback then calls Report with libcurl's figures of the answer.
    bool Watching() const { return m_blDownload; }
    void Report(curl_off_t cbTotal, curl_off_t cbNow);

private:
    long long ElapsedMs() const;

    bool m_blDownload;
    const TransferResult &m_result;
    std::chrono::steady_clock::time_point m_tStart;
    long long m_cbReceived = 0;
};

}  // namespace merohost

#endif
