// The box's web framework sessions.  Every session is one key="value" file
// in MHOST_SESSIONS_DIR named by its ID (64 hex digits from the kernel's
// random source):
//   sid="..."  user="..."  index_kind="13"  index_name="MERO.HUB.Client"  created="SECONDS"
// Sessions are created, looked up and removed under the sessions lock
// (shared for lookups, exclusive for changes), so that processes see the
// folder as one whole.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <map>
#include <string>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_read.h"
#include "core_kvtext.h"
#include "fault.h"
#include "host/mero_cgi.h"
#include "host/mlibc.h"
#include "random_bytes.h"
#include "state_lock.h"

// Gives web callers a context and, through it, creates, finds and removes session files. A context
// is opened by MeroCgiInit, handed to the session calls, which refuse one that is not open, and
// closed by MeroCgiFree. No session is cached in it: a lookup or removal scans the folder again
// and parses the files, so the state shared between processes is the folder alone. Failures,
// exceptions from strings and maps included, come back to the C caller as 0.
BASE_LOG_UNIT("web_session");

namespace {

constexpr size_t CB_SESSION_FILE_MAX = 16 * 1024;
constexpr size_t CB_INDEX_NAME_MAX = 255;
constexpr size_t CB_SID_BYTES = 32;

// A session ID: exactly 64 lower-case hex digits.
bool IsSid(const std::string &strName)
{
    if (strName.size() != CB_SID_BYTES * 2) {
        return false;
    }
    return strName.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Index names and user names are stored as text: not empty, bounded, no line break.
bool UsableText(const char *sz)
{
    // The scan for the end stops after 256 bytes, and strpbrk runs only once an end was found
    // within them: 255 bytes pass, 256 are refused unread beyond that.
    if (sz == nullptr || sz[0] == '\0') {
        return false;
    }
    const size_t cb = strnlen(sz, CB_INDEX_NAME_MAX + 1);
    return cb <= CB_INDEX_NAME_MAX && strpbrk(sz, "\r\n") == nullptr;
}

bool ContextOpen(const MEROCGI *pCgi)
{
    return pCgi != nullptr && pCgi->blOpen != 0;
}

// The pairs of one session file; false when it cannot be read or parsed.
bool ReadSession(const std::string &strPath, std::map<std::string, std::string> &pairs)
{
    std::vector<std::pair<std::string, std::string>> lines;
    bool blAllParsed = true;
    // One line that does not parse discards the whole file, so a damaged session is never matched
    // on the pairs that were left.
    if (merohost::KvReadPairs(strPath, CB_SESSION_FILE_MAX, lines, &blAllParsed) != merobase::ReadResult::kOk ||
        !blAllParsed) {
        return false;
    }
    // When a key occurs twice, the later line wins.
    for (auto &line : lines) pairs[line.first] = std::move(line.second);
    return true;
}

// Calls fn(path) for every session under the index; false when the folder
// cannot be read.  A session file that cannot be parsed matches no index.
template <typename Fn>
bool ForEachIndexed(int iIndexKind, const char *szIndexName, Fn fn)
{
    DIR *pDir = opendir(MHOST_SESSIONS_DIR);
    if (pDir == nullptr) {
        // A folder that does not exist holds no sessions: the scan succeeds without calling fn.
        return errno == ENOENT;
    }
    bool blOk = true;
    // The kind is compared as the text MeroCgiSessionCreate stores: 13 matches "13" but not "013".
    const std::string strKind = std::to_string(iIndexKind);
    while (dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        // Passes over "." and ".." and whatever else is not named like a session.
        if (!IsSid(strName)) {
            continue;
        }
        const std::string strPath = std::string(MHOST_SESSIONS_DIR) + "/" + strName;
        std::map<std::string, std::string> pairs;
        if (!ReadSession(strPath, pairs)) {
            continue;
        }
        // A missing key reads as an empty string, which equals neither the kind's digits nor a
        // name that passed UsableText. fn runs on a match only, and its false ends the scan.
        if (pairs["index_kind"] == strKind && pairs["index_name"] == szIndexName && !fn(strPath)) {
            blOk = false;
            break;
        }
    }
    closedir(pDir);
    return blOk;
}

bool NewSid(std::string &strSid)
{
    unsigned char rgb[CB_SID_BYTES];
    if (!merohost::RandomBytes(rgb, sizeof(rgb))) {
        return false;
    }
    static const char SZ_HEX[] = "0123456789abcdef";
    strSid.clear();
    // High half first: byte 0xA7 gives "a7", and 32 bytes give 64 digits. They must be lower-case,
    // or IsSid would make the scans skip the file.
    for (unsigned char b : rgb) {
        strSid += SZ_HEX[b >> 4];
        strSid += SZ_HEX[b & 15];
    }
    return true;
}

}  // namespace

extern "C" int MeroCgiInit(const char *szQuery, MEROCGI *pCgi)
{
    if (merohost::FaultHit("MeroCgiInit")) {
        return 0;
    }
    if (pCgi == nullptr || szQuery == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    // Whatever fails from here on leaves a zeroed context, which MeroCgiFree accepts. The old
    // content is overwritten without being freed, so a context in use must go through MeroCgiFree
    // first.
    memset(pCgi, 0, sizeof(*pCgi));
    {
        // Held for this block only: it shows that the sessions can be locked before the context
        // counts as open, and protects no later call.
        merohost::StateLock lock(MHOST_SESSIONS_DIR, MHOST_SESSIONS_LOCK, false);
        if (!lock.Ok()) {
            return 0;
        }
    }
    pCgi->szQuery = strdup(szQuery);
    if (pCgi->szQuery == nullptr) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    // Set last, so that ContextOpen accepts only a context whose query was copied.
    pCgi->blOpen = 1;
    return 1;
}

extern "C" int MeroCgiRemoveSessionByIndex(MEROCGI *pCgi, int iIndexKind, const char *szIndexName)
{
    if (merohost::FaultHit("MeroCgiRemoveSessionByIndex")) {
        return 0;
    }
    if (!ContextOpen(pCgi) || !UsableText(szIndexName)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    try {
        merohost::StateLock lock(MHOST_SESSIONS_DIR, MHOST_SESSIONS_LOCK, true);
        if (!lock.Ok()) {
            return 0;
        }
        // A file that is already gone counts as removed. The first other failure stops the scan,
        // and sessions unlinked before it stay removed; no match at all is a success.
        const bool blOk = ForEachIndexed(iIndexKind, szIndexName, [](const std::string &strPath) {
            return unlink(strPath.c_str()) == 0 || errno == ENOENT;
        });
        if (!blOk) {
            BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot remove the sessions of %s: %m", szIndexName);
            return 0;
        }
        return 1;
    } catch (const std::exception &) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

extern "C" int MeroCgiSessionExistByIndex(MEROCGI *pCgi, int iIndexKind, const char *szIndexName)
{
    if (merohost::FaultHit("MeroCgiSessionExistByIndex")) {
        return 0;
    }
    if (!ContextOpen(pCgi) || !UsableText(szIndexName)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    try {
        merohost::StateLock lock(MHOST_SESSIONS_DIR, MHOST_SESSIONS_LOCK, false);
        if (!lock.Ok()) {
            return 0;
        }
        bool blFound = false;
        // Stopping early makes ForEachIndexed return false, so the answer is taken from blFound.
        ForEachIndexed(iIndexKind, szIndexName, [&blFound](const std::string &) {
            blFound = true;
            return false;  // one is enough
        });
        return blFound ? 1 : 0;
    } catch (const std::exception &) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

extern "C" int MeroCgiSessionCreate(MEROCGI *pCgi, const char *szUser, int iIndexKind, const char *szIndexName,
                                    char *szSid, int cbSid)
{
    if (merohost::FaultHit("MeroCgiSessionCreate")) {
        return 0;
    }
    // A buffer that is too small is refused here, before any session is stored.
    if (!ContextOpen(pCgi) || !UsableText(szUser) || !UsableText(szIndexName) || szSid == nullptr ||
        cbSid < MERO_CGI_SID_MAX) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    try {
        std::string strSid;
        if (!NewSid(strSid)) {
            BASE_ERR(MLIBC_ERR_IO);
            return 0;
        }
        // The ID and the text are made before the lock is taken, which keeps the exclusive hold
        // down to the write.
        const std::string strText = merohost::KvFormatLine("sid", strSid) + "\n" +
                                    merohost::KvFormatLine("user", szUser) + "\n" +
                                    merohost::KvFormatLine("index_kind", std::to_string(iIndexKind)) + "\n" +
                                    merohost::KvFormatLine("index_name", szIndexName) + "\n" +
                                    merohost::KvFormatLine("created", std::to_string(time(nullptr))) + "\n";
        merohost::StateLock lock(MHOST_SESSIONS_DIR, MHOST_SESSIONS_LOCK, true);
        if (!lock.Ok()) {
            return 0;
        }
        merobase::AtomicWriteOptions options;
        // Owner only, since the file holds the session ID.
        options.mode = 0600;
        const int iErr =
            merobase::WriteFileAtomically(std::string(MHOST_SESSIONS_DIR) + "/" + strSid, strText, options);
        if (iErr != 0) {
            BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot store a session: %s", strerror(iErr));
            return 0;
        }
        // The caller's buffer is filled only once the file is stored; on failure it is left as it
        // was.
        snprintf(szSid, static_cast<size_t>(cbSid), "%s", strSid.c_str());
        return 1;
    } catch (const std::exception &) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
}

extern "C" void MeroCgiFree(MEROCGI *pCgi)
{
    if (pCgi == nullptr) {
        return;
    }
    free(pCgi->szQuery);
    // Clears the open flag and the freed pointer: later session calls refuse the context, and a
    // second MeroCgiFree does no harm.
    memset(pCgi, 0, sizeof(*pCgi));
}
