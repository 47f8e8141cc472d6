// Test helpers: credential records and sessions written and read straight
// through the host's credential store, beside the library's operations.
#ifndef MEROHUB_TESTS_CREDENTIAL_RECORD_STORED_CREDENTIAL_H
#define MEROHUB_TESTS_CREDENTIAL_RECORD_STORED_CREDENTIAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/mero_cred.h"

namespace credtest {

// A credential record as the store keeps it.
struct StoredRecord {
    // AddRecord does not read this member: the store assigns the ID, which comes back as the
    // return value. While it is -1, no ID has been read from the store.
    int64_t lId = -1;
    std::string strApplication;
    std::string strHost;
    int64_t lPort = 0;
    std::string strProtocol;
    std::string strExtraInfo;
    int64_t lOwner = 0;
    int64_t lCreateTime = 0;
    int64_t lModifyTime = 0;
};

// A session as the store keeps it.
struct StoredSession {
    // Turned true only when the session loads, so a missing session differs from a stored one
    // whose tokens are empty.
    bool blFound = false;
    std::string strAccessToken;
    std::string strCsrfToken;
};

// Adds a record (its ID given back, -1 on failure).
inline int64_t AddRecord(const StoredRecord &rec)
{
    MERO_CRED *pCred = MEROCredAlloc();
    if (pCred == nullptr) {
        return -1;
    }
    int64_t lId = -1;
    // The chain stops at the first call that fails, and the ID is read only after MEROCredSave has
    // succeeded. The failure branch sets lId again because MEROCredItemGetID is handed its
    // address.
    if (MEROCredItemSetApplication(pCred, rec.strApplication.c_str()) < 0 ||
        MEROCredItemSetHost(pCred, rec.strHost.c_str()) < 0 || MEROCredItemSetPort(pCred, rec.lPort) < 0 ||
        MEROCredItemSetProtocol(pCred, rec.strProtocol.c_str()) < 0 ||
        MEROCredItemSetExtraInfo(pCred, rec.strExtraInfo.c_str()) < 0 ||
        MEROCredItemSetOwner(pCred, rec.lOwner) < 0 || MEROCredItemSetCreateTime(pCred, rec.lCreateTime) < 0 ||
        MEROCredItemSetModifyTime(pCred, rec.lModifyTime) < 0 || MEROCredSave(pCred) < 0 ||
        MEROCredItemGetID(&lId, pCred) < 0) {
        lId = -1;
    }
    MEROCredFree(pCred);
    return lId;
}

// Stores the session of a credential ID; true when saved.
inline bool AddSession(int64_t lId, const std::string &strToken, const std::string &strCsrf = "")
{
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    if (pSess == nullptr) {
        return false;
    }
    // The save stands last in the chain, so a session with a rejected field is not stored.
    bool blOk = MEROCredSessItemSetID(pSess, lId) >= 0 &&
                MEROCredSessItemSetAccessToken(pSess, strToken.c_str()) >= 0 &&
                MEROCredSessItemSetCsrfToken(pSess, strCsrf.c_str()) >= 0 && MEROCredSessSave(pSess) >= 0;
    MEROCredSessFree(pSess);
    return blOk;
}

// A record of that application with its session; its ID.
inline int64_t AddPair(const std::string &strApplication, const std::string &strHost, int64_t lPort,
                       const std::string &strExtraInfo = "{\"sn\":\"SN-STORED\"}",
                       const std::string &strToken = "token-stored", const std::string &strCsrf = "")
{
    StoredRecord rec;
    rec.strApplication = strApplication;
    rec.strHost = strHost;
    rec.lPort = lPort;
    rec.strProtocol = "https";
    rec.strExtraInfo = strExtraInfo;
    // The update tests compare against these fixed values: owner 1024, creation time 1000 and
    // modification time 2000 must come back unchanged.
    rec.lOwner = 1024;
    rec.lCreateTime = 1000;
    rec.lModifyTime = 2000;
    const int64_t lId = AddRecord(rec);
    // The session is stored under the record's ID, so the record has to exist first. If only the
    // session fails, the result is -1 although the record is already stored.
    if (lId >= 0 && !AddSession(lId, strToken, strCsrf)) {
        return -1;
    }
    return lId;
}

// Every record of the application in the store's order.
inline std::vector<StoredRecord> RecordsOf(const std::string &strApplication)
{
    std::vector<StoredRecord> records;
    MERO_CRED *pList = nullptr;
    // Zero and negative results are treated alike, so an empty vector stands for no match as well
    // as for a failed lookup.
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, strApplication.c_str()) <= 0) {
        if (pList != nullptr) {
            MEROCredListFree(&pList);
        }
        return records;
    }
    for (MERO_CRED *pCred = pList; pCred != nullptr; pCred = MEROCredListNext(pCred)) {
        StoredRecord rec;
        char szBuf[4096];
        MEROCredItemGetID(&rec.lId, pCred);
        // One buffer serves the four text fields, so it is copied only after a successful getter;
        // otherwise the field stays empty instead of taking the text of the field before it.
        if (MEROCredItemGetApplication(szBuf, sizeof(szBuf), pCred) >= 0) rec.strApplication = szBuf;
        if (MEROCredItemGetHost(szBuf, sizeof(szBuf), pCred) >= 0) rec.strHost = szBuf;
        if (MEROCredItemGetProtocol(szBuf, sizeof(szBuf), pCred) >= 0) rec.strProtocol = szBuf;
        if (MEROCredItemGetExtraInfo(szBuf, sizeof(szBuf), pCred) >= 0) rec.strExtraInfo = szBuf;
        MEROCredItemGetPort(&rec.lPort, pCred);
        MEROCredItemGetOwner(&rec.lOwner, pCred);
        MEROCredItemGetCreateTime(&rec.lCreateTime, pCred);
        MEROCredItemGetModifyTime(&rec.lModifyTime, pCred);
        records.push_back(rec);
    }
    // The loop walks with pCred and leaves pList at the head, so the whole list is released here.
    MEROCredListFree(&pList);
    return records;
}

// Loads the session kept under a credential ID and copies out both tokens. Without a session
// object or a successful load the result has blFound false and empty tokens.
inline StoredSession SessionOf(int64_t lId)
{
    StoredSession sess;
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    if (pSess == nullptr) {
        return sess;
    }
    if (MEROCredSessLoad(lId, pSess) >= 0) {
        sess.blFound = true;
        char szBuf[1024];
        if (MEROCredSessItemGetAccessToken(szBuf, sizeof(szBuf), pSess) >= 0) sess.strAccessToken = szBuf;
        if (MEROCredSessItemGetCsrfToken(szBuf, sizeof(szBuf), pSess) >= 0) sess.strCsrfToken = szBuf;
    }
    MEROCredSessFree(pSess);
    return sess;
}

}  // namespace credtest

#endif
