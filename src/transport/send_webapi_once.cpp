// One authenticated WebAPI request to the HUB server, its answer parsed.
#define HUB_LOG_UNIT "hub_send_webapi"

#include <memory>
#include <optional>
#include <string>

#include "host/hub_log.h"
#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"
#include "util/log_text.h"

namespace {

// The session's access token, whole (a cut one would leave its tail unmasked);
// false when it cannot be read.
bool SessionToken(const MERO_CRED_SESS *pSess, std::string &strToken)
{
    return pSess != nullptr && GetWholeText(MEROCredSessItemGetAccessToken, pSess, strToken);
}

}  // namespace

std::string ServerTextForLog(const std::string &strText, const MERO_CRED_SESS *pSess)
{
    std::string strToken;
    if (!SessionToken(pSess, strToken)) {
        // Without the token it cannot be masked: the text is not shown.
        return "(not shown: the access token could not be read)";
    }
    return hublog::ServerText(strText, strToken);
}

std::optional<Json::Value> SendWebAPIOnce(const MERO_CRED *pCred, const MERO_CRED_SESS *pSess,
                                          const std::string &strAPI, int iVersion,
                                          const std::string &strMethod, const Json::Value &jsParams)
{
    // Released on every way out, also when a host call throws.
    std::unique_ptr<MERO::CredRequest> pRequest(
        MERO::CredRequest::CreateWebAPIRequest(pCred, pSess, strAPI, iVersion, strMethod, jsParams));
    if (!pRequest) {
        HUB_LOG(LOG_ERR, "Create CredRequest fail. api=%s, ver=%d, method=%s", strAPI.c_str(), iVersion,
                strMethod.c_str());
        return std::nullopt;
    }

    // Over plain http the body is sealed; https is protected by TLS already.
    const std::string strURL = pRequest->GetURL();
    if (0 != strURL.compare(0, 5, "https")) {
        if (!pRequest->SetEncryptMode(MERO::CRED_REQ_CRYPTO_SEAL)) {
            HUB_LOG(LOG_ERR, "Failed to set encrypt mode for http.");
            return std::nullopt;
        }
    }

    if (!pRequest->Process(true, 3)) {
        const int iError = pRequest->GetError();
        HUB_LOG(LOG_ERR, "Process webapi fail. api=%s, ver=%d, method=%s (err : %d)", strAPI.c_str(), iVersion,
                strMethod.c_str(), iError);
        return std::nullopt;
    }

    // Only an object is an answer the sender can sort: a text that does not
    // parse (nested too deep included) or that holds another kind of value
    // is no answer, and the next way to the server is tried.
    const std::string strBody = pRequest->GetResponse();
    Json::Value jsAnswer;
    if (!hubjson::FromString(strBody, jsAnswer) || !jsAnswer.isObject()) {
        const std::string strShown = ServerTextForLog(strBody, pSess);
        HUB_LOG(LOG_ERR, "Invalid format of response of WebAPI: api=%s, ver=%d, method=%s, resp=%s", strAPI.c_str(),
                iVersion, strMethod.c_str(), strShown.c_str());
        return std::nullopt;
    }
    return jsAnswer;
}
