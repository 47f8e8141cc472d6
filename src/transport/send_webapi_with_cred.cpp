// A request to the HUB server with a loaded credential pair: one attempt, the
// substitute connection search when it gets no answer, and the sorting of
// the answer into the client info "status", the failure marker with its
// badge and notification, and the automatic leave when the server no longer
// knows this box.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "base/box_names.h"
#include "base/json_preset.h"
#include "host/hub_log.h"
#include "host/mero_api_runner.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace {

// Server error codes the call tells apart.
constexpr int I_ERR_NO_SUCH_API = 102;
constexpr int I_ERR_PERMISSION_FIRST = 105;
constexpr int I_ERR_PERMISSION_LAST = 107;
constexpr int I_ERR_NO_SUCH_BOX = 1101;

// Runs in the detached child: asks the box's own local web API to leave the
// server.  Never returns to the caller's code.
[[noreturn]] void RunAutomaticLeave()
{
    try {
        Json::Value jsResult;
        Json::Value jsParams(Json::objectValue);
        jsParams["uninstalled"] = true;
        MERO::APIRunner::Exec(jsResult, "MERO.Core.HUB", 1, "disjoin", jsParams, "admin");
        if (!merobase::JsonTrue(merobase::JsonMember(jsResult, "success"))) {
            HUB_LOG(LOG_ERR,
                    "HUB host not existed. Client can not disjoint when receive error code : (no such api).");
        }
    } catch (...) {
        HUB_LOG(LOG_ERR, "HUB host not existed. Client can not disjoint when receive error code : (no such api).");
    }
    // No static destructors, no second flush of the caller's buffered output.
    _exit(0);
}

// The server answered: the answer (taken over, not copied) goes to the
// caller and the failure mark is cleared.  0.
int AcceptAnswer(Json::Value &jsAnswer, bool blAutoLeave, Json::Value &jsResp)
{
    jsResp.swap(jsAnswer);
    if (1 == MLIBCFileExist(SZ_HUB_CONNECT_FAILED_MARKER)) {
        ShowBadge(0);
        if (0 != unlink(SZ_HUB_CONNECT_FAILED_MARKER)) {
            HUB_LOG(LOG_ERR, "Failed to remove %s: %m", SZ_HUB_CONNECT_FAILED_MARKER);
        }
    }
    if (blAutoLeave) {
        const pid_t pid = MLIBCProcForkEx(MLIBC_FORK_DETACH);
        if (pid < 0) {
            HUB_LOG(LOG_ERR, "Fork process fail");
        } else if (0 == pid) {
            RunAutomaticLeave();
        }
    }
    return 0;
}

// No usable answer: the server is marked unreachable once, with the badge
// and one notification.  -1.
int MarkFailure()
{
    if (0 == MLIBCFileExist(SZ_HUB_CONNECT_FAILED_MARKER)) {
        MLIBCExec(SZ_TOUCH_BIN, SZ_HUB_CONNECT_FAILED_MARKER, nullptr, nullptr, nullptr);
        ShowBadge(1);
        SendNotification("HUBClientConnectFailed", nullptr);
    }
    return -1;
}

int SendAndSort(const WebAPICall &api, const MeroWebAPICred &cred, const SwitchablePair &fnSwitchable,
                Json::Value &jsResp)
{
    const char *szAPI = api.strAPI.c_str();
    const char *szMethod = api.strMethod.c_str();

    std::optional<Json::Value> jsAnswer =
        SendWebAPIOnce(cred.pCred, cred.pSess, api.strAPI, api.iVersion, api.strMethod, api.jsParams);
    if (!jsAnswer) {
        HUB_LOG(LOG_ERR, "Failed to get response. api=%s, ver=%d, method=%s", szAPI, api.iVersion, szMethod);
        // The search switches a pair that no other thread reads.
        const MeroWebAPICred *pSwitchable = fnSwitchable();
        if (pSwitchable != nullptr) {
            jsAnswer =
                FindSubstituteConnection(*pSwitchable, api.strAPI, api.iVersion, api.strMethod, api.jsParams);
        }
        if (!jsAnswer) {
            HUB_LOG(LOG_ERR, "Find substitute CredRequest fail. api=%s, ver=%d, method=%s", szAPI, api.iVersion,
                    szMethod);
            MEROHUBClientSetInfo("status", "no_connection");
            HUB_LOG(LOG_ERR, "API:%s, method:%s, Response invalid: %s", szAPI, szMethod, "");
            return MarkFailure();
        }
    }

    // Members of another type than the sorting expects read as false and 0,
    // never as an exception.
    const Json::Value &jsAns = *jsAnswer;  // read only: no member is added
    if (merobase::JsonTrue(merobase::JsonMember(jsAns, "success"))) {
        MEROHUBClientSetInfo("status", "success");
        return AcceptAnswer(*jsAnswer, false, jsResp);
    }

    const std::string strShown = ServerTextForLog(hubjson::ToString(jsAns), cred.pSess);
    HUB_LOG(LOG_ERR, "API:%s, method:%s, Response invalid: %s", szAPI, szMethod, strShown.c_str());
    const int iCode = merobase::JsonInt(merobase::JsonMember(merobase::JsonMember(jsAns, "error"), "code"), 0);
    bool blAutoLeave = false;
    if (I_ERR_NO_SUCH_API == iCode) {
        HUB_LOG(LOG_ERR, "In host, no such api");
        return MarkFailure();
    } else if (I_ERR_PERMISSION_FIRST <= iCode && iCode <= I_ERR_PERMISSION_LAST) {
        MEROHUBClientSetInfo("status", "no_permission");
    } else if (I_ERR_NO_SUCH_BOX == iCode) {
        HUB_LOG(LOG_ERR, "In host, no such nas");
        blAutoLeave = true;
    } else {
        MEROHUBClientSetInfo("status", "error");
    }
    return AcceptAnswer(*jsAnswer, blAutoLeave, jsResp);
}

}  // namespace

int SendWebAPIWithSharedCred(const WebAPICall &api, const MeroWebAPICred &cred, const SwitchablePair &fnSwitchable,
                             Json::Value &jsResp)
{
    HUB_CHECK_ARG(nullptr != cred.pCred, -1);
    HUB_CHECK_ARG(nullptr != cred.pSess, -1);
    // A request that names no API or method is the caller's mistake, not a
    // sign that the server cannot be reached.
    HUB_CHECK_ARG(!api.strAPI.empty() && !api.strMethod.empty(), -1);
    try {
        return SendAndSort(api, cred, fnSwitchable, jsResp);
    } catch (const std::exception &e) {
        const std::string strMsg = std::string("Failed to send webapi with ") + "name = " + api.strAPI + ", " +
                                   "method = " + api.strMethod + ", " + "version = " +
                                   std::to_string(api.iVersion) + ": " + e.what();
        HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
        return -1;
    }
}

int MEROHUBClientSendWebAPIWithCred(const MeroWebAPI &api, const MeroWebAPICred &cred, Json::Value &jsResp)
{
    // The caller's own pair: the substitute search switches it in place.
    const WebAPICall call{api.strAPI, api.iVersion, api.strMethod, api.jsParams};
    return SendWebAPIWithSharedCred(call, cred, [&cred] { return &cred; }, jsResp);
}
