// HUB connection tests: which connection candidate reaches the HUB server.
#include "host/mero_hub_connect.h"

#include <syslog.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "fault.h"
#include "host/mero_cred_request.h"
#include "seal_key_pins.h"
#include "server_seal_key.h"
#include "webapi_transfer.h"
#include "webapi_url.h"
#include "base/failure.h"
#include "base/json_preset.h"

BASE_LOG_UNIT("hub_connect");

namespace MERO {
namespace HUB {
namespace {


// A test is short: a dead candidate must not hold up the search for long.
const long L_TEST_CONNECT_MS = 3000;
const long L_TEST_TOTAL_MS = 5000;

// A port given as a JSON integer or as a decimal text, 1..65535.
int ParsePort(const Json::Value &jsPort, const char *szMember)
{
    std::string strWhere = std::string("connection candidate: \"") + szMember + "\" ";
    long long llPort = 0;
    if (jsPort.isString()) {
        std::string strPort = jsPort.asString();
        if (strPort.empty() || strPort.size() > 5) {
            throw std::invalid_argument(strWhere + "is not a port number: \"" + strPort + "\"");
        }
        for (char c : strPort) {
            if (c < '0' || c > '9') throw std::invalid_argument(strWhere + "is not a decimal port: \"" + strPort + "\"");
        }
        llPort = std::stoll(strPort);
    } else if (jsPort.isIntegral() && !jsPort.isBool()) {
        llPort = jsPort.isInt64() ? jsPort.asInt64() : 0;
    } else if (jsPort.isDouble() && jsPort.asDouble() == std::floor(jsPort.asDouble())) {
        // A whole number written as a double: converted only within the
        // range, as one beyond what an integer holds cannot be.
        const double dPort = jsPort.asDouble();
        llPort = dPort >= 1 && dPort <= 65535 ? static_cast<long long>(dPort) : 0;
    } else {
        throw std::invalid_argument(strWhere + "is neither an integer nor a decimal text: " + merobase::WriteJson(jsPort, merobase::JsonWrite::kCompact));
    }
    if (llPort < 1 || llPort > 65535) {
        throw std::invalid_argument(strWhere + "is out of the range 1..65535: " + merobase::WriteJson(jsPort, merobase::JsonWrite::kCompact));
    }
    return static_cast<int>(llPort);
}

std::string ParseHost(const Json::Value &jsCandidate)
{
    if (!jsCandidate.isMember("host")) throw std::invalid_argument("connection candidate: \"host\" is missing");
    const Json::Value &jsHost = jsCandidate["host"];
    if (!jsHost.isString()) throw std::invalid_argument("connection candidate: \"host\" is not a text: " + merobase::WriteJson(jsHost, merobase::JsonWrite::kCompact));
    std::string strHost = jsHost.asString();
    if (!merohost::IsSafeHost(strHost)) {
        throw std::invalid_argument("connection candidate: \"host\" is no plain host name or address: \"" + strHost +
                                    "\"");
    }
    return strHost;
}

// True when a request over plain http may be sealed to the key (the HUB
// server's key, or the first one where the settings allow that: blFirstUse,
// from the settings the test's exchange ran with); otherwise strWhy says why not.
bool KeyMayBeUsed(const std::string &strKey, bool blFirstUse, std::string &strWhy)
{
    const merohost::SealKeyVerdict verdict = merohost::CheckHttpSealKey(strKey, blFirstUse, false, strWhy);
    return verdict == merohost::SealKeyVerdict::kTrusted || verdict == merohost::SealKeyVerdict::kLearnt;
}

// True when the server at that endpoint answers that it knows strAPI;
// otherwise strWhy says what happened and iError is the request's error
// number (0 when an answer came that is not the HUB's).
bool TestEndpoint(const std::string &strAPI, const ConnectionEndpoint &endpoint, std::string &strWhy, int &iError)
{
    iError = 0;
    merohost::TransferOptions request;
    auto pUrl = std::make_shared<merohost::WebAPIURL>();
    if (!merohost::BuildWebAPIParts(endpoint.protocol, endpoint.host, endpoint.port, "MERO.API.Info", 1, "query",
                                    *pUrl)) {
        strWhy = "not a usable endpoint";
        iError = MERO::CRED_REQ_ERR_NOT_AIMED;
        return false;
    }
    request.pUrl = std::move(pUrl);
    request.params.emplace_back("query", merobase::WriteJson(Json::Value(strAPI), merobase::JsonWrite::kCompact));
    request.blReuse = true;
    request.iAnswerKind = 3;
    request.lMaxConnectMs = L_TEST_CONNECT_MS;
    request.lMaxTotalMs = L_TEST_TOTAL_MS;
    merohost::TransferResult result;
    if (!merohost::RunTransfer(request, result)) {
        strWhy = "error " + std::to_string(result.iError) + " (" + result.strDetail + ")";
        iError = result.iError;
        return false;
    }
    Json::Value jsAnswer;
    if (!merobase::ParseJson(result.strBody, jsAnswer, merobase::JsonRead::kLenient) || !jsAnswer.isObject()) {
        strWhy = "the answer is not a JSON object";
        return false;
    }
    const Json::Value &jsData = jsAnswer["data"];
    if (!merobase::JsonTrue(jsAnswer["success"]) || !jsData.isObject() || !jsData.isMember(strAPI)) {
        strWhy = "the server does not offer " + strAPI;
        return false;
    }
    std::string strKey;
    const bool blKey = merohost::SealKeyOf(jsAnswer, strKey);
    if (endpoint.protocol == "https") {
        // Over verified https the server's sealing key is the box's from now
        // on (the box learns it at the join; a server rotates it this way).
        std::string strPinWhy;
        if (blKey && !merohost::TakeHttpsSealKey(strKey, strPinWhy)) {
            BASE_LOG(LOG_WARNING, "Cannot keep the sealing key of %s: %s", request.Url().strHost.c_str(),
                     strPinWhy.c_str());
        }
        return true;
    }
    // Over plain http everything the box sends is sealed: an endpoint whose
    // key is not the HUB server's is no way to the server, and the box never
    // switches its connection to it.
    if (!blKey) {
        strWhy = "the server publishes no sealing key";
        return false;
    }
    return KeyMayBeUsed(strKey, result.blSealFirstUse, strWhy);
}

// An https endpoint that could not be reached at all: its server may still
// be reachable over plain http.  Any other failure (a certificate that does
// not verify above all) means the https server is there and is not to be
// trusted: plain http to that host is not tried after it.
bool Unreachable(int iError)
{
    return iError == MERO::CRED_REQ_ERR_RESOLVE || iError == MERO::CRED_REQ_ERR_CONNECT ||
           iError == MERO::CRED_REQ_ERR_TIMEOUT;
}

std::string EndpointText(const ConnectionEndpoint &endpoint)
{
    return endpoint.protocol + "://" + merohost::HostForURL(endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace

ConnectionCandidate ParseConnectionCandidateFromJSON(const Json::Value &jsCandidate)
{
    if (merohost::FaultHit("MERO::HUB::ParseConnectionCandidateFromJSON")) {
        throw std::invalid_argument("connection candidate: the platform failed (injected fault)");
    }
    if (!jsCandidate.isObject()) {
        throw std::invalid_argument("connection candidate: not a JSON object: " + merobase::WriteJson(jsCandidate, merobase::JsonWrite::kCompact));
    }
    ConnectionCandidate candidate;
    if (jsCandidate.isMember("protocol")) {
        const Json::Value &jsProtocol = jsCandidate["protocol"];
        if (!jsProtocol.isString() || (jsProtocol.asString() != "http" && jsProtocol.asString() != "https")) {
            throw std::invalid_argument("connection candidate: \"protocol\" is neither \"http\" nor \"https\": " +
                                        merobase::WriteJson(jsProtocol, merobase::JsonWrite::kCompact));
        }
        ConnectionEndpoint endpoint;
        endpoint.protocol = jsProtocol.asString();
        endpoint.host = ParseHost(jsCandidate);
        if (!jsCandidate.isMember("port")) throw std::invalid_argument("connection candidate: \"port\" is missing");
        endpoint.port = ParsePort(jsCandidate["port"], "port");
        candidate.endpoints.push_back(endpoint);
        return candidate;
    }
    bool blHttps = jsCandidate.isMember("https_port") && !jsCandidate["https_port"].isNull();
    bool blHttp = jsCandidate.isMember("http_port") && !jsCandidate["http_port"].isNull();
    if (!blHttps && !blHttp) {
        throw std::invalid_argument(
            "connection candidate: neither \"protocol\" with \"port\" nor \"http_port\"/\"https_port\" given");
    }
    std::string strHost = ParseHost(jsCandidate);
    // The join form: https first, then http.
    if (blHttps) candidate.endpoints.push_back({"https", strHost, ParsePort(jsCandidate["https_port"], "https_port")});
    if (blHttp) candidate.endpoints.push_back({"http", strHost, ParsePort(jsCandidate["http_port"], "http_port")});
    return candidate;
}

namespace {

// The first endpoint of the candidate that answers; null when none does,
// strMessage then telling what each one did.
const ConnectionEndpoint *FirstAnswering(const std::string &strAPI, const ConnectionCandidate &candidate,
                                         std::string &strMessage)
{
    std::string strReasons;
    bool blHttpsReached = false;
    for (const ConnectionEndpoint &endpoint : candidate.endpoints) {
        std::string strWhy;
        if (endpoint.protocol == "http" && blHttpsReached) {
            strWhy = "not tried: the https server was reached and failed, plain http is not tried after that";
        } else {
            int iError = 0;
            if (TestEndpoint(strAPI, endpoint, strWhy, iError)) return &endpoint;
            if (endpoint.protocol == "https" && !Unreachable(iError)) blHttpsReached = true;
        }
        if (!strReasons.empty()) strReasons += "; ";
        strReasons += EndpointText(endpoint) + ": " + strWhy;
    }
    strMessage = "connection test: no endpoint answers for " + strAPI + ": " + strReasons;
    return nullptr;
}

// The message of this thread's last failed test.  Kept here, not in the
// test's frame, so that the exception leaves a frame with nothing to
// destroy: in a fallback over many dead candidates each one costs a throw.
std::string &FailureMessage()
{
    static thread_local std::string strMessage;
    return strMessage;
}

}  // namespace

ConnectionEndpoint MEROHUBTestSingleConnect(const std::string &strAPI, const ConnectionCandidate &candidate)
{
    if (merohost::FaultHit("MERO::HUB::MEROHUBTestSingleConnect")) {
        throw std::runtime_error("connection test: the platform failed (injected fault)");
    }
    if (candidate.endpoints.empty()) throw std::runtime_error("connection test: the candidate has no endpoint");
    std::string &strMessage = FailureMessage();
    const ConnectionEndpoint *pFound = FirstAnswering(strAPI, candidate, strMessage);
    if (pFound != nullptr) return *pFound;
    throw std::runtime_error(strMessage);
}

bool MEROHUBTestConnect(const Json::Value &jsCandidates, const std::string &strAPI, Json::Value &jsResult)
{
    if (merohost::FaultHit("MERO::HUB::MEROHUBTestConnect")) return false;
    try {
        if (!jsCandidates.isArray()) {
            BASE_LOG(LOG_ERR, "Connection candidates are not a JSON array");
            return false;
        }
        for (Json::ArrayIndex i = 0; i < jsCandidates.size(); ++i) {
            try {
                ConnectionCandidate candidate = ParseConnectionCandidateFromJSON(jsCandidates[i]);
                ConnectionEndpoint endpoint = MEROHUBTestSingleConnect(strAPI, candidate);
                Json::Value jsFound(Json::objectValue);
                jsFound["protocol"] = endpoint.protocol;
                jsFound["host"] = endpoint.host;
                jsFound["port"] = endpoint.port;
                jsResult = jsFound;
                return true;
            } catch (const std::exception &e) {
                BASE_LOG(LOG_WARNING, "Candidate %u skipped: %s", i, e.what());
            }
        }
        BASE_LOG(LOG_ERR, "No connection candidate reaches the server for %s", strAPI.c_str());
        return false;
    } catch (const std::exception &e) {
        BASE_LOG(LOG_ERR, "Connection test failed: %s", e.what());
        return false;
    }
}

}  // namespace HUB
}  // namespace MERO
