/*
 * Takes a file lock with a timed wait and keeps it for the life of the JoinLock object, so the
 * caller must hold that object until its flow ends.
 */
#include "join_lock.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/box_names.h"
#include "base/failure.h"
#include "host/mlibc.h"

BASE_LOG_UNIT("join_lock");

namespace ctl {

JoinLock::~JoinLock()
{
    // The handle is -1 unless Take succeeded, so nothing is unlocked otherwise.
    if (m_iHandle >= 0) {
        MLIBCFileUnlockByFile(m_iHandle);
    }
}

bool JoinLock::Take()
{
    // The lock file's folder is the box's own; on a fresh box it may not be there yet.
    if (mkdir(SZ_MERO_ETC_DIR, 0755) != 0 && errno != EEXIST) {
        BASE_LOG(LOG_ERR, "Cannot make the folder of %s: %m", SZ_HUB_JOIN_LOCK);
        m_szWhy = "the box-wide join lock cannot be taken";
        return false;
    }
    if (MLIBCFileLockTimeByFile(SZ_HUB_JOIN_LOCK, 1, I_JOIN_LOCK_WAIT_SECONDS, &m_iHandle) < 0) {
        const bool blBusy = MLIBCErrGet() == MLIBC_ERR_LOCK;
        BASE_LOG(LOG_ERR, "%s %s " BASE_LASTERR_FMT,
                 blBusy ? "Another join or leave is running; it still holds" : "Cannot lock", SZ_HUB_JOIN_LOCK,
                 BASE_LASTERR_ARGS);
        // Whatever the failed call left in the handle, the destructor must not unlock it.
        m_iHandle = -1;
        m_szWhy = blBusy ? "another join is running (the box-wide join lock stayed taken)"
                         : "the box-wide join lock cannot be taken";
        return false;
    }
    return true;
}

}  // namespace ctl
