// Tells the box's administrators about the HUB connection: the badge on the
// HUB page of the administration centre (through the host's badge program) and
// desktop notifications (through the host's notification service) with the
// HUB server's name in the placeholder "%HUB_SERVER%".
#define HUB_LOG_UNIT "hub_send_notificatioin"

#include <stdio.h>

#include <exception>

#include "base/host_ptr.h"
#include "base/box_names.h"
#include "merohubclient.h"
#include "host/hub_log.h"
#include "host/mero_notify.h"
#include "host/mlibc.h"

namespace {

const char *const SZ_BADGE_APP = "MERO.PANE.AdminCenter.Application";
const char *const SZ_BADGE_FUNCTION = "MERO.PANE.AdminCenter.HUB.Main";
const char *const SZ_BADGE_TARGET = "@administrators";
const char *const SZ_UNKNOWN_SERVER = "Unknown";
const int I_OWN_HASH_SIZE = 512;

void SendNotificationWithHash(const char *szTag, MLIBSZHASH **ppHash)
{
    Json::Value jsCred;
    merobase::SzHashSlot ownHash;  // the hash the sender allocated for itself
    if (ppHash == nullptr || *ppHash == nullptr) {
        *ownHash.Address() = MLIBCSzHashAlloc(I_OWN_HASH_SIZE);
        if (!ownHash) {
            HUB_LOG(LOG_ERR, "Failed to MLIBCSzHashAlloc" HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
            return;
        }
        ppHash = ownHash.Address();
    }

    // Its result is not looked at: without a credential the name is "Unknown".
    MEROHUBClientGetServerCredential(jsCred);

    if (MLIBCSzHashGetValue(*ppHash, SZ_HUB_SERVER_PLACEHOLDER) == nullptr) {
        const char *szServer = SZ_UNKNOWN_SERVER;
        if (jsCred.isObject() && jsCred.isMember("host") && jsCred["host"].isString()) {
            szServer = jsCred["host"].asCString();
        }
        if (MLIBCSzHashSetValue(ppHash, SZ_HUB_SERVER_PLACEHOLDER, szServer) < 0) {
            HUB_LOG(LOG_ERR, "Failed to MLIBCSzHashSetValue" HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        }
    }

    // The outcome of the service is not looked at.
    MEROSysNotifySendNotifiction(szTag, ppHash);
}

}  // namespace

// 0 removes the badge, a positive count sets it, a negative count does nothing.
// The badge program's outcome is not looked at.
MEROHUB_API void ShowBadge(int iCount)
{
    if (iCount < 0) {
        return;
    }
    char szCount[16] = {0};
    snprintf(szCount, sizeof(szCount), "%d", iCount);

    const char *rgszPositive[] = {SZ_MERO_APP_NOTIFY_BIN, "-c", SZ_BADGE_APP, "-f", SZ_BADGE_FUNCTION,
                                  "-u", szCount, SZ_BADGE_TARGET, nullptr};
    const char *rgszRemove[] = {SZ_MERO_APP_NOTIFY_BIN, "-c", SZ_BADGE_APP, "-f", SZ_BADGE_FUNCTION,
                                "-r", SZ_BADGE_TARGET, nullptr};
    MLIBCExecv(SZ_MERO_APP_NOTIFY_BIN, iCount > 0 ? rgszPositive : rgszRemove, 1);
}

// Sends the notification szTag.  ppHash may be null or point to a null hash:
// a hash of its own is then used and released.  A caller's hash keeps its own
// "%HUB_SERVER%"; one without it comes back holding the server's host name
// (or "Unknown").
MEROHUB_API void SendNotification(const char *szTag, MLIBSZHASH **ppHash)
{
    HUB_CHECK_ARG(nullptr != szTag, );
    try {
        SendNotificationWithHash(szTag, ppHash);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to send notification %s: %s", szTag, e.what());
    }
}
