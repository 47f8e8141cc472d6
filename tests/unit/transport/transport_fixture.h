// Shared fixture of the transport tests: a clean box, a live hubsim that knows
// this box, and a stored "MERO.HUB" credential aimed at its first TLS listener.
#ifndef MEROHUB_TESTS_UNIT_TRANSPORT_FIXTURE_H
#define MEROHUB_TESTS_UNIT_TRANSPORT_FIXTURE_H

#include <stdint.h>

#include <initializer_list>
#include <memory>
#include <string>

#include <json/json.h>

#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "merohubclient.h"

namespace transporttest {

extern const char *const SZ_TOKEN;
extern const char *const SZ_SERIAL;
// A WebAPI that hubsim answers for this box once registered.
extern const char *const SZ_API;
extern const char *const SZ_METHOD;
extern const char *const SZ_SETTINGS_PATH;
extern const char *const SZ_MARKER;

// A stored credential record as the store holds it.
struct StoredCredential {
    bool blFound = false;
    int64_t llId = -1;
    std::string strApplication;
    std::string strProtocol;
    std::string strHost;
    int64_t llPort = -1;
};
StoredCredential ReadStoredCredential(const std::string &strApp);
// The fields of a record in memory.
StoredCredential ReadRecord(const MERO_CRED *pCred);

// A candidate of the connection settings file aimed at a loopback listener.
Json::Value Candidate(const std::string &strProtocol, int iPort);
std::string Text(const Json::Value &js);
// A settings file's array of those candidates, in order.
Json::Value Candidates(std::initializer_list<Json::Value> candidates);

// Armed by tests: the next use of a host call throws instead of running.
void ThrowFromSessLoad(bool blArm);
void ThrowFromFileExist(bool blArm);
// The nth use of MEROCredSave from now on throws (0: none).
void ThrowFromCredSave(int nth);
extern const char *const SZ_THROWN_MESSAGE;

class TransportTest : public boxtest::BoxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    boxtest::HubSim &Sim() { return *m_pSim; }
    // Loads the stored "MERO.HUB" pair into m_cred.
    void LoadPair();
    // One request of SZ_API through the fallback sender with m_cred.
    int SendWithPair(Json::Value &jsResp);

    void WriteSettings(const Json::Value &jsCandidates);
    void SetRequestTimeouts(int iConnectSeconds, int iTotalSeconds);
    // Client info "status" ("" when none).
    std::string Status();
    bool MarkerExists();
    // The HUB page's badge for the administrators: its count, 0 when removed,
    // -1 when the badge program never ran.
    int Badge();
    int Notifications(const std::string &strTag);
    // Requests hubsim received for that API.
    Json::Value RequestsFor(const std::string &strAPI);
    // Lines of the unit at that priority whose text begins with strPrefix.
    int CountLinesStartingWith(int iPriority, const std::string &strPrefix);
    // Waits for a file to appear (up to iTimeoutMs, scaled by boxtest::TimeScale).
    static bool WaitForFile(const std::string &strPath, int iTimeoutMs = 10000);
    // Children of this process that are zombies.
    static int ZombieChildren();

    std::unique_ptr<boxtest::HubSim> m_pSim;
    MeroWebAPICred m_cred;
};

}  // namespace transporttest

#endif
