// The disks' idle time for programs that change it for a while: the value to
// restore afterwards, and setting it back.  Overlapping programs are handed
// the value recorded for the first one still running, so that none of them
// restores a value that another one had set meanwhile.
#define HUB_LOG_UNIT "hub_hibernation"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/box_names.h"
#include "base/host_ptr.h"
#include "host/hub_log.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "merohubclient.h"

// The record file (SZ_HUB_IDLE_TIME_FILE) holds, for each process that was
// handed an idle time, its id ("%d") and that idle time ("%lu").

namespace {

constexpr int I_IDLE_TIME_LOCK_SECONDS = 30;

// The record file and its lock live in /tmp, where anyone may create files,
// and steer what value the disks' timer is set back to (by root).  One is
// trusted only when it is a regular file of the caller (or of root) that no
// other user may write; any other (planted by another user, writable by
// others, a link) is logged and removed, so that this call goes on as if it
// had never been there and makes its own.  False (logged) when it cannot be
// removed.
bool RemoveUntrusted(const char *szPath)
{
    struct stat st;
    if (0 != lstat(szPath, &st)) {
        return true;  // absent; anything else is met by the host call that uses it
    }
    const bool blOwner = st.st_uid == geteuid() || 0 == st.st_uid;
    if (S_ISREG(st.st_mode) && blOwner && 0 == (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return true;
    }
    HUB_LOG(LOG_ERR, "Refusing %s (owner %u, mode %04o): not a file of this user that only it may write; made anew",
            szPath, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    // Removed only while the path still names the file looked at.
    struct stat stNow;
    if (0 == lstat(szPath, &stNow) && (stNow.st_dev != st.st_dev || stNow.st_ino != st.st_ino)) {
        HUB_LOG(LOG_ERR, "Cannot remove %s: it changed while it was looked at", szPath);
        return false;
    }
    if (0 != unlink(szPath) && ENOENT != errno) {
        HUB_LOG(LOG_ERR, "Cannot remove %s: %m", szPath);
        return false;
    }
    return true;
}

// The record file's lock, held for one whole call and released on every way out.
class IdleTimeLock {
public:
    IdleTimeLock() = default;
    IdleTimeLock(const IdleTimeLock &) = delete;
    IdleTimeLock &operator=(const IdleTimeLock &) = delete;
    ~IdleTimeLock()
    {
        if (m_iHandle >= 0 && MLIBCFileUnlockByFile(m_iHandle) < 0) {
            HUB_LOG(LOG_ERR, "fail to MLIBCFileUnlockByFile %s", SZ_HUB_IDLE_TIME_LOCK);
        }
    }
    // Takes the lock, and makes sure that the record file it guards is
    // trusted (or gone).
    bool Take()
    {
        if (!RemoveUntrusted(SZ_HUB_IDLE_TIME_LOCK)) {
            return false;
        }
        if (MLIBCFileLockTimeByFile(SZ_HUB_IDLE_TIME_LOCK, 1, I_IDLE_TIME_LOCK_SECONDS, &m_iHandle) < 0) {
            m_iHandle = -1;
            HUB_LOG(LOG_ERR, "fail to MLIBCFileLockTimeByFile %s", SZ_HUB_IDLE_TIME_LOCK);
            return false;
        }
        return RemoveUntrusted(SZ_HUB_IDLE_TIME_FILE);
    }

private:
    int m_iHandle = -1;
};

// Records ullIdleTime as handed to this process; false (logged) on failure.
bool RecordOwnIdleTime(const char *szPid, uint64_t ullIdleTime)
{
    char szIdleTime[32] = "";
    snprintf(szIdleTime, sizeof(szIdleTime), "%lu", static_cast<unsigned long>(ullIdleTime));
    if (MLIBCFileSetKeyValue(SZ_HUB_IDLE_TIME_FILE, szPid, szIdleTime, 0) < 0) {
        HUB_LOG(LOG_ERR, "fail to MLIBCFileSetKeyValue %s", SZ_HUB_IDLE_TIME_FILE);
        return false;
    }
    return true;
}

// Looks for the first recorded process still running: blFound, and its value
// in ullIdleTime; records of ended processes met before it are removed, all
// in one rewrite of the file, so that the walk stays linear in the number of
// records.  0, or -1 (logged) on failure.
int RecordedIdleTime(uint64_t &ullIdleTime, bool &blFound)
{
    blFound = false;
    if (1 != MLIBCFileExist(SZ_HUB_IDLE_TIME_FILE)) {
        return 0;
    }
    merobase::SzHashSlot hash(MLIBCSzHashAlloc(512));
    if (!hash) {
        HUB_LOG(LOG_ERR, "Failed to MLIBCSzHashAlloc");
        return -1;
    }
    if (MLIBCFileGetPair(SZ_HUB_IDLE_TIME_FILE, hash.Address()) < 0) {
        HUB_LOG(LOG_ERR, "Failed to parse %s", SZ_HUB_IDLE_TIME_FILE);
        return -1;
    }
    merobase::SzListSlot ended(MLIBCSzListAlloc(512));
    if (!ended) {
        HUB_LOG(LOG_ERR, "Failed to MLIBCSzListAlloc");
        return -1;
    }
    for (int i = 0; i < hash.Get()->nItem && !blFound; ++i) {
        const MLIBSZHASH_PAIR &pair = hash.Get()->pPairs[i];
        if (nullptr == pair.szKey) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(strtol(pair.szKey, nullptr, 10));
        if (1 == MLIBCProcAlive(pid)) {
            ullIdleTime = strtoull(nullptr == pair.szValue ? "" : pair.szValue, nullptr, 10);
            blFound = true;
        } else if (MLIBCSzListPush(ended.Address(), pair.szKey) < 0) {
            HUB_LOG(LOG_ERR, "Failed to MLIBCSzListPush");
            return -1;
        }
    }
    if (ended.Get()->nItem > 0 && MLIBCFileRemoveKeys(SZ_HUB_IDLE_TIME_FILE, ended.Get()) < 0) {
        HUB_LOG(LOG_ERR, "fail to MLIBCFileRemoveKey %s", SZ_HUB_IDLE_TIME_FILE);
        return -1;
    }
    return 0;
}

// The idle time to hand on, with the lock held: a running process's recorded
// value or else the disks' timer, recorded for this process.  -1 (logged) on
// failure; idleTime holds the value once it was found, also when it could
// not be recorded, and is untouched when it was not.
int IdleTimeToHandOn(const char *szPid, uint64_t &idleTime)
{
    uint64_t ullIdleTime = 0;
    bool blFound = false;
    if (RecordedIdleTime(ullIdleTime, blFound) < 0) {
        return -1;
    }
    if (!blFound && MERODiskAllIdleTimerGet(&ullIdleTime) < 0) {
        HUB_LOG(LOG_ERR, "fail to MERODiskAllIdleTimerGet");
        return -1;
    }
    idleTime = ullIdleTime;
    return RecordOwnIdleTime(szPid, ullIdleTime) ? 0 : -1;
}

}  // namespace

int MEROHUBIdleTimeGet(uint64_t &idleTime)
{
    char szPid[16] = "";
    snprintf(szPid, sizeof(szPid), "%d", static_cast<int>(getpid()));
    IdleTimeLock lock;
    if (!lock.Take()) {
        return -1;
    }
    return IdleTimeToHandOn(szPid, idleTime);
}

int MEROHUBIdleTimeSet(uint64_t idleTime)
{
    char szPid[16] = "";
    snprintf(szPid, sizeof(szPid), "%d", static_cast<int>(getpid()));
    IdleTimeLock lock;
    if (!lock.Take()) {
        return -1;
    }
    if (MLIBCFileRemoveKey(SZ_HUB_IDLE_TIME_FILE, szPid) < 0) {
        HUB_LOG(LOG_ERR, "fail to MLIBCFileRemoveKey %s", SZ_HUB_IDLE_TIME_FILE);
        return -1;
    }
    if (MERODiskAllIdleTimerSet(idleTime) < 0) {
        HUB_LOG(LOG_ERR, "fail to MERODiskAllIdleTimerSet");
        return -1;
    }
    return 0;
}
