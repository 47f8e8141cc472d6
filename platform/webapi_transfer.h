// One WebAPI exchange over libcurl: the engine under the request class and
// the HUB connection tests.  A new connection to a server named by its IP
// address is made with a plain connect before the transfer is set up
// (tcp_probe.h), so a dead server fails in the time of a connect.  Handles connection reuse, TLS verification with
// the box CA file, time-outs, the answer-size cap, the proxy and the sealing
// of encryption mode 2 (docs/webapi-protocol.md, docs/request-class.md).
#ifndef MERO_PLATFORM_WEBAPI_TRANSFER_H
#define MERO_PLATFORM_WEBAPI_TRANSFER_H

#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "webapi_url.h"

namespace merohost {

typedef size_t (*TransferWriter)(const void *pData, size_t cbSize, size_t nCount, FILE *pFile);

// Everything a request asks of the exchange.  The request class keeps one and
// fills it as its setters are called; the engine reads it in place, by const
// reference, in every layer (a new option is a member here and the one place
// that reads it).
struct TransferOptions {
    std::shared_ptr<const WebAPIURL> pUrl;  // where to POST; its query names the call and goes into the body
    std::vector<std::pair<std::string, std::string>> params;  // JSON-encoded parameters, in order
    std::string strAccessToken;   // sent as "_token" when not empty; never in a detail text
    bool blSeal = false;          // seal body and answer (only on http; https needs nothing)
    bool blReuse = true;          // use and keep the thread's pooled connection to that server
    int iAnswerKind = 3;          // 3: HTTP 200 kept in memory; 0: any 2xx, 304 gives error 21
    FILE *pStream = nullptr;      // answer body into this file instead of memory
    TransferWriter fnWriter = nullptr;
    long lMaxConnectMs = 0;       // when set: at most this, even if the settings allow more
    long lMaxTotalMs = 0;

    const WebAPIURL &Url() const { return *pUrl; }
};

struct TransferResult {
    int iError = 0;               // an error number of MERO::_tag_CRED_REQ_ERROR
    long lStatus = 0;             // HTTP status, 0 when none came
    std::string strBody;          // the (opened) answer body when it was not streamed
    std::string strDetail;        // why it failed, fit for a log line (no secrets)
    bool blSealFirstUse = false;  // the settings' seal_first_use the exchange ran with
};

// Runs the exchange; true when an answer was received (iError 0).
bool RunTransfer(const TransferOptions &options, TransferResult &result);

// The error number (MERO::_tag_CRED_REQ_ERROR, docs/request-class.md) of a
// libcurl result of a finished exchange.
int ErrorNumberOfCurlCode(CURLcode code);

}  // namespace merohost

#endif
