// File locks between processes: an flock on a lock file.  The handle is the
// descriptor of the open lock file (close-on-exec, so children do not keep
// the lock).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <stdlib.h>

#include <string>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_read.h"

BASE_LOG_UNIT("core_lock");

namespace {

// How often the timed form tries again.
const long L_POLL_NANOSECONDS = 20 * 1000 * 1000;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool ArgsValid(const char *szLockPath, int mode, int *pHandle)
{
    if (pHandle != nullptr) {
        *pHandle = -1;
    }
    if (szLockPath == nullptr || szLockPath[0] == '\0' || pHandle == nullptr || (mode != 0 && mode != 1)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

int OpenLockFile(const char *szLockPath)
{
    int fd = open(szLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        BASE_ERR(errno == ENOENT || errno == ENOTDIR ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    }
    return fd;
}

// The longest timed wait the box allows (max_wait_seconds of MHOST_LOCK_CONF),
// or iSeconds when the setting is absent, larger or unusable.
double TimedWaitSeconds(int iSeconds)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (merohost::KvReadPairs(MHOST_LOCK_CONF, 4096, pairs, nullptr) != merobase::ReadResult::kOk) {
        return iSeconds;
    }
    for (const auto &pair : pairs) {
        if (pair.first == "max_wait_seconds") {
            const std::string &strValue = pair.second;
            char *pEnd = nullptr;
            const double dlMax = strtod(strValue.c_str(), &pEnd);
            const bool blUsable = pEnd != strValue.c_str() && *pEnd == '\0' && dlMax >= 0;
            return blUsable && dlMax < iSeconds ? dlMax : iSeconds;
        }
    }
    return iSeconds;
}

}  // namespace

extern "C" int MLIBCFileLockByFile(const char *szLockPath, int mode, int *pHandle)
{
    if (merohost::FaultHit("MLIBCFileLockByFile")) {
        if (pHandle != nullptr) {
            *pHandle = -1;
        }
        return -1;
    }
    if (!ArgsValid(szLockPath, mode, pHandle)) {
        return -1;
    }
    int fd = OpenLockFile(szLockPath);
    if (fd < 0) {
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            BASE_ERR(MLIBC_ERR_LOCK);
            return -1;
        }
    }
    *pHandle = fd;
    return 0;
}

extern "C" int MLIBCFileLockTimeByFile(const char *szLockPath, int mode, int iSeconds, int *pHandle)
{
    if (merohost::FaultHit("MLIBCFileLockTimeByFile")) {
        if (pHandle != nullptr) {
            *pHandle = -1;
        }
        return -1;
    }
    if (!ArgsValid(szLockPath, mode, pHandle)) {
        return -1;
    }
    if (iSeconds < 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    int fd = OpenLockFile(szLockPath);
    if (fd < 0) {
        return -1;
    }
    const double dlDeadline = Now() + TimedWaitSeconds(iSeconds);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *pHandle = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        double dlLeft = dlDeadline - Now();
        if (dlLeft <= 0) {
            break;
        }
        struct timespec pause = {0, L_POLL_NANOSECONDS};
        if (dlLeft < 0.02) {
            pause.tv_nsec = static_cast<long>(dlLeft * 1e9) + 1;
        }
        nanosleep(&pause, nullptr);
    }
    close(fd);
    BASE_ERR(MLIBC_ERR_LOCK);
    return -1;
}

extern "C" int MLIBCFileUnlockByFile(int handle)
{
    // An injected failure still releases the lock: a failed unlock that kept
    // it would only stop every other user of the lock.
    bool blFault = merohost::FaultHit("MLIBCFileUnlockByFile");
    if (handle < 0) {
        if (!blFault) {
            BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
        return -1;
    }
    flock(handle, LOCK_UN);
    if (close(handle) != 0) {
        if (!blFault) {
            BASE_ERR(errno == EBADF ? MLIBC_ERR_BAD_PARAMETER : MLIBC_ERR_IO);
        }
        return -1;
    }
    return blFault ? -1 : 0;
}
