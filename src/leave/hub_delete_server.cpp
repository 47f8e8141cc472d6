// Leaving the HUB server, and the check that the box's joined state is whole.
//
// The leave tells the box's packages through the "hub_client/disjoin"
// plugins (before and after), stops and disables the client daemons, marks
// the box as not joined, removes the server credential, the HUB web sessions
// and the service account, and tells the administrators.  The status check
// compares the joined flag with each of those pieces and logs every one that
// disagrees.
#define HUB_LOG_UNIT "hub_delete_server"

#include <string.h>

#include <exception>
#include <string>

#include "base/box_names.h"
#include "base/host_ptr.h"
#include "host/hub_log.h"
#include "host/mero_account.h"
#include "host/mero_cgi.h"
#include "host/mero_cred.h"
#include "host/mero_service.h"
#include "host/mlib_plugin.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "util/json_text.h"

// Values of the joined flag as the check compares them.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

namespace {

const char *const SZ_FROM_ADMIN_CENTER = "MERO.PANE.AdminCenter.Application";
const char *const SZ_DISJOIN_PLUGIN = "hub_client/disjoin";
const char *const SZ_DETACH_NOTIFICATION = "HUBClientDetachSuccess";
const char *const SZ_EXTRA_ADMIN_APP = "HUB";
const int I_NOTIFY_HASH_SIZE = 512;
const size_t CB_EXTRA_INFO = 4096;

// The plugin environment is closed on every way out, also when it was never opened.
class PluginEnvGuard {
public:
    PluginEnvGuard() { memset(&m_env, 0, sizeof(m_env)); }
    ~PluginEnvGuard() { MEROHUBClientPluginExit(&m_env); }
    PluginEnvGuard(const PluginEnvGuard &) = delete;
    PluginEnvGuard &operator=(const PluginEnvGuard &) = delete;
    __tag_hubclient_plugin_env__ *Get() { return &m_env; }

private:
    __tag_hubclient_plugin_env__ m_env;
};

// A web framework context, cleared before it is opened and released on every way out.
class CgiGuard {
public:
    CgiGuard() { memset(&m_cgi, 0, sizeof(m_cgi)); }
    ~CgiGuard() { MeroCgiFree(&m_cgi); }
    CgiGuard(const CgiGuard &) = delete;
    CgiGuard &operator=(const CgiGuard &) = delete;
    MEROCGI *Get() { return &m_cgi; }

private:
    MEROCGI m_cgi;
};

// Copies the extra information's "sn" into szSN.  A member that is no text
// (or no member at all) leaves szSN empty; numbers and flags are taken as
// their text.
void CopySerial(const Json::Value &jsExtra, __tag_MERO_HUB_SERVER_INFO__ &info)
{
    if (!jsExtra.isObject() || !jsExtra.isMember("sn")) {
        return;
    }
    const Json::Value &jsSn = jsExtra["sn"];
    if (jsSn.isString() || jsSn.isNumeric() || jsSn.isBool()) {
        snprintf(info.szSN, sizeof(info.szSN), "%s", jsSn.asString().c_str());
    }
}

// The server facts from the stored "MERO.HUB" credential; false (after its
// message) when any of them cannot be read.
bool ReadServerInfo(__tag_MERO_HUB_SERVER_INFO__ &info)
{
    const int64_t llId = MEROCredIDGetByApplication(SZ_HUB_APPLICATION);
    if (llId < 0) {
        HUB_LOG(LOG_ERR, "Get server cred failed");
        return false;
    }
    merobase::CredPtr cred(MEROCredAlloc());
    if (!cred) {
        HUB_LOG(LOG_ERR, "alloc cred failed");
        return false;
    }
    if (MEROCredLoad(llId, cred.get()) < 0) {
        HUB_LOG(LOG_ERR, "load cred failed");
        return false;
    }
    char szExtraInfo[CB_EXTRA_INFO];
    memset(szExtraInfo, 0, sizeof(szExtraInfo));
    memset(&info, 0, sizeof(info));
    if (MEROCredItemGetHost(info.szHost, sizeof(info.szHost), cred.get()) < 0) {
        HUB_LOG(LOG_ERR, "get host failed");
        return false;
    }
    if (MEROCredItemGetProtocol(info.szProtocol, sizeof(info.szProtocol), cred.get()) < 0) {
        HUB_LOG(LOG_ERR, "get protocol failed");
        return false;
    }
    if (MEROCredItemGetExtraInfo(szExtraInfo, sizeof(szExtraInfo), cred.get()) < 0) {
        HUB_LOG(LOG_ERR, "get extra info failed");
        return false;
    }
    if (MEROCredItemGetPort(&info.lPort, cred.get()) < 0) {
        HUB_LOG(LOG_ERR, "get port failed");
        return false;
    }
    szExtraInfo[sizeof(szExtraInfo) - 1] = '\0';
    if (szExtraInfo[0] != '\0') {
        Json::Value jsExtra;
        if (!hubjson::FromString(szExtraInfo, jsExtra)) {
            HUB_LOG(LOG_ERR, "load extra info failed, extra info string=%s", szExtraInfo);
            return false;
        }
        CopySerial(jsExtra, info);
        HUB_LOG(LOG_ERR, "get sn=%s", info.szSN);
    }
    return true;
}

void StopDaemons()
{
    HUB_LOG(LOG_ERR, "stop cache daemon");
    if (!MEROCSystemdStop(SZ_HUB_CACHE_DAEMON)) {
        HUB_LOG(LOG_ERR, "Stop cache daemon fail");
    }
    if (!MEROSystemdDisable(SZ_HUB_CACHE_DAEMON)) {
        HUB_LOG(LOG_ERR, "Disable cache daemon fail");
    }
    HUB_LOG(LOG_ERR, "stop gpo daemon");
    if (!MEROCSystemdStop(SZ_HUB_GPO_DAEMON)) {
        HUB_LOG(LOG_ERR, "Stop gpo daemon fail");
    }
    if (!MEROSystemdDisable(SZ_HUB_GPO_DAEMON)) {
        HUB_LOG(LOG_ERR, "Disable gpo daemon fail");
    }
}

// The box is marked as not joined; false (after its message) when a key cannot be written.
bool MarkNotJoined(bool blRejoin)
{
    if (blRejoin) {
        if (MLIBCINFOSetKeyValue(SZK_JOIN_ARK_HUB, "rejoin") < 0) {
            HUB_LOG(LOG_ERR, "Set meroinfo fail: SZK_JOIN_ARK_HUB => rejoin");
            return false;
        }
    } else if (MLIBCINFOSetKeyValue(SZK_JOIN_ARK_HUB, "no") < 0) {
        HUB_LOG(LOG_ERR, "Set meroinfo fail, SZK_JOIN_ARK_HUB => no");
        return false;
    }
    if (MLIBCINFOSetKeyValue(SZK_ARK_HUB_SELF, "no") < 0) {
        HUB_LOG(LOG_ERR, "Set meroinfo fail: SZK_ARK_HUB_SELF => no");
        return false;
    }
    return true;
}

bool RemoveSessions()
{
    HUB_LOG(LOG_ERR, "delete session");
    bool blRemoved = false;
    {
        CgiGuard cgi;
        if (0 == MeroCgiInit("", cgi.Get())) {
            HUB_LOG(LOG_ERR, "MeroCgiInit fail");
        } else if (0 == MeroCgiRemoveSessionByIndex(cgi.Get(), MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT) ||
                   0 == MeroCgiRemoveSessionByIndex(cgi.Get(), MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT_MACHINE)) {
            HUB_LOG(LOG_ERR, "Remove HUB session fail.");
        } else {
            blRemoved = true;
        }
    }
    if (!blRemoved) {
        HUB_LOG(LOG_ERR, "Remove session fail");
    }
    return blRemoved;
}

// Tells the administrators that the box left the server, and takes the HUB's
// extra administrator groups away; false when no notification could be made.
bool NotifyDetached(const __tag_MERO_HUB_SERVER_INFO__ &info)
{
    if (info.szHost[0] == '\0') {
        HUB_LOG(LOG_ERR, "no server info, cannot send disjoin notify");
        return false;
    }
    // The hash may move while it grows: it is handed over by address.
    merobase::SzHashSlot hash(MLIBCSzHashAlloc(I_NOTIFY_HASH_SIZE));
    if (!hash) {
        HUB_LOG(LOG_ERR, "malloc failed, cannot send disjoin notify");
        return false;
    }
    if (MLIBCSzHashSetValue(hash.Address(), SZ_HUB_SERVER_PLACEHOLDER, info.szHost) < 0) {
        HUB_LOG(LOG_ERR, "Failed to execute MLIBCSzHash operations, cannot send disjoin notify");
        return false;
    }
    HUB_LOG(LOG_ERR, "send disjoin notify");
    SendNotification(SZ_DETACH_NOTIFICATION, hash.Address());
    if (0 != MEROLocalAccountGroupExtraAdminSet(SZ_EXTRA_ADMIN_APP, nullptr, nullptr, nullptr, nullptr)) {
        HUB_LOG(LOG_ERR, "Call MEROLocalAccountGroupExtraAdminSet() failed.");
    }
    return true;
}

// The whole leave.  blResult becomes true once the box is marked as not joined.
void DeleteServer(bool blRejoin, const std::string &strFrom, bool blClearGluster, bool &blResult)
{
    __tag_MERO_HUB_SERVER_INFO__ info;
    memset(&info, 0, sizeof(info));
    PluginEnvGuard env;

    // The server facts for the plugins; without them the first run is skipped.
    const bool blInfo = ReadServerInfo(info);
    if (blInfo) {
        info.iRejoin = blRejoin ? 1 : 0;
        info.iFrom = strFrom == SZ_FROM_ADMIN_CENTER ? 1 : 0;
        info.blClearGluster = blClearGluster;
        if (MEROHUBClientPluginInit(env.Get(), SZ_DISJOIN_PLUGIN, &info) < 0) {
            HUB_LOG(LOG_ERR, "Plugin init failed.");
        }
        if (MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, env.Get()) < 0) {
            HUB_LOG(LOG_ERR, "Fail to execute disjoin plugin (PRE)");
        }
    } else {
        HUB_LOG(LOG_ERR, "Get server info failed, skip to call disjoin plugin");
    }

    StopDaemons();
    if (!MarkNotJoined(blRejoin)) {
        return;
    }
    blResult = true;

    HUB_LOG(LOG_ERR, "delete cred");
    if (!MEROHUBClientDeleteServerCredential()) {
        HUB_LOG(LOG_ERR, "Remove merocredential fail");
        return;
    }
    if (!RemoveSessions()) {
        return;
    }
    HUB_LOG(LOG_ERR, "delete server user");
    if (!MEROHUBClientDeleteServerUser()) {
        HUB_LOG(LOG_ERR, "Remove User fail");
        return;
    }
    if (!blRejoin && !NotifyDetached(info)) {
        return;
    }

    env.Get()->iResult = 0;
    if (MEROHUBClientPlugin(SDK_PLUGIN_ACTION_POST, env.Get()) < 0) {
        HUB_LOG(LOG_ERR, "Fail to execute disjoin plugin (POST)");
    }
}

void LogStatusError(const char *szCondition)
{
    HUB_LOG(LOG_ERR, "Status Error: [%s]", szCondition);
}

// Whether a HUB web session exists under either index name; none when the
// framework cannot be asked.
bool HubSessionExists()
{
    CgiGuard cgi;
    if (0 == MeroCgiInit("", cgi.Get())) {
        HUB_LOG(LOG_ERR, "MeroCgiInit fail");
        return false;
    }
    return 0 != MeroCgiSessionExistByIndex(cgi.Get(), MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT) ||
           0 != MeroCgiSessionExistByIndex(cgi.Get(), MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT_MACHINE);
}

// The service account and its membership of the administrators group.
void CheckServiceAccount()
{
    MERO_USER *pUser = nullptr;
    if (0 > MEROUserGet(SZ_HUB_USER, &pUser)) {
        LogStatusError("0 > MEROUserGet(SZ_HUB_USER, &pUser)");
    } else if (pUser != nullptr && 1 != MLIBGroupIsAdminGroupMem(pUser->szName, FALSE)) {
        LogStatusError("1 != MLIBGroupIsAdminGroupMem(pUser->szName, FALSE)");
    }
    MEROUserFree(pUser);
}

bool Status()
{
    const int blJoined = MLIBCFileCheckKeyValue(SZ_HOST_CONF, SZK_JOIN_ARK_HUB, "yes", 0);

    const int64_t CredIdHUB = MEROCredIDGetByApplication(SZ_HUB_APPLICATION);
    if (FALSE == blJoined && 0 <= CredIdHUB) {
        LogStatusError("FALSE == blJoined && 0 <= CredIdHUB");
    } else if (TRUE == blJoined && 0 > CredIdHUB) {
        LogStatusError("TRUE == blJoined && 0 > CredIdHUB");
    }
    const int64_t CredIdNC = MEROCredIDGetByApplication(SZ_NOTIFICATION_CENTER_APPLICATION);
    if (FALSE == blJoined && 0 <= CredIdNC) {
        LogStatusError("FALSE == blJoined && 0 <= CredIdNC");
    } else if (TRUE == blJoined && 0 > CredIdNC) {
        LogStatusError("TRUE == blJoined && 0 > CredIdNC");
    }
    const int cacheDStatus = MEROCSystemdActiveStatusGet(SZ_HUB_CACHE_DAEMON);
    if (FALSE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE == cacheDStatus) {
        LogStatusError("FALSE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE == cacheDStatus");
    } else if (TRUE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE != cacheDStatus) {
        LogStatusError("TRUE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE != cacheDStatus");
    }
    const bool blSessionExist = HubSessionExists();
    if (FALSE == blJoined && true == blSessionExist) {
        LogStatusError("FALSE == blJoined && true == blSessionExist");
        return false;
    }
    if (TRUE == blJoined && false == blSessionExist) {
        LogStatusError("TRUE == blJoined && false == blSessionExist");
    }
    if (FALSE == blJoined) {
        return false;
    }
    CheckServiceAccount();
    return TRUE == blJoined;
}

}  // namespace

MEROHUB_API bool MEROHUBClientDeleteServer(bool blRejoin, const std::string &strFrom, bool blClearGluster)
{
    bool blResult = false;
    try {
        DeleteServer(blRejoin, strFrom, blClearGluster, blResult);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Leave ended early: %s", e.what());
    } catch (...) {
        HUB_LOG(LOG_ERR, "Leave ended early");
    }
    return blResult;
}

MEROHUB_API bool MEROHUBClientDeleteServer(bool blRejoin, const std::string &strFrom)
{
    return MEROHUBClientDeleteServer(blRejoin, strFrom, false);
}

MEROHUB_API bool MEROHUBClientDeleteServer()
{
    return MEROHUBClientDeleteServer(false, std::string(), false);
}

MEROHUB_API bool MEROHUBClientStatus()
{
    try {
        return Status();
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Status check ended early: %s", e.what());
    } catch (...) {
        HUB_LOG(LOG_ERR, "Status check ended early");
    }
    return false;
}
