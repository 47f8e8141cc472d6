// File download from the HUB server: the answer body of one WebAPI call
// becomes the local file.  The digest of the present content travels along
// as "md5", so that the server can answer "not modified" instead.  The body
// goes into a temporary file beside the target, which replaces the target
// only when the exchange succeeded: a failed or unneeded download leaves the
// local file as it was.  The local path is looked at before anything reads
// it: only a regular file is digested (a FIFO or a device would never end),
// and a path that holds anything else is refused at once.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/log_line.h"
#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "host/mero_fs.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

// The host's digest program, and the length of the MD5 digest it prints.
constexpr const char SZ_OPENSSL_BIN[] = "/usr/bin/openssl";
constexpr size_t N_MD5_CHARS = 32;

// What the local path holds now.
enum class LocalCopy {
    kFile,      // a regular file (also through a link): digested
    kNone,      // nothing: the download goes without "md5"
    kUnusable,  // a folder, FIFO, device, socket, or a path that cannot be looked at (logged)
};

LocalCopy LocalCopyAt(const std::string &strLocalPath)
{
    struct stat st;
    if (0 != stat(strLocalPath.c_str(), &st)) {
        if (ENOENT == errno || ENOTDIR == errno) {
            return LocalCopy::kNone;
        }
        HUB_LOG(LOG_ERR, "Cannot look at the local file [%s]: %m", merobase::EscapedForLog(strLocalPath).c_str());
        return LocalCopy::kUnusable;
    }
    if (!S_ISREG(st.st_mode)) {
        HUB_LOG(LOG_ERR, "The local file [%s] is not a regular file", merobase::EscapedForLog(strLocalPath).c_str());
        return LocalCopy::kUnusable;
    }
    return LocalCopy::kFile;
}

// The MD5 digest of the regular file as the digest program prints it; empty
// (logged) when none was obtained.
std::string DigestOf(const std::string &strLocalPath)
{
    // A path that begins with "-" would be read as an option of the program.
    const std::string strArg = '-' == strLocalPath[0] ? "./" + strLocalPath : strLocalPath;
    FILE *pOut = MLIBCPopen(SZ_OPENSSL_BIN, "r", "md5", strArg.c_str(), nullptr);
    if (nullptr == pOut) {
        HUB_LOG(LOG_ERR, "MLIBCPopen() error.");
        return std::string();
    }
    std::string strDigest;
    char *szLine = nullptr;
    size_t cbLine = 0;
    if (getline(&szLine, &cbLine, pOut) < 0) {
        HUB_LOG(LOG_ERR, "getline error.");
    } else {
        const char *szSpace = strrchr(szLine, ' ');
        if (nullptr == szSpace) {
            HUB_LOG(LOG_ERR, "strrchr(szLine, ' ') error.");
        } else if ('\0' == szSpace[1] || '\n' == szSpace[1] || '\r' == szSpace[1]) {
            HUB_LOG(LOG_ERR, "md5 output failed");
        } else {
            // A 32-character digest is followed by the line end, which is dropped.
            strDigest.assign(szSpace + 1, strnlen(szSpace + 1, N_MD5_CHARS));
        }
    }
    free(szLine);
    MLIBCPclose(pOut);
    return strDigest;
}

// The download's temporary file: the base's replacement file beside the
// target, written through a stream for the request class; removed on every
// way out unless it replaced the target.
class TempDownload {
public:
    explicit TempDownload(const std::string &strTarget) : m_strTarget(strTarget) {}
    TempDownload(const TempDownload &) = delete;
    TempDownload &operator=(const TempDownload &) = delete;
    ~TempDownload()
    {
        if (nullptr != m_pFile) {
            fclose(m_pFile);
        }
    }

    // Creates the file with the target's permissions, or those a new file
    // gets; false (logged) when the target cannot be written as a file.
    // Temporary files that downloads of the target killed midway left
    // behind are removed first.
    bool Open()
    {
        const size_t iSlash = m_strTarget.find_last_of('/');
        if (m_strTarget.size() == (std::string::npos == iSlash ? 0 : iSlash + 1)) {
            HUB_LOG(LOG_ERR, "The local path [%s] names no file", merobase::EscapedForLog(m_strTarget).c_str());
            return false;
        }
        // A new file gets the mode the box's files have (0644).
        struct stat st;
        merobase::AtomicWriteOptions options;
        if (0 == stat(m_strTarget.c_str(), &st)) {
            if (!S_ISREG(st.st_mode)) {
                HUB_LOG(LOG_ERR, "The local file [%s] is not a regular file",
                        merobase::EscapedForLog(m_strTarget).c_str());
                return false;
            }
            options.mode = st.st_mode & 07777;
        }
        const int iErr = m_file.OpenRemovingStale(m_strTarget, options);
        if (0 != iErr) {
            HUB_LOG(LOG_ERR, "Cannot make the download file of [%s]: %s", merobase::EscapedForLog(m_strTarget).c_str(),
                    strerror(iErr));
            return false;
        }
        // The stream writes through a descriptor of its own, so that closing
        // it leaves the replacement file's descriptor for the commit.
        const int fd = dup(m_file.Fd());
        if (fd < 0 || nullptr == (m_pFile = fdopen(fd, "w"))) {
            HUB_LOG(LOG_ERR, "Cannot write the download file of [%s]: %m",
                    merobase::EscapedForLog(m_strTarget).c_str());
            if (fd >= 0) {
                close(fd);
            }
            return false;
        }
        return true;
    }

    FILE *File() const { return m_pFile; }

    // Writes the file through to the disk and puts it in the target's place;
    // false (logged) when that fails, the target then as it was.
    bool Replace()
    {
        FILE *pFile = m_pFile;
        m_pFile = nullptr;
        if (0 != fclose(pFile)) {
            HUB_LOG(LOG_ERR, "Failed to write the download of [%s]: %s", merobase::EscapedForLog(m_strTarget).c_str(),
                    strerror(errno));
            return false;
        }
        const int iErr = m_file.Commit();
        if (0 != iErr) {
            HUB_LOG(LOG_ERR, "Failed to replace [%s]: %s", merobase::EscapedForLog(m_strTarget).c_str(), strerror(iErr));
            return false;
        }
        return true;
    }

private:
    std::string m_strTarget;
    merobase::ReplacementFile m_file;
    FILE *m_pFile = nullptr;
};

}  // namespace

int MEROHUBClientGetFile(const std::string &strLocalPath, const std::string &strAPI, int iVersion,
                         const std::string &strMethod, Json::Value &jsParams)
{
    HUB_CHECK_ARG(!strLocalPath.empty() && std::string::npos == strLocalPath.find('\0'), -1);

    switch (LocalCopyAt(strLocalPath)) {
    case LocalCopy::kUnusable:
        return -1;
    case LocalCopy::kNone:
        // What the digest program answers for a file that does not exist.
        HUB_LOG(LOG_ERR, "getline error.");
        break;
    case LocalCopy::kFile: {
        const std::string strDigest = DigestOf(strLocalPath);
        if (!strDigest.empty()) {
            jsParams["md5"] = strDigest;
        }
        break;
    }
    }

    // The directory part ends at the last slash or backslash; one at the very
    // start names the root, which is always there.
    const size_t iSeparator = strLocalPath.find_last_of("/\\");
    if (std::string::npos != iSeparator && 0 != iSeparator) {
        const std::string strDir = strLocalPath.substr(0, iSeparator);
        if (MEROFSMkdirP(strDir.c_str(), nullptr, 1, 1024, 100, 0755) < 0) {
            HUB_LOG(LOG_ERR, "Failed to prepare path [%s] " HUB_LASTERR_FMT, merobase::EscapedForLog(strDir).c_str(),
                    HUB_LASTERR_ARGS);
            return -1;
        }
    }

    TempDownload download(strLocalPath);
    if (!download.Open()) {
        return -1;
    }
    const int64_t llCredId = MEROCredIDGetByApplication(SZ_HUB_APPLICATION);
    if (llCredId < 0) {
        return -1;
    }
    std::unique_ptr<MERO::CredRequest> pRequest(
        MERO::CredRequest::CreateWebAPIRequest(llCredId, strAPI, iVersion, strMethod, jsParams));
    if (!pRequest) {
        return -1;
    }
    // Over plain http the body is sealed; https is protected by TLS already.
    if (0 != pRequest->GetURL().compare(0, 5, "https") && !pRequest->SetEncryptMode(MERO::CRED_REQ_CRYPTO_SEAL)) {
        return -1;
    }
    if (!pRequest->SetRespStream(download.File(), nullptr)) {
        return -1;
    }
    if (!pRequest->Process(true, 0)) {
        // 21: the local copy is current; it stays as it is.
        return MERO::CRED_REQ_ERR_NOT_MODIFIED == pRequest->GetError() ? 0 : -1;
    }
    pRequest.reset();
    return download.Replace() ? 0 : -1;
}
