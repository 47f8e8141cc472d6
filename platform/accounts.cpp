// Account services of the box: user, shadow and group records, the
// local-account service that stores them in the account files, the
// administrators-group test and the extra-administrator settings.
#include <crypt.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "account_store.h"
#include "base/failure.h"
#include "core_result.h"
#include "fault.h"
#include "host/mero_account.h"
#include "host/mlibc.h"
#include "random_bytes.h"

// Serves users, groups and shadow records to C callers from the account files. The extern "C"
// functions check their arguments and keep C++ exceptions from crossing into the caller; the
// larger operations continue in helpers above them. Reads work on a snapshot loaded under the
// shared lock. User and group changes hold the exclusive lock while they load, check, edit in
// memory and save, so a refused change leaves the files untouched. A shadow record is allocated,
// filled by its setters, passed to MEROLocalAccountUserSetOne and then freed by the caller.
// Extra-administrator settings go to a separate configuration file.
BASE_LOG_UNIT("accounts");

// What a shadow record carries to the local-account service.  The password
// is held only as its crypt hash.
struct _tag_MLIBUSERSHADOW {
    // False makes ApplyShadow put a shadow line that is already there back to its defaults before
    // the settings below are applied.
    bool blExisting = false;
    std::string strHash;  // empty: not set
    // The two "Set" flags tell a value that was given from one left alone, so a record can change
    // the password without touching expiry or permission.
    bool blExpirySet = false;
    // Any negative day clears the expiry field, so the account has no expiry day; 0 is a real day
    // and is stored as "0".
    int iExpiryDay = -1;
    bool blAllowSet = false;
    bool blAllowChange = true;
};

namespace {

using merohost::accounts::Accounts;
using merohost::accounts::AccountsLock;

// The maximum age, in days, of a password that may be changed; a record that
// may not change its password gets a minimum age past it.
const char *const SZ_MAX_DAYS = "99999";
// Must stay greater than SZ_MAX_DAYS: a minimum age above the maximum is how the shadow format
// says that the user may not change the password.
const char *const SZ_NO_CHANGE_MIN_DAYS = "100000";
const size_t CCH_SALT = 16;

// A group record as the lookup hands it out: the caller sees pub; own is the
// member list the lookup made, the only one MEROGroupFree releases.
struct GroupRecord {
    // Must stay the first member, because MEROGroupFree turns the caller's MERO_GROUP pointer back
    // into the whole record.
    MERO_GROUP pub;
    char **own;
};

// Frees a null-terminated list and its strings. A partly filled list works too, provided the
// unused slots are null, which GroupGet ensures by using calloc.
void FreeList(char **psz)
{
    if (psz == nullptr) {
        return;
    }
    for (char **p = psz; *p != nullptr; ++p) {
        free(*p);
    }
    free(psz);
}

// Copies at most cbDst - 1 bytes and always terminates, cutting longer text silently: with cbDst
// 8, "administrators" becomes "adminis". cbDst must be at least 1, since 0 - 1 would wrap to a
// huge size.
void Copy(char *szDst, size_t cbDst, const std::string &strSrc)
{
    const size_t cb = strSrc.size() < cbDst - 1 ? strSrc.size() : cbDst - 1;
    memcpy(szDst, strSrc.data(), cb);
    szDst[cb] = '\0';
}

// A user record holding those attributes; null when memory runs out.
MERO_USER *NewUser(const std::string &strName, uint32_t uid, uint32_t gid, const std::string &strDesc,
                   const std::string &strHome, const std::string &strShell)
{
    // One zeroed block holds the record and its text arrays, so a single free releases everything.
    MERO_USER *pUser = static_cast<MERO_USER *>(calloc(1, sizeof(MERO_USER)));
    if (pUser == nullptr) {
        return nullptr;
    }
    Copy(pUser->szName, sizeof(pUser->szName), strName);
    pUser->uid = uid;
    pUser->gid = gid;
    Copy(pUser->szDesc, sizeof(pUser->szDesc), strDesc);
    Copy(pUser->szHomeDir, sizeof(pUser->szHomeDir), strHome);
    Copy(pUser->szShell, sizeof(pUser->szShell), strShell);
    return pUser;
}

// The record's text fields can be stored as they are.
bool UserRecordValid(const MERO_USER *pUser)
{
    return merohost::accounts::ValidName(pUser->szName) && merohost::accounts::ValidField(pUser->szDesc) &&
           merohost::accounts::ValidField(pUser->szHomeDir) && merohost::accounts::ValidField(pUser->szShell) &&
           memchr(pUser->szName, '\0', sizeof(pUser->szName)) != nullptr &&
           memchr(pUser->szDesc, '\0', sizeof(pUser->szDesc)) != nullptr &&
           memchr(pUser->szHomeDir, '\0', sizeof(pUser->szHomeDir)) != nullptr &&
           memchr(pUser->szShell, '\0', sizeof(pUser->szShell)) != nullptr;
}

// "$6$" and 16 salt characters from the kernel's random source.
bool NewSalt(std::string &strSetting)
{
    // The 64 characters crypt accepts in a salt. The mask in the loop depends on this count: byte
    // 200 gives 200 & 63 = 8, which picks '6'.
    static const char szSaltChars[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char rgb[CCH_SALT];
    if (!merohost::RandomBytes(rgb, sizeof(rgb))) {
        return false;
    }
    strSetting = "$6$";
    for (unsigned char b : rgb) {
        strSetting += szSaltChars[b & 63];  // 64 characters: every byte value maps evenly
    }
    explicit_bzero(rgb, sizeof(rgb));
    return true;
}

// Applies the shadow record to the account's shadow line (made when missing).
void ApplyShadow(Accounts &accounts, const std::string &strName, const MLIBUSERSHADOW *pShadow, bool blNew)
{
    // The pointer leads into accounts.shadows, so no line may be added to that vector while it is
    // in use; the branch that adds one takes the pointer afterwards.
    merohost::accounts::Shadow *pLine = accounts.FindShadow(strName);
    if (pLine == nullptr) {
        merohost::accounts::Shadow line;
        line.strName = strName;
        // "!" matches no password, so an account made without one cannot log in by password until
        // a hash is set.
        line.strHash = "!";
        line.strLastChange = std::to_string(merohost::accounts::Today());
        line.strMin = "0";
        line.strMax = SZ_MAX_DAYS;
        line.strWarn = "7";
        accounts.shadows.push_back(line);
        pLine = &accounts.shadows.back();
    } else if (blNew || (pShadow != nullptr && !pShadow->blExisting)) {
        // A record for a new account starts from the defaults.
        pLine->strHash = "!";
        pLine->strMin = "0";
        pLine->strMax = SZ_MAX_DAYS;
        pLine->strWarn = "7";
        pLine->strInactive.clear();
        pLine->strExpire.clear();
    }
    // Without a shadow record an existing account keeps its line as it is, while a new one is left
    // with the defaults set above.
    if (pShadow == nullptr) {
        return;
    }
    // A new hash also restarts the password's age from today; changing only expiry or permission
    // leaves the last-change day alone.
    if (!pShadow->strHash.empty()) {
        pLine->strHash = pShadow->strHash;
        pLine->strLastChange = std::to_string(merohost::accounts::Today());
    }
    if (pShadow->blExpirySet) {
        pLine->strExpire = pShadow->iExpiryDay < 0 ? std::string() : std::to_string(pShadow->iExpiryDay);
    }
    if (pShadow->blAllowSet) {
        // Permission is expressed through the minimum age alone: "0" allows a change at once,
        // "100000" lies past the 99999-day maximum and so blocks it.
        pLine->strMin = pShadow->blAllowChange ? "0" : SZ_NO_CHANGE_MIN_DAYS;
    }
}

// Adds one "name, tab, outcome" row for the caller. Results are optional: a null ppResult, or one
// pointing to null, drops the row.
void AddRow(MLIBMRESULT **ppResult, const std::string &strRow)
{
    if (ppResult != nullptr && *ppResult != nullptr) {
        MLIBCSzListPush(&(*ppResult)->pRows, strRow.c_str());
    }
}

// Creates the account when szOldName is null, otherwise changes the account of that name, which
// may include a new name or user id. Each check runs before the first edit, and nothing reaches
// the files until Save.
int UserSetOne(const char *szOldName, const MERO_USER *pUser, const MLIBUSERSHADOW *pShadow, MLIBMRESULT **ppResult)
{
    if (!UserRecordValid(pUser) || (szOldName != nullptr && !merohost::accounts::ValidName(szOldName))) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    // Held until the function returns, so no other process can write between Load and Save and
    // have its change overwritten.
    AccountsLock lock(true);
    Accounts accounts;
    if (!lock.Ok() || merohost::accounts::Load(accounts) < 0) {
        return -1;
    }
    const std::string strName = pUser->szName;
    merohost::accounts::User *pStored = nullptr;
    if (szOldName != nullptr) {
        pStored = accounts.FindUser(szOldName);
        if (pStored == nullptr) {
            AddRow(ppResult, strName + "\tnot found");
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
    }
    // The account being changed is skipped, so it may keep its own name and user id. For a new
    // account pStored is null and every user is compared.
    for (const merohost::accounts::User &other : accounts.users) {
        if (&other != pStored && (other.strName == strName || other.uid == pUser->uid)) {
            AddRow(ppResult, strName + "\tname or user id in use");
            return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
    }
    // The primary group must already exist, so a group has to be stored before any user that names
    // its gid.
    bool blGroupKnown = false;
    for (const merohost::accounts::Group &group : accounts.groups) {
        blGroupKnown = blGroupKnown || group.gid == pUser->gid;
    }
    if (!blGroupKnown) {
        AddRow(ppResult, strName + "\tno such primary group");
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    // Only creating an account counts against the limit, and only with a user id of 1024 or more.
    // With a limit of 1024 and 1024 local users the next one is refused, yet existing ones can
    // still be changed.
    if (pStored == nullptr && pUser->uid >= merohost::accounts::FIRST_LOCAL_UID &&
        accounts.LocalUsers() >= merohost::accounts::MaxLocalAccounts()) {
        AddRow(ppResult, strName + "\tlimit of local accounts reached");
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }

    // Remembered here because pStored is about to point at the new entry and would no longer tell
    // creation from change.
    const bool blNew = pStored == nullptr;
    if (blNew) {
        accounts.users.emplace_back();
        // Taken after the vector has grown, since growing may move its elements.
        pStored = &accounts.users.back();
    } else if (pStored->strName != strName) {
        // A renamed account keeps its memberships and its shadow line.
        for (merohost::accounts::Group &group : accounts.groups) {
            for (std::string &strMember : group.members) {
                strMember = strMember == pStored->strName ? strName : strMember;
            }
        }
        // Memberships and the shadow line are matched by the old name, so both must be renamed
        // before pStored->strName is overwritten below.
        if (merohost::accounts::Shadow *pLine = accounts.FindShadow(pStored->strName)) {
            pLine->strName = strName;
        }
    }
    pStored->strName = strName;
    pStored->uid = pUser->uid;
    pStored->gid = pUser->gid;
    pStored->strDesc = pUser->szDesc;
    pStored->strHome = pUser->szHomeDir;
    pStored->strShell = pUser->szShell;
    // Runs after the rename, so that looking up strName finds the moved shadow line instead of
    // adding a second one.
    ApplyShadow(accounts, strName, pShadow, blNew);
    if (merohost::accounts::Save(accounts) < 0) {
        AddRow(ppResult, strName + "\tnot stored");
        return -1;
    }
    AddRow(ppResult, strName + (blNew ? "\tcreated" : "\tchanged"));
    return 0;
}

// Deletes all the named accounts or none: the names are checked for form, then for existence, and
// one save at the end covers every removal.
int UserDelete(const char *const *rgszNames, int nNames, MLIBMRESULT **ppResult)
{
    for (int i = 0; i < nNames; ++i) {
        if (!merohost::accounts::ValidName(rgszNames[i])) {
            return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
    }
    AccountsLock lock(true);
    Accounts accounts;
    if (!lock.Ok() || merohost::accounts::Load(accounts) < 0) {
        return -1;
    }
    // A separate pass before any removal. It also lets a name listed twice through: the second
    // removal finds nothing, and both entries are reported as deleted.
    for (int i = 0; i < nNames; ++i) {
        if (accounts.FindUser(rgszNames[i]) == nullptr) {
            AddRow(ppResult, std::string(rgszNames[i]) + "\tnot found");
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
    }
    for (int i = 0; i < nNames; ++i) {
        const std::string strName = rgszNames[i];
        auto &users = accounts.users;
        for (auto it = users.begin(); it != users.end();) {
            // erase returns the iterator after the removed element; stepping the old one would use
            // an invalid iterator.
            it = it->strName == strName ? users.erase(it) : it + 1;
        }
        auto &shadows = accounts.shadows;
        for (auto it = shadows.begin(); it != shadows.end();) {
            it = it->strName == strName ? shadows.erase(it) : it + 1;
        }
        // Memberships go as well, so that an account created later under the same name does not
        // inherit the group rights of the deleted one.
        for (merohost::accounts::Group &group : accounts.groups) {
            auto &members = group.members;
            for (auto it = members.begin(); it != members.end();) {
                it = *it == strName ? members.erase(it) : it + 1;
            }
        }
    }
    if (merohost::accounts::Save(accounts) < 0) {
        return -1;
    }
    // Success rows are added only once the files are stored, so no caller is told of a deletion
    // that did not last.
    for (int i = 0; i < nNames; ++i) {
        AddRow(ppResult, std::string(rgszNames[i]) + "\tdeleted");
    }
    return 0;
}

int GroupGet(const char *szName, MERO_GROUP **ppGroup)
{
    Accounts accounts;
    // The lock is already released when this returns; the rest works on the private copy and may
    // be out of date by the time the caller sees it.
    if (merohost::accounts::LoadShared(accounts) < 0) {
        return -1;
    }
    const merohost::accounts::Group *pStored = accounts.FindGroup(szName);
    if (pStored == nullptr) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    GroupRecord *pRecord = static_cast<GroupRecord *>(calloc(1, sizeof(GroupRecord)));
    // The extra slot stays null and ends the list, so a group without members gives an empty list,
    // not a null pointer.
    char **pszMembers = static_cast<char **>(calloc(pStored->members.size() + 1, sizeof(char *)));
    bool blOk = pRecord != nullptr && pszMembers != nullptr;
    // Stops at the first failed copy. The slots from there on are still null, so FreeList releases
    // just the strings made so far.
    for (size_t i = 0; blOk && i < pStored->members.size(); ++i) {
        pszMembers[i] = strdup(pStored->members[i].c_str());
        blOk = pszMembers[i] != nullptr;
    }
    if (!blOk) {
        FreeList(pszMembers);
        free(pRecord);
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
    Copy(pRecord->pub.szName, sizeof(pRecord->pub.szName), pStored->strName);
    pRecord->pub.gid = pStored->gid;
    pRecord->pub.pszMember = pszMembers;
    pRecord->own = pszMembers;
    *ppGroup = &pRecord->pub;
    return 0;
}

// Changes an existing group and never creates one: szName is its present name, while pGroup
// carries the new name, gid and complete member list.
int GroupSet(const char *szName, const MERO_GROUP *pGroup)
{
    if (!merohost::accounts::ValidName(szName) || memchr(pGroup->szName, '\0', sizeof(pGroup->szName)) == nullptr ||
        !merohost::accounts::ValidName(pGroup->szName)) {
        return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
    }
    std::vector<std::string> members;
    // The list replaces the stored members, it is not merged with them. A null or empty pszMember
    // therefore leaves the group without members.
    for (char **psz = pGroup->pszMember; psz != nullptr && *psz != nullptr; ++psz) {
        if (!merohost::accounts::ValidName(*psz)) {
            return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
        members.push_back(*psz);
    }
    AccountsLock lock(true);
    Accounts accounts;
    if (!lock.Ok() || merohost::accounts::Load(accounts) < 0) {
        return -1;
    }
    merohost::accounts::Group *pStored = accounts.FindGroup(szName);
    if (pStored == nullptr) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    // As with users, the group itself is left out of the comparison, so it can keep its name or
    // gid while other details change.
    for (const merohost::accounts::Group &other : accounts.groups) {
        if (&other != pStored && (other.strName == pGroup->szName || other.gid == pGroup->gid)) {
            return BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        }
    }
    pStored->strName = pGroup->szName;
    pStored->gid = pGroup->gid;
    pStored->members = members;
    return merohost::accounts::Save(accounts) < 0 ? -1 : 0;
}

// Gives 1 for a member, 0 for none and -1 on failure, so callers must compare with 1 rather than
// test for non-zero. The member list comes first; the primary group counts only when blPrimary is
// set.
int IsAdminGroupMem(const char *szUserName, int blPrimary)
{
    Accounts accounts;
    if (merohost::accounts::LoadShared(accounts) < 0) {
        return -1;
    }
    const merohost::accounts::Group *pAdmins = accounts.FindGroup(merohost::accounts::SZ_ADMIN_GROUP);
    if (pAdmins == nullptr) {
        return 0;
    }
    for (const std::string &strMember : pAdmins->members) {
        if (strMember == szUserName) {
            return 1;
        }
    }
    const merohost::accounts::User *pUser = accounts.FindUser(szUserName);
    // A user whose gid is that of the administrators group but who is not in its member list gives
    // 1 with blPrimary set and 0 without it.
    return blPrimary && pUser != nullptr && pUser->gid == pAdmins->gid ? 1 : 0;
}

// Stores up to four groups for szName as one comma-separated value, replacing the earlier one.
// Null slots are skipped: "users", null, "administrators", null gives "users,administrators". One
// unknown group refuses the whole call.
int ExtraAdminSet(const char *szName, const char *const rgszGroups[4])
{
    std::string strGroups;
    {
        Accounts accounts;
        if (merohost::accounts::LoadShared(accounts) < 0) {
            return -1;
        }
        for (int i = 0; i < 4; ++i) {
            if (rgszGroups[i] == nullptr) {
                continue;
            }
            if (accounts.FindGroup(rgszGroups[i]) == nullptr) {
                return BASE_ERR(MLIBC_ERR_NOT_FOUND);
            }
            strGroups += (strGroups.empty() ? "" : ",") + std::string(rgszGroups[i]);
        }
    }
    // With no group left the key is removed instead of being stored with an empty value.
    if (strGroups.empty()) {
        return MLIBCFileRemoveKey(MHOST_EXTRA_ADMIN_CONF, szName) < 0 ? -1 : 0;
    }
    return MLIBCFileSetKeyValue(MHOST_EXTRA_ADMIN_CONF, szName, strGroups.c_str(), 0) < 0 ? -1 : 0;
}

}  // namespace

// ---- users ------------------------------------------------------------------

extern "C" int MEROUserGet(const char *szName, MERO_USER **ppUser)
{
    // Cleared before anything can fail, so the caller finds null, not a stale pointer, after an
    // error.
    if (ppUser != nullptr) {
        *ppUser = nullptr;
    }
    if (merohost::FaultHit("MEROUserGet")) {
        return -1;
    }
    BASE_CHECK_ARG(szName != nullptr && ppUser != nullptr, -1);
    try {
        Accounts accounts;
        if (merohost::accounts::LoadShared(accounts) < 0) {
            return -1;
        }
        const merohost::accounts::User *pStored = accounts.FindUser(szName);
        if (pStored == nullptr) {
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
        *ppUser = NewUser(pStored->strName, pStored->uid, pStored->gid, pStored->strDesc, pStored->strHome,
                          pStored->strShell);
        return *ppUser != nullptr ? 0 : BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

// Builds a record in memory only; the account is not stored until the record goes to
// MEROLocalAccountUserSetOne. The caller releases it with MEROUserFree.
extern "C" int MEROUserAlloc(MERO_USER **ppUser, const char *szName, uint32_t uid, uint32_t gid, const char *szDesc,
                             const char *szHomeDir, const char *szShell, int iFlags)
{
    if (ppUser != nullptr) {
        *ppUser = nullptr;
    }
    if (merohost::FaultHit("MEROUserAlloc")) {
        return -1;
    }
    BASE_CHECK_ARG(ppUser != nullptr && iFlags == 0, -1);
    BASE_CHECK_ARG(merohost::accounts::ValidName(szName), -1);
    BASE_CHECK_ARG(merohost::accounts::ValidField(szDesc) && merohost::accounts::ValidField(szHomeDir) &&
                       merohost::accounts::ValidField(szShell),
                   -1);
    // Strictly less than the limit leaves room for the terminator. Too long a text is refused
    // here, where Copy would shorten it without notice.
    BASE_CHECK_ARG(strlen(szDesc) < MERO_USER_DESC_MAX && strlen(szHomeDir) < MERO_USER_PATH_MAX &&
                       strlen(szShell) < MERO_USER_PATH_MAX,
                   -1);
    try {
        *ppUser = NewUser(szName, uid, gid, szDesc, szHomeDir, szShell);
    } catch (const std::exception &) {
        *ppUser = nullptr;
    }
    // Covers both ways to run out of memory: a null from NewUser and an exception while its string
    // arguments are built.
    return *ppUser != nullptr ? 0 : BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
}

extern "C" void MEROUserFree(MERO_USER *pUser)
{
    free(pUser);
}

// ---- shadow records ---------------------------------------------------------

extern "C" int MLIBUserShadowAlloc(MLIBUSERSHADOW **ppShadow, int blExisting)
{
    if (ppShadow != nullptr) {
        *ppShadow = nullptr;
    }
    if (merohost::FaultHit("MLIBUserShadowAlloc")) {
        return -1;
    }
    BASE_CHECK_ARG(ppShadow != nullptr && (blExisting == 0 || blExisting == 1), -1);
    *ppShadow = new (std::nothrow) MLIBUSERSHADOW;
    if (*ppShadow == nullptr) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
    (*ppShadow)->blExisting = blExisting == 1;
    return 0;
}

// Hashes the password with a fresh salt, so the same password gives a different hash each time. An
// empty password is refused, and on failure the record keeps the hash it had.
extern "C" int MLIBUserShadowPasswordSet(MLIBUSERSHADOW *pShadow, const char *szPassword)
{
    if (merohost::FaultHit("MLIBUserShadowPasswordSet")) {
        return -1;
    }
    BASE_CHECK_ARG(pShadow != nullptr && szPassword != nullptr && szPassword[0] != '\0', -1);
    try {
        std::string strSetting;
        if (!NewSalt(strSetting)) {
            return BASE_ERR(MLIBC_ERR_IO);
        }
        struct crypt_data data;
        // crypt_r needs this structure zeroed before its first use.
        memset(&data, 0, sizeof(data));
        const char *szHash = crypt_r(szPassword, strSetting.c_str(), &data);
        // A null check alone is not enough: some crypt libraries report failure with a short
        // string starting with "*", which must not be stored as a hash.
        const bool blOk = szHash != nullptr && strncmp(szHash, "$6$", 3) == 0;
        if (blOk) {
            pShadow->strHash = szHash;
        }
        // szHash may point into data, so the wipe has to come after the hash is copied into the
        // record.
        explicit_bzero(&data, sizeof(data));
        return blOk ? 0 : BASE_ERR(MLIBC_ERR_FORMAT);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MLIBUserShadowExpiryDaySet(MLIBUSERSHADOW *pShadow, int iDay)
{
    if (merohost::FaultHit("MLIBUserShadowExpiryDaySet")) {
        return -1;
    }
    // -1 means no expiry day; lower values are refused. The day counts from 1970-01-01, as Today
    // does.
    BASE_CHECK_ARG(pShadow != nullptr && iDay >= -1, -1);
    pShadow->blExpirySet = true;
    pShadow->iExpiryDay = iDay;
    return 0;
}

extern "C" int MLIBUserShadowAllowChPasswordSet(MLIBUSERSHADOW *pShadow, int blAllow)
{
    if (merohost::FaultHit("MLIBUserShadowAllowChPasswordSet")) {
        return -1;
    }
    BASE_CHECK_ARG(pShadow != nullptr && (blAllow == 0 || blAllow == 1), -1);
    pShadow->blAllowSet = true;
    pShadow->blAllowChange = blAllow == 1;
    return 0;
}

extern "C" void MLIBUserShadowFree(MLIBUSERSHADOW *pShadow)
{
    if (pShadow == nullptr) {
        return;
    }
    // The hash is wiped before its memory goes back to the heap. The test for empty avoids a
    // pointless wipe of a record without a password.
    if (!pShadow->strHash.empty()) {
        explicit_bzero(&pShadow->strHash[0], pShadow->strHash.size());
    }
    // Pairs with the new in MLIBUserShadowAlloc; free would not run the string's destructor.
    delete pShadow;
}

// ---- local-account service ----------------------------------------------------

extern "C" int MLIBUserNumRemained(void)
{
    if (merohost::FaultHit("MLIBUserNumRemained")) {
        return -1;
    }
    try {
        Accounts accounts;
        if (merohost::accounts::LoadShared(accounts) < 0) {
            return -1;
        }
        const int nLeft = merohost::accounts::MaxLocalAccounts() - accounts.LocalUsers();
        // The count can exceed the limit if the limit was lowered later: 1000 users under a limit
        // of 1024 leave 24, while 1030 leave 0, not -6. Negative results are thus kept for errors.
        return nLeft > 0 ? nLeft : 0;
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MEROLocalAccountUserSetOne(const char *szOldName, const MERO_USER *pUser, const MLIBUSERSHADOW *pShadow,
                                          MLIBMRESULT **ppResult)
{
    if (merohost::FaultHit("MEROLocalAccountUserSetOne")) {
        return -1;
    }
    BASE_CHECK_ARG(pUser != nullptr, -1);
    try {
        return UserSetOne(szOldName, pUser, pShadow, ppResult);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MEROLocalAccountUserDelete(const char *const *rgszNames, int nNames, MLIBMRESULT **ppResult)
{
    if (merohost::FaultHit("MEROLocalAccountUserDelete")) {
        return -1;
    }
    BASE_CHECK_ARG(rgszNames != nullptr && nNames > 0, -1);
    try {
        return UserDelete(rgszNames, nNames, ppResult);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

// ---- groups -------------------------------------------------------------------

extern "C" int MEROGroupGet(const char *szName, MERO_GROUP **ppGroup)
{
    if (ppGroup != nullptr) {
        *ppGroup = nullptr;
    }
    if (merohost::FaultHit("MEROGroupGet")) {
        return -1;
    }
    BASE_CHECK_ARG(szName != nullptr && ppGroup != nullptr, -1);
    try {
        return GroupGet(szName, ppGroup);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" void MEROGroupFree(MERO_GROUP *pGroup)
{
    if (pGroup == nullptr) {
        return;
    }
    // pub is the record's first member: the record starts where pGroup points.
    GroupRecord *pRecord = reinterpret_cast<GroupRecord *>(pGroup);
    // Releases own, not pub.pszMember, because the caller may have pointed pszMember at a list of
    // its own, for instance to pass the record to MEROLocalAccountGroupSet. That list stays the
    // caller's to free.
    FreeList(pRecord->own);
    free(pRecord);
}

extern "C" int MEROLocalAccountGroupSet(const char *szName, const MERO_GROUP *pGroup)
{
    if (merohost::FaultHit("MEROLocalAccountGroupSet")) {
        return -1;
    }
    BASE_CHECK_ARG(szName != nullptr && pGroup != nullptr, -1);
    try {
        return GroupSet(szName, pGroup);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MLIBGroupIsAdminGroupMem(const char *szUserName, int blPrimary)
{
    if (merohost::FaultHit("MLIBGroupIsAdminGroupMem")) {
        return -1;
    }
    BASE_CHECK_ARG(szUserName != nullptr, -1);
    try {
        return IsAdminGroupMem(szUserName, blPrimary);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}

extern "C" int MEROLocalAccountGroupExtraAdminSet(const char *szName, const char *szGroup1, const char *szGroup2,
                                                  const char *szGroup3, const char *szGroup4)
{
    if (merohost::FaultHit("MEROLocalAccountGroupExtraAdminSet")) {
        return -1;
    }
    BASE_CHECK_ARG(merohost::accounts::ValidName(szName), -1);
    // Null groups are allowed here, and four nulls clear the setting for szName.
    const char *const rgszGroups[4] = {szGroup1, szGroup2, szGroup3, szGroup4};
    try {
        return ExtraAdminSet(szName, rgszGroups);
    } catch (const std::exception &) {
        return BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
    }
}
