// Helpers of the request class tests: credential records in memory, the
// request settings file and a loopback port nobody listens on.
#ifndef MEROHUB_TESTS_REQUEST_HELPERS_H
#define MEROHUB_TESTS_REQUEST_HELPERS_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "base/host_ptr.h"
#include "base/json_preset.h"
#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "base/box_names.h"
#include "support/box_fixture.h"
#include "wire/wire.h"

namespace boxtest {

using merobase::CredPtr;
using merobase::SessPtr;

inline CredPtr MakeCred(const std::string &strProtocol, const std::string &strHost, int64_t port)
{
    CredPtr pCred(MEROCredAlloc());
    if (pCred) {
        MEROCredItemSetProtocol(pCred.get(), strProtocol.c_str());
        MEROCredItemSetHost(pCred.get(), strHost.c_str());
        MEROCredItemSetPort(pCred.get(), port);
    }
    return pCred;
}

inline SessPtr MakeSess(const std::string &strToken)
{
    SessPtr pSess(MEROCredSessAlloc());
    if (pSess) MEROCredSessItemSetAccessToken(pSess.get(), strToken.c_str());
    return pSess;
}

inline std::unique_ptr<MERO::CredRequest> MakeRequest(const std::string &strProtocol, int iPort,
                                                      const std::string &strToken, const std::string &strAPI,
                                                      const std::string &strMethod,
                                                      const Json::Value &jsParams = Json::Value(Json::objectValue))
{
    // Record and session end with this function, while callers run Process later, so a request may
    // not rely on them after its creation.
    CredPtr pCred = MakeCred(strProtocol, "127.0.0.1", iPort);
    SessPtr pSess = MakeSess(strToken);
    // The factory returns a raw pointer that the caller owns. It can be null, so tests check the
    // result before using it.
    return std::unique_ptr<MERO::CredRequest>(
        MERO::CredRequest::CreateWebAPIRequest(pCred.get(), pSess.get(), strAPI, 1, strMethod, jsParams));
}

// The request settings file with these lines (key="value").
inline void WriteRequestConf(const std::map<std::string, std::string> &settings)
{
    std::string strText;
    // Values are put between quotes without escaping, so a value must not contain a quote or a
    // line break. An empty map gives an empty text, hence a file without settings.
    for (const auto &entry : settings) strText += entry.first + "=\"" + entry.second + "\"\n";
    WriteFile(MHOST_REQUEST_CONF, strText);
}

inline bool ParseJson(const std::string &strText, Json::Value &jsValue)
{
    return merobase::ParseJson(strText, jsValue, merobase::JsonRead::kLenient);
}

inline std::map<std::string, std::string> Form(const std::string &strBody)
{
    std::map<std::string, std::string> fields;
    merowire::DecodeForm(strBody, fields);
    return fields;
}

}  // namespace boxtest

#endif
