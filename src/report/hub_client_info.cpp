// The client info store: a small key-value file in "/tmp" in which the library
// leaves facts about its recent state (above all the key "status") for other
// programs on the box.  Writers are serialised by a lock file; readers take no
// lock.  Neither operation logs.
#include <exception>
#include <string>

#include "base/box_names.h"
#include "merohubclient.h"
#include "host/mlibc.h"

namespace {

const int CB_CLIENT_INFO_VALUE = 1024;  // at most 1023 characters of a value come back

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
// (nothing is written then) or the write fails.
MEROHUB_API bool MEROHUBClientSetInfo(const std::string &strKey, const std::string &strValue)
{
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
