/*
 * Runs the command-line tool as a child process and reads back what it left on the box, so that
 * tests judge a flow by its results. Joins go through the two-argument RunCtl, which passes only
 * standard output back. The readers parse the badge and notification files or query the credential
 * store, and they report absent data as null, zero, false or an empty list. Nothing is cached
 * between calls, so a reader shows the state at the moment it is called.
 */
#include "flow_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "base/json_preset.h"
#include "support/box_fixture.h"
#include "host/mero_cred.h"
#include "base/box_names.h"

namespace flow {

int RunCtl(const std::vector<std::string> &args, std::string *pOut)
{
    std::vector<std::string> argv = {MEROHUBCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return boxtest::RunProgram(argv, pOut, 60);
}

// The shell gets the tool's path as $0 and the arguments as "$@", so spaces and quotes in them
// reach the tool unchanged. Because of exec the tool replaces the shell, and its own exit status
// comes back.
int RunCtl(const std::vector<std::string> &args, std::string *pOut, std::string *pErr)
{
    const char *SZ_ERR_FILE = "/tmp/ctl.stderr";
    std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" 2>") + SZ_ERR_FILE,
                                     MEROHUBCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const int iExit = boxtest::RunProgram(argv, pOut, 60);
    if (pErr != nullptr) {
        *pErr = boxtest::ReadFile(SZ_ERR_FILE);
    }
    // The path is fixed, so two calls of this overload must not overlap.
    unlink(SZ_ERR_FILE);
    return iExit;
}

Json::Value Candidate(const std::string &strProtocol, int iPort)
{
    Json::Value jsCand(Json::objectValue);
    jsCand["protocol"] = strProtocol;
    jsCand["host"] = "127.0.0.1";
    jsCand["port"] = iPort;
    return jsCand;
}

int JoinWithCtl(boxtest::HubSim &sim, const Json::Value &jsConn, std::string *pToken, std::string *pOut,
                int iHttpPort, int iHttpsPort)
{
    const std::string strToken = sim.CreateJoinToken();
    if (pToken) {
        *pToken = strToken;
    }
    // Only a negative port selects the simulator's first listener; 0 is passed on as it is.
    std::vector<std::string> args = {"join", "--server", "127.0.0.1",
                                     "--http-port", std::to_string(iHttpPort < 0 ? sim.HttpPort() : iHttpPort),
                                     "--https-port", std::to_string(iHttpsPort < 0 ? sim.HttpsPort() : iHttpsPort),
                                     "--token", strToken};
    // An empty array is not null: it still sends --conn with [].
    if (!jsConn.isNull()) {
        args.push_back("--conn");
        args.push_back(merobase::WriteJson(jsConn, merobase::JsonWrite::kCompact));
    }
    return RunCtl(args, pOut);
}

Json::Value ReadJsonFile(const std::string &strPath)
{
    return ParseJsonText(boxtest::ReadFile(strPath));
}

Json::Value ParseJsonText(const std::string &strText)
{
    Json::Value jsValue;
    if (!merobase::ParseJson(strText, jsValue, merobase::JsonRead::kStrict)) {
        return Json::Value();
    }
    return jsValue;
}

int HubBadge()
{
    const Json::Value jsState = ReadJsonFile(MHOST_BADGE_STATE);
    // On a const value a missing member reads as null and is not inserted, so an absent level
    // anywhere in this path ends in the 0 below.
    const Json::Value &jsCount =
        jsState["badges"]["MERO.PANE.AdminCenter.Application"]["MERO.PANE.AdminCenter.HUB.Main"]["@administrators"];
    return jsCount.isInt() ? jsCount.asInt() : 0;
}

std::vector<Json::Value> Notifications(const std::string &strTag)
{
    std::vector<Json::Value> found;
    std::istringstream lines(boxtest::ReadFile(MHOST_NOTIFY_LOG));
    std::string strLine;
    while (std::getline(lines, strLine)) {
        Json::Value jsLine;
        // A line that does not parse is skipped, and the matches keep the order of the log.
        if (merobase::ParseJson(strLine, jsLine, merobase::JsonRead::kLenient) && jsLine["tag"].asString() == strTag) {
            found.push_back(jsLine);
        }
    }
    return found;
}

bool LoadStoredCred(const std::string &strApp, StoredCred &cred)
{
    int64_t id = MEROCredIDGetByApplication(strApp.c_str());
    if (id < 0) {
        return false;
    }
    MERO_CRED *pCred = MEROCredAlloc();
    MERO_CRED_SESS *pSess = MEROCredSessAlloc();
    char szBuf[1024];
    // The order matters: the load runs only once both allocations are known to have succeeded.
    bool blOk = pCred != nullptr && pSess != nullptr && MEROCredLoad(id, pCred) >= 0;
    if (blOk) {
        cred.id = id;
        // Emptied before each getter, so that one that writes nothing gives an empty string and
        // not the previous field's text.
        szBuf[0] = '\0';
        MEROCredItemGetProtocol(szBuf, sizeof(szBuf), pCred);
        cred.strProtocol = szBuf;
        szBuf[0] = '\0';
        MEROCredItemGetHost(szBuf, sizeof(szBuf), pCred);
        cred.strHost = szBuf;
        MEROCredItemGetPort(&cred.port, pCred);
        szBuf[0] = '\0';
        // The session is optional: without it the function still returns true, so a test that
        // needs the token must compare strToken itself.
        if (MEROCredSessLoad(id, pSess) >= 0 && MEROCredSessItemGetAccessToken(szBuf, sizeof(szBuf), pSess) >= 0) {
            cred.strToken = szBuf;
        }
    }
    MEROCredSessFree(pSess);
    MEROCredFree(pCred);
    return blOk;
}

int CountStoredCreds(const std::string &strApp)
{
    MERO_CRED *pList = nullptr;
    int n = MEROCredListGet(&pList, MEROCredKeepByApplication, strApp.c_str());
    MEROCredListFree(&pList);
    // A negative result of the listing counts as 0, so 0 alone does not tell an empty store from a
    // failed lookup.
    return n < 0 ? 0 : n;
}

}  // namespace flow
