// Per-user preference directories of the web desktop: one directory for each
// account under the box's home folder, MHOST_PREFERENCE_DIR/<name>, made on
// first use.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <exception>
#include <string>

#include "account_store.h"
#include "base/failure.h"
#include "fault.h"
#include "host/mero_account.h"
#include "host/mlibc.h"

BASE_LOG_UNIT("user_preference");

namespace {

// The directory exists afterwards as a directory of its own (a link or a
// file in its place is refused).
bool MakeDirectory(const std::string &strDir, mode_t mode)
{
    if (mkdir(strDir.c_str(), mode) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat st;
    return lstat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int PreferenceDirGet(const char *szUserName, char *szBuf, int cbBuf)
{
    {
        merohost::accounts::Accounts accounts;
        merohost::accounts::AccountsLock lock(false);
        if (!lock.Ok() || merohost::accounts::Load(accounts) < 0) {
            return -1;
        }
        if (accounts.FindUser(szUserName) == nullptr) {
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
    }
    const std::string strDir = std::string(MHOST_PREFERENCE_DIR) + "/" + szUserName;
    if (strDir.size() >= static_cast<size_t>(cbBuf)) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);  // a path cut short would name another place
    }
    if (!MakeDirectory(MHOST_PREFERENCE_DIR, 0755) || !MakeDirectory(strDir, 0755)) {
        return BASE_ERR(MLIBC_ERR_IO);
    }
    memcpy(szBuf, strDir.c_str(), strDir.size() + 1);
    return 0;
}

}  // namespace

extern "C" int MEROUserPreferenceDirGet(const char *szUserName, char *szBuf, int cbBuf)
{
    if (merohost::FaultHit("MEROUserPreferenceDirGet")) {
        return -1;
    }
    BASE_CHECK_ARG(szBuf != nullptr && cbBuf > 0, -1);
    szBuf[0] = '\0';
    // The name becomes a folder name: only account names are taken.
    BASE_CHECK_ARG(merohost::accounts::ValidName(szUserName), -1);
    try {
        return PreferenceDirGet(szUserName, szBuf, cbBuf);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}
