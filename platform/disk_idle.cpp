// The disks' idle timer: one value for every disk of the box, kept in a file
// of the box (MHOST_DISK_IDLE_TIMER), in minutes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fault.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_read.h"

// Keeps one decimal number in a small text file. The getter and the setter share nothing but that
// file: the setter writes the digits and a newline, the getter takes that newline off and parses
// the rest strictly. A missing file gives the default, while an unreadable or malformed one is an
// error that leaves the caller's value untouched.
BASE_LOG_UNIT("disk_idle");

namespace {

constexpr uint64_t L_DEFAULT_IDLE_MINUTES = 20;
// The longest text the setter writes is 21 bytes: 20 digits for the largest 64-bit value and the
// newline.
constexpr size_t CB_MAX_FILE = 64;

}  // namespace

extern "C" int MERODiskAllIdleTimerGet(uint64_t *pullIdleTime)
{
    if (merohost::FaultHit("MERODiskAllIdleTimerGet")) {
        return -1;
    }
    BASE_CHECK_ARG(pullIdleTime != nullptr, -1);
    std::string strText;
    switch (merobase::ReadWholeFile(MHOST_DISK_IDLE_TIMER, CB_MAX_FILE, strText)) {
    case merobase::ReadResult::kOk: break;
    case merobase::ReadResult::kMissing: *pullIdleTime = L_DEFAULT_IDLE_MINUTES; return 0;
    case merobase::ReadResult::kTooLarge:
    case merobase::ReadResult::kNotRegular:
        return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "%s holds no idle time", MHOST_DISK_IDLE_TIMER);
    case merobase::ReadResult::kError: return BASE_ERR(MLIBC_ERR_IO);
    }
    if (!strText.empty() && strText.back() == '\n') {
        strText.pop_back();
    }
    // strtoull sets errno on overflow but does not reset it on success, so an old value must be
    // cleared first.
    errno = 0;
    char *pEnd = nullptr;
    const unsigned long long ull = strtoull(strText.c_str(), &pEnd, 10);
    // strtoull by itself skips leading blanks and takes a sign, turning "-1" into a huge number,
    // so the first character must be a digit. "20 min" fails because pEnd stops at the blank.
    if (strText.empty() || strText[0] < '0' || strText[0] > '9' || errno != 0 || *pEnd != '\0') {
        return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "%s holds no idle time", MHOST_DISK_IDLE_TIMER);
    }
    *pullIdleTime = ull;
    return 0;
}

extern "C" int MERODiskAllIdleTimerSet(uint64_t ullIdleTime)
{
    if (merohost::FaultHit("MERODiskAllIdleTimerSet")) {
        return -1;
    }
    const int iErr = merobase::WriteFileAtomically(MHOST_DISK_IDLE_TIMER, std::to_string(ullIdleTime) + "\n");
    if (iErr != 0) {
        return BASE_ERR_LOG(iErr == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO, LOG_ERR, "Cannot write %s: %s",
                            MHOST_DISK_IDLE_TIMER, strerror(iErr));
    }
    return 0;
}
