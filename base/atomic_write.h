// Atomic replacement of a whole file: a reader sees the old text or the new
// one, never a mix, and concurrent writers (threads or processes) never share
// a temporary file.
#ifndef MERO_BASE_ATOMIC_WRITE_H
#define MERO_BASE_ATOMIC_WRITE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace merobase {

struct AtomicWriteOptions {
    mode_t mode = 0644;                  // mode of the new file
    const struct stat *pKeep = nullptr;  // when given: keep this (old) file's mode and, as root, owner
};

// Replaces strPath whole with strText: a temporary file of its own in the
// target's folder (mkostemp), written, fsync, rename over the target, fsync
// of the folder.  0 on success; otherwise an errno value (ENOENT: the folder
// is missing), the target unchanged and no temporary file left.
int WriteFileAtomically(const std::string &strPath, const std::string &strText,
                        const AtomicWriteOptions &options = AtomicWriteOptions());

// Writes all of strText to fd, retrying short writes; false with errno set.
bool WriteAll(int fd, const std::string &strText);

}  // namespace merobase

#endif
