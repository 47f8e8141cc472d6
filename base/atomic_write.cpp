#include "base/atomic_write.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace merobase {
namespace {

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

int WriteFileAtomically(const std::string &strPath, const std::string &strText, const AtomicWriteOptions &options)
{
    if (strPath.empty()) {
        return EINVAL;
    }
    std::vector<char> szTemp(strPath.begin(), strPath.end());
    for (char c : std::string(".tmpXXXXXX")) {
        szTemp.push_back(c);
    }
    szTemp.push_back('\0');
    int fd = mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int iErr = 0;
    const mode_t mode = options.pKeep != nullptr ? (options.pKeep->st_mode & 07777) : options.mode;
    if (fchmod(fd, mode) != 0) {
        iErr = errno;
    }
    if (iErr == 0 && options.pKeep != nullptr && fchown(fd, options.pKeep->st_uid, options.pKeep->st_gid) != 0) {
        // Only root may give the file away; the mode is what matters.
    }
    if (iErr == 0 && !WriteAll(fd, strText)) {
        iErr = errno;
    }
    if (iErr == 0 && fsync(fd) != 0) {
        iErr = errno;
    }
    if (close(fd) != 0 && iErr == 0) {
        iErr = errno;
    }
    if (iErr == 0 && rename(szTemp.data(), strPath.c_str()) != 0) {
        iErr = errno;
    }
    if (iErr != 0) {
        unlink(szTemp.data());
        return iErr != 0 ? iErr : EIO;
    }
    int dirFd = open(FolderOf(strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

}  // namespace merobase
