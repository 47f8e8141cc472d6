// Inside the platform: the lock of a component's state folder, an flock on a
// lock file in it, held while the object lives.  Readers take it shared,
// writers exclusive, so a process sees a component's files as one whole.
// Every lock of the platform (these, the kv files', the host's file locks)
// is the base's FileLock, waiting at most LockWaitSeconds.
#ifndef MERO_PLATFORM_STATE_LOCK_H
#define MERO_PLATFORM_STATE_LOCK_H

#include "base/file_lock.h"

namespace merohost {

// The longest wait for a lock the box allows: dlAsked, or less when the
// stand-in's lock settings (max_wait_seconds of MHOST_LOCK_CONF) say so.
double LockWaitSeconds(double dlAsked);

// The base's lock options for a lock of the platform: exclusive or shared,
// waiting at most merobase::DL_LOCK_WAIT_SECONDS within the box's settings.
merobase::LockOptions PlatformLockOptions(bool blExclusive);

class StateLock {
public:
    // Makes the folder szDir when missing, then locks szLockPath in it.
    StateLock(const char *szDir, const char *szLockPath, bool blExclusive);
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    // False when the lock could not be taken (the last error is recorded).
    bool Ok() const { return m_lock.Held(); }

private:
    merobase::FileLock m_lock;
};

}  // namespace merohost

#endif
