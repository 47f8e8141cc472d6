// Test support: a live HUB server simulator (hubsim) inside the test's box,
// started on loopback ports of its own choosing and driven through its
// control interface.
#ifndef MEROHUB_TESTS_HUBSIM_FIXTURE_H
#define MEROHUB_TESTS_HUBSIM_FIXTURE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <json/json.h>

namespace boxtest {

struct HubSimOptions {
    int nHttp = 1;             // plain listeners
    int nHttps = 1;            // TLS listeners (certificate of hubsim's own test CA)
    bool blInstallCa = true;   // write the CA file where the box's request class trusts it
    // Pin hubsim's sealing key as the box's HUB server key, as an administrator
    // does before a join over plain http (merohubctl seal-key pin).
    bool blPinSealKey = true;
    std::vector<std::string> extraArgs;
};

class HubSim {
public:
    // Starts hubsim and waits until its control interface answers (ADD_FAILURE when it does not).
    // Make it after BoxTest::SetUp: resetting the box removes /tmp and the box's CA file.
    explicit HubSim(const HubSimOptions &options = HubSimOptions());
    // Stops it and reaps it.
    ~HubSim();
    HubSim(const HubSim &) = delete;
    HubSim &operator=(const HubSim &) = delete;

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    int HttpPort(int i = 0) const;
    int HttpsPort(int i = 0) const;
    // The control interface's port (its dashboard is at http://127.0.0.1:<port>/).
    int ControlPort() const { return m_controlPort; }
    // "http0", "https0", ...: names of listeners in the control interface.

    // Listener control: a closed listener refuses connections; reopened on its old port.
    bool CloseListener(const std::string &strName);
    bool OpenListener(const std::string &strName);

    // Faults, as JSON objects: {"api":A,"method":M (optional),"kind":K,...,"count":N (optional, default every time)}
    //   kind "error" with "code": answer {"success":false,"error":{"code":code}}
    //   kind "delay" with "ms": answer after that delay
    //   kind "cut": close the connection in the middle of the answer
    //   kind "garbage": answer a body that is not JSON; "empty": an empty body
    //   kind "oversize" with "bytes": answer a JSON body of that size
    //   kind "hang": accept and never answer (until hubsim stops)
    //   kind "status" with "status": answer that HTTP status
    //   kind "answer" with "answer": answer exactly that JSON value (e.g. {"success":false})
    //   "api" "*" (the default) matches every API; the answer to a sealed request is
    //   sealed, fault bodies included, unless the fault has "raw": true.
    bool SetFault(const Json::Value &jsFault);
    bool ClearFaults();

    // Every request received, oldest first: [{"listener","method","path","headers":{..},
    //   "body": raw body as received, "sealed": bool, "form": {decoded (unsealed) fields}}].
    Json::Value Requests();
    bool ClearRequests();

    // A join token that the next join may use; the token is returned.
    std::string CreateJoinToken(const std::string &strToken = "");
    // A box the server knows, with that access token.
    bool AddBox(const std::string &strSn, const std::string &strToken);
    // The server forgets the box: its token then gets code 1101.
    bool ForgetBox(const std::string &strSn);
    // Every box registered: {"<sn>": {"token":..., "known":bool, "facts":{join facts}, "updates":[...], "logs":[...]}}
    Json::Value Boxes();
    // Every log record pushed ("push" of "MERO.HUB.RPC.Log"), oldest first: [{"sn","record"}].
    Json::Value Logs();
    // Makes any further API answer {"success":true,"data":jsData} to a valid token.
    bool RegisterApi(const std::string &strAPI, const std::string &strMethod, const Json::Value &jsData = Json::Value());
    // A file that "download" of "MERO.HUB.RPC.File" serves under strPath (parameter "path").
    bool AddFile(const std::string &strPath, const std::string &strContent);
    // A file of cbSize pseudo-random bytes (the same for the same seed), made by hubsim itself.
    bool GenerateFile(const std::string &strPath, uint64_t cbSize, uint32_t uSeed = 1);
    // The folder of hubsim's files: "/pkg/a.bin" is FilesDir() + "/pkg/a.bin".
    const std::string &FilesDir() const { return m_strFilesDir; }
    // hubsim's test CA (PEM), and writing it again where the box trusts it.
    const std::string &CaPem() const { return m_strCaPem; }
    bool InstallCa();
    // hubsim's public sealing key (base64), and pinning it as the box's HUB server key.
    const std::string &SealKey() const { return m_strSealKey; }
    bool PinSealKey();

    // Raw control call: a JSON answer, null on failure.  hubsim answers
    // within iAnswerSeconds (10 unless given; scaled by boxtest::TimeScale),
    // or the call fails, saying so on the standard error.
    Json::Value Control(const std::string &strMethod, const std::string &strPath,
                        const Json::Value &jsBody = Json::Value());
    Json::Value Control(const std::string &strMethod, const std::string &strPath, const Json::Value &jsBody,
                        int iAnswerSeconds);

private:
    pid_t m_pid = -1;
    int m_controlPort = 0;
    std::vector<int> m_httpPorts;
    std::vector<int> m_httpsPorts;
    std::string m_strCaPem;
    std::string m_strPortsFile;
    std::string m_strCaFile;
    std::string m_strFilesDir;
    std::string m_strSealKey;
};

// A stored "MERO.HUB" and "MERO.NotificationCenter" credential with session
// aimed at that protocol, host and port, as a joined box has them.
void StoreHubCredential(const std::string &strProtocol, const std::string &strHost, int iPort,
                        const std::string &strToken, bool blNotificationCenter = true);

}  // namespace boxtest

#endif
