// The request class: one authenticated WebAPI request to the server that a
// credential record names (docs/request-class.md).
#include "host/mero_cred_request.h"

#include <string.h>
#include <syslog.h>

#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "fault.h"
#include "host/mlibc.h"
#include "webapi_transfer.h"
#include "webapi_url.h"
#include "base/failure.h"
#include "base/host_ptr.h"
#include "base/json_preset.h"

BASE_LOG_UNIT("cred_request");

namespace MERO {

namespace {


// Form fields that the class itself fills; a parameter cannot take their place.
bool IsReservedField(const std::string &strName)
{
    return strName == "api" || strName == "version" || strName == "method" || strName == "_token" ||
           strName == "_sealed";
}

// The credential's protocol, host and port; false when a getter fails.
bool ReadTarget(const MERO_CRED *pCred, std::string &strProtocol, std::string &strHost, int64_t &llPort)
{
    // Only what a getter writes is read (a getter always ends its text).
    char szProtocol[1024], szHost[1024];
    szProtocol[0] = szHost[0] = '\0';
    int64_t port = 0;
    if (MEROCredItemGetProtocol(szProtocol, sizeof(szProtocol), pCred) < 0 ||
        MEROCredItemGetHost(szHost, sizeof(szHost), pCred) < 0 || MEROCredItemGetPort(&port, pCred) < 0) {
        return false;
    }
    strProtocol = szProtocol;
    strHost = szHost;
    llPort = port;
    return true;
}

// The URL this thread's request class built last, already taken apart:
// aiming a request at the URL it was just given needs no parse, and a
// request for the same call on the same server needs no new build.
struct BuiltURL {
    std::string strURL;
    std::shared_ptr<const merohost::WebAPIURL> pParts;  // shared by the requests aimed at it
    // What it was built from (valid while strURL is not empty).
    std::string strProtocol, strHost, strAPI, strMethod;
    int64_t llPort = 0;
    int iVersion = 0;

    bool BuiltFrom(const std::string &strProto, const std::string &strHostName, int64_t llPortNo,
                   const std::string &strApiName, int iVer, const std::string &strMethodName) const
    {
        return !strURL.empty() && llPort == llPortNo && iVersion == iVer && strProtocol == strProto &&
               strHost == strHostName && strAPI == strApiName && strMethod == strMethodName;
    }
};

BuiltURL &LastBuilt()
{
    static thread_local BuiltURL built;
    return built;
}

// The WebAPI URL of that call on the record's server; false (logged) when
// the record cannot be read or names no usable server.
bool AimedURL(const MERO_CRED *pCred, const std::string &strAPI, int iVersion, const std::string &strMethod,
              std::string &strURL)
{
    std::string strProtocol, strHost;
    int64_t llPort = 0;
    if (!ReadTarget(pCred, strProtocol, strHost, llPort)) {
        BASE_LOG(LOG_ERR, "Cannot read the credential's protocol, host and port");
        return false;
    }
    BuiltURL &built = LastBuilt();
    if (built.BuiltFrom(strProtocol, strHost, llPort, strAPI, iVersion, strMethod)) {
        strURL = built.strURL;
        return true;
    }
    built.strURL.clear();
    auto pParts = std::make_shared<merohost::WebAPIURL>();
    if (!merohost::BuildWebAPIURL(strProtocol, strHost, llPort, strAPI, iVersion, strMethod, strURL,
                                  pParts.get())) {
        BASE_LOG(LOG_ERR, "Cannot aim at api=[%s] method=[%s] on protocol=[%s] host=[%s] port=%lld", strAPI.c_str(), strMethod.c_str(), strProtocol.c_str(), strHost.c_str(),
               static_cast<long long>(llPort));
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return false;
    }
    built.strProtocol = strProtocol;
    built.strHost = strHost;
    built.llPort = llPort;
    built.strAPI = strAPI;
    built.iVersion = iVersion;
    built.strMethod = strMethod;
    built.pParts = std::move(pParts);
    built.strURL = strURL;  // last: an exception above leaves it empty, so nothing half-set is used
    return true;
}

}  // namespace

struct CredRequest::Impl {
    std::string strURL;                  // as set
    bool blAimed = false;                // options.pUrl is set
    merohost::TransferOptions options;   // what the setters chose, handed to the engine as it is
    std::string strResponse;
    int iError = CRED_REQ_ERR_NONE;

    bool Aim(const std::string &strTarget);
    bool AddParams(const Json::Value &jsParams);
};

bool CredRequest::Impl::Aim(const std::string &strTarget)
{
    const BuiltURL &built = LastBuilt();
    if (!strTarget.empty() && strTarget == built.strURL) {
        options.pUrl = built.pParts;  // built here a moment ago: known good
        strURL = strTarget;
        blAimed = true;
        return true;
    }
    auto pParsed = std::make_shared<merohost::WebAPIURL>();
    if (!merohost::ParseWebAPIURL(strTarget, *pParsed)) {
        // The text itself is not logged: it may carry credentials.
        BASE_LOG(LOG_ERR, "Refusing a URL that is no http(s) URL with a plain host and port");
        return false;
    }
    options.pUrl = std::move(pParsed);
    strURL = strTarget;
    blAimed = true;
    return true;
}

bool CredRequest::Impl::AddParams(const Json::Value &jsParams)
{
    if (!jsParams.isObject()) {
        BASE_LOG(LOG_ERR, "Parameters are not a JSON object");
        return false;
    }
    bool blAll = true;
    // Members in name order, as getMemberNames gives them, without a list of copies.
    for (auto it = jsParams.begin(); it != jsParams.end(); ++it) {
        std::string strName = it.name();
        if (IsReservedField(strName)) {
            BASE_LOG(LOG_ERR, "Parameter [%s] is a field of the request itself; not sent", strName.c_str());
            blAll = false;
            continue;
        }
        std::string strText = merobase::WriteJson(*it, merobase::JsonWrite::kCompact);
        bool blReplaced = false;
        for (auto &param : options.params) {
            if (param.first == strName) {
                param.second = strText;
                blReplaced = true;
            }
        }
        if (!blReplaced) options.params.emplace_back(std::move(strName), std::move(strText));
    }
    return blAll;
}

// Fails as memory exhaustion would: the constructor throws std::bad_alloc.
CredRequest::CredRequest()
    : m_pImpl([] {
          if (merohost::FaultHit("MERO::CredRequest::CredRequest")) throw std::bad_alloc();
          return new (std::nothrow) Impl;
      }())
{
}

CredRequest::~CredRequest() = default;

bool CredRequest::SetURL(const std::string &strURL)
{
    if (merohost::FaultHit("MERO::CredRequest::SetURL")) return false;
    if (!m_pImpl) return false;
    try {
        return m_pImpl->Aim(strURL);
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Cannot set the URL: %s", e.what());
        return false;
    }
}

// Cannot fail, so it takes no fault: a request without its token must never
// look like one that has it.
void CredRequest::SetAccessToken(const std::string &strToken)
{
    if (!m_pImpl) return;
    try {
        m_pImpl->options.strAccessToken = strToken;
    } catch (...) {
        BASE_LOG(LOG_ERR, "Cannot keep the access token");
        m_pImpl->blAimed = false;  // Process then refuses with error 1
    }
}

bool CredRequest::AddPostParam(const Json::Value &jsParams)
{
    if (merohost::FaultHit("MERO::CredRequest::AddPostParam")) return false;
    if (!m_pImpl) return false;
    try {
        return m_pImpl->AddParams(jsParams);
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Cannot add the parameters: %s", e.what());
        return false;
    }
}

bool CredRequest::SetEncryptMode(_tag_CRED_REQ_CRYPTO mode)
{
    if (merohost::FaultHit("MERO::CredRequest::SetEncryptMode")) return false;
    if (!m_pImpl) return false;
    if (mode != CRED_REQ_CRYPTO_NONE && mode != CRED_REQ_CRYPTO_SEAL) {
        BASE_LOG(LOG_ERR, "Unknown encryption mode %d", static_cast<int>(mode));
        return false;
    }
    m_pImpl->options.blSeal = mode == CRED_REQ_CRYPTO_SEAL;
    return true;
}

std::string CredRequest::GetURL() const
{
    if (merohost::FaultHit("MERO::CredRequest::GetURL")) return std::string();
    if (!m_pImpl) return std::string();
    try {
        return m_pImpl->strURL;
    } catch (...) {
        return std::string();
    }
}

bool CredRequest::SetRespStream(FILE *pFile, RespWriter fnWriter)
{
    if (merohost::FaultHit("MERO::CredRequest::SetRespStream")) return false;
    if (!m_pImpl) return false;
    if (!pFile) {
        BASE_LOG(LOG_ERR, "No file for the response stream");
        return false;
    }
    m_pImpl->options.pStream = pFile;
    m_pImpl->options.fnWriter = fnWriter;
    return true;
}

bool CredRequest::Process(bool blReuse, int iAnswerKind)
{
    bool blFault = merohost::FaultHit("MERO::CredRequest::Process");
    if (!m_pImpl) return false;
    m_pImpl->strResponse.clear();
    m_pImpl->iError = CRED_REQ_ERR_NONE;
    if (blFault) {
        m_pImpl->iError = CRED_REQ_ERR_INTERNAL;
        return false;
    }
    try {
        if (!m_pImpl->blAimed) {
            m_pImpl->iError = CRED_REQ_ERR_NOT_AIMED;
            BASE_LOG(LOG_ERR, "Request has no URL");
            return false;
        }
        // The URL's query names the call; the engine sends it in the body, never in the URL.
        m_pImpl->options.blReuse = blReuse;
        m_pImpl->options.iAnswerKind = iAnswerKind;
        merohost::TransferResult result;
        if (!merohost::RunTransfer(m_pImpl->options, result)) {
            m_pImpl->iError = result.iError;
            // 21 is an answer too ("nothing new"): not logged as a failure.
            if (result.iError != CRED_REQ_ERR_NOT_MODIFIED) {
                BASE_LOG(LOG_ERR, "Request to %s failed (err : %d): %s", m_pImpl->options.Url().Base().c_str(), result.iError, result.strDetail.c_str());
            }
            return false;
        }
        m_pImpl->strResponse.swap(result.strBody);
        return true;
    } catch (const std::exception &e) {
        m_pImpl->iError = CRED_REQ_ERR_INTERNAL;
        BASE_LOG(LOG_ERR, "Request failed (err : %d): %s", CRED_REQ_ERR_INTERNAL, e.what());
        return false;
    } catch (...) {
        m_pImpl->iError = CRED_REQ_ERR_INTERNAL;
        return false;
    }
}

std::string CredRequest::GetResponse() const
{
    if (merohost::FaultHit("MERO::CredRequest::GetResponse")) return std::string();
    if (!m_pImpl) return std::string();
    try {
        return m_pImpl->strResponse;
    } catch (...) {
        return std::string();
    }
}

int CredRequest::GetError() const
{
    if (merohost::FaultHit("MERO::CredRequest::GetError")) return CRED_REQ_ERR_INTERNAL;
    return m_pImpl ? m_pImpl->iError : CRED_REQ_ERR_INTERNAL;
}

namespace {

// The request for that call on the record's server with the session's token;
// null on failure.  Both public forms end here, after their fault check.
CredRequest *CreateWebAPIRequestFor(const MERO_CRED *pCred, const MERO_CRED_SESS *pSess,
                                                 const std::string &strAPI, int iVersion,
                                                 const std::string &strMethod, const Json::Value &jsParams)
{
    if (!pCred || !pSess) {
        BASE_LOG(LOG_ERR, "No credential record or session");
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (!jsParams.isNull() && !jsParams.isObject()) {
        BASE_LOG(LOG_ERR, "Parameters are not a JSON object");
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    std::string strURL;
    if (!AimedURL(pCred, strAPI, iVersion, strMethod, strURL)) return nullptr;
    char szToken[1024];
    szToken[0] = '\0';
    if (MEROCredSessItemGetAccessToken(szToken, sizeof(szToken), pSess) < 0) {
        BASE_LOG(LOG_ERR, "Cannot read the session's access token");
        return nullptr;
    }
    std::string strToken = szToken;
    explicit_bzero(szToken, strToken.size());  // what the getter wrote, never optimised away
    std::unique_ptr<CredRequest> pRequest(new (std::nothrow) CredRequest);
    if (!pRequest) {
        BASE_ERR(MLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (!pRequest->SetURL(strURL)) return nullptr;
    pRequest->SetAccessToken(strToken);
    if (jsParams.isObject() && !pRequest->AddPostParam(jsParams)) return nullptr;
    return pRequest.release();
}

}  // namespace

CredRequest *CredRequest::CreateWebAPIRequest(const MERO_CRED *pCred, const MERO_CRED_SESS *pSess,
                                              const std::string &strAPI, int iVersion, const std::string &strMethod,
                                              const Json::Value &jsParams)
{
    if (merohost::FaultHit("MERO::CredRequest::CreateWebAPIRequest")) return nullptr;
    try {
        return CreateWebAPIRequestFor(pCred, pSess, strAPI, iVersion, strMethod, jsParams);
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Cannot create the request: %s", e.what());
        return nullptr;
    }
}

CredRequest *CredRequest::CreateWebAPIRequest(int64_t credID, const std::string &strAPI, int iVersion,
                                              const std::string &strMethod, const Json::Value &jsParams)
{
    if (merohost::FaultHit("MERO::CredRequest::CreateWebAPIRequest")) return nullptr;
    try {
        if (credID < 0) {
            BASE_LOG(LOG_ERR, "No credential ID (%lld)", static_cast<long long>(credID));
            BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
            return nullptr;
        }
        merobase::CredPtr pCred(MEROCredAlloc());
        merobase::SessPtr pSess(pCred ? MEROCredSessAlloc() : nullptr);
        if (!pCred || !pSess) {
            BASE_LOG(LOG_ERR, "Cannot allocate a credential record or session");
            return nullptr;
        }
        if (MEROCredLoad(credID, pCred.get()) < 0) {
            BASE_LOG(LOG_ERR, "No credential record %lld", static_cast<long long>(credID));
            return nullptr;
        }
        if (MEROCredSessLoad(credID, pSess.get()) < 0) {
            BASE_LOG(LOG_ERR, "No session for credential %lld", static_cast<long long>(credID));
            return nullptr;
        }
        return CreateWebAPIRequestFor(pCred.get(), pSess.get(), strAPI, iVersion, strMethod, jsParams);
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Cannot create the request: %s", e.what());
        return nullptr;
    }
}

namespace CredRequestUtil {

bool SetWebAPIURL(const MERO_CRED *pCred, const std::string &strAPI, int iVersion, const std::string &strMethod,
                  CredRequest *pRequest)
{
    if (merohost::FaultHit("MERO::CredRequestUtil::SetWebAPIURL")) return false;
    try {
        if (!pCred || !pRequest) {
            BASE_LOG(LOG_ERR, "No credential record or request");
            BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
            return false;
        }
        std::string strURL;
        return AimedURL(pCred, strAPI, iVersion, strMethod, strURL) && pRequest->SetURL(strURL);
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Cannot set the URL: %s", e.what());
        return false;
    }
}

}  // namespace CredRequestUtil

}  // namespace MERO
