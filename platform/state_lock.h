// Inside the platform: the lock of a component's state folder, an flock on a
// lock file in it, held while the object lives.  Readers take it shared,
// writers exclusive, so a process sees a component's files as one whole.
#ifndef MERO_PLATFORM_STATE_LOCK_H
#define MERO_PLATFORM_STATE_LOCK_H

namespace merohost {

class StateLock {
public:
    // Makes the folder szDir when missing, then locks szLockPath in it.
    StateLock(const char *szDir, const char *szLockPath, bool blExclusive);
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    // False when the lock could not be taken (the last error is recorded).
    bool Ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace merohost

#endif
