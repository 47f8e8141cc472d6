// One WebAPI exchange over libcurl.
#include "webapi_transfer.h"
#include "transfer_progress.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <curl/curl.h>
#include <json/json.h>

#include "base/json_preset.h"
#include "host/mero_cred_request.h"
#include "request_settings.h"
#include "seal_key_cache.h"
#include "seal_key_pins.h"
#include "secret_mask.h"
#include "server_seal_key.h"
#include "stall_watch.h"
#include "tcp_probe.h"
#include "tls_trust.h"
#include "transfer_handle_pool.h"
#include "wire/wire.h"

namespace merohost {
namespace {

// ---- libcurl set-up, once per process ------------------------------------------

bool CurlReady()
{
    static std::once_flag once;
    static bool blReady = false;
    std::call_once(once, [] { blReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return blReady;
}

// ---- receiving the answer --------------------------------------------------------

// One HTTP exchange: the request's options, read in place, and what this
// exchange sends.
struct Exchange {
    Exchange(const TransferOptions &opts, std::chrono::steady_clock::time_point tEnd)
        : options(opts), strOrigin(opts.Url().Origin()), tDeadline(tEnd)
    {
    }
    const TransferOptions &options;
    const std::string &strOrigin;  // scheme://host:port of the server
    // The end of the whole exchange (the sealing-key query included): each
    // HTTP exchange gets only the time left.
    std::chrono::steady_clock::time_point tDeadline;
    std::string strBody;          // what is POSTed
    bool blSealedBody = false;    // header X-Mero-Sealed: 1
    bool blToStream = false;      // 2xx bodies go into options.pStream
    const std::string *pAccessToken = nullptr;  // never in a detail text
    TcpProbe *pProbe = nullptr;        // a connected socket for the transfer to use, if any
    TransferProgress *pProgress = nullptr;  // a download's progress, for a watcher

    FILE *Stream() const { return blToStream ? options.pStream : nullptr; }
};

struct Sink {
    Sink(CURL *pHandle, const Exchange &ex, const RequestSettings &set) : pCurl(pHandle), exchange(ex), settings(set) {}
    CURL *pCurl;
    const Exchange &exchange;
    const RequestSettings &settings;  // the caps: cbMaxAnswer in memory, cbMaxStream into the stream
    std::string strBody;
    size_t cbStreamed = 0;
    size_t cbHeaders = 0;         // header bytes received, the status line included
    size_t nHeaderEnds = 0;       // header blocks ended; behind a proxy the first is its answer to CONNECT
    bool blTooLarge = false;
    bool blHeadersTooLarge = false;
    bool blStreamFailed = false;
    StallWatch *pStall = nullptr;  // a streamed answer's stall time-out
};

// The most header bytes an answer may have: far above any real server's.
constexpr size_t CB_MAX_HEADERS = 64 * 1024;

size_t OnHeader(char *pData, size_t cbSize, size_t nCount, void *pArg)
{
    Sink &sink = *static_cast<Sink *>(pArg);
    const size_t cb = cbSize * nCount;
    sink.cbHeaders += cb;
    if (sink.cbHeaders > CB_MAX_HEADERS) {
        sink.blHeadersTooLarge = true;
        return 0;
    }
    if ((cb == 2 && pData[0] == '\r' && pData[1] == '\n') || (cb == 1 && pData[0] == '\n')) ++sink.nHeaderEnds;
    return cb;
}

size_t OnBody(char *pData, size_t cbSize, size_t nCount, void *pArg)
{
    Sink &sink = *static_cast<Sink *>(pArg);
    size_t cb = cbSize * nCount;
    if (cb == 0) return 0;
    FILE *pStream = sink.exchange.Stream();
    if (pStream) {
        long lStatus = 0;
        curl_easy_getinfo(sink.pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
        if (lStatus >= 200 && lStatus < 300) {
            if (sink.cbStreamed + cb > sink.settings.cbMaxStream) {
                sink.blTooLarge = true;
                return 0;
            }
            const TransferWriter fnWriter = sink.exchange.options.fnWriter;
            size_t nDone = fnWriter ? fnWriter(pData, 1, cb, pStream) : fwrite(pData, 1, cb, pStream);
            if (nDone != cb) {
                sink.blStreamFailed = true;
                return 0;
            }
            sink.cbStreamed += cb;
            return cb;
        }
        // Other answers are kept in memory (and not written into the file).
    }
    if (sink.strBody.size() + cb > sink.settings.cbMaxAnswer) {
        sink.blTooLarge = true;
        return 0;
    }
    try {
        sink.strBody.append(pData, cb);
    } catch (...) {
        sink.blTooLarge = true;
        return 0;
    }
    return cb;
}

// libcurl's progress, about once a second also while nothing comes: tells a
// download's watcher where it stands, and ends a streamed answer that stalled.
int OnProgress(void *pArg, curl_off_t cbTotal, curl_off_t cbNow, curl_off_t, curl_off_t)
{
    Sink *pSink = static_cast<Sink *>(pArg);
    if (pSink == nullptr) return 0;
    if (pSink->exchange.pProgress) pSink->exchange.pProgress->Report(cbTotal, cbNow);
    if (pSink->pStall == nullptr) return 0;
    return pSink->pStall->Stalled(pSink->cbHeaders + pSink->cbStreamed + pSink->strBody.size()) ? 1 : 0;
}

// TLS trusts the system store and the box CA file (tls_trust.cpp).
struct TlsTrust {
    const std::string &strCaFile;  // the settings' own, valid for the exchange
};

CURLcode OnSslContext(CURL *pCurl, void *pSslCtx, void *pArg)
{
    const TlsTrust &trust = *static_cast<const TlsTrust *>(pArg);
    return InstallTrust(pCurl, pSslCtx, trust.strCaFile);
}

// ---- error numbers ---------------------------------------------------------------

// blTunnelFailed: the proxy did not open the tunnel to an https server.
int ErrorOfCurl(CURLcode code, const Sink &sink, bool blProxy, bool blTunnelFailed)
{
    if (sink.pStall && sink.pStall->Fired()) return MERO::CRED_REQ_ERR_TIMEOUT;
    if (blTunnelFailed) return MERO::CRED_REQ_ERR_PROXY;
    if (sink.blTooLarge || sink.blHeadersTooLarge) return MERO::CRED_REQ_ERR_TOO_LARGE;
    if (sink.blStreamFailed) return MERO::CRED_REQ_ERR_STREAM;
    if (blProxy && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY)) {
        return MERO::CRED_REQ_ERR_PROXY;
    }
    // libcurl refuses a header line longer than its own limit as if memory
    // ran out: once the answer has begun, that is an oversized answer.
    if (code == CURLE_OUT_OF_MEMORY && sink.cbHeaders > 0) return MERO::CRED_REQ_ERR_TOO_LARGE;
    return ErrorNumberOfCurlCode(code);
}

bool ProxyUsable(const std::string &strProxy)
{
    size_t iScheme = strProxy.find("://");
    if (iScheme == std::string::npos) return !strProxy.empty();
    std::string strScheme = strProxy.substr(0, iScheme);
    return strScheme == "http" || strScheme == "https";
}

// ---- one HTTP exchange -------------------------------------------------------------

// pList with szLine appended; on failure null, and pList freed.
struct curl_slist *AppendOrFree(struct curl_slist *pList, const char *szLine)
{
    struct curl_slist *pLonger = curl_slist_append(pList, szLine);
    if (pLonger == nullptr) curl_slist_free_all(pList);
    return pLonger;
}

// Bodies up to this size never make libcurl wait for a "100 Continue" (it
// asks for one only above it, in some versions already above 1 KiB).
constexpr size_t CB_NO_EXPECT = 1024;

// The request's own headers beside libcurl's (which already says
// "Content-Type: application/x-www-form-urlencoded" for the form): the mark
// of a sealed body, and "Expect:" for a large body.  Null when none is
// needed: libcurl then compares no header of its own with a list.  The lists
// are built once per thread and kept until it ends.  False when memory ran out.
bool RequestHeaders(bool blSealed, size_t cbBody, struct curl_slist *&pHeaders)
{
    struct HeaderLists {
        struct curl_slist *rgpList[4] = {};  // [sealed * 2 + large]
        ~HeaderLists()
        {
            for (struct curl_slist *pList : rgpList) curl_slist_free_all(pList);
        }
    };
    static thread_local HeaderLists lists;
    const bool blLarge = cbBody > CB_NO_EXPECT;
    pHeaders = nullptr;
    if (!blSealed && !blLarge) return true;
    struct curl_slist *&pList = lists.rgpList[(blSealed ? 2 : 0) + (blLarge ? 1 : 0)];
    if (pList == nullptr) {
        struct curl_slist *pNew = nullptr;
        if (blLarge) pNew = curl_slist_append(nullptr, "Expect:");
        if (blSealed && (pNew != nullptr || !blLarge)) pNew = AppendOrFree(pNew, "X-Mero-Sealed: 1");
        pList = pNew;
    }
    pHeaders = pList;
    return pList != nullptr;
}

// The options that are the same for every exchange of the handle: set on
// a new handle, kept while it is pooled.
void ConfigureOnce(CURL *pCurl, bool blReuse)
{
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(pCurl, CURLOPT_POST, 1L);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    PrepareTrust(pCurl);
    curl_easy_setopt(pCurl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(pCurl, CURLOPT_TCP_NODELAY, 1L);
    if (blReuse) {
        curl_easy_setopt(pCurl, CURLOPT_TCP_KEEPALIVE, 1L);
    } else {
        curl_easy_setopt(pCurl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(pCurl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(pCurl, CURLOPT_NOPROXY, "");
    // Basic, sent with the first request: one round trip, and no probing
    // exchange that a proxy may cut while the body is still on its way.
    curl_easy_setopt(pCurl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
}

// The total time-out of an exchange: the settings', at most the request's own.
long TotalTimeoutMs(const RequestSettings &settings, const TransferOptions &options)
{
    return options.lMaxTotalMs > 0 ? std::min(settings.lTotalTimeoutMs, options.lMaxTotalMs) : settings.lTotalTimeoutMs;
}

// The connect and total time-outs of one HTTP exchange: the settings', at
// most the request's own, within what is left of the whole exchange.  False
// when nothing is left.
bool TimeLeft(const RequestSettings &settings, const TransferOptions &options,
              std::chrono::steady_clock::time_point tDeadline, long &lConnectMs, long &lTotalMs)
{
    lConnectMs = settings.lConnectTimeoutMs;
    lTotalMs = TotalTimeoutMs(settings, options);
    if (options.lMaxConnectMs > 0) lConnectMs = std::min(lConnectMs, options.lMaxConnectMs);
    const long lLeftMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now()).count());
    if (lLeftMs <= 0) return false;
    lTotalMs = std::min(lTotalMs, lLeftMs);
    lConnectMs = std::min(lConnectMs, lTotalMs);
    return true;
}

// The plain connect to the request's server, before anything else is set
// up, when a new connection is needed to a server named by its IP address.
// False, with the error, when the server cannot be reached; true otherwise
// (probe then holds the connected socket, or nothing when it was not tried).
bool ConnectFirst(const Exchange &exchange, const RequestSettings &settings, TcpProbe &probe,
                  TransferResult &result)
{
    const TransferOptions &options = exchange.options;
    // Through a proxy the connection goes to the proxy; a kept connection is used as it is.
    if (!settings.strProxy.empty() || (options.blReuse && PoolHolds(exchange.strOrigin))) return true;
    long lConnectMs = 0, lTotalMs = 0;
    if (!TimeLeft(settings, options, exchange.tDeadline, lConnectMs, lTotalMs)) return true;  // Perform reports it
    switch (probe.Connect(options.Url().strHost, options.Url().iPort, lConnectMs, result.strDetail)) {
    case ProbeResult::kFailed:
        result.iError = MERO::CRED_REQ_ERR_CONNECT;
        return false;
    case ProbeResult::kTimedOut:
        result.iError = MERO::CRED_REQ_ERR_TIMEOUT;
        return false;
    case ProbeResult::kConnected:
    case ProbeResult::kNotTried:
        break;
    }
    return true;
}

struct Reply {
    int iError = 0;
    long lStatus = 0;
    bool blSealedAnswer = false;  // the answer carried X-Mero-Sealed: 1
    std::string strBody;
    std::string strDetail;
};

void Perform(const Exchange &exchange, const RequestSettings &settings, Reply &reply)
{
    const TransferOptions &options = exchange.options;
    const WebAPIURL &url = options.Url();
    bool blProxy = !settings.strProxy.empty();
    if (blProxy && !ProxyUsable(settings.strProxy)) {
        reply.iError = MERO::CRED_REQ_ERR_PROXY;
        reply.strDetail = "the proxy setting [" + ProxyForLog(settings.strProxy) + "] is no http(s) proxy";
        return;
    }
    long lConnectMs = 0, lTotalMs = 0;
    if (!TimeLeft(settings, options, exchange.tDeadline, lConnectMs, lTotalMs)) {
        reply.iError = MERO::CRED_REQ_ERR_TIMEOUT;
        reply.strDetail = "the exchange's total time-out was reached";
        return;
    }

    HandleLease lease(exchange.strOrigin, options.blReuse);
    CURL *pCurl = lease.Get();
    if (!pCurl) {
        reply.iError = MERO::CRED_REQ_ERR_INTERNAL;
        reply.strDetail = "cannot make a transfer handle";
        return;
    }

    const std::string &strTarget = url.Base();
    Sink sink(pCurl, exchange, settings);
    // An answer streamed into a file takes as long as it needs while bytes
    // keep coming: it is bounded by a stall time-out (no byte for the total
    // time-out), not as a whole.  Any other exchange ends at its total time.
    const bool blStreamed = exchange.Stream() != nullptr;
    StallWatch stall(blStreamed ? TotalTimeoutMs(settings, options) : 0);
    if (blStreamed) sink.pStall = &stall;
    TlsTrust trust{settings.strCaFile};
    char szCurlError[CURL_ERROR_SIZE] = "";

    struct curl_slist *pHeaders = nullptr;
    if (!RequestHeaders(exchange.blSealedBody, exchange.strBody.size(), pHeaders)) {
        reply.iError = MERO::CRED_REQ_ERR_INTERNAL;
        reply.strDetail = "out of memory";
        return;
    }
    curl_off_t cbLimit = static_cast<curl_off_t>(exchange.Stream() ? settings.cbMaxStream : settings.cbMaxAnswer);

    lease.Configure(ConfigureOnce, options.blReuse);
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, szCurlError);
    curl_easy_setopt(pCurl, CURLOPT_URL, strTarget.c_str());
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDS, exchange.strBody.data());
    curl_easy_setopt(pCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.strBody.size()));
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, lConnectMs);
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT_MS, blStreamed ? 0L : lTotalMs);
    const bool blWatched = exchange.pProgress != nullptr && exchange.pProgress->Watching();
    curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, blStreamed || blWatched ? 0L : 1L);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(pCurl, CURLOPT_MAXFILESIZE_LARGE, cbLimit);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(pCurl, CURLOPT_SSL_CTX_DATA, &trust);
    // The proxy of the settings, never one from the environment.
    curl_easy_setopt(pCurl, CURLOPT_PROXY, settings.strProxy.c_str());
    const bool blProxyLogin = blProxy && (!settings.strProxyUser.empty() || !settings.strProxyPassword.empty());
    curl_easy_setopt(pCurl, CURLOPT_PROXYUSERNAME, blProxyLogin ? settings.strProxyUser.c_str() : nullptr);
    curl_easy_setopt(pCurl, CURLOPT_PROXYPASSWORD, blProxyLogin ? settings.strProxyPassword.c_str() : nullptr);

    if (exchange.pProbe) exchange.pProbe->OfferTo(pCurl);
    CURLcode code = curl_easy_perform(pCurl);
    if (exchange.pProbe) exchange.pProbe->Release(pCurl);
    if (code == CURLE_OK) lease.Completed();
    curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &reply.lStatus);
    long lConnectCode = 0;
    curl_easy_getinfo(pCurl, CURLINFO_HTTP_CONNECTCODE, &lConnectCode);
    long nNewConnections = 0;
    curl_easy_getinfo(pCurl, CURLINFO_NUM_CONNECTS, &nNewConnections);
    // An https server behind a proxy is reached through the tunnel that the
    // proxy opens with a whole answer 200 to CONNECT.  A new connection whose
    // tunnel did not open failed at the proxy, whatever libcurl made of its
    // answer (garbage, a header without end); a time-out stays one.
    const bool blTunnelOpen = lConnectCode == 200 && sink.nHeaderEnds > 0;
    const bool blTunnelFailed = code != CURLE_OK && blProxy && url.strScheme == "https" && nNewConnections > 0 &&
                                !blTunnelOpen && code != CURLE_OPERATION_TIMEDOUT && !stall.Fired();
    struct curl_header *pSealHeader = nullptr;
    if (code == CURLE_OK &&
        curl_easy_header(pCurl, "X-Mero-Sealed", 0, CURLH_HEADER, -1, &pSealHeader) == CURLHE_OK && pSealHeader &&
        std::string(pSealHeader->value) == "1") {
        reply.blSealedAnswer = true;
    }
    // The handle goes back to the pool without pointers into this frame.
    curl_easy_setopt(pCurl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_SSL_CTX_DATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, nullptr);

    if (code != CURLE_OK) {
        std::vector<std::string> secrets;
        if (exchange.pAccessToken != nullptr) secrets.push_back(*exchange.pAccessToken);
        secrets.push_back(settings.strProxyPassword);
        secrets.push_back(settings.strProxyUser);
        reply.iError = ErrorOfCurl(code, sink, blProxy, blTunnelFailed);
        std::string strWhy = szCurlError[0] ? szCurlError : curl_easy_strerror(code);
        if (sink.blTooLarge) strWhy = "the answer exceeds the size cap";
        if (sink.blHeadersTooLarge || (code == CURLE_OUT_OF_MEMORY && sink.cbHeaders > 0)) {
            strWhy = "the answer's header exceeds its size cap";
        }
        if (sink.blStreamFailed) strWhy = "the answer could not be written into the response stream";
        if (stall.Fired()) {
            strWhy = "no byte of the streamed answer came for " + std::to_string(stall.LimitMs()) + " ms (its stall time-out)";
        }
        if (blTunnelFailed) strWhy = "the proxy did not open the tunnel: " + strWhy;
        if (blProxy) strWhy += " (proxy " + ProxyForLog(settings.strProxy) + ")";
        reply.strDetail = MaskSecrets(strWhy, secrets);
        return;
    }
    if (blProxy && reply.lStatus == 407) {
        reply.iError = MERO::CRED_REQ_ERR_PROXY;
        reply.strDetail = "the proxy " + ProxyForLog(settings.strProxy) + " refused the credentials";
        return;
    }
    reply.strBody.swap(sink.strBody);
}

// Learns the server's sealing key from an unsealed MERO.API.Info query.
// The same server, connection use and time-outs as the request (within the
// request's own total time); never its stream.  A key that is not the HUB
// server's key the box holds (server_seal_key.h) is refused: the request is
// then not sent.
int FetchSealKey(const TransferOptions &options, std::chrono::steady_clock::time_point tDeadline,
                 const RequestSettings &settings, TcpProbe &probe, std::shared_ptr<const merowire::SealKey> &pKey,
                 std::string &strDetail)
{
    Exchange exchange(options, tDeadline);
    exchange.pProbe = &probe;  // the connection made first serves this query; the request then reuses it
    exchange.strBody = merowire::EncodeForm(
        {{"api", "MERO.API.Info"}, {"version", "1"}, {"method", "query"}, {"query", "\"MERO.API.Info\""}});
    Reply reply;
    Perform(exchange, settings, reply);
    if (reply.iError != 0) {
        strDetail = "cannot learn the server's sealing key: " + reply.strDetail;
        return reply.iError;
    }
    Json::Value jsAnswer;
    std::string strRaw;
    const bool blParsed = merobase::ParseJson(reply.strBody, jsAnswer, merobase::JsonRead::kLenient);
    if (reply.lStatus != 200 || !blParsed || !jsAnswer.isObject() || !merohost::SealKeyOf(jsAnswer, strRaw)) {
        strDetail = "the server published no usable sealing key (HTTP " + std::to_string(reply.lStatus) + ")";
        return MERO::CRED_REQ_ERR_SEAL;
    }
    std::string strWhy;
    const SealKeyVerdict verdict = CheckHttpSealKey(strRaw, settings.blSealFirstUse, true, strWhy);
    if (verdict != SealKeyVerdict::kTrusted && verdict != SealKeyVerdict::kLearnt) {
        strDetail = strWhy + "; nothing was sent";
        return MERO::CRED_REQ_ERR_SEAL;
    }
    pKey = StoreKey(exchange.strOrigin, strRaw);
    if (!pKey) {
        strDetail = "the server's sealing key cannot be used; nothing was sent";
        return MERO::CRED_REQ_ERR_SEAL;
    }
    return 0;
}

bool WriteToStream(const TransferOptions &options, const std::string &strBody)
{
    if (strBody.empty()) return true;
    size_t nDone = options.fnWriter ? options.fnWriter(strBody.data(), 1, strBody.size(), options.pStream)
                                    : fwrite(strBody.data(), 1, strBody.size(), options.pStream);
    return nDone == strBody.size();
}

// The whole form: the URL's query (it names the call), the parameters, the token.
std::string EncodeRequestForm(const TransferOptions &options)
{
    const std::string &strQuery = options.Url().strQueryForm;
    size_t cbGuess = options.strAccessToken.size() + 8;
    for (const auto &field : options.params) cbGuess += field.first.size() + field.second.size() + 2;
    std::string strForm;
    strForm.reserve(strQuery.size() + cbGuess + cbGuess / 4);
    strForm.append(strQuery);
    for (const auto &field : options.params) merowire::AppendFormField(field.first, field.second, strForm);
    if (!options.strAccessToken.empty()) merowire::AppendFormField("_token", options.strAccessToken, strForm);
    return strForm;
}

bool RunTransferInner(const TransferOptions &request, TransferResult &result, TransferProgress &progress)
{
    if (!CurlReady()) {
        result.iError = MERO::CRED_REQ_ERR_INTERNAL;
        result.strDetail = "libcurl cannot be initialised";
        return false;
    }
    if (!request.pUrl) {
        result.iError = MERO::CRED_REQ_ERR_NOT_AIMED;
        result.strDetail = "the exchange is not aimed";
        return false;
    }
    if (request.iAnswerKind != 0 && request.iAnswerKind != 3) {
        result.iError = MERO::CRED_REQ_ERR_INTERNAL;
        result.strDetail = "unknown answer kind " + std::to_string(request.iAnswerKind);
        return false;
    }
    RequestSettings settings = LoadRequestSettings();
    result.blSealFirstUse = settings.blSealFirstUse;
    // The total time-out is for the whole exchange, the sealing-key query included.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TotalTimeoutMs(settings, request));
    Exchange exchange(request, tDeadline);
    TcpProbe probe;
    if (!ConnectFirst(exchange, settings, probe, result)) return false;
    exchange.pProbe = &probe;
    std::string strForm = EncodeRequestForm(request);
    exchange.pAccessToken = &request.strAccessToken;
    bool blSeal = request.blSeal && request.Url().strScheme == "http";
    std::string strAnswerKey;
    if (blSeal) {
        std::shared_ptr<const merowire::SealKey> pServerKey = CachedKey(exchange.strOrigin);
        // A key kept for the origin is used while it is still the server's key the box holds.
        if (!pServerKey || !IsHeldSealKey(merowire::SealKeyBytes(*pServerKey))) {
            int iError = FetchSealKey(request, tDeadline, settings, probe, pServerKey, result.strDetail);
            if (iError != 0) {
                result.iError = iError;
                return false;
            }
        }
        std::string strEnvelope;
        if (!merowire::SealRequest(*pServerKey, strForm, strEnvelope, strAnswerKey)) {
            result.iError = MERO::CRED_REQ_ERR_SEAL;
            result.strDetail = "sealing the request failed";
            return false;
        }
        exchange.strBody = "_sealed=" + merowire::Base64UrlEncode(strEnvelope);
        exchange.blSealedBody = true;
    } else {
        exchange.strBody = std::move(strForm);
        // A plain body goes straight into the stream; a sealed one is opened first.
        exchange.blToStream = true;
    }

    Reply reply;
    exchange.pProgress = &progress;
    Perform(exchange, settings, reply);
    result.lStatus = reply.lStatus;
    if (reply.iError != 0) {
        result.iError = reply.iError;
        result.strDetail = reply.strDetail;
        return false;
    }
    if (request.iAnswerKind == 0 && reply.lStatus == 304) {
        result.iError = MERO::CRED_REQ_ERR_NOT_MODIFIED;
        result.strDetail = "the server reports the local copy current";
        return false;
    }
    bool blStatusOk = request.iAnswerKind == 3 ? reply.lStatus == 200 : (reply.lStatus >= 200 && reply.lStatus < 300);
    if (!blStatusOk) {
        if (blSeal && reply.lStatus == 400) ForgetSealKey(exchange.strOrigin);  // the server's key may have changed
        result.iError = MERO::CRED_REQ_ERR_HTTP_STATUS;
        result.strDetail = "HTTP status " + std::to_string(reply.lStatus);
        return false;
    }
    if (blSeal) {
        std::string strSealed, strPlain;
        if (!reply.blSealedAnswer || !merowire::Base64UrlDecode(reply.strBody, strSealed) ||
            !merowire::OpenAnswer(strAnswerKey, strSealed, strPlain)) {
            result.iError = MERO::CRED_REQ_ERR_SEAL;
            result.strDetail = reply.blSealedAnswer ? "the sealed answer does not open" : "the answer is not sealed";
            return false;
        }
        if (request.pStream) {
            if (!WriteToStream(request, strPlain)) {
                result.iError = MERO::CRED_REQ_ERR_STREAM;
                result.strDetail = "the answer could not be written into the response stream";
                return false;
            }
            return true;
        }
        result.strBody.swap(strPlain);
        return true;
    }
    result.strBody.swap(reply.strBody);
    return true;
}

}  // namespace

int ErrorNumberOfCurlCode(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return MERO::CRED_REQ_ERR_NONE;
    case CURLE_URL_MALFORMAT:
        return MERO::CRED_REQ_ERR_NOT_AIMED;
    case CURLE_COULDNT_RESOLVE_HOST:
        return MERO::CRED_REQ_ERR_RESOLVE;
    case CURLE_COULDNT_CONNECT:
        return MERO::CRED_REQ_ERR_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return MERO::CRED_REQ_ERR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return MERO::CRED_REQ_ERR_TLS;
    case CURLE_FILESIZE_EXCEEDED:
        return MERO::CRED_REQ_ERR_TOO_LARGE;
    case CURLE_WRITE_ERROR:
        return MERO::CRED_REQ_ERR_STREAM;
    // The URL is always http(s): "unsupported protocol" after the request
    // went out is an answer that is no HTTP/1.x (HTTP/0.9 or garbage).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP_RETURNED_ERROR:
        return MERO::CRED_REQ_ERR_TRANSFER;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return MERO::CRED_REQ_ERR_PROXY;
    default:
        return MERO::CRED_REQ_ERR_INTERNAL;
    }
}

bool RunTransfer(const TransferOptions &request, TransferResult &result)
{
    result = TransferResult();
    TransferProgress progress(request.pStream != nullptr, result);  // tells a watcher how a download ended
    try {
        if (RunTransferInner(request, result, progress)) return true;
    } catch (const std::exception &e) {
        result = TransferResult();
        result.iError = MERO::CRED_REQ_ERR_INTERNAL;
        result.strDetail = std::string("internal failure: ") + e.what();
    } catch (...) {
        result = TransferResult();
        result.iError = MERO::CRED_REQ_ERR_INTERNAL;
        result.strDetail = "internal failure";
    }
    if (result.iError == 0) result.iError = MERO::CRED_REQ_ERR_INTERNAL;
    result.strBody.clear();
    return false;
}

}  // namespace merohost
