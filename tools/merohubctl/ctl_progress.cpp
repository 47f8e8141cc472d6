// merohubctl: the progress of a download on the terminal or in -v lines.
#include "ctl_progress.h"

#include <stdio.h>
#include <unistd.h>

#include "ctl_output.h"

namespace ctl {
namespace {

// A terminal line is redrawn at most this often; a -v line written at most this often.
constexpr int64_t L_REDRAW_MS = 100;
constexpr int64_t L_LINE_MS = 1000;
constexpr int N_BAR_WIDTH = 30;

}  // namespace

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 gives "1.5 KiB",
// 1023 stays "1023 bytes". Plain bytes are printed from the integer, without a decimal.
std::string ByteCount(int64_t cb)
{
    const char *const RGSZ_UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double dValue = static_cast<double>(cb);
    size_t iUnit = 0;
    while (dValue >= 1024.0 && iUnit + 1 < sizeof(RGSZ_UNITS) / sizeof(RGSZ_UNITS[0])) {
        dValue /= 1024.0;
        ++iUnit;
    }
    char szText[32];
    if (iUnit == 0) {
        snprintf(szText, sizeof(szText), "%lld bytes", static_cast<long long>(cb));
    } else {
        snprintf(szText, sizeof(szText), "%.1f %s", dValue, RGSZ_UNITS[iUnit]);
    }
    return szText;
}

std::string ByteRate(int64_t cb, int64_t lMs)
{
    // With no time elapsed the byte count itself stands as the rate, which avoids a division by
    // zero. 3145728 bytes in 2000 ms are 1572864 a second, "1.5 MiB/s".
    const int64_t cbPerSecond = lMs > 0 ? cb * 1000 / lMs : cb;
    std::string strRate = ByteCount(cbPerSecond);
    if (strRate.size() > 6 && strRate.compare(strRate.size() - 6, 6, " bytes") == 0) {
        strRate.replace(strRate.size() - 6, 6, " B");
    }
    return strRate + "/s";
}

// The mode is fixed here, so OpenLog and SetJsonOutput must have run before. Verbose comes first
// because log lines then go to standard error too and would break up a line redrawn in place.
DownloadProgress::DownloadProgress()
{
    if (Verbose()) {
        m_mode = Mode::kLines;
    } else if (!JsonOutput() && isatty(STDERR_FILENO)) {
        m_mode = Mode::kTerminal;
    } else {
        m_mode = Mode::kQuiet;
    }
    // Quiet mode still registers OnEnd, so End() is filled in every mode. The watch holds a bare
    // pointer to this object, so it must be removed before the object goes away.
    MEROTransferWatch(m_mode == Mode::kQuiet ? nullptr : OnProgress, OnEnd, this);
    m_blWatching = true;
}

DownloadProgress::~DownloadProgress()
{
    Finish();
}

// Does nothing on a second call, so the destructor can follow an explicit Finish().
void DownloadProgress::Finish()
{
    if (!m_blWatching) {
        return;
    }
    MEROTransferWatch(nullptr, nullptr, nullptr);
    m_blWatching = false;
    if (m_blDrawn) {
        fputs("\r\033[K", stderr);  // the outcome line takes its place
        fflush(stderr);
        m_blDrawn = false;
    }
}

void DownloadProgress::OnProgress(const MERO_TRANSFER_PROGRESS *pProgress, void *pThis)
{
    static_cast<DownloadProgress *>(pThis)->Show(pProgress->cbReceived, pProgress->cbTotal, pProgress->lElapsedMs);
}

void DownloadProgress::OnEnd(const MERO_TRANSFER_END *pEnd, void *pThis)
{
    DownloadProgress &self = *static_cast<DownloadProgress *>(pThis);
    self.m_end.blSeen = true;
    self.m_end.iError = pEnd->iError;
    self.m_end.lStatus = pEnd->lStatus;
    self.m_end.cbReceived = pEnd->cbReceived;
    self.m_end.lElapsedMs = pEnd->lElapsedMs;
    // A std::string must not be built from a null pointer, so a missing detail becomes empty.
    self.m_end.strDetail = pEnd->szDetail != nullptr ? pEnd->szDetail : "";
    if (self.m_mode == Mode::kLines && pEnd->cbReceived > 0) {
        fprintf(stderr, "merohubctl: get-file: %s received in %.1f s, %s\n", ByteCount(pEnd->cbReceived).c_str(),
                static_cast<double>(pEnd->lElapsedMs) / 1000.0, ByteRate(pEnd->cbReceived, pEnd->lElapsedMs).c_str());
    }
}

void DownloadProgress::Show(int64_t cbReceived, int64_t cbTotal, int64_t lElapsedMs)
{
    if (cbReceived <= 0) {
        return;  // nothing to show before the answer begins
    }
    const int64_t lEvery = m_mode == Mode::kTerminal ? L_REDRAW_MS : L_LINE_MS;
    // -1 means nothing was shown yet, so the first call with bytes is shown at once. On a
    // terminal, after a redraw at 250 ms the next comes at 350 ms or later.
    if (m_lLastShownMs >= 0 && lElapsedMs - m_lLastShownMs < lEvery) {
        return;
    }
    m_lLastShownMs = lElapsedMs;
    std::string strLine = ByteCount(cbReceived);
    if (cbTotal > 0) {
        strLine += " of " + ByteCount(cbTotal);
    }
    const std::string strRate = ByteRate(cbReceived, lElapsedMs);
    if (m_mode == Mode::kLines) {
        if (cbTotal > 0) {
            strLine += " (" + std::to_string(cbReceived * 100 / cbTotal) + "%)";
        }
        fprintf(stderr, "merohubctl: get-file: %s, %s\n", strLine.c_str(), strRate.c_str());
        return;
    }
    std::string strBar;
    if (cbTotal > 0) {
        // 50 of 200 bytes give 50 * 30 / 200 = 7 marks, 23 dots and 25%. Holding nFull at the bar
        // width keeps the count of dots from going negative, which the cast to size_t would turn
        // into a huge length.
        const int64_t nFull = cbReceived >= cbTotal ? N_BAR_WIDTH : cbReceived * N_BAR_WIDTH / cbTotal;
        strBar = " [" + std::string(static_cast<size_t>(nFull), '#') +
                 std::string(static_cast<size_t>(N_BAR_WIDTH - nFull), '.') + "] " +
                 std::to_string(cbReceived >= cbTotal ? 100 : cbReceived * 100 / cbTotal) + "%";
    }
    // Returns to the start of the line and erases it first, so a shorter text leaves no remains of
    // a longer one. No newline is written; m_blDrawn tells Finish() that a line is there to erase.
    fprintf(stderr, "\r\033[K%s%s  %s", strLine.c_str(), strBar.c_str(), strRate.c_str());
    fflush(stderr);
    m_blDrawn = true;
}

}  // namespace ctl
