// Host web framework: the box's web sessions, each belonging to a user and
// findable by an index (a kind and a name) that the program which opened it
// gave it.  Index kind 13 names sessions by the client application that
// opened them (the HUB server's sessions are "MERO.HUB.Client" and
// "MERO.HUB.Client.Machine").
//
// The context record is the caller's: cleared (memset 0) before
// MeroCgiInit, released with MeroCgiFree on every way out, also when the
// opening failed.
#ifndef MERO_HOST_MERO_CGI_H
#define MERO_HOST_MERO_CGI_H

#include "host/mlibc.h"

#define MERO_CGI_INDEX_CLIENT_APP 13
#define MERO_CGI_SID_MAX 65

// One request context of the web framework.
typedef struct _tag_MEROCGI {
    int blOpen;        // set by MeroCgiInit
    char *szQuery;     // the request's query text (owned by the context)
    void *pPrivate;    // the framework's own state
} MEROCGI;

#ifdef __cplusplus
extern "C" {
#endif

// Opens the context for a request with the query text szQuery ("" for a
// program that is not serving a request).  Non-zero on success, 0 on failure.
int MeroCgiInit(const char *szQuery, MEROCGI *pCgi);
// Removes every session under that index; non-zero on success (also when
// there was none), 0 on failure.
int MeroCgiRemoveSessionByIndex(MEROCGI *pCgi, int iIndexKind, const char *szIndexName);
// Non-zero when a session exists under that index; 0 when none does or the
// question cannot be answered.
int MeroCgiSessionExistByIndex(MEROCGI *pCgi, int iIndexKind, const char *szIndexName);
// Opens a new session of the user under that index; its ID (hex text) in
// szSid of cbSid bytes (at least MERO_CGI_SID_MAX).  Non-zero on success.
int MeroCgiSessionCreate(MEROCGI *pCgi, const char *szUser, int iIndexKind, const char *szIndexName, char *szSid,
                         int cbSid);
// Releases what the context holds; a cleared or failed context is accepted.
void MeroCgiFree(MEROCGI *pCgi);

#ifdef __cplusplus
}
#endif

#endif
