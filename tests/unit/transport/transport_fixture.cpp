/*
 * Prepares a fresh simulator and stored credential for each transport test and gives the tests
 * ways to look at the results. SetUp starts the simulator before it stores the HUB credential,
 * because the credential needs the port of a running listener. LoadPair then copies the stored
 * credential into m_cred, which SendWithPair and the tests pass to the code under test. The other
 * helpers read what that code left behind: stored records, log lines, files, received requests and
 * child processes. TearDown disarms the throwing host calls and drops the cached credential before
 * the simulator goes away.
 */
#include "transport_fixture.h"

#include <dirent.h>
#include <stdio.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/mero_cred.h"
#include "support/test_time.h"
#include "transport/hub_send_webapi_internal.h"
#include "util/json_text.h"

namespace transporttest {

const char *const SZ_TOKEN = "transport-token-7f3a";
const char *const SZ_SERIAL = "2150PDN123456";
const char *const SZ_API = "MERO.HUB.RPC.Test";
const char *const SZ_METHOD = "ping";
// Both paths come from macros instead of being written out again, so the tests follow when a macro
// changes.
const char *const SZ_SETTINGS_PATH = SZ_HUB_SERVER_CONNECTION_FILE;
const char *const SZ_MARKER = SZ_HUB_CONNECT_FAILED_MARKER;

// A text field whose getter returns non-zero stays empty. blFound is set without a check, because
// the caller already holds a record.
StoredCredential ReadRecord(const MERO_CRED *pCred)
{
    StoredCredential stored;
    char szBuf[1024];
    stored.blFound = true;
    MEROCredItemGetID(&stored.llId, pCred);
    if (MEROCredItemGetApplication(szBuf, sizeof(szBuf), pCred) == 0) stored.strApplication = szBuf;
    if (MEROCredItemGetProtocol(szBuf, sizeof(szBuf), pCred) == 0) stored.strProtocol = szBuf;
    if (MEROCredItemGetHost(szBuf, sizeof(szBuf), pCred) == 0) stored.strHost = szBuf;
    MEROCredItemGetPort(&stored.llPort, pCred);
    return stored;
}

// An unknown application, a failed allocation and a failed load all give the default result, with
// blFound false and ID and port at -1. The temporary record is freed whether or not the load
// worked.
StoredCredential ReadStoredCredential(const std::string &strApp)
{
    StoredCredential stored;
    const int64_t llId = MEROCredIDGetByApplication(strApp.c_str());
    if (llId < 0) {
        return stored;
    }
    MERO_CRED *pCred = MEROCredAlloc();
    if (pCred == nullptr) {
        return stored;
    }
    if (MEROCredLoad(llId, pCred) == 0) {
        stored = ReadRecord(pCred);
    }
    MEROCredFree(pCred);
    return stored;
}

Json::Value Candidate(const std::string &strProtocol, int iPort)
{
    Json::Value js(Json::objectValue);
    js["protocol"] = strProtocol;
    js["host"] = "127.0.0.1";
    js["port"] = iPort;
    return js;
}

Json::Value Candidates(std::initializer_list<Json::Value> candidates)
{
    Json::Value jsArray(Json::arrayValue);
    for (const Json::Value &js : candidates) {
        jsArray.append(js);
    }
    return jsArray;
}

// Tests search the log for this text, so it has to match the way the code under test prints a
// candidate.
std::string Text(const Json::Value &js)
{
    return hubjson::ToString(js);
}

void TransportTest::SetUp()
{
    boxtest::BoxTest::SetUp();
    // The cached credential outlives a single test, so it is dropped here and again in TearDown;
    // otherwise a test could start with the port of an earlier simulator.
    ResetCachedHubCredential();
    boxtest::HubSimOptions options;
    // Two listeners of each kind: the stored credential uses https 0, and index 1 is left for
    // tests as a substitute to switch to.
    options.nHttp = 2;
    options.nHttps = 2;
    m_pSim.reset(new boxtest::HubSim(options));
    ASSERT_TRUE(m_pSim->Running());
    ASSERT_TRUE(m_pSim->AddBox(SZ_SERIAL, SZ_TOKEN));
    ASSERT_TRUE(m_pSim->RegisterApi(SZ_API, SZ_METHOD, Json::Value("pong")));
    boxtest::StoreHubCredential("https", "127.0.0.1", m_pSim->HttpsPort(0), SZ_TOKEN);
}

void TransportTest::TearDown()
{
    // These switches are global to the process. One that a test armed but never used up would
    // throw in a later test.
    ThrowFromSessLoad(false);
    ThrowFromFileExist(false);
    ThrowFromCredSave(0);
    ResetCachedHubCredential();
    m_pSim.reset();
    boxtest::BoxTest::TearDown();
}

void TransportTest::LoadPair()
{
    // A failure here is fatal but leaves only this helper, so a caller that must not go on has to
    // check HasFatalFailure itself.
    ASSERT_TRUE(MEROHUBReadAppCredentialAndSession("MERO.HUB", m_cred));
}

int TransportTest::SendWithPair(Json::Value &jsResp)
{
    MeroWebAPI api;
    api.strAPI = SZ_API;
    api.strMethod = SZ_METHOD;
    api.iVersion = 1;
    api.jsParams["n"] = 1;
    return MEROHUBClientSendWebAPIWithCred(api, m_cred, jsResp);
}

void TransportTest::WriteSettings(const Json::Value &jsCandidates)
{
    ASSERT_TRUE(hubjson::ToFile(jsCandidates, SZ_SETTINGS_PATH));
}

void TransportTest::SetRequestTimeouts(int iConnectSeconds, int iTotalSeconds)
{
    boxtest::WriteFile("/usr/mero/host/request.conf", "connect_timeout=\"" + std::to_string(iConnectSeconds) +
                                                          "\"\ntotal_timeout=\"" + std::to_string(iTotalSeconds) +
                                                          "\"\n");
}

std::string TransportTest::Status()
{
    std::string strValue;
    MEROHUBClientGetInfo("status", strValue);
    return strValue;
}

bool TransportTest::MarkerExists()
{
    return boxtest::FileExists(SZ_MARKER);
}

int TransportTest::Badge()
{
    if (!boxtest::FileExists("/usr/mero/host/badge.json")) {
        return -1;
    }
    Json::Value jsState;
    // -2 sets an unreadable badge file apart from a missing one, which gives -1.
    if (!hubjson::FromFile("/usr/mero/host/badge.json", jsState)) {
        return -2;
    }
    // A key missing at any of these levels yields a null value, which counts as 0. The lookups may
    // add empty members, but only to the local jsState.
    const Json::Value &jsCount = jsState["badges"]["MERO.PANE.AdminCenter.Application"]
                                        ["MERO.PANE.AdminCenter.HUB.Main"]["@administrators"];
    return jsCount.isNull() ? 0 : jsCount.asInt();
}

int TransportTest::Notifications(const std::string &strTag)
{
    std::ifstream in("/usr/mero/host/notifications.jsonl");
    std::string strLine;
    int n = 0;
    while (std::getline(in, strLine)) {
        Json::Value js;
        // Lines that do not parse are skipped. isObject has to come before the lookup of "tag",
        // since looking up a key in another kind of value, such as a number, is an error in
        // JsonCpp.
        if (hubjson::FromString(strLine, js) && js.isObject() && js["tag"].asString() == strTag) {
            ++n;
        }
    }
    return n;
}

Json::Value TransportTest::RequestsFor(const std::string &strAPI)
{
    Json::Value jsOut(Json::arrayValue);
    for (const Json::Value &jsReq : m_pSim->Requests()) {
        if (jsReq["form"]["api"].asString() == strAPI) {
            jsOut.append(jsReq);
        }
    }
    return jsOut;
}

int TransportTest::CountLinesStartingWith(int iPriority, const std::string &strPrefix)
{
    int n = 0;
    for (const boxtest::LogLine &line : Log().Lines()) {
        if (line.priority != iPriority) {
            continue;
        }
        // "hub_send_webapi:LINE text"
        const std::string strUnit = "hub_send_webapi:";
        if (line.message.compare(0, strUnit.size(), strUnit) != 0) {
            continue;
        }
        // The first space ends the line number. In "hub_send_webapi:120 Trying" it is at index 19,
        // so the comparison starts at 20, whatever the number of digits.
        const size_t iSpace = line.message.find(' ');
        if (iSpace != std::string::npos && line.message.compare(iSpace + 1, strPrefix.size(), strPrefix) == 0) {
            ++n;
        }
    }
    return n;
}

bool TransportTest::WaitForFile(const std::string &strPath, int iTimeoutMs)
{
    const auto tDeadline = std::chrono::steady_clock::now() + boxtest::Scaled(std::chrono::milliseconds(iTimeoutMs));
    while (std::chrono::steady_clock::now() < tDeadline) {
        if (boxtest::FileExists(strPath)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a file that appeared during the final sleep; it also means that a timeout
    // of 0 still checks once.
    return boxtest::FileExists(strPath);
}

int TransportTest::ZombieChildren()
{
    int n = 0;
    DIR *pDir = opendir("/proc");
    if (pDir == nullptr) {
        return -1;
    }
    const pid_t self = getpid();
    while (struct dirent *pEntry = readdir(pDir)) {
        std::ifstream in(std::string("/proc/") + pEntry->d_name + "/stat");
        std::string strStat;
        // Entries of /proc that are not processes have no such line to read and are passed over,
        // as is a process that ended in the meantime.
        if (!std::getline(in, strStat)) {
            continue;
        }
        // pid (comm) state ppid ...
        const size_t iParen = strStat.rfind(')');
        if (iParen == std::string::npos) {
            continue;
        }
        // The name in parentheses may itself hold spaces or ")", hence the search from the end. In
        // "42 (a) b) Z 7" the last ")" is the one before " Z", and two characters on the fields
        // start with the state.
        std::istringstream fields(strStat.substr(iParen + 2));
        char cState = 0;
        pid_t ppid = 0;
        fields >> cState >> ppid;
        if (ppid == self && cState == 'Z') {
            ++n;
        }
    }
    closedir(pDir);
    return n;
}

}  // namespace transporttest
