// Host account services: the box's local users, groups and shadow records,
// the local-account service that stores them, the administrators-group test,
// the extra-administrator settings and the per-user preference directory.
//
// Records are allocated and released only through the calls here.  An int
// result is negative on failure unless stated, with the last-error record set
// (MLIBCErrGet and companions).
#ifndef MERO_HOST_MERO_ACCOUNT_H
#define MERO_HOST_MERO_ACCOUNT_H

#include <stdint.h>

#include "host/mlibc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sizes of the text fields of a user record (with their terminating NUL).
#define MERO_USER_NAME_MAX 64
#define MERO_USER_DESC_MAX 256
#define MERO_USER_PATH_MAX 1024

// One local user.  Callers may overwrite the fields (text cut to fit); a
// change is stored only by MEROLocalAccountUserSetOne.
typedef struct _tag_MERO_USER {
    char szName[MERO_USER_NAME_MAX];
    uint32_t uid;                       // user id
    uint32_t gid;                       // primary group id
    char szDesc[MERO_USER_DESC_MAX];    // description
    char szHomeDir[MERO_USER_PATH_MAX]; // home directory
    char szShell[MERO_USER_PATH_MAX];   // login shell
} MERO_USER;

// One local group.  pszMember is an array of member names ended by a null
// entry.  A caller may put a list of its own into pszMember; that list stays
// the caller's: MEROGroupFree releases only the list the lookup made.
typedef struct _tag_MERO_GROUP {
    char szName[MERO_USER_NAME_MAX];
    uint32_t gid;
    char **pszMember;
} MERO_GROUP;

// A shadow record being prepared for MEROLocalAccountUserSetOne: password
// (kept only as its salted SHA-512 crypt hash), expiry day, whether the
// account may change its password.
typedef struct _tag_MLIBUSERSHADOW MLIBUSERSHADOW;

// ---- users ------------------------------------------------------------------

// The stored account of that name: 0 with a new record in *ppUser; negative
// (MLIBC_ERR_NOT_FOUND) when there is no such account, *ppUser then null.
int MEROUserGet(const char *szName, MERO_USER **ppUser);
// A new, unsaved user record with those attributes (iFlags must be 0): 0 with
// the record in *ppUser, negative for text that a stored record cannot hold
// (empty name, ':' or a line break) or when memory runs out.
int MEROUserAlloc(MERO_USER **ppUser, const char *szName, uint32_t uid, uint32_t gid, const char *szDesc,
                  const char *szHomeDir, const char *szShell, int iFlags);
// Releases a user record; null is ignored.
void MEROUserFree(MERO_USER *pUser);

// ---- shadow records ---------------------------------------------------------

// A new shadow record in *ppShadow.  blExisting 1: it changes an existing
// account, and what it does not set keeps the stored values; 0: it is for a
// new account and starts from the defaults.
int MLIBUserShadowAlloc(MLIBUSERSHADOW **ppShadow, int blExisting);
// Hashes szPassword (SHA-512 crypt, random salt) into the record; the clear
// text is not kept.  Negative for an empty password.
int MLIBUserShadowPasswordSet(MLIBUSERSHADOW *pShadow, const char *szPassword);
// The day (since 1970-01-01) on which the account expires; -1: never.
int MLIBUserShadowExpiryDaySet(MLIBUSERSHADOW *pShadow, int iDay);
// 1: the account may change its password; 0: it may not.
int MLIBUserShadowAllowChPasswordSet(MLIBUSERSHADOW *pShadow, int blAllow);
// Releases a shadow record (wiping the hash); null is ignored.
void MLIBUserShadowFree(MLIBUSERSHADOW *pShadow);

// ---- local-account service ----------------------------------------------------

// How many local accounts may still be created (the box's limit less the
// accounts there are); negative on failure.
int MLIBUserNumRemained(void);
// Stores an account.  szOldName null: a new account (its name and user id
// not yet used, the limit not reached); otherwise the account of that name
// is changed (and renamed when pUser's name differs).  pShadow, when not
// null, gives its password and shadow settings.  One row per account is
// added to *ppResult when the result record is given.  0 on success.
int MEROLocalAccountUserSetOne(const char *szOldName, const MERO_USER *pUser, const MLIBUSERSHADOW *pShadow,
                               MLIBMRESULT **ppResult);
// Deletes the nNames accounts (with their shadow records and group
// memberships), all or none; -1 on failure (an account that does not exist
// is a failure).
int MEROLocalAccountUserDelete(const char *const *rgszNames, int nNames, MLIBMRESULT **ppResult);

// ---- groups -------------------------------------------------------------------

// The stored group of that name: 0 with a new record in *ppGroup; negative
// (MLIBC_ERR_NOT_FOUND) when there is none.
int MEROGroupGet(const char *szName, MERO_GROUP **ppGroup);
// Releases a group record and the member list its lookup made; null is ignored.
void MEROGroupFree(MERO_GROUP *pGroup);
// Stores the group named szName with pGroup's name, id and member list.  0 on
// success; negative when there is no such group or a member name is invalid.
int MEROLocalAccountGroupSet(const char *szName, const MERO_GROUP *pGroup);
// 1 when the account is listed as a member of "administrators"; with
// blPrimary also when "administrators" is its primary group.  0 when it is
// not; negative on failure.
int MLIBGroupIsAdminGroupMem(const char *szUserName, int blPrimary);
// Sets which groups are extra administrators of the application szName: the
// non-null ones of the four; four nulls remove every extra administrator
// group of szName.  0 on success, non-zero on failure.
int MEROLocalAccountGroupExtraAdminSet(const char *szName, const char *szGroup1, const char *szGroup2,
                                       const char *szGroup3, const char *szGroup4);

// ---- preferences --------------------------------------------------------------

// The preference directory of the account (created when missing) into szBuf
// of cbBuf bytes; 0 on success, negative when there is no such account or
// the path does not fit.
int MEROUserPreferenceDirGet(const char *szUserName, char *szBuf, int cbBuf);

#ifdef __cplusplus
}
#endif

#endif
