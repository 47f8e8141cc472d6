// The box's half of joining a HUB server: records the server's connection
// candidates in the server connection settings file, finds a candidate that
// reaches the server, stores the "MERO.HUB" credential record aimed at it and
// sends the server the "join" call with the box's facts and the access token.
//
// It talks to the server through the host's request class directly: before
// the join there is no stored credential for the transport to send with.
#define HUB_LOG_UNIT "hub_send_createclient"

#include <stdint.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include <json/json.h>

#include "base/box_names.h"
#include "enrolment/hub_host_facts.h"
#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "base/host_ptr.h"
#include "host/mero_cred_request.h"
#include "host/mero_hub_connect.h"
#include "host/mero_webserver.h"
#include "merohubclient.h"
#include "util/json_text.h"
#include "util/log_text.h"

namespace {

constexpr const char *SZ_JOIN_API = "MERO.HUB.RPC";
constexpr const char *SZ_JOIN_METHOD = "join";
constexpr int I_JOIN_VERSION = 1;
constexpr int64_t L_HUB_OWNER = 1024;
constexpr int I_ENCRYPT_SEAL = 2;

// The join's log lines for each step of reading the box's facts, in the
// order of hubfacts::FactStep: before the step, and when its fact is missing.
const char *const RGSZ_FACT_LINES[][2] = {
    {"get hostname", "get hostname fail"},
    {"get model", "cannot get model"},
    {"get version info", "cannot get version"},
    {"get version info, small fix number", "cannot get smallfix version"},
    {"get version info, build number", "cannot get build number"},
};

void SayFactStep(hubfacts::FactStep step, bool blMissing)
{
    HUB_LOG(LOG_ERR, "%s", RGSZ_FACT_LINES[static_cast<int>(step)][blMissing ? 1 : 0]);
}

// The members a join request cannot do without.
bool HasRequiredMembers(const Json::Value &jsReq)
{
    if (!jsReq.isObject()) {
        return false;
    }
    for (const char *szMember : {"sn", "access_token", "server_host", "server_http_port", "server_https_port"}) {
        if (!jsReq.isMember(szMember)) {
            return false;
        }
    }
    return true;
}

// The server's own candidates (when "server_conn" is an array), then the one
// built from the server's host and ports named in the request.
Json::Value BuildConnectionList(const Json::Value &jsReq)
{
    Json::Value jsConn(Json::arrayValue);
    const Json::Value &jsOffered = jsReq["server_conn"];
    if (jsOffered.isArray()) {
        for (const Json::Value &jsCandidate : jsOffered) {
            jsConn.append(jsCandidate);
        }
    }
    Json::Value jsBuilt(Json::objectValue);
    jsBuilt["host"] = jsReq["server_host"];
    jsBuilt["http_port"] = jsReq["server_http_port"];
    jsBuilt["https_port"] = jsReq["server_https_port"];
    jsConn.append(jsBuilt);
    return jsConn;
}

// Aims the record and the request at the connection the test chose.
bool AimAtConnection(const Json::Value &jsChosen, MERO_CRED *pCred, MERO::CredRequest *pRequest)
{
    const Json::Value &jsProtocol = jsChosen["protocol"];
    const Json::Value &jsHost = jsChosen["host"];
    const Json::Value &jsPort = jsChosen["port"];
    if (!jsProtocol.isString() || !jsHost.isString() || !jsPort.isIntegral()) {
        return false;
    }
    if (MEROCredItemSetProtocol(pCred, jsProtocol.asCString()) < 0 ||
        MEROCredItemSetHost(pCred, jsHost.asCString()) < 0 ||
        MEROCredItemSetPort(pCred, jsPort.asInt64()) < 0) {
        return false;
    }
    return MERO::CredRequestUtil::SetWebAPIURL(pCred, SZ_JOIN_API, I_JOIN_VERSION, SZ_JOIN_METHOD, pRequest);
}

// A new request object; null when it cannot be made, whether the allocation
// or the object's own set-up failed.
std::unique_ptr<MERO::CredRequest> NewRequest()
{
    try {
        return std::unique_ptr<MERO::CredRequest>(new (std::nothrow) MERO::CredRequest());
    } catch (const std::exception &) {
        return nullptr;
    }
}

bool SaveHubCredential(MERO_CRED *pCred)
{
    return MEROCredItemSetApplication(pCred, SZ_HUB_APPLICATION) >= 0 &&
           MEROCredItemSetOwner(pCred, L_HUB_OWNER) >= 0 && MEROCredSave(pCred) >= 0;
}

int SendCreateClient(const Json::Value &jsReq)
{
    merow3::Engine engine;
    merow3::ARK ark(engine);

    HUB_LOG(LOG_ERR, "check param");
    if (!HasRequiredMembers(jsReq)) {
        HUB_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    const Json::Value jsConn = BuildConnectionList(jsReq);
    const std::string strConn = hubjson::ToString(jsConn);

    HUB_LOG(LOG_ERR, "allocate credential");
    merobase::CredPtr pCred(MEROCredAlloc());
    if (!pCred) {
        HUB_LOG(LOG_ERR, "alloc cred failed");
        return -1;
    }
    std::unique_ptr<MERO::CredRequest> pRequest = NewRequest();
    if (!pRequest) {
        HUB_LOG(LOG_ERR, "create cred request fail");
        return -1;
    }

    if (!hubjson::ToFile(jsConn, SZ_HUB_SERVER_CONNECTION_FILE)) {
        HUB_LOG(LOG_ERR, "Failed to write server connection settings [%s] to [%s]", strConn.c_str(),
                SZ_HUB_SERVER_CONNECTION_FILE);
        return -1;
    }

    HUB_LOG(LOG_ERR, "test server connect, jsConn=%s", strConn.c_str());
    Json::Value jsChosen;
    if (!MERO::HUB::MEROHUBTestConnect(jsConn, SZ_JOIN_API, jsChosen) ||
        !AimAtConnection(jsChosen, pCred.get(), pRequest.get())) {
        HUB_LOG(LOG_ERR, "Cannot find available Connection[%s]", strConn.c_str());
        return -1;
    }

    HUB_LOG(LOG_ERR, "save HUB credential");
    if (!SaveHubCredential(pCred.get())) {
        HUB_LOG(LOG_ERR, "Cannot save server credential");
        return -1;
    }

    Json::Value jsParams(Json::objectValue);
    if (jsReq.isMember("id")) {
        jsParams["id"] = jsReq["id"];
    }
    jsParams["sn"] = jsReq["sn"];

    // Each step of reading the facts is logged as the join goes.
    hubfacts::BoxFacts facts;
    if (!hubfacts::ReadBoxFacts(true, facts, SayFactStep)) {
        return -1;
    }
    hubfacts::PutBoxFacts(facts, jsParams);
    jsParams["host"] = jsReq.isMember("host") ? jsReq["host"] : Json::Value(facts.strHostName);

    jsParams["http_port"] = jsReq.isMember("http_port") ? jsReq["http_port"] : Json::Value(ark.GetHttpPort());
    jsParams["https_port"] = jsReq.isMember("https_port") ? jsReq["https_port"] : Json::Value(ark.GetHttpsPort());
    jsParams["access_token"] = jsReq["access_token"];

    pRequest->AddPostParam(jsParams);
    pRequest->SetEncryptMode(I_ENCRYPT_SEAL);

    // The access token never reaches the log.
    Json::Value jsShown = jsParams;
    jsShown.removeMember("access_token");
    HUB_LOG(LOG_ERR, "send server, client param=%s", hubjson::ToString(jsShown).c_str());

    if (!pRequest->Process(true, 0)) {
        HUB_LOG(LOG_ERR, "cred Process failed");
        return -1;
    }

    const std::string strBody = pRequest->GetResponse();
    Json::Value jsResp;
    if (hubjson::FromString(strBody, jsResp) && jsResp.isObject() && jsResp["success"].isBool() &&
        jsResp["success"].asBool()) {
        HUB_LOG(LOG_ERR, "get success response");
        return 0;
    }
    // The answer may quote the token back: it is masked there too.
    const std::string strToken = jsReq["access_token"].isString() ? jsReq["access_token"].asString() : "";
    HUB_LOG(LOG_ERR, "send create client fail: %s", hublog::ServerText(strBody, strToken).c_str());
    return -1;
}

}  // namespace

int MEROHUBClientSendCreateClient(const Json::Value &jsReq)
{
    try {
        return SendCreateClient(jsReq);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "send create client fail: exception %s", e.what());
    } catch (...) {
        HUB_LOG(LOG_ERR, "send create client fail: unknown exception");
    }
    return -1;
}
