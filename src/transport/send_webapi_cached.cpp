// The library's main entry for a request to the HUB server, with one
// "MERO.HUB" credential pair cached per process.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <exception>
#include <mutex>
#include <string>

#include "host/hub_log.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"

namespace {

// The process's cached pair.  The lock is held for the whole call, so
// threads of one process never reload or switch the pair under each other.
struct CachedHubCredential {
    std::mutex lock;
    MeroWebAPICred cred;
};

CachedHubCredential &Cached()
{
    // Built on first use (safe against concurrent first calls), released at exit.
    static CachedHubCredential cached;
    return cached;
}

}  // namespace

void ResetCachedHubCredential()
{
    CachedHubCredential &cached = Cached();
    std::lock_guard<std::mutex> guard(cached.lock);
    MeroWebAPICred empty;
    std::swap(empty.pCred, cached.cred.pCred);
    std::swap(empty.pSess, cached.cred.pSess);
}

int MEROHUBClientSendWebapi(Json::Value &jsResp, const std::string &strAPI, int iVersion,
                            const std::string &strMethod, const Json::Value &jsParams, bool blUseCache)
{
    try {
        CachedHubCredential &cached = Cached();
        std::lock_guard<std::mutex> guard(cached.lock);
        if (nullptr == cached.cred.pCred || nullptr == cached.cred.pSess || !blUseCache) {
            if (!MEROHUBReadAppCredentialAndSession(SZ_HUB_APPLICATION, cached.cred)) {
                return -1;
            }
        }
        MeroWebAPI api;
        api.strAPI = strAPI;
        api.strMethod = strMethod;
        api.iVersion = iVersion;
        api.jsParams = jsParams;
        return MEROHUBClientSendWebAPIWithCred(api, cached.cred, jsResp);
    } catch (const std::exception &e) {
        // Only the lock or building the request can throw here.
        const std::string strMsg = std::string("Failed to send webapi with ") + "name = " + strAPI + ", " +
                                   "method = " + strMethod + ", " + "version = " + std::to_string(iVersion) +
                                   ": " + e.what();
        HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
        return -1;
    }
}
