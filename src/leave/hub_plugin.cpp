// The runner of the HUB client's plugin sets: other packages hook into the
// client's events as plugins of the owner "hub_client".  A set is opened for
// one occasion with the facts about the HUB server, which reach every plugin
// as eight named arguments; actions are run; the set is closed again.
#define HUB_LOG_UNIT "hub_plugin"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "host/hub_log.h"
#include "host/mlib_plugin.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace {

const char *const SZ_PLUGIN_OWNER = "hub_client";
const size_t CB_ARG = 2048;

// A text field of the server facts as a C string that never reads past the field.
template <size_t N>
int FieldLength(const char (&szField)[N])
{
    return static_cast<int>(strnlen(szField, N));
}

// Formats one text argument into the shared buffer and hands it over.
template <typename... Values>
bool SetTextArg(void *pHandle, char (&szBuf)[CB_ARG], const char *szName, const char *szFormat, Values... values)
{
    snprintf(szBuf, sizeof(szBuf), szFormat, values...);
    return MLIBPluginSetArg(pHandle, szName, szBuf) >= 0;
}

}  // namespace

int MEROHUBClientPluginInit(__tag_hubclient_plugin_env__ *pstEnvVar, const char *szPlugin,
                            const __tag_MERO_HUB_SERVER_INFO__ *pServerInfo)
{
    HUB_CHECK_ARG(__null != pstEnvVar, -1);
    HUB_CHECK_ARG(__null != szPlugin, -1);
    HUB_CHECK_ARG(NULL != pServerInfo, -1);

    memset(pstEnvVar, 0, sizeof(*pstEnvVar));
    pstEnvVar->pServerInfo = pServerInfo;
    if (MLIBPluginSDKInit(SZ_PLUGIN_OWNER, szPlugin, &pstEnvVar->pPluginHandle) < 0) {
        HUB_LOG(LOG_ERR, "Fail to do plugin init" HUB_LASTERR_FMT, HUB_LASTERR_ARGS);
        return -1;
    }
    return 0;
}

int MEROHUBClientPlugin(_tag_sdk_plugin_action_ action, __tag_hubclient_plugin_env__ *pstEnvVar)
{
    if (pstEnvVar == nullptr || 0 == MLIBPluginHasInit(pstEnvVar->pPluginHandle)) {
        return -1;
    }
    HUB_CHECK_ARG(NULL != pstEnvVar->pServerInfo, -1);

    const __tag_MERO_HUB_SERVER_INFO__ *pInfo = pstEnvVar->pServerInfo;
    void *pHandle = pstEnvVar->pPluginHandle;
    char szBuf[CB_ARG];
    memset(szBuf, 0, sizeof(szBuf));
    const bool blSet =
        MLIBPluginSetArgByInt(pHandle, "RESULT", pstEnvVar->iResult) >= 0 &&
        SetTextArg(pHandle, szBuf, "HOST", "%.*s", FieldLength(pInfo->szHost), pInfo->szHost) &&
        SetTextArg(pHandle, szBuf, "PROTOCOL", "%.*s", FieldLength(pInfo->szProtocol), pInfo->szProtocol) &&
        SetTextArg(pHandle, szBuf, "PORT", "%" PRId64, pInfo->lPort) &&
        SetTextArg(pHandle, szBuf, "SN", "%.*s", FieldLength(pInfo->szSN), pInfo->szSN) &&
        SetTextArg(pHandle, szBuf, "REJOIN", "%d", static_cast<int>(pInfo->iRejoin)) &&
        SetTextArg(pHandle, szBuf, "FROM", "%d", static_cast<int>(pInfo->iFrom)) &&
        SetTextArg(pHandle, szBuf, "CLEAR_GLUSTER", "%d", pInfo->blClearGluster ? 1 : 0);
    if (!blSet) {
        return -1;
    }
    return MLIBPluginAction(action, pHandle);
}

int MEROHUBClientPluginExit(__tag_hubclient_plugin_env__ *pstEnvVar)
{
    HUB_CHECK_ARG(__null != pstEnvVar, -1);
    MLIBPluginExit(pstEnvVar->pPluginHandle);
    // The handle is gone: a later run on this environment is refused.
    pstEnvVar->pPluginHandle = nullptr;
    return 0;
}
