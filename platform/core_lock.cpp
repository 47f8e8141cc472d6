// File locks between processes: the base's FileLock on a lock file.  The
// handle is the descriptor of the open lock file (close-on-exec, so children
// do not keep the lock).  Every wait is bounded (state_lock.h).
#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include "fault.h"
#include "state_lock.h"
#include "host/mlibc.h"
#include "base/failure.h"
#include "base/file_lock.h"

BASE_LOG_UNIT("core_lock");

namespace {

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

// Locks the file exclusively, waiting at most dlSeconds (within the box's
// lock settings); the handle on success.
int LockFile(const char *szLockPath, double dlSeconds, int *pHandle)
{
    merobase::LockOptions options = merohost::PlatformLockOptions(true);
    options.dlWaitSeconds = dlSeconds;
    merobase::FileLock lock;
    switch (lock.Lock(szLockPath, options)) {
    case merobase::LockResult::kLocked:
        *pHandle = lock.Release();
        return 0;
    case merobase::LockResult::kOpenFailed:
        return BASE_ERR(errno == ENOENT || errno == ENOTDIR ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    case merobase::LockResult::kTimedOut:
    case merobase::LockResult::kFailed:
        break;
    }
    return BASE_ERR(MLIBC_ERR_LOCK);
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
    return LockFile(szLockPath, merobase::DL_LOCK_WAIT_SECONDS, pHandle);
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
    return LockFile(szLockPath, iSeconds, pHandle);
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
