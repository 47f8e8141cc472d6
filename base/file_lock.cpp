#include "base/file_lock.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/failure.h"

BASE_LOG_UNIT("file_lock");

namespace merobase {
namespace {

// How often a busy lock is tried again: soon at first, then at this pace.
constexpr long L_FIRST_PAUSE_NS = 1000 * 1000;
constexpr long L_LONGEST_PAUSE_NS = 20 * 1000 * 1000;
// How often a file replaced while it was being locked is opened anew.
constexpr int N_MAX_REOPENS = 1000;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sleeps the pause, at most until the deadline, and lengthens the pause.
void PauseUntil(double dlDeadline, long &lPauseNs)
{
    const double dlLeft = dlDeadline - Now();
    struct timespec pause = {0, lPauseNs};
    if (dlLeft * 1e9 < static_cast<double>(lPauseNs)) {
        pause.tv_nsec = static_cast<long>(dlLeft * 1e9) + 1;
    }
    nanosleep(&pause, nullptr);
    lPauseNs = lPauseNs * 2 > L_LONGEST_PAUSE_NS ? L_LONGEST_PAUSE_NS : lPauseNs * 2;
}

// The wait of one Lock call, begun when the lock is first found busy.
struct Wait {
    double dlSeconds = -1;  // the wait allowed; -1 until the lock was busy
    double dlDeadline = 0;
};

// Locks fd within what is left of the wait.
LockResult LockWithin(int fd, const std::string &strPath, const LockOptions &options, Wait &wait)
{
    const int iOperation = (options.blExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    long lPauseNs = L_FIRST_PAUSE_NS;
    for (;;) {
        if (flock(fd, iOperation) == 0) {
            return LockResult::kLocked;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return LockResult::kFailed;
        }
        if (wait.dlSeconds < 0) {
            const double dlAllowed =
                options.fnAllowedWait != nullptr ? options.fnAllowedWait(options.dlWaitSeconds) : options.dlWaitSeconds;
            wait.dlSeconds = dlAllowed > 0 ? dlAllowed : 0;
            wait.dlDeadline = Now() + wait.dlSeconds;
        }
        if (Now() >= wait.dlDeadline) {
            BASE_LOG(LOG_ERR, "Cannot take the lock %s: another process holds it (waited %.3g s)", strPath.c_str(),
                     wait.dlSeconds);
            errno = EWOULDBLOCK;
            return LockResult::kTimedOut;
        }
        PauseUntil(wait.dlDeadline, lPauseNs);
    }
}

// True when strPath still names the open file fd.
bool PathNames(const std::string &strPath, int fd)
{
    struct stat stFd;
    struct stat stPath;
    return fstat(fd, &stFd) == 0 && stat(strPath.c_str(), &stPath) == 0 && stPath.st_ino == stFd.st_ino &&
           stPath.st_dev == stFd.st_dev;
}

}  // namespace

LockResult FileLock::Lock(const std::string &strPath, const LockOptions &options)
{
    Unlock();
    Wait wait;
    for (int iOpen = 0; iOpen < N_MAX_REOPENS; ++iOpen) {
        int fd;
        do {
            // Never blocking in the open: a FIFO at the path opens at once (and is
            // refused by a caller that needs a regular file) instead of waiting for a writer.
            fd = open(strPath.c_str(), options.iOpenFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      options.iNewMode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            return LockResult::kOpenFailed;
        }
        const LockResult result = LockWithin(fd, strPath, options, wait);
        if (result != LockResult::kLocked) {
            const int iErr = errno;
            close(fd);
            errno = iErr;
            return result;
        }
        if (!options.blSameFile || PathNames(strPath, fd)) {
            m_fd = fd;
            return LockResult::kLocked;
        }
        close(fd);  // replaced or removed meanwhile: lock the new one
    }
    errno = EAGAIN;
    return LockResult::kFailed;
}

int FileLock::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int FileLock::Unlock()
{
    if (m_fd < 0) {
        return 0;
    }
    flock(m_fd, LOCK_UN);
    const int iResult = close(m_fd);
    m_fd = -1;
    return iResult == 0 ? 0 : -1;
}

}  // namespace merobase
