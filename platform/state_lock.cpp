/*
 * Takes a component's lock in a constructor: make the folder, build the options, lock, and record
 * an error if that fails. Nothing is thrown or returned, so a caller has to ask Ok() before
 * touching the files. The wait limit is passed on as a function, which reads the settings afresh
 * on each call.
 */
#include "state_lock.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "core_kvtext.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_read.h"
#include "host/mlibc.h"

BASE_LOG_UNIT("state_lock");

namespace merohost {

double LockWaitSeconds(double dlAsked)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (merohost::KvReadPairs(MHOST_LOCK_CONF, 4096, pairs, nullptr) != merobase::ReadResult::kOk) {
        return dlAsked;
    }
    for (const auto &pair : pairs) {
        if (pair.first == "max_wait_seconds") {
            const std::string &strValue = pair.second;
            char *pEnd = nullptr;
            const double dlMax = strtod(strValue.c_str(), &pEnd);
            // With 10 asked, "2.5" gives 2.5 and "30" gives 10: the setting can shorten a wait,
            // not lengthen it. "5s" leaves 10, as parsing stops at the s.
            const bool blUsable = pEnd != strValue.c_str() && *pEnd == '\0' && dlMax >= 0;
            return blUsable && dlMax < dlAsked ? dlMax : dlAsked;
        }
    }
    return dlAsked;
}

merobase::LockOptions PlatformLockOptions(bool blExclusive)
{
    merobase::LockOptions options;
    options.blExclusive = blExclusive;
    options.fnAllowedWait = LockWaitSeconds;
    return options;
}

StateLock::StateLock(const char *szDir, const char *szLockPath, bool blExclusive)
{
    // A folder that already exists is fine; after another error no lock is tried.
    if (mkdir(szDir, 0755) != 0 && errno != EEXIST) {
        BASE_ERR(MLIBC_ERR_IO);
        return;
    }
    merobase::LockOptions options = PlatformLockOptions(blExclusive);
    options.iNewMode = 0600;
    switch (m_lock.Lock(szLockPath, options)) {
    case merobase::LockResult::kLocked:
        break;
    case merobase::LockResult::kOpenFailed:
        BASE_ERR(MLIBC_ERR_IO);
        break;
    case merobase::LockResult::kTimedOut:
    case merobase::LockResult::kFailed:
        BASE_ERR(MLIBC_ERR_LOCK);
        break;
    }
}

}  // namespace merohost
