// The HUB service account "MeroHUB", through which the server acts on the
// box: created (or forced back to its fixed form) with a fresh random
// password and membership of "administrators", deleted again at the leave,
// and the web desktop's welcome page hidden for it.
#define HUB_LOG_UNIT "hub_server_user"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "merohubclient.h"
#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/file_read.h"
#include "base/json_preset.h"
#include "host/hub_log.h"
#include "host/mero_account.h"
#include "host/mero_random.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "util/json_text.h"

namespace {

// The fixed attributes of the service account.
constexpr uint32_t I_HUB_USER_UID = 50000;
constexpr uint32_t I_HUB_USER_GID = 100;
constexpr const char *SZ_HUB_USER_DESC = "This user is used for HUB";
constexpr const char *SZ_HUB_USER_HOME = "/var/services/homes/MeroHUB";
constexpr const char *SZ_HUB_USER_SHELL = "/sbin/nologin";
constexpr const char *SZ_ADMIN_GROUP = "administrators";
constexpr size_t N_PASSWORD_CHARS = 122;

constexpr const char *SZ_USER_SETTINGS = "usersettings";
constexpr const char *SZ_WELCOME_APP = "MERO.PANE.App.WelcomeApp.Instance";
constexpr int CB_PATH = 4096;
// The largest settings file read: a desktop's settings are some kilobytes.
constexpr size_t CB_USER_SETTINGS_MAX = 16 * 1024 * 1024;

// The characters a password is drawn from: digits, thirteen signs (the
// percent sign twice), upper-case and lower-case letters; 75 in all.  Built
// on first use, released at exit.
const std::string &PasswordAlphabet()
{
    static const std::string strAlphabet = [] {
        std::string str;
        for (char c = '0'; c <= '9'; ++c) {
            str += c;
        }
        str += "!@#$%%^&*()_+";
        for (char c = 'A'; c <= 'Z'; ++c) {
            str += c;
        }
        for (char c = 'a'; c <= 'z'; ++c) {
            str += c;
        }
        return str;
    }();
    return strAlphabet;
}

// Overwrites a secret before its memory is released.
void Wipe(std::string &str)
{
    if (!str.empty()) {
        explicit_bzero(&str[0], str.size());
    }
    str.clear();
}

// Everything one creation allocates, released in a fixed order on every way out.
struct Creation {
    std::string strPassword;
    char *szPassword = nullptr;
    MERO_USER *pUser = nullptr;
    MLIBUSERSHADOW *pShadow = nullptr;
    MLIBMRESULT *pResult = nullptr;
    MERO_GROUP *pGroup = nullptr;
    char **pszNewMembers = nullptr;

    Creation() = default;
    Creation(const Creation &) = delete;
    Creation &operator=(const Creation &) = delete;
    ~Creation()
    {
        MEROUserFree(pUser);
        MEROGroupFree(pGroup);
        MLIBCMResultFree(pResult);
        if (pszNewMembers != nullptr) {
            for (char **psz = pszNewMembers; *psz != nullptr; ++psz) {
                free(*psz);
            }
            free(pszNewMembers);
        }
        if (szPassword != nullptr) {
            explicit_bzero(szPassword, strlen(szPassword));
            free(szPassword);
        }
        MLIBUserShadowFree(pShadow);
        Wipe(strPassword);
    }
};

// Fills the shadow record (allocated with blExisting) with the password and
// the fixed shadow settings; false, logged, when a step fails.
bool PrepareShadow(Creation &c, int blExisting)
{
    if (MLIBUserShadowAlloc(&c.pShadow, blExisting) < 0) {
        HUB_LOG(LOG_ERR, "MLIBUserShadowAlloc failed");
        return false;
    }
    if (MLIBUserShadowPasswordSet(c.pShadow, c.szPassword) < 0) {
        HUB_LOG(LOG_ERR, "MLIBUserShadowPasswordSet failed");
        return false;
    }
    if (MLIBUserShadowExpiryDaySet(c.pShadow, -1) < 0) {
        HUB_LOG(LOG_ERR, "MLIBUserShadowExpiryDaySet failed");
        return false;
    }
    if (MLIBUserShadowAllowChPasswordSet(c.pShadow, 1) < 0) {
        HUB_LOG(LOG_ERR, "MLIBUserShadowAllowChPasswordSet failed");
        return false;
    }
    return true;
}

bool AllocResult(Creation &c)
{
    c.pResult = MLIBCMResultAlloc();
    if (c.pResult == nullptr) {
        HUB_LOG(LOG_ERR, "MLIBCMResultAlloc failed. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    return true;
}

// An account of that name exists: forced back to the fixed attributes, with
// the new password.
bool RenewAccount(Creation &c)
{
    if (!AllocResult(c) || !PrepareShadow(c, 1)) {
        return false;
    }
    MERO_USER *pUser = c.pUser;
    pUser->uid = I_HUB_USER_UID;
    pUser->gid = I_HUB_USER_GID;
    snprintf(pUser->szDesc, sizeof(pUser->szDesc), "%s", SZ_HUB_USER_DESC);
    snprintf(pUser->szHomeDir, sizeof(pUser->szHomeDir), "%s", SZ_HUB_USER_HOME);
    snprintf(pUser->szShell, sizeof(pUser->szShell), "%s", SZ_HUB_USER_SHELL);
    if (MEROLocalAccountUserSetOne(pUser->szName, pUser, c.pShadow, &c.pResult) < 0) {
        HUB_LOG(LOG_ERR, "MEROLocalAccountUserSet [%s] failed. " HUB_LASTERR_FMT, SZ_HUB_USER, HUB_LASTERR_ARGS);
        return false;
    }
    return true;
}

// No such account yet: a new one, when the box's limit allows it.
bool AddAccount(Creation &c)
{
    if (MEROUserAlloc(&c.pUser, SZ_HUB_USER, I_HUB_USER_UID, I_HUB_USER_GID, SZ_HUB_USER_DESC, SZ_HUB_USER_HOME,
                      SZ_HUB_USER_SHELL, 0) < 0) {
        HUB_LOG(LOG_ERR, "Failed to Alloc USER [%s] " HUB_LASTERR_FMT, SZ_HUB_USER, HUB_LASTERR_ARGS);
        return false;
    }
    if (!PrepareShadow(c, 0)) {
        return false;
    }
    const int nRemained = MLIBUserNumRemained();
    if (nRemained < 0) {
        HUB_LOG(LOG_ERR, "MLIBUserNumRemained failed (%d). " HUB_LASTERR_FMT, nRemained, HUB_LASTERR_ARGS);
        return false;
    }
    if (nRemained == 0) {
        HUB_LOG(LOG_ERR, "The limit of local account has been reached.");
        return false;
    }
    if (!AllocResult(c)) {
        return false;
    }
    if (MEROLocalAccountUserSetOne(nullptr, c.pUser, c.pShadow, &c.pResult) < 0) {
        HUB_LOG(LOG_ERR, "MEROLocalAccountUserSet [%s] failed. " HUB_LASTERR_FMT, SZ_HUB_USER, HUB_LASTERR_ARGS);
        return false;
    }
    return true;
}

// Appends the account to the administrators' members (in c.pGroup), keeping
// the members' order.
bool JoinAdministrators(Creation &c)
{
    size_t nMembers = 0;
    char **pszOld = c.pGroup->pszMember;
    while (pszOld != nullptr && pszOld[nMembers] != nullptr) {
        ++nMembers;
    }
    c.pszNewMembers = static_cast<char **>(calloc(nMembers + 2, sizeof(char *)));
    if (c.pszNewMembers == nullptr) {
        HUB_LOG(LOG_ERR, "Failed to malloc szNewMembers");
        return false;
    }
    for (size_t i = 0; i < nMembers; ++i) {
        c.pszNewMembers[i] = strdup(pszOld[i]);
        if (c.pszNewMembers[i] == nullptr) {
            HUB_LOG(LOG_ERR, "Failed to strdup member [%s]", pszOld[i]);
            return false;
        }
    }
    c.pszNewMembers[nMembers] = strdup(SZ_HUB_USER);
    if (c.pszNewMembers[nMembers] == nullptr) {
        HUB_LOG(LOG_ERR, "Failed to strdup member [%s]", SZ_HUB_USER);
        return false;
    }
    c.pGroup->pszMember = c.pszNewMembers;
    if (MEROLocalAccountGroupSet(c.pGroup->szName, c.pGroup) < 0) {
        HUB_LOG(LOG_ERR, "MEROLocalAccountGroupSet failed. [%s] " HUB_LASTERR_FMT, c.pGroup->szName,
                HUB_LASTERR_ARGS);
        return false;
    }
    return true;
}

bool CreateServerUser()
{
    Creation c;
    {
        MERO::RANDOM::MERORandom generator;
        if (!generator.getString(PasswordAlphabet(), N_PASSWORD_CHARS, c.strPassword)) {
            HUB_LOG(LOG_ERR, "Failed to generate random password");
            return false;
        }
    }
    if (c.strPassword.empty()) {
        HUB_LOG(LOG_ERR, "Invalid random password");
        return false;
    }
    c.szPassword = strdup(c.strPassword.c_str());
    if (c.szPassword == nullptr) {
        HUB_LOG(LOG_ERR, "Failed to malloc password");
        return false;
    }

    if (MEROUserGet(SZ_HUB_USER, &c.pUser) >= 0 && c.pUser != nullptr) {
        if (!RenewAccount(c)) {
            return false;
        }
    } else if (!AddAccount(c)) {
        return false;
    }

    if (MEROGroupGet(SZ_ADMIN_GROUP, &c.pGroup) < 0 || c.pGroup == nullptr) {
        HUB_LOG(LOG_ERR, "MEROGroupGet [%s] failed. " HUB_LASTERR_FMT, SZ_ADMIN_GROUP, HUB_LASTERR_ARGS);
        return false;
    }
    for (char **psz = c.pGroup->pszMember; psz != nullptr && *psz != nullptr; ++psz) {
        if (strcmp(*psz, SZ_HUB_USER) == 0) {
            return true;  // already an administrator: nothing else to do
        }
    }
    if (!JoinAdministrators(c)) {
        return false;
    }

    if (!MEROHUBUserWelcomPage(SZ_HUB_USER, false)) {
        HUB_LOG(LOG_ERR, "Failed to hid welcom page for MeroHUB. [%s] " HUB_LASTERR_FMT, SZ_HUB_USER,
                HUB_LASTERR_ARGS);
    }
    if (mkdir(SZ_HUB_CONF_DIR, 0755) != 0) {
        HUB_LOG(LOG_ERR, "mkdir fail %m");
    }
    if (!MEROCSystemdReload(SZ_FILE_PROTOCOL_TARGET)) {
        HUB_LOG(LOG_ERR, "Reload %s target fail.", SZ_FILE_PROTOCOL_TARGET);
    }
    return true;
}

bool DeleteServerUser()
{
    MERO_USER *pUser = nullptr;
    if (MEROUserGet(SZ_HUB_USER, &pUser) < 0 || pUser == nullptr) {
        // Only a lookup that found no such account means there is nothing to
        // delete; one that failed cannot tell, and the account may be there.
        if (MLIBCErrGet() == MLIBC_ERR_NOT_FOUND) {
            return true;
        }
        HUB_LOG(LOG_ERR, "MEROUserGet [%s] failed. " HUB_LASTERR_FMT, SZ_HUB_USER, HUB_LASTERR_ARGS);
        MEROUserFree(pUser);
        return false;
    }
    MLIBMRESULT *pResult = nullptr;
    int iLock = -1;
    const char **rgszNames = nullptr;
    bool blDeleted = false;

    pResult = MLIBCMResultAlloc();
    if (pResult == nullptr) {
        HUB_LOG(LOG_ERR, "MLIBCMResultAlloc fail");
    } else if (MLIBCFileLockByFile(SZ_USER_LOCK, 1, &iLock) < 0) {
        HUB_LOG(LOG_ERR, "MLIBCFileLockByFile fail");
        iLock = -1;
    } else if ((rgszNames = static_cast<const char **>(malloc(sizeof(char *)))) == nullptr) {
        HUB_LOG(LOG_ERR, "malloc fail");
    } else {
        rgszNames[0] = SZ_HUB_USER;
        MERO_USER *pAfter = nullptr;
        if (MEROLocalAccountUserDelete(rgszNames, 1, &pResult) < 0) {
            HUB_LOG(LOG_ERR, "MEROLocalAccountUserDelete fail[%x]", MLIBCErrGet());
        } else if (MEROUserGet(SZ_HUB_USER, &pAfter) >= 0 && pAfter != nullptr) {
            HUB_LOG(LOG_ERR, "User delete fail");
        } else {
            if (!MEROCSystemdReload(SZ_FILE_PROTOCOL_TARGET)) {
                HUB_LOG(LOG_ERR, "Reload %s target fail.", SZ_FILE_PROTOCOL_TARGET);
            }
            MLIBCExec(SZ_RM_BIN, "-rf", SZ_HUB_CONF_DIR, nullptr, nullptr);  // its outcome does not matter
            blDeleted = true;
        }
        MEROUserFree(pAfter);
    }

    MEROUserFree(pUser);
    if (iLock >= 0) {
        MLIBCFileUnlockByFile(iLock);
    }
    MLIBCMResultFree(pResult);
    free(rgszNames);
    return blDeleted;
}

// Loads the settings at szPath into jsSettings.  A file that is missing or
// cannot be read for want of permission is not loaded, and one that does not
// parse leaves the value as it was: the flags then go into an empty object.
// False (logged) when the file is there but refused: a link, no regular file
// or larger than CB_USER_SETTINGS_MAX, or a read that failed; writing the
// flags alone over it would lose what it holds.
bool LoadUserSettings(const char *szPath, Json::Value &jsSettings)
{
    std::string strText;
    const merobase::ReadResult result =
        merobase::ReadWholeFile(szPath, CB_USER_SETTINGS_MAX, strText, merobase::Links::kRefuse);
    if (result == merobase::ReadResult::kOk) {
        hubjson::FromString(strText, jsSettings);
        return true;
    }
    if (result == merobase::ReadResult::kMissing || (result == merobase::ReadResult::kError && errno == EACCES)) {
        return true;  // not there, or not readable: not loaded
    }
    HUB_LOG(LOG_ERR, "Failed to read usersettings [%s]: %s", szPath, merobase::ReadResultText(result));
    return false;
}

bool UserWelcomPage(const char *szUserName, bool blShow)
{
    Json::Value jsSettings(Json::objectValue);
    char szPath[CB_PATH] = {0};
    if (MEROUserPreferenceDirGet(szUserName, szPath, sizeof(szPath)) < 0) {
        HUB_LOG(LOG_ERR, "Get preference dir failed. [%s] " HUB_LASTERR_FMT, szUserName, HUB_LASTERR_ARGS);
        return false;
    }
    szPath[sizeof(szPath) - 1] = '\0';
    const size_t cchDir = strlen(szPath);
    snprintf(szPath + cchDir, sizeof(szPath) - cchDir, "/%s", SZ_USER_SETTINGS);

    if (!LoadUserSettings(szPath, jsSettings)) {
        return false;
    }
    // Settings that are not an object, or whose welcome member is not one,
    // cannot hold the flags: they start again from an object.
    if (!jsSettings.isObject()) {
        jsSettings = Json::Value(Json::objectValue);
    }
    if (!jsSettings[SZ_WELCOME_APP].isObject()) {
        jsSettings[SZ_WELCOME_APP] = Json::Value(Json::objectValue);
    }
    jsSettings[SZ_WELCOME_APP]["welcome_ark40_hide"] = !blShow;
    jsSettings[SZ_WELCOME_APP]["welcome_ark50_hide"] = !blShow;

    // A file of its own beside the settings (never a link or a file that is
    // there already), written through to the disk, then renamed over them.
    merobase::ReplacementFile file;
    const std::string strText = merobase::WriteJson(jsSettings, merobase::JsonWrite::kStyled) + "\n";
    if (file.Open(szPath) != 0 || !merobase::WriteAll(file.Fd(), strText) || file.Flush() != 0) {
        HUB_LOG(LOG_ERR, "Failed to write usersettins [%s] to [%s]", hubjson::ToString(jsSettings).c_str(),
                file.TempPath().c_str());
        return false;
    }
    const std::string strTemp = file.TempPath();
    const int iErr = file.Commit();
    if (iErr != 0) {
        errno = iErr;
        HUB_LOG(LOG_ERR, "Failed to rename [%s] -> [%s] %m", strTemp.c_str(), szPath);
        return false;
    }
    return true;
}

}  // namespace

bool MEROHUBClientCreateServerUser()
{
    try {
        return CreateServerUser();
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to create user [%s]: %s", SZ_HUB_USER, e.what());
        return false;
    }
}

bool MEROHUBClientDeleteServerUser()
{
    try {
        return DeleteServerUser();
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to delete user [%s]: %s", SZ_HUB_USER, e.what());
        return false;
    }
}

bool MEROHUBUserWelcomPage(const char *szUserName, bool blShow)
{
    HUB_CHECK_ARG(__null != szUserName, false);
    try {
        return UserWelcomPage(szUserName, blShow);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to write usersettins for [%s]: %s", szUserName, e.what());
        return false;
    }
}
