// What a file looked like when a cache read it, so that the cache can tell
// whether the file changed since: device, inode, size, modification and
// change times.
#ifndef MERO_BASE_FILE_IDENTITY_H
#define MERO_BASE_FILE_IDENTITY_H

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace merobase {

struct FileIdentity {
    bool blPresent = false;  // the file was there (and readable, when that was asked)
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtim = {0, 0};
    struct timespec ctim = {0, 0};

    bool operator==(const FileIdentity &other) const;
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// The identity of the file st describes (present).  blSettled is false when
// the file changed so recently that a further change could get the same
// stamps (within the last second; within the last 50 ms where the file
// system keeps fractions of a second), so such a file must be read again
// next time.
FileIdentity IdentityOfStat(const struct stat &st, bool &blSettled);

// The file's identity; not present when it cannot be looked at (or, with
// blNeedRead, cannot be read).  blSettled as above (true when not present).
FileIdentity IdentityOf(const std::string &strPath, bool blNeedRead, bool &blSettled);

}  // namespace merobase

#endif
