// The substitute connection search: when the stored connection gives no
// answer, the candidates the box saved at the join are tested in order and
// the request is resent through the first that works, which then becomes the
// stored connection of "MERO.HUB" and "MERO.NotificationCenter".
#define HUB_LOG_UNIT "hub_send_webapi"

#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "host/mero_hub_connect.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace {

// A candidate that fails: its message is logged and kept as the reason.
std::optional<Json::Value> FailCandidate(const std::string &strMsg, std::string &strWhy)
{
    HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
    strWhy = strMsg;
    return std::nullopt;
}

// Logs a failure of the notification-centre record after the request was
// already answered through the candidate; the answer is kept.
void LogNotificationCenterFailure(const std::string &strMsg)
{
    HUB_LOG(LOG_ERR, "%s", strMsg.c_str());
}

// Stores the switched connection also under the notification-centre record.
// False (logged) when that record is missing or cannot be set or saved.
bool StoreForNotificationCenter(MERO_CRED *pCred)
{
    const std::string strApp = SZ_NOTIFICATION_CENTER_APPLICATION;
    const int64_t llId = MEROCredIDGetByApplication(strApp.c_str());
    if (llId < 0) {
        LogNotificationCenterFailure("Failed to get credential ID for application" + strApp);
        return false;
    }
    if (MEROCredItemSetID(pCred, llId) < 0 || MEROCredItemSetApplication(pCred, strApp.c_str()) < 0) {
        LogNotificationCenterFailure("Failed to set credential for application " + strApp + " with id " +
                                     std::to_string(llId));
        return false;
    }
    if (MEROCredSave(pCred) < 0) {
        LogNotificationCenterFailure("Failed to save credential for application " + strApp + " with id " +
                                     std::to_string(llId));
        return false;
    }
    return true;
}

// Gives the record in memory the "MERO.HUB" ID and application again, so a
// later switch in this process stores the HUB record, not over the
// notification-centre one.
void RestoreHubIdentity(MERO_CRED *pCred, int64_t llHubId)
{
    if (MEROCredItemSetID(pCred, llHubId) < 0 || MEROCredItemSetApplication(pCred, SZ_HUB_APPLICATION) < 0) {
        HUB_LOG(LOG_ERR, "Failed to restore credential for application %s with id %ld " HUB_LASTERR_FMT,
                SZ_HUB_APPLICATION, (long)llHubId, HUB_LASTERR_ARGS);
    }
}

// Tries one candidate; its answer, or nothing with strWhy saying why the
// candidate failed (the message of the platform's exception, or our own).
// A dead candidate's exception is caught here once and not raised again:
// the search goes on to the next candidate without a second unwind.
std::optional<Json::Value> TryCandidate(const Json::Value &jsElement, const std::string &strText,
                                        const MeroWebAPICred &cred, const std::string &strAPI, int iVersion,
                                        const std::string &strMethod, const Json::Value &jsParams,
                                        std::string &strWhy)
{
    HUB_LOG(LOG_INFO, "Trying method: %s", strText.c_str());

    MERO::HUB::ConnectionCandidate candidate;
    try {
        candidate = MERO::HUB::ParseConnectionCandidateFromJSON(jsElement);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Failed to parse connection candidate from JSON[%s]", strText.c_str());
        strWhy = e.what();
        return std::nullopt;
    }

    MERO::HUB::ConnectionEndpoint endpoint;
    try {
        endpoint = MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", candidate);
    } catch (const std::exception &e) {
        HUB_LOG(LOG_ERR, "Cannot find available Connection[%s]", strText.c_str());
        strWhy = e.what();
        return std::nullopt;
    }

    MERO_CRED *pCred = cred.pCred;
    if (MEROCredItemSetProtocol(pCred, endpoint.protocol.c_str()) < 0 ||
        MEROCredItemSetHost(pCred, endpoint.host.c_str()) < 0 ||
        MEROCredItemSetPort(pCred, static_cast<int64_t>(endpoint.port)) < 0) {
        return FailCandidate("Failed to set credential fields[" + strText + "]", strWhy);
    }
    if (MEROCredItemSetApplication(pCred, SZ_HUB_APPLICATION) < 0 || MEROCredSave(pCred) < 0) {
        return FailCandidate(std::string("Failed to get credential ID for application") + SZ_HUB_APPLICATION,
                             strWhy);
    }
    int64_t llHubId = MERO_CRED_ID_NONE;
    const bool blHubId = MEROCredItemGetID(&llHubId, pCred) >= 0;

    std::optional<Json::Value> jsAnswer = SendWebAPIOnce(pCred, cred.pSess, strAPI, iVersion, strMethod, jsParams);
    if (!jsAnswer) {
        return FailCandidate("Failed to get webapi response", strWhy);
    }

    // The request has been answered: a missing or unsavable notification-centre
    // record is logged, and the answer is returned all the same.  A host call
    // that throws there is such a failure too; the record in memory may already
    // carry the notification-centre ID, so it is given back its HUB identity
    // either way.
    try {
        StoreForNotificationCenter(pCred);
    } catch (const std::exception &e) {
        LogNotificationCenterFailure(std::string("Failed to save credential for application ") +
                                     SZ_NOTIFICATION_CENTER_APPLICATION + ": " + e.what());
    }
    if (blHubId) {
        RestoreHubIdentity(pCred, llHubId);
    }
    HUB_LOG(LOG_INFO, "Set substituted connection method as default one: %s", strText.c_str());
    return jsAnswer;
}

}  // namespace

std::optional<Json::Value> FindSubstituteConnection(const MeroWebAPICred &cred, const std::string &strAPI,
                                                    int iVersion, const std::string &strMethod,
                                                    const Json::Value &jsParams)
{
    const char *szPath = SZ_HUB_SERVER_CONNECTION_FILE;
    if (0 != access(szPath, R_OK)) {
        HUB_LOG(LOG_ERR, "Failed to access server connection settings from [%s]", szPath);
        return std::nullopt;
    }
    Json::Value jsSettings;
    if (!hubjson::FromFile(szPath, jsSettings)) {
        HUB_LOG(LOG_ERR, "Failed to load server connection settings from [%s]", szPath);
        return std::nullopt;
    }

    HUB_LOG(LOG_INFO, "Start testing substituted connection method");
    // An array's elements by index; a scalar top level has none.
    for (const Json::Value &jsElement : jsSettings) {
        const std::string strText = hubjson::ToString(jsElement);
        std::string strWhy;
        try {
            std::optional<Json::Value> jsAnswer =
                TryCandidate(jsElement, strText, cred, strAPI, iVersion, strMethod, jsParams, strWhy);
            if (jsAnswer) return jsAnswer;
        } catch (const std::exception &e) {
            strWhy = e.what();  // a host call that threw
        }
        const std::string strWarn = "Failed to connect to host with " + strText + ", try next one: " + strWhy;
        HUB_LOG(LOG_WARNING, "%s", strWarn.c_str());
    }

    HUB_LOG(LOG_ERR, "Failed to connect to host via all substituted connection method");
    return std::nullopt;
}
