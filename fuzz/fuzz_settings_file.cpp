// The server connection settings file as the join left it, or as anyone who
// could write it did: the library's load of the file and the platform's parse
// of each candidate in it.  Loading never throws; a candidate is either
// refused with std::invalid_argument or gives endpoints that a request can
// be aimed at, in the order the candidate's form asks for.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "base/atomic_write.h"
#include "base/box_names.h"
#include "host/mero_hub_connect.h"
#include "support/box_only.h"
#include "util/json_text.h"
#include "webapi_url.h"

namespace {

// Every endpoint of an accepted candidate names a WebAPI URL that reads back
// as the same scheme, host and port.
void CheckEndpoint(const MERO::HUB::ConnectionEndpoint &endpoint)
{
    if ((endpoint.protocol != "http" && endpoint.protocol != "https") || endpoint.port < 1 || endpoint.port > 65535 ||
        !merohost::IsSafeHost(endpoint.host)) {
        abort();
    }
    std::string strURL;
    merohost::WebAPIURL parts;
    if (!merohost::BuildWebAPIURL(endpoint.protocol, endpoint.host, endpoint.port, "MERO.API.Info", 1, "query",
                                  strURL, &parts)) {
        abort();
    }
    merohost::WebAPIURL again;
    if (!merohost::ParseWebAPIURL(strURL, again) || again.strScheme != endpoint.protocol ||
        again.strHost != merohost::HostForURL(endpoint.host) || again.iPort != endpoint.port ||
        again.Base() != parts.Base()) {
        abort();
    }
}

void CheckCandidate(const Json::Value &jsCandidate)
{
    MERO::HUB::ConnectionCandidate candidate;
    try {
        candidate = MERO::HUB::ParseConnectionCandidateFromJSON(jsCandidate);
    } catch (const std::invalid_argument &) {
        return;  // refused, as a bad candidate is
    }
    const size_t nEndpoints = candidate.endpoints.size();
    if (nEndpoints < 1 || nEndpoints > 2) {
        abort();
    }
    for (const MERO::HUB::ConnectionEndpoint &endpoint : candidate.endpoints) {
        CheckEndpoint(endpoint);
    }
    // The join form tries https before http, on one host.
    if (nEndpoints == 2 &&
        (candidate.endpoints[0].protocol != "https" || candidate.endpoints[1].protocol != "http" ||
         candidate.endpoints[0].host != candidate.endpoints[1].host)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::RequireBox("fuzz_settings_file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::string strText(reinterpret_cast<const char *>(pData), cbData);
    if (merobase::WriteFileAtomically(SZ_HUB_SERVER_CONNECTION_FILE, strText) != 0) {
        abort();
    }
    Json::Value jsSettings;
    if (!hubjson::FromFile(SZ_HUB_SERVER_CONNECTION_FILE, jsSettings)) {
        return 0;
    }
    // As the substitute search walks it: an array's elements (an object's
    // member values), each also written into its log lines.
    for (const Json::Value &jsElement : jsSettings) {
        hubjson::ToString(jsElement);
        CheckCandidate(jsElement);
    }
    return 0;
}
