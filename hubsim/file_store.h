// The files that hubsim's download API serves: kept in a folder of hubsim's
// own, under the names the download's "path" gives ("/pkg/a.bin" is
// <folder>/pkg/a.bin).  Files are written whole (temporary file and rename),
// so a download that is running keeps the content it began with; they are
// read in pieces and never held whole in memory.  Thread-safe.
#ifndef HUBSIM_FILE_STORE_H
#define HUBSIM_FILE_STORE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

namespace hubsim {

// An open file being served: its descriptor and size at opening.
class ServedFile {
public:
    ServedFile(int fd, uint64_t cbSize) : m_fd(fd), m_cbSize(cbSize) {}
    ~ServedFile();
    ServedFile(const ServedFile &) = delete;
    ServedFile &operator=(const ServedFile &) = delete;

    uint64_t Size() const { return m_cbSize; }
    // Reads up to cb bytes at the offset; the number read, -1 on failure.
    long long ReadAt(uint64_t offset, char *pBuf, size_t cb) const;
    // The lower-case hex MD5 of the whole content; empty on failure.
    std::string Md5Hex() const;
    // The whole content (for answers that must be sealed as one piece).
    bool ReadAll(std::string &strContent) const;

private:
    int m_fd;
    uint64_t m_cbSize;
};

class FileStore {
public:
    static const uint64_t CB_MAX_GENERATED = 4ull << 30;

    // The folder; false with a reason when it cannot be made.  Empty: a
    // fresh folder of its own under /tmp.
    bool SetFolder(const std::string &strFolder, std::string &strError);
    const std::string &Folder() const { return m_strFolder; }

    // Writes the file under strPath; false with a reason (a path with "." or
    // "..", an empty one, or a write failure).
    bool Put(const std::string &strPath, const std::string &strContent, std::string &strError);
    // Writes a file of cbSize pseudo-random bytes (the same bytes for the same
    // seed), piece by piece.
    bool Generate(const std::string &strPath, uint64_t cbSize, uint32_t uSeed, std::string &strError);
    // The file to serve, or null when there is none under strPath.
    std::shared_ptr<ServedFile> Open(const std::string &strPath);
    // {"/pkg/a.bin": size, ...}
    Json::Value List();
    // Removes every file.
    void Clear();

private:
    bool FullPath(const std::string &strPath, std::string &strFull, std::string &strError);
    bool Write(const std::string &strPath, std::string &strError,
               const std::function<bool(int fd)> &fnFill);

    std::string m_strFolder;
};

}  // namespace hubsim

#endif
