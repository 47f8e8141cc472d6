#include "base/atomic_write.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace merobase {
namespace {

// What a temporary file's name adds to its target's (mkostemp's pattern).
constexpr const char *SZ_TEMP_PATTERN = ".tmpXXXXXX";

std::string FolderOf(const std::string &strPath)
{
    const size_t iSlash = strPath.rfind('/');
    if (iSlash == std::string::npos) {
        return ".";
    }
    return iSlash == 0 ? "/" : strPath.substr(0, iSlash);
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
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (!m_strTemp.empty()) {
        unlink(m_strTemp.c_str());
    }
}

std::string ReplacementFile::TempPath() const
{
    return m_strTemp.empty() ? m_strTarget + SZ_TEMP_PATTERN : m_strTemp;
}

int ReplacementFile::Open(const std::string &strTarget, const AtomicWriteOptions &options)
{
    if (strTarget.empty() || m_fd >= 0 || !m_strTemp.empty()) {
        return EINVAL;
    }
    m_strTarget = strTarget;
    std::vector<char> szTemp(strTarget.begin(), strTarget.end());
    for (const char *p = SZ_TEMP_PATTERN; *p != '\0'; ++p) {
        szTemp.push_back(*p);
    }
    szTemp.push_back('\0');
    int fd = mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    m_strTemp = szTemp.data();
    m_fd = fd;
    const mode_t mode = options.pKeep != nullptr ? (options.pKeep->st_mode & 07777) : options.mode;
    if (fchmod(fd, mode) != 0) {
        return errno;  // the destructor removes the temporary file
    }
    if (options.pKeep != nullptr && fchown(fd, options.pKeep->st_uid, options.pKeep->st_gid) != 0) {
        // Only root may give the file away; the mode is what matters.
    }
    return 0;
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
