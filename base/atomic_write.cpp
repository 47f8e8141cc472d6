#include "base/atomic_write.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "base/file_lock.h"
#include "base/utf8_cut.h"

namespace merobase {
namespace {

// What follows the (possibly cut) name in a temporary file's name; mkostemp
// fills in the X.
constexpr const char SZ_TEMP_SUFFIX[] = ".tmp";
constexpr const char SZ_TEMP_RANDOM[] = "XXXXXX";
constexpr size_t CB_TEMP_TAIL = sizeof(SZ_TEMP_SUFFIX) - 1 + sizeof(SZ_TEMP_RANDOM) - 1;

std::string FolderOf(const std::string &strPath)
{
    const size_t iSlash = strPath.rfind('/');
    if (iSlash == std::string::npos) {
        return ".";
    }
    return iSlash == 0 ? "/" : strPath.substr(0, iSlash);
}

// The name of the target's temporary files up to their random part: the
// target's name, cut so that the whole name stays within NAME_MAX, and ".tmp".
std::string TempPrefix(const std::string &strTarget)
{
    const size_t iSlash = strTarget.rfind('/');
    const size_t iName = iSlash == std::string::npos ? 0 : iSlash + 1;
    const size_t cbName = strTarget.size() - iName;
    const size_t cbKeep = Utf8CutLength(strTarget.data() + iName, cbName, NAME_MAX - CB_TEMP_TAIL);
    return strTarget.substr(0, iName + cbKeep) + SZ_TEMP_SUFFIX;
}

// True when strName is one of the names mkostemp makes from strPrefix.
bool IsTempName(const std::string &strName, const std::string &strPrefix)
{
    if (strName.size() != strPrefix.size() + sizeof(SZ_TEMP_RANDOM) - 1 ||
        strName.compare(0, strPrefix.size(), strPrefix) != 0) {
        return false;
    }
    for (size_t i = strPrefix.size(); i < strName.size(); ++i) {
        const char c = strName[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Removes the temporary file at strPath when it is the caller's and nobody
// holds its writer's lock; true when it was removed.
bool RemoveWhenStale(const std::string &strPath)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    struct stat stPath;
    bool blRemoved = false;
    // The lock is taken on the file opened, and the name must still be that
    // file when it is removed.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(strPath.c_str(), &stPath) == 0 && stPath.st_dev == st.st_dev && stPath.st_ino == st.st_ino) {
        blRemoved = unlink(strPath.c_str()) == 0;
    }
    close(fd);
    return blRemoved;
}

// Removes the temporary files of strTarget (as ReplacementFile names them)
// that no process writes any more: regular files of the caller's user on
// which nobody holds the writer's lock.  Run only under the lock of the
// target's folder (OpenRemovingStale): a temporary file that another writer
// has only just made, and not locked yet, must not look stale.
void RemoveStaleTemporaries(const std::string &strTarget)
{
    if (strTarget.empty() || strTarget.back() == '/') {
        return;
    }
    const std::string strFolder = FolderOf(strTarget);
    const std::string strPrefixPath = TempPrefix(strTarget);
    const size_t iSlash = strPrefixPath.rfind('/');
    const std::string strPrefix = iSlash == std::string::npos ? strPrefixPath : strPrefixPath.substr(iSlash + 1);
    DIR *pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return;
    }
    std::vector<std::string> candidates;
    while (const struct dirent *pEntry = readdir(pDir)) {
        if (IsTempName(pEntry->d_name, strPrefix)) {
            candidates.push_back(strFolder + "/" + pEntry->d_name);
        }
    }
    closedir(pDir);
    for (const std::string &strPath : candidates) {
        RemoveWhenStale(strPath);
    }
}

}  // namespace

bool WriteAll(int fd, const std::string &strText)
{
    size_t iDone = 0;
    while (iDone < strText.size()) {
        ssize_t n = write(fd, strText.data() + iDone, strText.size() - iDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        iDone += static_cast<size_t>(n);
    }
    return true;
}

ReplacementFile::~ReplacementFile()
{
    // Removed before it is closed: its writer's lock is held until it is gone.
    if (!m_strTemp.empty()) {
        unlink(m_strTemp.c_str());
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (m_fdLock >= 0) {
        close(m_fdLock);
    }
}

std::string ReplacementFile::TempPath() const
{
    return m_strTemp.empty() ? TempPrefix(m_strTarget) + SZ_TEMP_RANDOM : m_strTemp;
}

int ReplacementFile::Open(const std::string &strTarget, const AtomicWriteOptions &options)
{
    if (strTarget.empty() || m_fd >= 0 || !m_strTemp.empty()) {
        return EINVAL;
    }
    m_strTarget = strTarget;
    const std::string strTemplate = TempPrefix(strTarget) + SZ_TEMP_RANDOM;
    std::vector<char> szTemp(strTemplate.c_str(), strTemplate.c_str() + strTemplate.size() + 1);
    int fd = mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    m_strTemp = szTemp.data();
    m_fd = fd;
    // The writer's lock, on a descriptor of its own that stays open after
    // Flush until the file is renamed or removed.  A new file of our own, so
    // the lock is free; where the file system has no flock, stale temporary
    // files are never removed either (RemoveWhenStale needs the lock too).
    m_fdLock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fdLock >= 0) {
        flock(m_fdLock, LOCK_EX | LOCK_NB);
    }
    const mode_t mode = options.pKeep != nullptr ? (options.pKeep->st_mode & 07777) : options.mode;
    if (fchmod(fd, mode) != 0) {
        return errno;  // the destructor removes the temporary file
    }
    if (options.pKeep != nullptr && fchown(fd, options.pKeep->st_uid, options.pKeep->st_gid) != 0) {
        // Only root may give the file away; the mode is what matters.
    }
    return 0;
}

int ReplacementFile::OpenRemovingStale(const std::string &strTarget, const AtomicWriteOptions &options)
{
    FileLock folder;
    LockOptions lockOptions;
    lockOptions.iOpenFlags = O_RDONLY | O_DIRECTORY;
    if (!strTarget.empty() && folder.Lock(FolderOf(strTarget), lockOptions) == LockResult::kLocked) {
        RemoveStaleTemporaries(strTarget);
    }
    return Open(strTarget, options);
}

int ReplacementFile::Flush()
{
    if (m_fd < 0) {
        return EBADF;
    }
    int iErr = fsync(m_fd) != 0 ? errno : 0;
    if (close(m_fd) != 0 && iErr == 0) {
        iErr = errno;
    }
    m_fd = -1;
    m_blFlushed = iErr == 0;
    return iErr;  // on failure the destructor removes the temporary file
}

int ReplacementFile::Commit()
{
    if (m_fd >= 0) {
        const int iErr = Flush();
        if (iErr != 0) {
            return iErr;
        }
    }
    if (!m_blFlushed) {
        return EBADF;
    }
    if (rename(m_strTemp.c_str(), m_strTarget.c_str()) != 0) {
        return errno;  // the destructor removes the temporary file
    }
    m_strTemp.clear();
    m_blFlushed = false;
    if (m_fdLock >= 0) {
        close(m_fdLock);  // in its place now: the writer's lock goes
        m_fdLock = -1;
    }
    int dirFd = open(FolderOf(m_strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

int WriteFileAtomically(const std::string &strPath, const std::string &strText, const AtomicWriteOptions &options)
{
    ReplacementFile file;
    int iErr = file.Open(strPath, options);
    if (iErr == 0 && !WriteAll(file.Fd(), strText)) {
        iErr = errno != 0 ? errno : EIO;
    }
    return iErr != 0 ? iErr : file.Commit();
}

}  // namespace merobase
