// Host credential library: one credential record per application that talks
// to a remote server, and one session per credential.
//
// An allocator returns a new record owned by the caller, or null; every other
// call returns an int, negative on failure (getters 0 on success).  Text
// getters fill the caller's buffer NUL-terminated, cut to fit.  A failing call
// leaves code, file and line in the host's last-error record (mlibc.h).
// ID -1 names the store's default record and default session.
#ifndef MERO_HOST_MERO_CRED_H
#define MERO_HOST_MERO_CRED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_mero_cred_ MERO_CRED;
typedef struct _tag_mero_cred_sess_ MERO_CRED_SESS;

#define MERO_CRED_ID_NONE (-1)

// ---- credential records ---------------------------------------------------
MERO_CRED *MEROCredAlloc(void);
// Releases a record, or a whole list from MEROCredListGet's first record on
// (use MEROCredListFree for lists).
void MEROCredFree(MERO_CRED *pCred);
// Fills the record with the stored record of that ID (-1: the defaults).
// Negative when there is none.
int MEROCredLoad(int64_t id, MERO_CRED *pCred);
// A record with an ID (>= 0) replaces the stored one of that ID (or is stored
// under it); a record without ID is added and gets a new ID.
int MEROCredSave(MERO_CRED *pCred);
// The ID stored for the application (the lowest when several); negative when none.
int64_t MEROCredIDGetByApplication(const char *szApplication);
// The record is gone afterwards: 0, also when it was not there.
int MEROCredRemoveByID(int64_t id);

// Filter for MEROCredListGet: non-zero keeps the record.
typedef int (*MERO_CRED_KEEP_FN)(const MERO_CRED *pCred, const void *pArg);
// Keeps the records whose application equals the C string pArg.
int MEROCredKeepByApplication(const MERO_CRED *pCred, const void *pArg);
// Every stored record that the filter keeps, in ID order, as a list whose
// first record *ppList points at (null when none).  The number kept (zero or
// less: none).  The first record works with every item call and MEROCredSave.
int MEROCredListGet(MERO_CRED **ppList, MERO_CRED_KEEP_FN fnKeep, const void *pArg);
void MEROCredListFree(MERO_CRED **ppList);
// The record after pCred in its list, or null.
MERO_CRED *MEROCredListNext(const MERO_CRED *pCred);

// Getters: 0 on success.
int MEROCredItemGetHost(char *szBuf, size_t cbBuf, const MERO_CRED *pCred);
int MEROCredItemGetProtocol(char *szBuf, size_t cbBuf, const MERO_CRED *pCred);
int MEROCredItemGetExtraInfo(char *szBuf, size_t cbBuf, const MERO_CRED *pCred);
int MEROCredItemGetApplication(char *szBuf, size_t cbBuf, const MERO_CRED *pCred);
int MEROCredItemGetPort(int64_t *pPort, const MERO_CRED *pCred);
// Negative when the record has no ID yet.
int MEROCredItemGetID(int64_t *pId, const MERO_CRED *pCred);
int MEROCredItemGetOwner(int64_t *pOwner, const MERO_CRED *pCred);
int MEROCredItemGetCreateTime(int64_t *pTime, const MERO_CRED *pCred);
int MEROCredItemGetModifyTime(int64_t *pTime, const MERO_CRED *pCred);

// Setters: in memory until saved.
int MEROCredItemSetHost(MERO_CRED *pCred, const char *szHost);
int MEROCredItemSetProtocol(MERO_CRED *pCred, const char *szProtocol);
int MEROCredItemSetApplication(MERO_CRED *pCred, const char *szApplication);
int MEROCredItemSetExtraInfo(MERO_CRED *pCred, const char *szExtraInfo);
int MEROCredItemSetPort(MERO_CRED *pCred, int64_t port);
int MEROCredItemSetID(MERO_CRED *pCred, int64_t id);
int MEROCredItemSetOwner(MERO_CRED *pCred, int64_t owner);
int MEROCredItemSetCreateTime(MERO_CRED *pCred, int64_t time);
int MEROCredItemSetModifyTime(MERO_CRED *pCred, int64_t time);

// ---- sessions ---------------------------------------------------------------
MERO_CRED_SESS *MEROCredSessAlloc(void);
void MEROCredSessFree(MERO_CRED_SESS *pSess);
// The session stored under that credential ID (-1: the defaults); negative when none.
int MEROCredSessLoad(int64_t id, MERO_CRED_SESS *pSess);
// Stored under its ID, replacing the old one; negative when it has no ID.
int MEROCredSessSave(MERO_CRED_SESS *pSess);
// The session is gone afterwards: 0, also when it was not there.
int MEROCredSessRemoveByID(int64_t id);
int MEROCredSessItemSetID(MERO_CRED_SESS *pSess, int64_t id);
int MEROCredSessItemSetAccessToken(MERO_CRED_SESS *pSess, const char *szToken);
int MEROCredSessItemSetCsrfToken(MERO_CRED_SESS *pSess, const char *szToken);
int MEROCredSessItemGetID(int64_t *pId, const MERO_CRED_SESS *pSess);
int MEROCredSessItemGetAccessToken(char *szBuf, size_t cbBuf, const MERO_CRED_SESS *pSess);
int MEROCredSessItemGetCsrfToken(char *szBuf, size_t cbBuf, const MERO_CRED_SESS *pSess);

#ifdef __cplusplus
}
#endif

#endif
