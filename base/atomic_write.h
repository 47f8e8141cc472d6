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

// A file that is to replace strTarget once it is written whole, for writers
// that produce their text piece by piece (a download, a generated file):
// a temporary file of its own in the target's folder (mkostemp: never a file
// or link that is there already), Commit() puts it in the target's place, and
// one that is not committed is removed when the object goes.
//
// The temporary file is "<name>.tmpXXXXXX" beside the target; for a name too
// long for that (NAME_MAX), the name is cut (between UTF-8 characters) so that
// it fits.  Its writer holds an flock on it until it is renamed or removed,
// so a temporary file whose writer ended (killed midway) is told apart from
// one being written (ReplacementFile::OpenRemovingStale).
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;
    ~ReplacementFile();

    // Creates the temporary file with the options' mode; 0, or an errno
    // value (ENOENT: the folder is missing).
    int Open(const std::string &strTarget, const AtomicWriteOptions &options = AtomicWriteOptions());
    // Open, after removing the target's stale temporary files: regular files
    // of the caller's user on which nobody holds the writer's lock.  The removal and the making of the new file
    // run under a lock on the target's folder, so that a temporary file that
    // another such writer has only just made, and not locked yet, is never
    // taken for a stale one.  A folder that cannot be locked is not swept.
    int OpenRemovingStale(const std::string &strTarget, const AtomicWriteOptions &options = AtomicWriteOptions());
    // The open temporary file, -1 before Open and after Flush or Commit.
    int Fd() const { return m_fd; }
    // The temporary file's path once Open made it; before that, or when Open
    // failed, the pattern it is made from ("<target>.tmpXXXXXX").
    std::string TempPath() const;
    // fsync and close: the text is on the disk.  0, or an errno value (the
    // temporary file is then removed when the object goes, and Commit
    // refuses it).  Lets a writer tell a file that could not be written from
    // one that could not be put in place; Commit does it when it was not done.
    int Flush();
    // Flush when not done, rename over the target, fsync of the folder; 0,
    // or an errno value with the target unchanged and the temporary file
    // removed.
    int Commit();

private:
    std::string m_strTarget;
    std::string m_strTemp;
    int m_fd = -1;
    int m_fdLock = -1;  // the writer's lock, held until the file is renamed or removed
    bool m_blFlushed = false;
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
