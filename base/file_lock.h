// The one lock between processes: an flock on a lock file, held while the
// object lives (or handed on with Release).  The file is opened without
// following a link, close-on-exec (children never keep the lock); waits are
// retried on EINTR and bounded: a lock that another process holds past the
// wait fails with a log line naming the lock file, it never hangs.
#ifndef MERO_BASE_FILE_LOCK_H
#define MERO_BASE_FILE_LOCK_H

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace merobase {

// The longest wait for a lock when its caller names none, in seconds.
constexpr double DL_LOCK_WAIT_SECONDS = 30;

struct LockOptions {
    bool blExclusive = true;            // false: shared (readers)
    int iOpenFlags = O_RDWR | O_CREAT;  // how the lock file is opened; O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and O_CLOEXEC are always added
    mode_t iNewMode = 0644;             // of a lock file that the open creates
    double dlWaitSeconds = DL_LOCK_WAIT_SECONDS;  // the longest wait; 0: one try
    // When set: the wait the caller's settings allow for dlWaitSeconds, asked
    // only when the lock is busy (the stand-in's lock settings).
    double (*fnAllowedWait)(double dlWaitSeconds) = nullptr;
    // The path must still name the locked file once the lock is held: a file
    // that a writer replaced or removed meanwhile is opened and locked anew.
    bool blSameFile = false;
};

enum class LockResult {
    kLocked,
    kOpenFailed,  // the lock file cannot be opened (errno says why)
    kTimedOut,    // held by another process for the whole wait (logged)
    kFailed,      // flock failed otherwise, or the file kept being replaced (errno)
};

class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Unlock(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Opens strPath and locks it (a lock already held is released first).
    LockResult Lock(const std::string &strPath, const LockOptions &options = LockOptions());
    bool Held() const { return m_fd >= 0; }
    // The open lock file, -1 when no lock is held.
    int Fd() const { return m_fd; }
    // Hands the descriptor over: closing it releases the lock.
    int Release();
    // Releases the lock and closes the file; -1 (errno) when the close failed.
    int Unlock();

private:
    int m_fd = -1;
};

}  // namespace merobase

#endif
