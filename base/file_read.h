// Whole-file read with a size cap, for every file the box reads at once
// (settings, state, answers kept on disk).
#ifndef MERO_BASE_FILE_READ_H
#define MERO_BASE_FILE_READ_H

#include <stddef.h>

#include <string>

#include "base/file_identity.h"

namespace merobase {

enum class ReadResult {
    kOk,          // strText holds the whole file
    kMissing,     // no file at the path (or a folder on the way is missing)
    kNotRegular,  // a folder, device, pipe or socket: not read
    kTooLarge,    // larger than the cap: not kept
    kError,       // it could not be opened or read (errno tells why)
};

// Reads the regular file at strPath whole into strText (emptied first).  It
// is opened without blocking (a FIFO cannot hang the reader) and its kind is
// checked on the opened file, so a swap after a check cannot fool it.
// pIdentity, when given, receives the identity of the file that was read.
ReadResult ReadWholeFile(const std::string &strPath, size_t cbMax, std::string &strText,
                         FileIdentity *pIdentity = nullptr, bool *pblSettled = nullptr);

// What the result says, for a log line: "read", "missing", "a link or not a
// regular file", "larger than allowed", "cannot be read".
const char *ReadResultText(ReadResult result);

// Whether a link at the path itself is followed (links to folders on the
// way always are).
enum class Links { kFollow, kRefuse };
// The same read; with Links::kRefuse a link at the path is not followed and
// counts as kNotRegular, for files whose owner could point them elsewhere.
ReadResult ReadWholeFile(const std::string &strPath, size_t cbMax, std::string &strText, Links links);

// Reads what is left of the open file fd, up to its end, into strText
// (emptied first); kTooLarge when more than cbMax bytes come, kError (errno)
// when a read fails.  fd stays open.
ReadResult ReadWholeFd(int fd, size_t cbMax, std::string &strText);

}  // namespace merobase

#endif
