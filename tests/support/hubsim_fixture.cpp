// Test support: a live hubsim in the test's box, driven through its control
// interface, and the credential a joined box keeps for its HUB server.
#include "hubsim_fixture.h"
#include "secrets_scan.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

// The distribution's compiled cpp-httplib is built with TLS support; every
// user of its header must see the same definitions.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "box_fixture.h"
#include "test_time.h"
#include "host/mero_cred.h"
#include "host/mero_seal_key.h"
#include "base/box_names.h"
#include "base/json_preset.h"
#include "base/spawn.h"

namespace boxtest {
namespace {

// The fixture's own waits on a plain build (scaled by boxtest::TimeScale).
const int I_START_TIMEOUT_MS = 10000;
const int I_STOP_TIMEOUT_MS = 5000;
const int I_CONTROL_CONNECT_SECONDS = 2;
const int I_CONTROL_ANSWER_SECONDS = 10;
// A generated file is written (and synced) by hubsim before it answers: one
// more second for every 10 MiB.
const uint64_t CB_GENERATED_PER_SECOND = 10ull << 20;

bool ParseJson(const std::string &strText, Json::Value &js)
{
    return merobase::ParseJson(strText, js, merobase::JsonRead::kLenient);
}

std::string JsonText(const Json::Value &js)
{
    return merobase::WriteJson(js, merobase::JsonWrite::kCompact);
}

// Keeps the order of the JSON list, so entry i is what HttpPort(i) or HttpsPort(i) later returns.
// A missing key arrives here as JSON null, which iterates as nothing and gives an empty list.
std::vector<int> PortList(const Json::Value &js)
{
    std::vector<int> ports;
    for (const Json::Value &jsPort : js) {
        ports.push_back(jsPort.asInt());
    }
    return ports;
}

// Takes the first line of the custom serial file, and falls back to the other file when that line
// is empty. Text without a newline is taken whole, because substr accepts the npos that find
// returns. Gives an empty string when neither file yields a line.
std::string BoxSerial()
{
    for (const char *szPath : {MHOST_CUSTOM_SERIAL, MHOST_SERIAL}) {
        std::string strText = ReadFile(szPath);
        std::string strLine = strText.substr(0, strText.find('\n'));
        if (!strLine.empty()) {
            return strLine;
        }
    }
    return std::string();
}

// Writes one credential and its session for szApplication, either updating the stored item or
// creating a new one. The result is true only when every step succeeded. A failure in the session
// steps leaves the credential already saved.
bool StoreOne(const char *szApplication, const std::string &strProtocol, const std::string &strHost, int iPort,
              const std::string &strToken)
{
    MERO_CRED *pCred = MEROCredAlloc();
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    Json::Value jsExtra(Json::objectValue);
    jsExtra["sn"] = BoxSerial();
    int64_t lNow = static_cast<int64_t>(time(nullptr));
    int64_t lId = MEROCredIDGetByApplication(szApplication);  // replaced when there is one
    // The order matters: the chain stops at the first failure, and the session can only be tied to
    // the credential after MEROCredSave, when MEROCredItemGetID reads back its ID. lId therefore
    // has two uses: first the ID of an existing item (negative means none, so no ID is set), then
    // the ID of the saved one.
    bool blOk = pCred && pSess && (lId < 0 || MEROCredItemSetID(pCred, lId) >= 0) &&
                MEROCredItemSetProtocol(pCred, strProtocol.c_str()) >= 0 &&
                MEROCredItemSetHost(pCred, strHost.c_str()) >= 0 && MEROCredItemSetPort(pCred, iPort) >= 0 &&
                MEROCredItemSetApplication(pCred, szApplication) >= 0 && MEROCredItemSetOwner(pCred, 1024) >= 0 &&
                MEROCredItemSetExtraInfo(pCred, JsonText(jsExtra).c_str()) >= 0 &&
                MEROCredItemSetCreateTime(pCred, lNow) >= 0 && MEROCredItemSetModifyTime(pCred, lNow) >= 0 &&
                MEROCredSave(pCred) >= 0 && MEROCredItemGetID(&lId, pCred) >= 0 &&
                MEROCredSessItemSetID(pSess, lId) >= 0 && MEROCredSessItemSetAccessToken(pSess, strToken.c_str()) >= 0 &&
                MEROCredSessSave(pSess) >= 0;
    MEROCredSessFree(pSess);
    MEROCredFree(pCred);
    return blOk;
}

}  // namespace

// Each failure is recorded with ADD_FAILURE and ends the start early, but the object still exists,
// so a test that goes on gets empty port lists and failing calls rather than an exception. The
// members are filled in the order the later steps need them.
HubSim::HubSim(const HubSimOptions &options)
{
    // Counts the instances of this process, so that two simulators in one test do not share files.
    // The second one in process 4321 uses /tmp/hubsim-4321-2.ports.json, and the process ID keeps
    // parallel test programs apart.
    static std::atomic<int> nStarted{0};
    const std::string strBin = HUBSIM_BIN;
    if (strBin.empty() || access(strBin.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "hubsim is not built (HUBSIM_BIN=\"" << strBin << "\")";
        return;
    }
    const std::string strStem = "/tmp/hubsim-" + std::to_string(getpid()) + "-" + std::to_string(++nStarted);
    m_strPortsFile = strStem + ".ports.json";
    m_strCaFile = strStem + ".ca.pem";
    // The wait below takes a readable ports file as the sign of a started server. A file left by
    // an earlier process with the same ID would send the calls to an old control port.
    unlink(m_strPortsFile.c_str());

    std::vector<std::string> args = {strBin,          "--http",   std::to_string(options.nHttp),
                                     "--https",       std::to_string(options.nHttps),
                                     "--ports-file",  m_strPortsFile,
                                     "--ca-out",      m_strCaFile,
                                     "--quiet"};
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    int iErr = 0;
    const pid_t pid = merobase::Spawn(strBin, args, merobase::SpawnStreams(), false, iErr);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start hubsim: " << strerror(iErr);
        return;
    }
    m_pid = pid;

    // The ports file appears once everything listens.
    Json::Value jsPorts;
    const int iStartTimeoutMs = ScaledMs(I_START_TIMEOUT_MS);
    // Measured on the steady clock, so that a change of the wall clock during a test neither
    // shortens nor stretches the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iStartTimeoutMs);
    bool blReady = false;
    while (std::chrono::steady_clock::now() < deadline) {
        int iStatus = 0;
        // Notices an early exit at once instead of waiting out the timeout. The call also reaps
        // the child, so m_pid must go back to -1: the destructor would otherwise signal an ID that
        // may belong to another process by then.
        if (waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
            ADD_FAILURE() << "hubsim ended while starting (status " << iStatus << ")";
            m_pid = -1;
            return;
        }
        // A file that is absent or only partly written fails to parse and is tried again in the
        // next round. The object check comes first because indexing a JSON array or string by key
        // is an error in jsoncpp.
        if (ParseJson(ReadFile(m_strPortsFile), jsPorts) && jsPorts.isObject() && jsPorts["control"].isInt()) {
            // Must be set before the call to Control, which returns null without connecting while
            // the port is 0.
            m_controlPort = jsPorts["control"].asInt();
            Json::Value jsReady = Control("GET", "/ready");
            if (jsReady.isObject() && jsReady["ready"].asBool()) {
                blReady = true;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may still be running here. m_pid keeps its ID so that the destructor stops it,
    // which means Running() tells that a process was started, not that it became ready.
    if (!blReady) {
        ADD_FAILURE() << "hubsim did not become ready within " << iStartTimeoutMs << " ms";
        return;
    }
    m_httpPorts = PortList(jsPorts["http"]);
    m_httpsPorts = PortList(jsPorts["https"]);
    m_strFilesDir = jsPorts["files_dir"].asString();
    // The CA text and the sealing key must be read before the two steps below, since InstallCa and
    // PinSealKey work from these members.
    m_strCaPem = ReadFile(m_strCaFile);
    m_strSealKey = jsPorts["seal_key"].asString();
    if (options.blInstallCa && !InstallCa()) {
        ADD_FAILURE() << "cannot install hubsim's CA at " << MHOST_CA_FILE;
    }
    if (options.blPinSealKey && !PinSealKey()) {
        ADD_FAILURE() << "cannot pin hubsim's sealing key";
    }
}

bool HubSim::PinSealKey()
{
    std::string strWhy;
    if (!MERO::SealKey::Pin(m_strSealKey, strWhy)) {
        ADD_FAILURE() << "pinning hubsim's sealing key: " << strWhy;
        return false;
    }
    return true;
}

HubSim::~HubSim()
{
    // The guard is essential: kill with -1 would signal every process the test may signal. m_pid
    // is -1 when the start failed or the child was already reaped.
    if (m_pid > 0) {
        int iStatus = 0;
        kill(m_pid, SIGTERM);
        // Killed and reaped when it is still running at the end of the wait.
        const int iStopTimeoutMs = ScaledMs(I_STOP_TIMEOUT_MS);
        if (merobase::WaitChildWithin(m_pid, &iStatus, iStopTimeoutMs) == 1) {
            ADD_FAILURE() << "hubsim did not stop within " << iStopTimeoutMs << " ms of SIGTERM";
        }
        m_pid = -1;
    }
    // The name is empty when the constructor returned before choosing its files. Both names are
    // set together, so one check covers the two.
    if (!m_strPortsFile.empty()) {
        unlink(m_strPortsFile.c_str());
        unlink(m_strCaFile.c_str());
    }
}

// Listeners count from 0. With nHttp = 2 the valid values are 0 and 1; anything else fails the
// test and returns -1 instead of reading past the list.
int HubSim::HttpPort(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= m_httpPorts.size()) {
        ADD_FAILURE() << "hubsim has no http listener " << i;
        return -1;
    }
    return m_httpPorts[static_cast<size_t>(i)];
}

int HubSim::HttpsPort(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= m_httpsPorts.size()) {
        ADD_FAILURE() << "hubsim has no https listener " << i;
        return -1;
    }
    return m_httpsPorts[static_cast<size_t>(i)];
}

// Refuses to run outside a box because it writes to fixed system paths, where it would replace a
// CA file of the machine running the tests.
bool HubSim::InstallCa()
{
    if (!InBox()) {
        ADD_FAILURE() << "the CA is installed only inside a box";
        return false;
    }
    if (m_strCaPem.empty()) {
        return false;
    }
    // The results are ignored because the directories usually exist already. A real failure shows
    // up in the rename or the read-back below.
    mkdir("/usr/mero", 0755);
    mkdir(MHOST_DIR, 0755);
    const std::string strTemp = std::string(MHOST_CA_FILE) + ".tmp";
    WriteFile(strTemp, m_strCaPem);
    // Renaming a finished temporary file means that a reader of the CA path finds either the old
    // or the new content, never a part. Reading it back catches a write that failed or stopped
    // short.
    return rename(strTemp.c_str(), MHOST_CA_FILE) == 0 && ReadFile(MHOST_CA_FILE) == m_strCaPem;
}

Json::Value HubSim::Control(const std::string &strMethod, const std::string &strPath, const Json::Value &jsBody)
{
    return Control(strMethod, strPath, jsBody, I_CONTROL_ANSWER_SECONDS);
}

// Makes one request on a client of its own and returns the parsed answer. Null stands for every
// failure: no control port yet, an unknown method, no answer in time, or a body that is not JSON.
// The HTTP status is not looked at, so an error status with a JSON body reaches the caller as that
// JSON.
Json::Value HubSim::Control(const std::string &strMethod, const std::string &strPath, const Json::Value &jsBody,
                            int iAnswerSeconds)
{
    if (m_controlPort <= 0) {
        return Json::Value();
    }
    httplib::Client client("127.0.0.1", m_controlPort);
    client.set_connection_timeout(ScaledSeconds(I_CONTROL_CONNECT_SECONDS), 0);
    client.set_read_timeout(ScaledSeconds(iAnswerSeconds), 0);
    client.set_write_timeout(ScaledSeconds(iAnswerSeconds), 0);
    const std::string strBody = jsBody.isNull() ? std::string() : JsonText(jsBody);
    auto send = [&]() -> httplib::Result {
        if (strMethod == "GET") {
            return client.Get(strPath.c_str());
        }
        if (strMethod == "POST") {
            return client.Post(strPath.c_str(), strBody, "application/json");
        }
        if (strMethod == "DELETE") {
            return client.Delete(strPath.c_str(), strBody, "application/json");
        }
        return client.Put(strPath.c_str(), strBody, "application/json");
    };
    // Has to come before send(), whose last branch sends whatever is not GET, POST or DELETE as a
    // PUT.
    if (strMethod != "GET" && strMethod != "POST" && strMethod != "DELETE" && strMethod != "PUT") {
        ADD_FAILURE() << "unknown control method " << strMethod;
        return Json::Value();
    }
    httplib::Result result = send();
    Json::Value js;
    if (!result) {
        // Said here, so that the caller's failed check shows why.
        fprintf(stderr, "hubsim control call %s %s: no answer within %d s (%s)\n", strMethod.c_str(), strPath.c_str(),
                ScaledSeconds(iAnswerSeconds), httplib::to_string(result.error()).c_str());
        return Json::Value();
    }
    if (!ParseJson(result->body, js)) {
        return Json::Value();
    }
    return js;
}

namespace {

// Accepts the null that Control returns on failure: the object check stops before the key is read.
// A missing "ok" counts as false.
bool Ok(const Json::Value &js) { return js.isObject() && js["ok"].asBool(); }

Json::Value Named(const std::string &strName)
{
    Json::Value js(Json::objectValue);
    js["name"] = strName;
    return js;
}

}  // namespace

bool HubSim::CloseListener(const std::string &strName) { return Ok(Control("POST", "/listeners/close", Named(strName))); }

bool HubSim::OpenListener(const std::string &strName) { return Ok(Control("POST", "/listeners/open", Named(strName))); }

bool HubSim::SetFault(const Json::Value &jsFault) { return Ok(Control("POST", "/faults", jsFault)); }

bool HubSim::ClearFaults() { return Ok(Control("DELETE", "/faults")); }

// A failed call also gives an empty array, so callers can iterate without a check; the two cases
// look the same in the result.
Json::Value HubSim::Requests()
{
    Json::Value js = Control("GET", "/requests");
    return Ok(js) ? js["requests"] : Json::Value(Json::arrayValue);
}

bool HubSim::ClearRequests() { return Ok(Control("DELETE", "/requests")); }

// An empty strToken leaves the field out of the request, and the token is taken from the answer in
// either case. Returns an empty string when the call fails.
std::string HubSim::CreateJoinToken(const std::string &strToken)
{
    Json::Value jsBody(Json::objectValue);
    if (!strToken.empty()) {
        jsBody["token"] = strToken;
    }
    Json::Value js = Control("POST", "/join-tokens", jsBody);
    const std::string strMade = Ok(js) ? js["token"].asString() : std::string();
    DeclareSecret(strMade);
    return strMade;
}

bool HubSim::AddBox(const std::string &strSn, const std::string &strToken)
{
    Json::Value js(Json::objectValue);
    js["sn"] = strSn;
    js["token"] = strToken;
    // Declared before the call, so the token is registered even when hubsim does not accept the
    // box.
    DeclareSecret(strToken);
    return Ok(Control("POST", "/boxes", js));
}

bool HubSim::ForgetBox(const std::string &strSn)
{
    Json::Value js(Json::objectValue);
    js["sn"] = strSn;
    return Ok(Control("POST", "/boxes/forget", js));
}

// Falls back to an empty object, not an array as in Requests and Logs, because the boxes are keyed
// by serial number.
Json::Value HubSim::Boxes()
{
    Json::Value js = Control("GET", "/boxes");
    return Ok(js) ? js["boxes"] : Json::Value(Json::objectValue);
}

Json::Value HubSim::Logs()
{
    Json::Value js = Control("GET", "/logs");
    return Ok(js) ? js["logs"] : Json::Value(Json::arrayValue);
}

bool HubSim::RegisterApi(const std::string &strAPI, const std::string &strMethod, const Json::Value &jsData)
{
    Json::Value js(Json::objectValue);
    js["api"] = strAPI;
    js["method"] = strMethod;
    // Without data the key is left out altogether instead of being sent as null.
    if (!jsData.isNull()) {
        js["data"] = jsData;
    }
    return Ok(Control("POST", "/apis", js));
}

bool HubSim::AddFile(const std::string &strPath, const std::string &strContent)
{
    // Content in base64 so that any bytes pass the JSON body unchanged.
    static const char SZ_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strEncoded;
    size_t i = 0;
    // Turns each full group of three bytes into four characters. The test is written as i + 2 <
    // size because size() - 2 would wrap around for content shorter than two bytes.
    for (; i + 2 < strContent.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from being sign-extended over their neighbours.
        // For "Man" n is 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give "TWFu".
        unsigned n = (static_cast<unsigned char>(strContent[i]) << 16) |
                     (static_cast<unsigned char>(strContent[i + 1]) << 8) | static_cast<unsigned char>(strContent[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            strEncoded += SZ_ALPHABET[(n >> shift) & 63];
        }
    }
    // One or two bytes are left over, and padding fills the group to four characters: "M" becomes
    // "TQ==" and "Ma" becomes "TWE=". Empty content skips both parts and is sent as an empty
    // string.
    if (i < strContent.size()) {
        unsigned n = static_cast<unsigned char>(strContent[i]) << 16;
        if (i + 1 < strContent.size()) {
            n |= static_cast<unsigned char>(strContent[i + 1]) << 8;
        }
        strEncoded += SZ_ALPHABET[(n >> 18) & 63];
        strEncoded += SZ_ALPHABET[(n >> 12) & 63];
        strEncoded += i + 1 < strContent.size() ? SZ_ALPHABET[(n >> 6) & 63] : '=';
        strEncoded += '=';
    }
    Json::Value js(Json::objectValue);
    js["path"] = strPath;
    js["content_base64"] = strEncoded;
    return Ok(Control("POST", "/files", js));
}

bool HubSim::GenerateFile(const std::string &strPath, uint64_t cbSize, uint32_t uSeed)
{
    Json::Value js(Json::objectValue);
    js["path"] = strPath;
    js["size"] = static_cast<Json::UInt64>(cbSize);
    js["seed"] = uSeed;
    // The division rounds down: 100 MiB gives 10 + 10 = 20 seconds, while 9 MiB stays at 10.
    // Control scales the sum afterwards, so it must not be scaled here.
    const int iSeconds = I_CONTROL_ANSWER_SECONDS + static_cast<int>(cbSize / CB_GENERATED_PER_SECOND);
    return Ok(Control("POST", "/files", js, iSeconds));
}

// Both credentials get the same address and token. A failure to store the first is reported but
// does not keep the second from being tried.
void StoreHubCredential(const std::string &strProtocol, const std::string &strHost, int iPort,
                        const std::string &strToken, bool blNotificationCenter)
{
    DeclareSecret(strToken);
    if (!StoreOne("MERO.HUB", strProtocol, strHost, iPort, strToken)) {
        ADD_FAILURE() << "cannot store the \"MERO.HUB\" credential";
    }
    if (blNotificationCenter && !StoreOne("MERO.NotificationCenter", strProtocol, strHost, iPort, strToken)) {
        ADD_FAILURE() << "cannot store the \"MERO.NotificationCenter\" credential";
    }
}

}  // namespace boxtest
