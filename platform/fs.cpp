// File-system helpers of the host: directories with their missing parents.
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault.h"
#include "host/mero_fs.h"
#include "host/mlibc.h"
#include "base/failure.h"

// Creates a directory, and on request its missing parents, with a given mode and owner.
// MEROFSMkdirP checks its arguments and resolves the owner before it creates anything, then cuts
// the path into growing prefixes and passes them to MakeOne from the top down. Directories that
// are already there keep their mode and owner.
BASE_LOG_UNIT("fs");

namespace {

// "user" or "user:group" as ids; false when a name is unknown.
bool ResolveOwner(const char *szOwner, uid_t *pUid, gid_t *pGid)
{
    std::string strOwner(szOwner);
    std::string strUser = strOwner.substr(0, strOwner.find(':'));
    struct passwd *pUser = getpwnam(strUser.c_str());
    if (pUser == nullptr) {
        return false;
    }
    *pUid = pUser->pw_uid;
    *pGid = pUser->pw_gid;
    // Without a group in the text, the user's primary group stands.
    size_t iColon = strOwner.find(':');
    if (iColon != std::string::npos) {
        struct group *pGroup = getgrnam(strOwner.substr(iColon + 1).c_str());
        if (pGroup == nullptr) {
            return false;
        }
        *pGid = pGroup->gr_gid;
    }
    return true;
}

// Creates one directory with exactly the mode; 0 also when a directory is
// already there.
int MakeOne(const std::string &strDir, mode_t mode, bool blOwner, uid_t uid, gid_t gid)
{
    struct stat st;
    if (stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return 0;
    }
    if (mkdir(strDir.c_str(), mode) != 0) {
        // Another process may have created the directory between the stat and the mkdir; that
        // counts as success too.
        if (errno == EEXIST && stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return 0;
        }
        BASE_ERR(errno == ENOENT ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return -1;
    }
    // mkdir takes the umask off the mode, so chmod sets it again: 0777 under umask 022 would
    // otherwise end up as 0755.
    if (chmod(strDir.c_str(), mode) != 0 || (blOwner && chown(strDir.c_str(), uid, gid) != 0)) {
        BASE_ERR(MLIBC_ERR_IO);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int MEROFSMkdirP(const char *szPath, const char *szOwner, int blRecursive, int cbPathMax, int iDepthMax,
                            mode_t mode)
{
    if (merohost::FaultHit("MEROFSMkdirP")) {
        return -1;
    }
    // The limit includes the terminating NUL: with cbPathMax 10 a path may have at most 9
    // characters. Zero or less means no limit.
    if (szPath == nullptr || szPath[0] == '\0' || (cbPathMax > 0 && strlen(szPath) >= static_cast<size_t>(cbPathMax))) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (szOwner != nullptr && !ResolveOwner(szOwner, &uid, &gid)) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return -1;
    }
    std::string strPath(szPath);
    std::vector<std::string> parts;
    size_t iStart = 0;
    while (iStart <= strPath.size()) {
        size_t iSlash = strPath.find('/', iStart);
        if (iSlash == std::string::npos) {
            iSlash = strPath.size();
        }
        // Leading, doubled and trailing slashes give empty pieces, which are skipped: "/a//b/"
        // yields "/a" and "/a//b", so its depth is 2.
        if (iSlash > iStart) {
            parts.push_back(strPath.substr(0, iSlash));
        }
        iStart = iSlash + 1;
    }
    if (parts.empty()) {
        return 0;  // "/" is always there
    }
    if (iDepthMax > 0 && parts.size() > static_cast<size_t>(iDepthMax)) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the last prefix is created here, so a missing parent fails with MLIBC_ERR_NOT_FOUND.
    if (!blRecursive) {
        return MakeOne(parts.back(), mode, szOwner != nullptr, uid, gid);
    }
    for (const std::string &strDir : parts) {
        if (MakeOne(strDir, mode, szOwner != nullptr, uid, gid) != 0) {
            return -1;
        }
    }
    return 0;
}
