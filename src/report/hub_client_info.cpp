// The client info store: a small key-value file in "/tmp" in which the library
// leaves facts about its recent state (above all the key "status") for other
// programs on the box.  Writers are serialised by a lock file; readers take no
// lock.  Neither operation logs.
#include <exception>
#include <map>
#include <string>

#include "base/box_names.h"
#include "base/file_identity.h"
#include "merohubclient.h"
#include "host/mlibc.h"

namespace {

const int CB_CLIENT_INFO_VALUE = 1024;  // at most 1023 characters of a value come back

// What this thread last read from the store: values under their keys while
// the file had that identity.  A write of a value the file already holds
// costs a stat and, when the file changed since it was last read, one read:
// no lock and no rewrite.  The values are trusted only while the file keeps
// its identity and had settled when it was looked at (base/file_identity.h:
// two changes within one timestamp tick could look alike).
struct KnownValues {
    merobase::FileIdentity id;
    bool blSettled = false;
    std::map<std::string, std::string> values;
};

KnownValues &Known()
{
    static thread_local KnownValues known;
    return known;
}

// True when the store holds exactly strValue under strKey now.
bool HoldsAlready(const std::string &strKey, const std::string &strValue)
{
    // A value that would not read back whole is always written.
    if (strValue.size() + 1 >= static_cast<size_t>(CB_CLIENT_INFO_VALUE) ||
        strValue.find('\0') != std::string::npos) {
        return false;
    }
    KnownValues &known = Known();
    bool blSettled = false;
    const merobase::FileIdentity id = merobase::IdentityOf(SZ_CLIENT_INFO_FILE, false, blSettled);
    if (!id.blPresent) {
        known.values.clear();
        return false;
    }
    if (known.blSettled && known.id == id) {
        auto it = known.values.find(strKey);
        if (it != known.values.end()) return it->second == strValue;
    } else {
        known.values.clear();
        known.id = id;  // taken before the read: a change during it shows next time
        known.blSettled = blSettled;
    }
    char szValue[CB_CLIENT_INFO_VALUE] = {0};
    if (MLIBCFileGetKeyValue(SZ_CLIENT_INFO_FILE, strKey.c_str(), szValue, sizeof(szValue), 0) <= 0) {
        return false;  // unreadable, or no such key (a write adds it)
    }
    szValue[sizeof(szValue) - 1] = '\0';
    known.values[strKey] = szValue;
    return strValue == szValue;
}

void Forget()
{
    Known().values.clear();
}

}  // namespace

// Reads the value of strKey into strValue.  A key the file does not hold reads
// as true with an empty value.  Before the first write the file does not exist:
// the host's key-value read reports a missing file as a failure (a negative
// result), so a read then gives false and leaves strValue unchanged.
MEROHUB_API bool MEROHUBClientGetInfo(const std::string &strKey, std::string &strValue)
{
    try {
        char szValue[CB_CLIENT_INFO_VALUE] = {0};
        if (MLIBCFileGetKeyValue(SZ_CLIENT_INFO_FILE, strKey.c_str(), szValue, sizeof(szValue), 0) < 0) {
            return false;
        }
        szValue[sizeof(szValue) - 1] = '\0';
        strValue.assign(szValue);
        return true;
    } catch (const std::exception &) {
        // Only memory exhaustion can throw here; the value stays unchanged.
        return false;
    }
}

// Writes strValue under strKey while holding the store's lock file; waits for
// a writer in another process to finish.  False when the lock cannot be taken
// (nothing is written then) or the write fails.  A value the store is known
// to hold already, in a file unchanged since, is not written again.
MEROHUB_API bool MEROHUBClientSetInfo(const std::string &strKey, const std::string &strValue)
{
    try {
        if (HoldsAlready(strKey, strValue)) {
            return true;
        }
    } catch (const std::exception &) {
        Forget();  // memory exhaustion: written the long way
    }
    int iLock = -1;
    bool blWritten = false;
    if (MLIBCFileLockByFile(SZ_CLIENT_INFO_LOCK, 0, &iLock) >= 0 && iLock >= 0) {
        blWritten = MLIBCFileSetKeyValue(SZ_CLIENT_INFO_FILE, strKey.c_str(), strValue.c_str(), 0) >= 0;
    }
    if (iLock >= 0) {
        MLIBCFileUnlockByFile(iLock);
    }
    return blWritten;
}
