// Reports the box's current facts (serial number, host name, version and
// build, web ports) to the HUB server it has joined, through the transport's
// cached entry with the stored "MERO.HUB" credential.
#define HUB_LOG_UNIT "hub_send_setclient"

#include <exception>
#include <string>

#include <json/json.h>

#include "enrolment/hub_host_facts.h"
#include "host/hub_log.h"
#include "host/mero_webserver.h"
#include "merohubclient.h"

namespace {

constexpr const char *SZ_CLIENT_INFO_API = "MERO.HUB.RPC.ClientInfo";
constexpr const char *SZ_CLIENT_INFO_METHOD = "update";
constexpr int I_CLIENT_INFO_VERSION = 1;
// The code logged when no usable answer came back.
constexpr int I_NO_ANSWER_CODE = 500;

// The answer's error code as an integer; 0 when it has none.
int AnswerErrorCode(const Json::Value &jsResp)
{
    if (!jsResp.isObject()) {
        return 0;
    }
    const Json::Value &jsError = jsResp["error"];
    if (!jsError.isObject()) {
        return 0;
    }
    const Json::Value &jsCode = jsError["code"];
    return jsCode.isInt() ? jsCode.asInt() : 0;
}

bool AnswerSucceeded(const Json::Value &jsResp)
{
    return jsResp.isObject() && jsResp["success"].isBool() && jsResp["success"].asBool();
}

int SendSetClient(const Json::Value &jsReq)
{
    merow3::Engine engine;
    merow3::ARK ark(engine);

    Json::Value jsParams(Json::objectValue);
    jsParams["sn"] = hubfacts::GetSerialNumber();
    // Only "host" of the request is used; anything else in it is ignored.
    if (jsReq.isObject() && jsReq.isMember("host")) {
        jsParams["host"] = jsReq["host"];
    }

    hubfacts::BoxFacts facts;
    if (!hubfacts::ReadBoxFacts(false, facts)) {
        return -1;
    }
    hubfacts::PutBoxFacts(facts, jsParams);
    jsParams["http_port"] = ark.GetHttpPort();
    jsParams["https_port"] = ark.GetHttpsPort();

    Json::Value jsResp;
    if (MEROHUBClientSendWebapi(jsResp, SZ_CLIENT_INFO_API, I_CLIENT_INFO_VERSION, SZ_CLIENT_INFO_METHOD, jsParams,
                                false) < 0) {
        HUB_LOG(LOG_ERR, "Send create client failed. (%d)", I_NO_ANSWER_CODE);
        return -1;
    }
    if (AnswerSucceeded(jsResp)) {
        return 0;
    }
    HUB_LOG(LOG_ERR, "Send create client failed. (%d)", AnswerErrorCode(jsResp));
    return -1;
}

}  // namespace

int MEROHUBClientSendSetClient(const Json::Value &jsReq)
{
    try {
        return SendSetClient(jsReq);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Send create client failed. exception %s", e.what());
    } catch (...) {
        HUB_LOG(LOG_ERR, "Send create client failed. unknown exception");
    }
    return -1;
}
