// Pushes one log record to the HUB server's central log: the message in every
// desktop language, its severity, the time and the box's host name, sent with
// "push" of "MERO.HUB.RPC.Log" through the transport's cached entry, with the
// stored credential loaded afresh for every push.  Nothing is retried or kept
// for later.
#define HUB_LOG_UNIT "hub_send_log"

#include <time.h>

#include <exception>
#include <string>

#include <json/json.h>

#include "base/host_ptr.h"
#include "host/hub_log.h"
#include "host/mero_lnx.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "util/json_text.h"

namespace {

constexpr const char SZ_LOG_API[] = "MERO.HUB.RPC.Log";
constexpr const char SZ_LOG_METHOD[] = "push";
constexpr int I_LOG_VERSION = 1;
constexpr int CB_HOSTNAME = 64;
constexpr int I_PARAM_LIST_SIZE = 1024;

const char *OrNull(const char *sz)
{
    return sz != nullptr ? sz : "(null)";
}

bool Accepted(const Json::Value &jsResp)
{
    return jsResp.isObject() && jsResp.isMember("success") && jsResp["success"].isBool() &&
           jsResp["success"].asBool();
}

int PushLog(int iLevel, const char *szSection, const char *szKey, const MLIBSZLIST *pslParams,
            const char *szExtraInfo)
{
    char szHostname[CB_HOSTNAME] = {0};
    if (MEROLnxGetHostname(szHostname) < 0) {
        HUB_LOG(LOG_ERR, "get hostname failed ");
        return -1;
    }

    Json::Value jsReq(Json::objectValue);
    jsReq["happen_time"] = static_cast<Json::Int64>(time(nullptr));
    jsReq["level"] = MEROHUBClientLogLevelIntToStr(iLevel);
    jsReq["username"] = std::string("[") + szHostname + "]";
    if (szExtraInfo != nullptr) {
        jsReq["extra_info"] = szExtraInfo;
    }

    Json::Value jsTexts;
    if (ConvertLog(szSection, szKey, pslParams, jsTexts) < 0) {
        HUB_LOG(LOG_ERR, "conver %s:%s string failed. ", OrNull(szSection), szKey);
        return -1;
    }
    jsReq["log"] = jsTexts;

    Json::Value jsResp;
    if (MEROHUBClientSendWebapi(jsResp, SZ_LOG_API, I_LOG_VERSION, SZ_LOG_METHOD, jsReq, false) < 0) {
        HUB_LOG(LOG_ERR, "push log webapi failed, jsReq=%s", hubjson::ToString(jsReq).c_str());
        return -1;
    }
    if (Accepted(jsResp)) {
        return 0;
    }
    HUB_LOG(LOG_ERR, "push log webapi response failed, jsReq=%s", hubjson::ToString(jsReq).c_str());
    return -1;
}

}  // namespace

int MEROHUBClientLog(int iLevel, const char *szSection, const char *szKey, const MLIBSZLIST *pslParams,
                     const char *szExtraInfo)
{
    HUB_CHECK_ARG(__null != szKey, -1);
    try {
        return PushLog(iLevel, szSection, szKey, pslParams, szExtraInfo);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "push log failed: %s", e.what());
    }
    return -1;
}

// A parameter that cannot be added fails the push: the ones after it would
// fill the wrong placeholders.
int MEROHUBClientLog(int iLevel, const char *szSection, const char *szKey, const char *szParam0,
                     const char *szParam1, const char *szParam2)
{
    // The list may move while it grows: it is handed over by address.
    merobase::SzListSlot pslParams(MLIBCSzListAlloc(I_PARAM_LIST_SIZE));
    if (!pslParams) {
        HUB_LOG(LOG_ERR, "Failed to allocate list");
        return -1;
    }
    for (const char *szParam : {szParam0, szParam1, szParam2}) {
        if (szParam == nullptr) {
            continue;
        }
        if (MLIBCSzListPush(pslParams.Address(), szParam) < 0) {
            HUB_LOG(LOG_ERR, "Failed to add a parameter to the list " HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
            return -1;
        }
    }
    return MEROHUBClientLog(iLevel, szSection, szKey, pslParams.Get(), nullptr);
}
