// Helpers of the whole-flow tests: the command-line tool, the box's badge,
// notifications and stored credentials as the box's desktop and store see them.
#ifndef MEROHUB_TESTS_INTEGRATION_FLOW_SUPPORT_H
#define MEROHUB_TESTS_INTEGRATION_FLOW_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "support/hubsim_fixture.h"

namespace flow {

// The box's serial number as the box sandbox lays it out.
constexpr const char *SZ_BOX_SN = "2150PDN123456";
constexpr const char *SZ_SETTINGS_FILE = "/usr/mero/etc/hubserverconnection.json";
constexpr const char *SZ_MARKER_FILE = "/tmp/hubclientconnectfailed";

// Runs merohubctl with the arguments; its exit status, its standard output in *pOut.
int RunCtl(const std::vector<std::string> &args, std::string *pOut = nullptr);
// The same with its standard error in *pErr too.
int RunCtl(const std::vector<std::string> &args, std::string *pOut, std::string *pErr);

// A connection candidate {"protocol","host":"127.0.0.1","port"}.
Json::Value Candidate(const std::string &strProtocol, int iPort);

// merohubctl join against the simulator with a fresh join token; --conn when
// jsConn is not null; the server's ports are its first listeners unless given.
// The exit status; the token in *pToken.
int JoinWithCtl(boxtest::HubSim &sim, const Json::Value &jsConn, std::string *pToken = nullptr,
                std::string *pOut = nullptr, int iHttpPort = -1, int iHttpsPort = -1);

// The badge count of the HUB page for the administrators (0 when none).
int HubBadge();
// The notifications with that tag sent so far.
std::vector<Json::Value> Notifications(const std::string &strTag);

// A stored credential of the application as the store holds it; false when none.
struct StoredCred {
    int64_t id = -1;
    std::string strProtocol;
    std::string strHost;
    int64_t port = 0;
    std::string strToken;
};
bool LoadStoredCred(const std::string &strApp, StoredCred &cred);
// The number of records stored for the application.
int CountStoredCreds(const std::string &strApp);

// A text file parsed as JSON (null when it cannot be).
Json::Value ReadJsonFile(const std::string &strPath);
// One JSON text, nothing after it but white space (null when it is not).
Json::Value ParseJsonText(const std::string &strText);

}  // namespace flow

#endif
