// The files of hubsim's download API.
#include "file_store.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/atomic_write.h"

namespace hubsim {
namespace {

// Keeps a folder of files that can be written, generated, listed, opened and cleared by
// slash-separated paths. SetFolder must come first, since the other FileStore methods build on
// m_strFolder. Paths given to Put, Write, Generate and Open pass through FullPath, which keeps
// them below that folder. Open hands out a ServedFile that owns a descriptor and the size seen at
// opening, and its readers work from those two without going back to the path. The constant is the
// piece size for hashing and generating, so neither holds a large file in memory.
const size_t CB_PIECE = 1u << 16;

}  // namespace

// The object owns the descriptor, so it must not be closed elsewhere while a ServedFile holds it.
ServedFile::~ServedFile()
{
    close(m_fd);
}

// pread takes its own offset and leaves the descriptor's position alone, so several readers can
// share one ServedFile. May return fewer bytes than asked, 0 at the end and -1 on error; only an
// interrupted call is repeated.
long long ServedFile::ReadAt(uint64_t offset, char *pBuf, size_t cb) const
{
    for (;;) {
        ssize_t n = pread(m_fd, pBuf, cb, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

// Returns an empty text on any failure. A file of size 0 skips the loop and still gets the digest
// of no bytes.
std::string ServedFile::Md5Hex() const
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> pCtx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pCtx || EVP_DigestInit_ex(pCtx.get(), EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    std::vector<char> piece(CB_PIECE);
    uint64_t offset = 0;
    while (offset < m_cbSize) {
        long long n = ReadAt(offset, piece.data(), piece.size());
        // Zero counts as failure too: the file has then become shorter than m_cbSize, and going on
        // would loop forever.
        if (n <= 0 || EVP_DigestUpdate(pCtx.get(), piece.data(), static_cast<size_t>(n)) != 1) {
            return std::string();
        }
        offset += static_cast<uint64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int cbDigest = 0;
    if (EVP_DigestFinal_ex(pCtx.get(), digest, &cbDigest) != 1) {
        return std::string();
    }
    static const char SZ_HEX[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned int i = 0; i < cbDigest; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        strHex += SZ_HEX[digest[i] >> 4];
        strHex += SZ_HEX[digest[i] & 15];
    }
    return strHex;
}

// On false strContent already has its full size, with zero bytes where nothing was read, so
// callers must not use it.
bool ServedFile::ReadAll(std::string &strContent) const
{
    strContent.assign(static_cast<size_t>(m_cbSize), '\0');
    uint64_t offset = 0;
    while (offset < m_cbSize) {
        long long n = ReadAt(offset, &strContent[offset], static_cast<size_t>(m_cbSize - offset));
        if (n <= 0) {
            return false;
        }
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// An empty name makes a fresh folder under /tmp; otherwise the named folder is created if needed.
bool FileStore::SetFolder(const std::string &strFolder, std::string &strError)
{
    std::error_code ec;
    if (strFolder.empty()) {
        // Must be a writable array, because mkdtemp puts the chosen name in place of the X
        // characters.
        char szTemplate[] = "/tmp/hubsim-files-XXXXXX";
        if (mkdtemp(szTemplate) == nullptr) {
            strError = std::string("cannot make a files folder under /tmp: ") + strerror(errno);
            return false;
        }
        m_strFolder = szTemplate;
        return true;
    }
    std::filesystem::create_directories(strFolder, ec);
    if (!std::filesystem::is_directory(strFolder, ec)) {
        strError = "cannot use the files folder " + strFolder;
        return false;
    }
    m_strFolder = std::filesystem::absolute(strFolder, ec).lexically_normal().string();
    // List cuts this prefix off by length, so a trailing slash would cost its names their leading
    // one: with "/srv/files", "/srv/files/pkg/a.bin" is listed as "/pkg/a.bin".
    while (m_strFolder.size() > 1 && m_strFolder.back() == '/') {
        m_strFolder.pop_back();
    }
    return true;
}

// "/pkg/a.bin" and "pkg//a.bin" name <folder>/pkg/a.bin; "." and ".." never
// lead out of the folder: they are refused.
bool FileStore::FullPath(const std::string &strPath, std::string &strFull, std::string &strError)
{
    // The path later goes to open as a C string, which would end at the NUL and name another file.
    if (strPath.find('\0') != std::string::npos) {
        strError = "a file path cannot hold NUL";
        return false;
    }
    std::string strRelative;
    size_t iStart = 0;
    while (iStart <= strPath.size()) {
        size_t iSlash = strPath.find('/', iStart);
        if (iSlash == std::string::npos) {
            iSlash = strPath.size();
        }
        const std::string strPart = strPath.substr(iStart, iSlash - iStart);
        if (strPart == "." || strPart == "..") {
            strError = "a file path cannot hold \".\" or \"..\"";
            return false;
        }
        // Empty parts come from leading, doubled or trailing slashes and are dropped, so
        // "pkg//a.bin" gives "/pkg/a.bin".
        if (!strPart.empty()) {
            strRelative += "/" + strPart;
        }
        iStart = iSlash + 1;
    }
    if (strRelative.empty()) {
        strError = "the file path names no file";
        return false;
    }
    strFull = m_strFolder + strRelative;
    return true;
}

// A file too large to pass as one text: written piece by piece by fnFill into
// a replacement file that takes its place once whole.
bool FileStore::Write(const std::string &strPath, std::string &strError, const std::function<bool(int fd)> &fnFill)
{
    std::string strFull;
    if (!FullPath(strPath, strFull, strError)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(strFull).parent_path(), ec);
    merobase::ReplacementFile file;
    int iErr = file.Open(strFull);
    // fnFill runs only once the file is open. Its bool carries no reason, so a failure is reported
    // as EIO, and Commit is then skipped.
    if (iErr == 0 && !fnFill(file.Fd())) {
        iErr = EIO;
    }
    if (iErr == 0) {
        iErr = file.Commit();
    }
    if (iErr != 0) {
        strError = "cannot write " + strPath + ": " + strerror(iErr);
        return false;
    }
    return true;
}

bool FileStore::Put(const std::string &strPath, const std::string &strContent, std::string &strError)
{
    std::string strFull;
    if (!FullPath(strPath, strFull, strError)) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(strFull).parent_path(), ec);
    const int iErr = merobase::WriteFileAtomically(strFull, strContent);
    if (iErr != 0) {
        strError = "cannot write " + strPath + ": " + strerror(iErr);
        return false;
    }
    return true;
}

// The same size and seed give the same bytes, and size 0 gives an empty file.
bool FileStore::Generate(const std::string &strPath, uint64_t cbSize, uint32_t uSeed, std::string &strError)
{
    if (cbSize > CB_MAX_GENERATED) {
        strError = "a generated file is at most " + std::to_string(CB_MAX_GENERATED) + " bytes";
        return false;
    }
    return Write(strPath, strError, [cbSize, uSeed](int fd) {
        // xorshift32: cheap, and the same bytes for the same seed.
        uint32_t x = uSeed == 0 ? 0x9e3779b9u : uSeed;
        std::string piece(CB_PIECE, '\0');
        uint64_t cbLeft = cbSize;
        while (cbLeft > 0) {
            size_t cb = cbLeft < piece.size() ? static_cast<size_t>(cbLeft) : piece.size();
            // Each step yields four bytes, lowest first: seed 1 gives x = 0x42021, so the file
            // starts 21 20 04 00. CB_PIECE is a multiple of 4, so no step is split between pieces,
            // and x carries on from one to the next.
            for (size_t i = 0; i < cb; i += 4) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                for (size_t k = 0; k < 4 && i + k < cb; ++k) {
                    piece[i + k] = static_cast<char>((x >> (8 * k)) & 0xff);
                }
            }
            // Only the last piece is shorter: 70000 bytes are written as 65536 and 4464.
            if (cb < piece.size()) {
                piece.resize(cb);
            }
            if (!merobase::WriteAll(fd, piece)) {
                return false;
            }
            cbLeft -= cb;
        }
        return true;
    });
}

std::shared_ptr<ServedFile> FileStore::Open(const std::string &strPath)
{
    std::string strFull;
    std::string strError;
    if (!FullPath(strPath, strFull, strError)) {
        return nullptr;
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path.
    int fd = open(strFull.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so type and size belong to the very file that
    // will be read. Folders and devices are refused.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::make_shared<ServedFile>(fd, static_cast<uint64_t>(st.st_size));
}

Json::Value FileStore::List()
{
    Json::Value js(Json::objectValue);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(m_strFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // A file being written (NAME.tmpXXXXXX) is not there yet.
        const std::string strFile = it->path().filename().string();
        // The suffix is ten characters, ".tmp" and six more; in "a.bin.tmpAb12Cd" it starts at 5.
        // A name made of the suffix alone is still listed.
        const bool blBeingWritten = strFile.size() > 10 && strFile.compare(strFile.size() - 10, 4, ".tmp") == 0;
        if (it->is_regular_file(ec) && !blBeingWritten) {
            const std::string strName = it->path().string().substr(m_strFolder.size());
            js[strName] = static_cast<Json::UInt64>(it->file_size(ec));
        }
    }
    return js;
}

// Empties the folder but keeps it, so later writes need no new SetFolder.
void FileStore::Clear()
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_strFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::filesystem::remove_all(it->path(), ec);
    }
}

}  // namespace hubsim
