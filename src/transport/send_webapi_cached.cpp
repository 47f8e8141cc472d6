// The library's main entry for a request to the HUB server, with one
// "MERO.HUB" credential pair cached per process.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <string.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"

namespace {

using PairPtr = std::shared_ptr<const MeroWebAPICred>;

// The process's cached pair.  A published pair is never changed again: a
// call takes the current one under the lock and sends with it after letting
// go, so threads of one process send in parallel.  A reload or a switched
// connection publishes a new pair; calls still running keep the one they
// took.
struct CachedHubCredential {
    std::mutex lock;
    PairPtr pPair;
};

CachedHubCredential &Cached()
{
    // Built on first use (safe against concurrent first calls), released at exit.
    static CachedHubCredential cached;
    return cached;
}

PairPtr CurrentPair()
{
    CachedHubCredential &cached = Cached();
    std::lock_guard<std::mutex> guard(cached.lock);
    return cached.pPair;
}

void PublishPair(PairPtr pPair)
{
    CachedHubCredential &cached = Cached();
    std::lock_guard<std::mutex> guard(cached.lock);
    cached.pPair.swap(pPair);
}  // the pair replaced is released here (or by the last call still using it), outside the lock

// Publishes pPair unless another call published a pair since pWas was taken.
void PublishPairIfStill(const PairPtr &pWas, PairPtr pPair)
{
    CachedHubCredential &cached = Cached();
    std::lock_guard<std::mutex> guard(cached.lock);
    if (cached.pPair == pWas) cached.pPair.swap(pPair);
}

bool CopyRecord(const MERO_CRED *pFrom, MERO_CRED *pTo)
{
    std::string strHost, strProtocol, strExtraInfo, strApplication;
    int64_t llPort = 0, llId = MERO_CRED_ID_NONE, llOwner = 0, llCreate = 0, llModify = 0;
    if (!GetWholeText(MEROCredItemGetHost, pFrom, strHost) ||
        !GetWholeText(MEROCredItemGetProtocol, pFrom, strProtocol) ||
        !GetWholeText(MEROCredItemGetExtraInfo, pFrom, strExtraInfo) ||
        !GetWholeText(MEROCredItemGetApplication, pFrom, strApplication) ||
        MEROCredItemGetPort(&llPort, pFrom) < 0 || MEROCredItemGetOwner(&llOwner, pFrom) < 0 ||
        MEROCredItemGetCreateTime(&llCreate, pFrom) < 0 || MEROCredItemGetModifyTime(&llModify, pFrom) < 0) {
        return false;
    }
    const bool blHasId = MEROCredItemGetID(&llId, pFrom) >= 0;  // a record not stored yet has none
    return MEROCredItemSetHost(pTo, strHost.c_str()) >= 0 && MEROCredItemSetProtocol(pTo, strProtocol.c_str()) >= 0 &&
           MEROCredItemSetExtraInfo(pTo, strExtraInfo.c_str()) >= 0 &&
           MEROCredItemSetApplication(pTo, strApplication.c_str()) >= 0 && MEROCredItemSetPort(pTo, llPort) >= 0 &&
           MEROCredItemSetOwner(pTo, llOwner) >= 0 && MEROCredItemSetCreateTime(pTo, llCreate) >= 0 &&
           MEROCredItemSetModifyTime(pTo, llModify) >= 0 && (!blHasId || MEROCredItemSetID(pTo, llId) >= 0);
}

bool CopySession(const MERO_CRED_SESS *pFrom, MERO_CRED_SESS *pTo)
{
    std::string strAccess, strCsrf;
    int64_t llId = MERO_CRED_ID_NONE;
    return MEROCredSessItemGetID(&llId, pFrom) >= 0 &&
           GetWholeText(MEROCredSessItemGetAccessToken, pFrom, strAccess) &&
           GetWholeText(MEROCredSessItemGetCsrfToken, pFrom, strCsrf) && MEROCredSessItemSetID(pTo, llId) >= 0 &&
           MEROCredSessItemSetAccessToken(pTo, strAccess.c_str()) >= 0 &&
           MEROCredSessItemSetCsrfToken(pTo, strCsrf.c_str()) >= 0;
}

// A pair of the caller's own with the same record and session, for the
// substitute search to switch; null (logged) when it cannot be made.
std::shared_ptr<MeroWebAPICred> CopyPair(const MeroWebAPICred &from)
{
    std::shared_ptr<MeroWebAPICred> pCopy = std::make_shared<MeroWebAPICred>();
    pCopy->pCred = MEROCredAlloc();
    pCopy->pSess = MEROCredSessAlloc();
    if (pCopy->pCred == nullptr || pCopy->pSess == nullptr || !CopyRecord(from.pCred, pCopy->pCred) ||
        !CopySession(from.pSess, pCopy->pSess)) {
        HUB_LOG(LOG_ERR, "Failed to copy credential of %s " HUB_LASTERR_FMT, SZ_HUB_APPLICATION, HUB_LASTERR_ARGS);
        return nullptr;
    }
    return pCopy;
}

}  // namespace

void ResetCachedHubCredential()
{
    PublishPair(nullptr);
}

int MEROHUBClientSendWebapi(Json::Value &jsResp, const std::string &strAPI, int iVersion,
                            const std::string &strMethod, const Json::Value &jsParams, bool blUseCache)
{
    try {
        PairPtr pPair = CurrentPair();
        if (!pPair || nullptr == pPair->pCred || nullptr == pPair->pSess || !blUseCache) {
            // Loaded outside the lock; a failed load keeps the cached pair as it was.
            std::shared_ptr<MeroWebAPICred> pFresh = std::make_shared<MeroWebAPICred>();
            if (!MEROHUBReadAppCredentialAndSession(SZ_HUB_APPLICATION, *pFresh)) {
                return -1;
            }
            pPair = pFresh;
            PublishPair(pPair);
        }
        // The call as the caller gave it: its parameters are only read, never copied.
        const WebAPICall api{strAPI, iVersion, strMethod, jsParams};

        // The substitute search switches a copy, which then becomes the
        // cached pair, so later calls use the connection it found.
        std::shared_ptr<MeroWebAPICred> pSwitched;
        const int iResult = SendWebAPIWithSharedCred(
            api, *pPair,
            [&]() -> const MeroWebAPICred * {
                pSwitched = CopyPair(*pPair);
                return pSwitched.get();
            },
            jsResp);
        if (pSwitched) {
            PublishPairIfStill(pPair, pSwitched);
        }
        return iResult;
    } catch (const std::exception &e) {
        // Only memory exhaustion or the lock can throw here.
        const std::string strMsg = std::string("Failed to send webapi with ") + "name = " + strAPI + ", " +
                                   "method = " + strMethod + ", " + "version = " + std::to_string(iVersion) +
                                   ": " + e.what();
        HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
        return -1;
    }
}
