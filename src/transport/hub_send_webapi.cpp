// The credential pair of a request and its loading from the credential store.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <exception>
#include <string>

#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "base/host_ptr.h"
#include "merohubclient.h"

// Fills a credential pair for an application from the credential store and frees it when the pair
// dies. A load builds the record and the session in local owners and touches the caller's pair
// only after every step has succeeded, so a failed load leaves the old pair as it was. From then
// on the pair owns both raw pointers; this destructor frees whichever is set, which also covers a
// pair that was only half filled.
MeroWebAPICred::~MeroWebAPICred()
{
    if (nullptr != pSess) {
        MEROCredSessFree(pSess);
        pSess = nullptr;
    }
    if (nullptr != pCred) {
        MEROCredFree(pCred);
        pCred = nullptr;
    }
}

namespace {

// Records allocated by one load, released unless handed to the pair.
struct LoadedRecords {
    merobase::CredPtr pCred;
    merobase::SessPtr pSess;
};

// Steps of the load; false (logged) at the first that fails.
bool LoadRecords(const std::string &strApp, LoadedRecords &records)
{
    // The one ID found here selects both the record and the session, so the two belong together.
    const int64_t llCredId = MEROCredIDGetByApplication(strApp.c_str());
    if (llCredId < 0) {
        HUB_LOG(LOG_ERR, "HUB credential is not found. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    records.pCred.reset(MEROCredAlloc());
    if (nullptr == records.pCred.get()) {
        HUB_LOG(LOG_ERR, "Failed to alloc MERO_CRED. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    // The default goes in first and the application's own load follows into the same record; in
    // reverse order the default would be loaded last.
    if (MEROCredLoad(MERO_CRED_ID_NONE, records.pCred.get()) < 0) {
        HUB_LOG(LOG_ERR, "Failed to load default MERO_CRED. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    if (MEROCredLoad(llCredId, records.pCred.get()) < 0) {
        HUB_LOG(LOG_ERR, "CredId [%ld] is invalid. " HUB_LASTERR_FMT, (long)llCredId, HUB_LASTERR_ARGS);
        return false;
    }
    records.pSess.reset(MEROCredSessAlloc());
    if (nullptr == records.pSess.get()) {
        HUB_LOG(LOG_ERR, "Failed to alloc MERO_CRED_SESS. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    if (MEROCredSessLoad(MERO_CRED_ID_NONE, records.pSess.get()) < 0) {
        HUB_LOG(LOG_ERR, "Failed to load default MERO_CRED_SESS. " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return false;
    }
    if (MEROCredSessLoad(llCredId, records.pSess.get()) < 0) {
        HUB_LOG(LOG_ERR, "CredId [%ld] is invalid. " HUB_LASTERR_FMT, (long)llCredId, HUB_LASTERR_ARGS);
        return false;
    }
    return true;
}

}  // namespace

bool MEROHUBReadAppCredentialAndSession(const std::string &strApp, MeroWebAPICred &cred)
{
    try {
        // Lives inside the try block, so an early return or an exception releases whatever was
        // allocated so far.
        LoadedRecords records;
        if (!LoadRecords(strApp, records)) {
            return false;
        }
        // Both new records are loaded: only now the old ones go.
        if (nullptr != cred.pCred) {
            MEROCredFree(cred.pCred);
        }
        // release() hands over ownership; with get() the record would be freed twice, by the local
        // owner and by the pair.
        cred.pCred = records.pCred.release();
        if (nullptr != cred.pSess) {
            MEROCredSessFree(cred.pSess);
        }
        cred.pSess = records.pSess.release();
        return true;
    } catch (const std::exception &e) {
        const std::string strMsg =
            "Failed to get credential and session of application, " + strApp + ": " + e.what();
        HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
        return false;
    }
}
