#include "state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failure.h"
#include "host/mlibc.h"

BASE_LOG_UNIT("state_lock");

namespace merohost {

StateLock::StateLock(const char *szDir, const char *szLockPath, bool blExclusive)
{
    if (mkdir(szDir, 0755) != 0 && errno != EEXIST) {
        BASE_ERR(MLIBC_ERR_IO);
        return;
    }
    int fd = open(szLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        BASE_ERR(MLIBC_ERR_IO);
        return;
    }
    while (flock(fd, blExclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            close(fd);
            BASE_ERR(MLIBC_ERR_LOCK);
            return;
        }
    }
    m_fd = fd;
}

StateLock::~StateLock()
{
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }
}

}  // namespace merohost
