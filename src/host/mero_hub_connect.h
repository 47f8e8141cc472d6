// HUB connection tests: which connection candidate reaches the HUB server.
//
// A candidate is a JSON object of one of two forms:
//   {"protocol": "http"|"https", "host": TEXT, "port": INT or decimal TEXT}
//   {"host": TEXT, "http_port": PORT, "https_port": PORT}  (the join form:
//       https is tried before http; a port may be an int or a decimal text)
// A test is one MERO.API.Info "query" for the API named, with a short
// time-out; it passes when the server answers that it knows the API.
#ifndef MERO_HOST_MERO_HUB_CONNECT_H
#define MERO_HOST_MERO_HUB_CONNECT_H

#include <string>
#include <vector>

#include <json/json.h>

namespace MERO {
namespace HUB {

// One way of reaching the server.
struct ConnectionEndpoint {
    std::string protocol;
    std::string host;
    int port = 0;
};

// The parsed form of one candidate: the endpoints to try, in order.
class ConnectionCandidate {
public:
    std::vector<ConnectionEndpoint> endpoints;
};

// Parses one candidate; throws std::invalid_argument, whose message says
// why, when the object is no valid candidate.
ConnectionCandidate ParseConnectionCandidateFromJSON(const Json::Value &jsCandidate);

// The first endpoint of the candidate that answers a query for strAPI;
// throws std::runtime_error, whose message says why, when none does.
ConnectionEndpoint MEROHUBTestSingleConnect(const std::string &strAPI, const ConnectionCandidate &candidate);

// Tries the candidates of a JSON array in order; true when one reaches the
// server, jsResult then holding "protocol" (text), "host" (text) and "port"
// (integer) of the first that did.  Malformed candidates are skipped.
bool MEROHUBTestConnect(const Json::Value &jsCandidates, const std::string &strAPI, Json::Value &jsResult);

}  // namespace HUB
}  // namespace MERO

#endif
