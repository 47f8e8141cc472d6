// The box's record of its HUB server: the "MERO.HUB" credential (protocol,
// host, port, extra information) and its session (access token, CSRF token),
// kept in the host's credential store.  Create, delete, read without tokens,
// read with tokens and update.
#define HUB_LOG_UNIT "hub_server_credential"

#include <time.h>

#include <exception>
#include <string>

#include "base/box_names.h"
#include "base/json_preset.h"
#include "merohubclient.h"
#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "base/host_ptr.h"
#include "host/mlibc.h"
#include "util/json_text.h"

namespace {

const int64_t I_CRED_OWNER = 1024;
const size_t CB_FIELD = 1024;

// Members a credential request carries as text, and the one it carries as an integer.
const char *const RGSZ_TEXT_MEMBERS[] = {"protocol", "host", "application", "access_token"};
const char *const SZ_PORT_MEMBER = "port";

// A present member has the type the record needs: text without a NUL, or an
// integer port.
bool MemberTypeFits(const Json::Value &jsReq, const char *szMember)
{
    const Json::Value &jsMember = jsReq[szMember];
    if (std::string(szMember) == SZ_PORT_MEMBER) {
        return jsMember.isInt64();
    }
    // The record keeps C strings: a text holding a NUL would be stored cut.
    return jsMember.isString() && jsMember.asString().find('\0') == std::string::npos;
}

// A serial number that is text holds no NUL: the plugins get it as a C string.
bool SerialFits(const Json::Value &jsSn)
{
    return !jsSn.isString() || jsSn.asString().find('\0') == std::string::npos;
}

// Every member that is present has its type; with blAllRequired every one must be present.
bool RequestFits(const Json::Value &jsReq, bool blAllRequired)
{
    if (!jsReq.isObject()) {
        return false;
    }
    for (const char *szMember : RGSZ_TEXT_MEMBERS) {
        if (jsReq.isMember(szMember) ? !MemberTypeFits(jsReq, szMember) : blAllRequired) {
            return false;
        }
    }
    if (jsReq.isMember(SZ_PORT_MEMBER) ? !MemberTypeFits(jsReq, SZ_PORT_MEMBER) : blAllRequired) {
        return false;
    }
    return true;
}

// The first record the store lists for the application, in pList; false when none.
bool ListApplication(const char *szApplication, merobase::CredListSlot &list)
{
    const int nKept = MEROCredListGet(list.Address(), MEROCredKeepByApplication, szApplication);
    return nKept > 0 && list.Get() != nullptr;
}

// "host", "port" (an integer), "protocol" and the extra information's "sn",
// each only when it can be read.
void AddServerFields(const MERO_CRED *pCred, Json::Value &jsOut)
{
    char szBuf[CB_FIELD] = {0};
    if (MEROCredItemGetHost(szBuf, sizeof(szBuf), pCred) >= 0) {
        jsOut["host"] = szBuf;
    }
    int64_t lPort = 0;
    if (MEROCredItemGetPort(&lPort, pCred) >= 0) {
        jsOut["port"] = Json::Int64(lPort);
    }
    szBuf[0] = '\0';
    if (MEROCredItemGetProtocol(szBuf, sizeof(szBuf), pCred) >= 0) {
        jsOut["protocol"] = szBuf;
    }
    szBuf[0] = '\0';
    Json::Value jsExtra;
    if (MEROCredItemGetExtraInfo(szBuf, sizeof(szBuf), pCred) >= 0 && hubjson::FromString(szBuf, jsExtra) &&
        jsExtra.isObject() && jsExtra.isMember("sn")) {
        jsOut["sn"] = jsExtra["sn"];
    }
}

bool CreateServerCredential(const Json::Value &jsReq)
{
    if (!RequestFits(jsReq, true) ||
        !SerialFits(merobase::JsonMember(merobase::JsonMember(jsReq, "extra_info"), "sn"))) {
        HUB_LOG(LOG_ERR, "Bad parameters");
        return false;
    }

    merobase::CredPtr cred(MEROCredAlloc());
    MERO_CRED *pCred = cred.get();
    const std::string strExtra =
        hubjson::ToString(jsReq.isMember("extra_info") ? jsReq["extra_info"] : Json::Value());
    if (pCred == nullptr || MEROCredItemSetCreateTime(pCred, static_cast<int64_t>(time(nullptr))) < 0 ||
        MEROCredItemSetModifyTime(pCred, static_cast<int64_t>(time(nullptr))) < 0 ||
        MEROCredItemSetOwner(pCred, I_CRED_OWNER) < 0 ||
        MEROCredItemSetPort(pCred, jsReq[SZ_PORT_MEMBER].asInt64()) < 0 ||
        MEROCredItemSetHost(pCred, jsReq["host"].asCString()) < 0 ||
        MEROCredItemSetProtocol(pCred, jsReq["protocol"].asCString()) < 0 ||
        MEROCredItemSetApplication(pCred, jsReq["application"].asCString()) < 0 ||
        MEROCredItemSetExtraInfo(pCred, strExtra.c_str()) < 0 || MEROCredSave(pCred) < 0) {
        HUB_LOG(LOG_ERR, "Save Cred Item fail");
        return false;
    }

    int64_t lCredId = MERO_CRED_ID_NONE;
    if (MEROCredItemGetID(&lCredId, pCred) < 0) {
        HUB_LOG(LOG_ERR, "Get CredId fail");
        return false;
    }

    // A failure from here on leaves the saved record stored.
    merobase::SessPtr sess(MEROCredSessAlloc());
    MERO_CRED_SESS *pSess = sess.get();
    if (pSess == nullptr || MEROCredSessItemSetID(pSess, lCredId) < 0 ||
        MEROCredSessItemSetAccessToken(pSess, jsReq["access_token"].asCString()) < 0 ||
        MEROCredSessSave(pSess) < 0) {
        HUB_LOG(LOG_ERR, "Save CredSess Item fail");
        return false;
    }
    return true;
}

// A negative ID means "no such record" only when the store says so; a
// lookup that failed otherwise must not let the deletion report success.
bool LookupFailed(int64_t lId)
{
    return lId < 0 && MLIBCErrGet() != MLIBC_ERR_NOT_FOUND;
}

bool DeleteServerCredential()
{
    // The HUB pair: the first removal that fails ends the deletion.
    const int64_t lHubId = MEROCredIDGetByApplication(SZ_HUB_APPLICATION);
    if (LookupFailed(lHubId)) {
        return false;
    }
    if (lHubId >= 0) {
        if (MEROCredSessRemoveByID(lHubId) < 0 || MEROCredRemoveByID(lHubId) < 0) {
            return false;
        }
    }
    const int64_t lCenterId = MEROCredIDGetByApplication(SZ_NOTIFICATION_CENTER_APPLICATION);
    if (LookupFailed(lCenterId)) {
        return false;
    }
    if (lCenterId < 0) {
        return true;
    }
    if (MEROCredSessRemoveByID(lCenterId) < 0) {
        return false;
    }
    return MEROCredRemoveByID(lCenterId) >= 0;
}

bool GetServerCredential(Json::Value &jsOut)
{
    merobase::CredListSlot list;
    if (!ListApplication(SZ_HUB_APPLICATION, list)) {
        HUB_LOG(LOG_ERR, "cannot find hub server info");
        return false;
    }
    AddServerFields(list.Get(), jsOut);
    jsOut["connect_status"] = MLIBCFileExist(SZ_HUB_CONNECT_FAILED_MARKER) == 1 ? "fail" : "connected";
    return true;
}

bool GetServerCredentialWithToken(Json::Value &jsOut)
{
    merobase::CredListSlot list;
    if (!ListApplication(SZ_HUB_APPLICATION, list)) {
        HUB_LOG(LOG_ERR, "cannot find hub server info");
        return false;
    }
    jsOut["application"] = SZ_HUB_APPLICATION;
    AddServerFields(list.Get(), jsOut);

    int64_t lCredId = MERO_CRED_ID_NONE;
    if (MEROCredItemGetID(&lCredId, list.Get()) < 0) {
        HUB_LOG(LOG_ERR, "get cred id fail");
        return false;
    }
    merobase::SessPtr sess(MEROCredSessAlloc());
    MERO_CRED_SESS *pSess = sess.get();
    if (pSess == nullptr) {
        HUB_LOG(LOG_ERR, "alloc MERO_CRED_SESS fail");
        return false;
    }
    if (MEROCredSessLoad(MERO_CRED_ID_NONE, pSess) < 0 || MEROCredSessLoad(lCredId, pSess) < 0) {
        HUB_LOG(LOG_ERR, "cannot find hub server session[%ld]", static_cast<long>(lCredId));
        return false;
    }

    char szBuf[CB_FIELD] = {0};
    if (MEROCredSessItemGetAccessToken(szBuf, sizeof(szBuf), pSess) >= 0) {
        jsOut["access_token"] = szBuf;
    }
    szBuf[0] = '\0';
    if (MEROCredSessItemGetCsrfToken(szBuf, sizeof(szBuf), pSess) >= 0 && szBuf[0] != '\0') {
        jsOut["csrf_token"] = szBuf;
    }
    return true;
}

bool UpdateServerCredential(const Json::Value &jsReq)
{
    // The application names the record: without it there is nothing to update.
    if (!RequestFits(jsReq, false) || !jsReq.isMember("application") || !SerialFits(jsReq["sn"])) {
        HUB_LOG(LOG_ERR, "Bad parameters");
        return false;
    }

    merobase::CredListSlot list;
    if (!ListApplication(jsReq["application"].asCString(), list)) {
        HUB_LOG(LOG_ERR, "cannot find hub server info");
        return false;
    }
    MERO_CRED *pCred = list.Get();

    if (jsReq.isMember("protocol") && MEROCredItemSetProtocol(pCred, jsReq["protocol"].asCString()) < 0) {
        return false;
    }
    if (jsReq.isMember("host") && MEROCredItemSetHost(pCred, jsReq["host"].asCString()) < 0) {
        return false;
    }
    if (jsReq.isMember(SZ_PORT_MEMBER) && MEROCredItemSetPort(pCred, jsReq[SZ_PORT_MEMBER].asInt64()) < 0) {
        return false;
    }
    if (MEROCredItemSetApplication(pCred, jsReq["application"].asCString()) < 0) {
        return false;
    }

    // Extra information that is a JSON object is written back, with "sn" replaced
    // when given; anything else stays as it is.
    char szExtra[CB_FIELD] = {0};
    Json::Value jsExtra;
    if (MEROCredItemGetExtraInfo(szExtra, sizeof(szExtra), pCred) >= 0 && hubjson::FromString(szExtra, jsExtra) &&
        jsExtra.isObject()) {
        if (jsReq.isMember("sn")) {
            jsExtra["sn"] = jsReq["sn"];
        }
        if (MEROCredItemSetExtraInfo(pCred, hubjson::ToString(jsExtra).c_str()) < 0) {
            return false;
        }
    }

    int64_t lCredId = MERO_CRED_ID_NONE;
    if (MEROCredItemGetID(&lCredId, pCred) < 0) {
        HUB_LOG(LOG_ERR, "Get CredId fail");
        return false;
    }
    merobase::SessPtr sess(MEROCredSessAlloc());
    MERO_CRED_SESS *pSess = sess.get();
    if (pSess == nullptr || MEROCredSessLoad(lCredId, pSess) < 0) {
        return false;
    }
    if (jsReq.isMember("access_token") && MEROCredSessItemSetAccessToken(pSess, jsReq["access_token"].asCString()) < 0) {
        return false;
    }
    if (MEROCredSave(pCred) < 0) {
        return false;
    }
    return MEROCredSessSave(pSess) >= 0;
}

// The read operations fill an object: a value of another kind cannot take members.
bool OutFits(const Json::Value &jsOut)
{
    return jsOut.isNull() || jsOut.isObject();
}

// No exception leaves these operations: the JSON library and the host may
// throw (for example on memory exhaustion); that becomes a log line and false.
template <typename Operation>
bool RunGuarded(const char *szWhat, Operation operation)
{
    try {
        return operation();
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "%s failed: %s", szWhat, e.what());
    } catch (...) {
        HUB_LOG(LOG_ERR, "%s failed", szWhat);
    }
    return false;
}

}  // namespace

MEROHUB_API bool MEROHUBClientCreateServerCredential(const Json::Value &jsReq)
{
    return RunGuarded("create server credential", [&] { return CreateServerCredential(jsReq); });
}

MEROHUB_API bool MEROHUBClientDeleteServerCredential()
{
    return RunGuarded("delete server credential", [] { return DeleteServerCredential(); });
}

MEROHUB_API bool MEROHUBClientGetServerCredential(Json::Value &jsOut)
{
    HUB_CHECK_ARG(OutFits(jsOut), false);
    return RunGuarded("get server credential", [&] { return GetServerCredential(jsOut); });
}

MEROHUB_API bool MEROHUBClientGetServerCredentialWithToken(Json::Value &jsOut)
{
    HUB_CHECK_ARG(OutFits(jsOut), false);
    return RunGuarded("get server credential with token", [&] { return GetServerCredentialWithToken(jsOut); });
}

MEROHUB_API bool MEROHUBClientUpdateServerCredential(Json::Value &jsReq)
{
    return RunGuarded("update server credential", [&] { return UpdateServerCredential(jsReq); });
}
