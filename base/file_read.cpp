/*
 * Reads a file into a string through one path: both ReadWholeFile overloads go to ReadRegularFile,
 * which opens and checks the file, then has ReadWholeFd collect the bytes. The cap is applied
 * twice, to the reported size and to the bytes that arrive. Text is handed over only with kOk; on
 * other results strText is left empty.
 */
#include "base/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace merobase {

ReadResult ReadWholeFd(int fd, size_t cbMax, std::string &strText)
{
    strText.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int iErr = errno;
            strText.clear();
            errno = iErr;
            return ReadResult::kError;
        }
        if (n == 0) {
            return ReadResult::kOk;
        }
        // A total equal to cbMax passes: with a cap of 10000 and 8192 bytes held, 1808 more fit
        // and 1809 do not.
        if (strText.size() + static_cast<size_t>(n) > cbMax) {  // it grew while being read
            strText.clear();
            return ReadResult::kTooLarge;
        }
        strText.append(buf, static_cast<size_t>(n));
    }
}

namespace {

// pIdentity and pblSettled may be null and are written only on kOk.
ReadResult ReadRegularFile(const std::string &strPath, size_t cbMax, std::string &strText, Links links,
                           FileIdentity *pIdentity, bool *pblSettled)
{
    strText.clear();
    const int iNoFollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
    // O_NOCTTY keeps a terminal at the path from becoming the controlling one before the kind
    // check turns it away.
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | iNoFollow);
    if (fd < 0) {
        if (errno == ELOOP && links == Links::kRefuse) {
            return ReadResult::kNotRegular;  // the link itself
        }
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int iErr = errno;
        close(fd);
        errno = iErr;
        return ReadResult::kError;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::kNotRegular;
    }
    // Turns a large file away unread; one that reports size 0, as files in /proc do, is left to
    // the limit in ReadWholeFd.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > cbMax) {
        close(fd);
        return ReadResult::kTooLarge;
    }
    const ReadResult result = ReadWholeFd(fd, cbMax, strText);
    if (result != ReadResult::kOk) {
        // close may change errno, which must still name the failed read.
        const int iErr = errno;
        close(fd);
        errno = iErr;
        return result;
    }
    close(fd);
    bool blSettled = true;
    // Taken from the fstat made before the read, so a change during the read does not show in it.
    FileIdentity id = IdentityOfStat(st, blSettled);
    if (pIdentity != nullptr) {
        *pIdentity = id;
    }
    if (pblSettled != nullptr) {
        *pblSettled = blSettled;
    }
    return ReadResult::kOk;
}

}  // namespace

ReadResult ReadWholeFile(const std::string &strPath, size_t cbMax, std::string &strText, FileIdentity *pIdentity,
                         bool *pblSettled)
{
    return ReadRegularFile(strPath, cbMax, strText, Links::kFollow, pIdentity, pblSettled);
}

const char *ReadResultText(ReadResult result)
{
    switch (result) {
    case ReadResult::kOk:
        return "read";
    case ReadResult::kMissing:
        return "missing";
    case ReadResult::kNotRegular:
        return "a link or not a regular file";
    case ReadResult::kTooLarge:
        return "larger than allowed";
    case ReadResult::kError:
        break;
    }
    return "cannot be read";
}

ReadResult ReadWholeFile(const std::string &strPath, size_t cbMax, std::string &strText, Links links)
{
    return ReadRegularFile(strPath, cbMax, strText, links, nullptr, nullptr);
}

}  // namespace merobase
