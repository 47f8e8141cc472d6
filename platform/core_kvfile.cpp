// Key-value files: one key="value" pair a line, replaced whole on every change
// (temporary file in the same folder, fsync, rename), so that a reader never
// sees a half-written file.  Setting a key to the value it already has
// rewrites nothing.
//
// Writers of one file take a lock on it (the base's FileLock) while they read, change and replace
// it, so that two processes setting different keys at once lose neither.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <string>
#include <vector>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_lock.h"
#include "base/file_read.h"
#include "state_lock.h"

BASE_LOG_UNIT("core_kvfile");

namespace {

constexpr mode_t I_NEW_FILE_MODE = 0644;
// Key-value files are small; a larger one is not read.
constexpr size_t CB_MAX_FILE = 16 * 1024 * 1024;

// One line of the file: a pair, or a line kept as it was.
struct Line {
    bool blPair = false;
    std::string strKey;
    std::string strValue;
    std::string strRaw;
};

std::vector<Line> ParseText(const std::string &strText)
{
    std::vector<Line> lines;
    size_t iStart = 0;
    while (iStart < strText.size()) {
        size_t iEnd = strText.find('\n', iStart);
        if (iEnd == std::string::npos) {
            iEnd = strText.size();
        }
        Line line;
        line.strRaw = strText.substr(iStart, iEnd - iStart);
        line.blPair = merohost::KvParseLine(line.strRaw, &line.strKey, &line.strValue);
        lines.push_back(std::move(line));
        iStart = iEnd + 1;
    }
    return lines;
}


// Reads the file's lines; -1 with the error recorded when it cannot be read
// (missing, no regular file, larger than CB_MAX_FILE).
int ReadLines(const char *szPath, std::vector<Line> *pLines)
{
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(szPath, CB_MAX_FILE, strText);
    if (result != merobase::ReadResult::kOk) {
        BASE_ERR(result == merobase::ReadResult::kMissing ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return -1;
    }
    *pLines = ParseText(strText);
    return 0;
}

const Line *FindKey(const std::vector<Line> &lines, const char *szKey)
{
    for (const Line &line : lines) {
        if (line.blPair && line.strKey == szKey) {
            return &line;
        }
    }
    return nullptr;
}


// Opens the file and holds an exclusive lock on the file that the path
// names (a writer that replaced the file meanwhile is noticed: the new one is
// locked).  blCreate: a missing file is created empty.
merobase::LockResult LockFile(const char *szPath, bool blCreate, merobase::FileLock &lock)
{
    merobase::LockOptions options = merohost::PlatformLockOptions(true);
    options.iOpenFlags = O_RDONLY | (blCreate ? O_CREAT : 0);
    options.iNewMode = I_NEW_FILE_MODE;
    options.blSameFile = true;
    return lock.Lock(szPath, options);
}

std::string JoinLines(const std::vector<Line> &lines)
{
    std::string strText;
    for (const Line &line : lines) {
        strText += line.blPair ? merohost::KvFormatLine(line.strKey, line.strValue) : line.strRaw;
        strText += '\n';
    }
    return strText;
}

// True when the key is in the lines exactly once and with exactly szValue,
// so that setting it would change nothing a reader sees.
bool HoldsOnly(const std::vector<Line> &lines, const char *szKey, const char *szValue)
{
    int nCopies = 0;
    bool blSame = false;
    for (const Line &line : lines) {
        if (line.blPair && line.strKey == szKey) {
            ++nCopies;
            blSame = line.strValue == szValue;
        }
    }
    return nCopies == 1 && blSame;
}

// Reads the file's lines under its lock, lets fnChange change them, and
// replaces the file when fnChange says they changed (a change that changes
// nothing leaves the file untouched).  blCreate: a missing file is created;
// otherwise a missing file has nothing to change (0).
template <typename Change>
int RewriteLocked(const char *szPath, bool blCreate, Change fnChange)
{
    merobase::FileLock lock;
    const merobase::LockResult locked = LockFile(szPath, blCreate, lock);
    if (locked == merobase::LockResult::kTimedOut) {
        return BASE_ERR(MLIBC_ERR_LOCK);  // the lock's wait ended with a line naming it
    }
    struct stat st;
    if (locked != merobase::LockResult::kLocked || fstat(lock.Fd(), &st) != 0) {
        const int iErr = errno;
        const bool blMissing = locked == merobase::LockResult::kOpenFailed && (iErr == ENOENT || iErr == ENOTDIR);
        if (!blCreate && blMissing && iErr == ENOENT) {
            return 0;  // removing from a missing file: the pairs are gone
        }
        // The lock never follows a link: one at the path is refused as the reads refuse it.
        const char *szWhy =
            iErr == ELOOP ? merobase::ReadResultText(merobase::ReadResult::kNotRegular) : strerror(iErr);
        return BASE_ERR_LOG(blMissing ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO, LOG_ERR, "Cannot change %s: %s", szPath,
                            szWhy);
    }
    // What the reads refuse is not changed either: no regular file (a device
    // whose read never ends), or one larger than they take.
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > CB_MAX_FILE) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot change %s: %s", szPath,
                            merobase::ReadResultText(S_ISREG(st.st_mode) ? merobase::ReadResult::kTooLarge
                                                                          : merobase::ReadResult::kNotRegular));
    }
    std::string strText;
    const merobase::ReadResult read = merobase::ReadWholeFd(lock.Fd(), CB_MAX_FILE, strText);
    if (read != merobase::ReadResult::kOk) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot change %s: %s", szPath, merobase::ReadResultText(read));
    }
    std::vector<Line> lines = ParseText(strText);
    int iResult = 0;
    if (fnChange(lines)) {
        // The new file keeps the old one's mode and owner.
        merobase::AtomicWriteOptions options;
        options.pKeep = &st;
        const int iErr = merobase::WriteFileAtomically(szPath, JoinLines(lines), options);
        if (iErr != 0) {
            iResult = BASE_ERR(iErr == ENOENT || iErr == ENOTDIR ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        }
    }
    return iResult;
}

// Sets the key (its first copy; later copies go); a missing file is created.
int ChangeFile(const char *szPath, const char *szKey, const char *szValue)
{
    return RewriteLocked(szPath, true, [&](std::vector<Line> &lines) {
        if (HoldsOnly(lines, szKey, szValue)) {
            return false;  // already so: the file is left as it is
        }
        std::vector<Line> changed;
        bool blSet = false;
        for (Line &line : lines) {
            if (line.blPair && line.strKey == szKey) {
                if (!blSet) {
                    line.strValue = szValue;
                    changed.push_back(line);
                    blSet = true;
                }
                continue;  // later copies of the key go
            }
            changed.push_back(line);
        }
        if (!blSet) {
            Line line;
            line.blPair = true;
            line.strKey = szKey;
            line.strValue = szValue;
            changed.push_back(line);
        }
        lines.swap(changed);
        return true;
    });
}

// Removes every pair of the keys in one replacement of the file.
int RemoveKeys(const char *szPath, const std::unordered_set<std::string> &keys)
{
    return RewriteLocked(szPath, false, [&](std::vector<Line> &lines) {
        const size_t nBefore = lines.size();
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const Line &line) { return line.blPair && keys.count(line.strKey) != 0; }),
                    lines.end());
        return lines.size() != nBefore;
    });
}

bool ArgsValid(const char *szPath, const char *szKey)
{
    if (szPath == nullptr || szPath[0] == '\0' || !merohost::KvKeyValid(szKey)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int MLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, int cbBuf, int flags)
{
    (void)flags;
    if (merohost::FaultHit("MLIBCFileGetKeyValue")) {
        return -1;
    }
    if (!ArgsValid(szPath, szKey) || szBuf == nullptr || cbBuf <= 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    szBuf[0] = '\0';
    std::vector<Line> lines;
    if (ReadLines(szPath, &lines) != 0) {
        return -1;
    }
    const Line *pLine = FindKey(lines, szKey);
    if (pLine == nullptr) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return 0;
    }
    return merohost::KvCopyOut(pLine->strValue, szBuf, cbBuf);
}

extern "C" int MLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags)
{
    (void)flags;
    if (merohost::FaultHit("MLIBCFileSetKeyValue")) {
        return -1;
    }
    if (!ArgsValid(szPath, szKey) || szValue == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return ChangeFile(szPath, szKey, szValue);
}

extern "C" int MLIBCFileRemoveKey(const char *szPath, const char *szKey)
{
    if (merohost::FaultHit("MLIBCFileRemoveKey")) {
        return -1;
    }
    if (!ArgsValid(szPath, szKey)) {
        return -1;
    }
    try {
        return RemoveKeys(szPath, {szKey});
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MLIBCFileRemoveKeys(const char *szPath, const MLIBSZLIST *pslKeys)
{
    if (merohost::FaultHit("MLIBCFileRemoveKeys")) {
        return -1;
    }
    if (szPath == nullptr || szPath[0] == '\0' || pslKeys == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    try {
        std::unordered_set<std::string> keys;
        for (int i = 0; i < pslKeys->nItem; ++i) {
            if (!merohost::KvKeyValid(pslKeys->pszItem[i])) {
                BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
                return -1;
            }
            keys.insert(pslKeys->pszItem[i]);
        }
        return keys.empty() ? 0 : RemoveKeys(szPath, keys);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int flags)
{
    (void)flags;
    if (merohost::FaultHit("MLIBCFileCheckKeyValue")) {
        return -1;
    }
    if (!ArgsValid(szPath, szKey) || szExpected == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<Line> lines;
    if (ReadLines(szPath, &lines) != 0) {
        return -1;
    }
    const Line *pLine = FindKey(lines, szKey);
    return pLine != nullptr && pLine->strValue == szExpected ? 1 : 0;
}

extern "C" int MLIBCFileGetPair(const char *szPath, MLIBSZHASH **ppHash)
{
    if (merohost::FaultHit("MLIBCFileGetPair")) {
        return -1;
    }
    if (szPath == nullptr || ppHash == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<Line> lines;
    if (ReadLines(szPath, &lines) != 0) {
        return -1;
    }
    // Keys the hash holds already get the file's value; every other key is
    // added without a search, so a file of many pairs is read in one pass.
    std::unordered_set<std::string> held;
    if (*ppHash != nullptr) {
        for (int i = 0; i < (*ppHash)->nItem; ++i) {
            if ((*ppHash)->pPairs[i].szKey != nullptr) held.insert((*ppHash)->pPairs[i].szKey);
        }
    }
    int iCount = 0;
    std::unordered_set<std::string> seen;
    for (const Line &line : lines) {
        if (!line.blPair || !seen.insert(line.strKey).second) {
            continue;  // the first copy of a key is its value, as for a single read
        }
        const int iSet = held.count(line.strKey) != 0
                             ? merohost::HashSet(ppHash, line.strKey.c_str(), line.strValue.c_str())
                             : merohost::HashAdd(ppHash, line.strKey.c_str(), line.strValue.c_str());
        if (iSet != 0) {
            return -1;
        }
        ++iCount;
    }
    return iCount;
}

extern "C" int MLIBCINFOSetKeyValue(const char *szKey, const char *szValue)
{
    if (merohost::FaultHit("MLIBCINFOSetKeyValue")) {
        return -1;
    }
    if (!ArgsValid(SZ_HOST_CONF, szKey) || szValue == nullptr) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return ChangeFile(SZ_HOST_CONF, szKey, szValue);
}
