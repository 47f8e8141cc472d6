// The disks' idle timer: one value for every disk of the box, kept in a file
// of the box (MHOST_DISK_IDLE_TIMER), in minutes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_error_record.h"
#include "fault.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "paths.h"

namespace {

const uint64_t DEFAULT_IDLE_MINUTES = 20;
const size_t MAX_FILE_BYTES = 64;

// The file's value: 0 with *pull set, 1 when there is no file, -1 when it
// cannot be read or holds no decimal number (error recorded).
int ReadTimer(uint64_t *pull)
{
    int fd = open(MHOST_DISK_IDLE_TIMER, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return 1;
        }
        MHOST_ERR(MLIBC_ERR_IO);
        return -1;
    }
    char buf[MAX_FILE_BYTES + 1];
    size_t cb = 0;
    for (;;) {
        ssize_t n = read(fd, buf + cb, MAX_FILE_BYTES + 1 - cb);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            MHOST_ERR(MLIBC_ERR_IO);
            return -1;
        }
        cb += static_cast<size_t>(n);
        if (n == 0 || cb > MAX_FILE_BYTES) {
            break;
        }
    }
    close(fd);
    if (cb > MAX_FILE_BYTES) {
        MHOST_ERR(MLIBC_ERR_FORMAT);
        return -1;
    }
    buf[cb] = '\0';
    if (cb > 0 && buf[cb - 1] == '\n') {
        buf[--cb] = '\0';
    }
    if (cb == 0 || buf[0] < '0' || buf[0] > '9') {
        MHOST_ERR(MLIBC_ERR_FORMAT);
        return -1;
    }
    errno = 0;
    char *pEnd = nullptr;
    unsigned long long ull = strtoull(buf, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0') {
        MHOST_ERR(MLIBC_ERR_FORMAT);
        return -1;
    }
    *pull = ull;
    return 0;
}

// Replaces the file whole: temporary file, fsync, rename.
int WriteTimer(uint64_t ull)
{
    char szText[32];
    int cb = snprintf(szText, sizeof(szText), "%llu\n", static_cast<unsigned long long>(ull));
    std::string strTemp = std::string(MHOST_DISK_IDLE_TIMER) + ".XXXXXX";
    int fd = mkostemp(&strTemp[0], O_CLOEXEC);
    if (fd < 0) {
        MHOST_ERR(errno == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return -1;
    }
    bool blOk = fchmod(fd, 0644) == 0 && write(fd, szText, cb) == cb && fsync(fd) == 0;
    blOk = close(fd) == 0 && blOk;
    if (!blOk || rename(strTemp.c_str(), MHOST_DISK_IDLE_TIMER) != 0) {
        unlink(strTemp.c_str());
        MHOST_ERR(MLIBC_ERR_IO);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int MERODiskAllIdleTimerGet(uint64_t *pullIdleTime)
{
    if (merohost::FaultHit("MERODiskAllIdleTimerGet")) {
        return -1;
    }
    if (pullIdleTime == nullptr) {
        MHOST_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uint64_t ull = 0;
    int iRead = ReadTimer(&ull);
    if (iRead < 0) {
        return -1;
    }
    *pullIdleTime = iRead == 1 ? DEFAULT_IDLE_MINUTES : ull;
    return 0;
}

extern "C" int MERODiskAllIdleTimerSet(uint64_t ullIdleTime)
{
    if (merohost::FaultHit("MERODiskAllIdleTimerSet")) {
        return -1;
    }
    return WriteTimer(ullIdleTime);
}
