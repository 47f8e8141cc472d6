// Inside the platform: the in-memory credential record and session, shared by
// the item calls (cred_record.cpp) and the store (cred_store.cpp).
#ifndef MERO_PLATFORM_CRED_RECORD_H
#define MERO_PLATFORM_CRED_RECORD_H

#include <stdint.h>

#include <string>

#include "host/mero_cred.h"

// One credential record; records of a list are chained through pNext.
struct _tag_mero_cred_ {
    int64_t lId = MERO_CRED_ID_NONE;   // negative: not stored yet
    std::string strApplication;
    std::string strHost;
    int64_t lPort = 0;
    std::string strProtocol = "https";
    std::string strExtraInfo = "{}";
    int64_t lOwner = 0;
    int64_t lCreateTime = 0;
    int64_t lModifyTime = 0;
    _tag_mero_cred_ *pNext = nullptr;
};

// One session, stored under the ID of its credential.
struct _tag_mero_cred_sess_ {
    int64_t lId = MERO_CRED_ID_NONE;
    std::string strAccessToken;
    std::string strCsrfToken;
};

namespace merohost {

// The built-in default record and session (ID -1); the list link is kept.
void CredSetDefaults(MERO_CRED *pCred);
void CredSessSetDefaults(MERO_CRED_SESS *pSess);


}  // namespace merohost

#endif
