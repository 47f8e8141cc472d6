// merohubctl join, set-client: the host's join flow, which composes the
// library's operations into a join of a HUB server, and the report of the
// box's facts to the server it joined.
//
// The join, step by step (as the host's own join code does it on a box), all
// of it under the box-wide join lock (join_lock.h), so that one join or leave
// runs at a time:
//   0. a box whose "join_ark_hub" is "yes" and whose joined state is whole
//      (the status check finds nothing) is refused; one whose joined state is
//      not whole (a leave cut off before it marked the box) is left first, as
//      a leave in order to join again; credentials and the service account
//      that an earlier join left half-way are removed;
//   1. MEROHUBClientCreateServerUser: the service account through which the
//      server acts on the box;
//   2. MEROHUBClientSendCreateClient: writes the server connection settings
//      file, finds a reachable candidate, stores a "MERO.HUB" credential
//      record without a session aimed at it and sends the server "join";
//   3. that session-less record becomes the "MERO.HUB" and
//      "MERO.NotificationCenter" credentials with their session: it is read,
//      deleted, and both are created with the join token as access token and
//      the extra info {"sn": SN};
//   4. the client daemons "merocacheclient" and "merogpoclient" are started
//      and enabled (units of the service manager), and the HUB web session
//      of the service account is opened (index "MERO.HUB.Client") in place
//      of any that an earlier join left;
//   5. "join_ark_hub" is set to "yes" in "/etc/meroinfo.conf", last, so that
//      a box is marked as joined only once its joined state is whole: a join
//      cut off at any step leaves a box that is not marked, which the next
//      join (or a leave) completes.
// Afterwards MEROHUBClientSendWebapi (merohubctl send) works without further steps.
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/box_names.h"
#include "ctl_common.h"
#include "join_lock.h"
#include "status_check.h"
#include "host/mero_account.h"
#include "host/mero_cgi.h"
#include "host/mero_cred.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace ctl {
namespace {

constexpr int I_MAX_LEFTOVERS = 64;

void Step(int iStep, const std::string &strText)
{
    Say("join: step " + std::to_string(iStep) + "/5: " + strText);
}

// The box's serial number: the custom one when set, else the ordinary one.
bool BoxSerialNumber(std::string &strSn)
{
    char szSerial[36] = {0};
    if (MLIBGetCustomSerialNumber(szSerial, 31) >= 0 && szSerial[0] != '\0') {
        strSn = szSerial;
        return true;
    }
    szSerial[0] = '\0';
    if (MLIBGetSerialNumber(szSerial, sizeof(szSerial)) >= 0 && szSerial[0] != '\0') {
        strSn = szSerial;
        return true;
    }
    return false;
}

bool HasCredential()
{
    return MEROCredIDGetByApplication(SZ_HUB_APPLICATION) >= 0 || MEROCredIDGetByApplication(SZ_NOTIFICATION_CENTER_APPLICATION) >= 0;
}

// Removes the credentials that earlier joins which failed half-way left
// behind, so that the records of this join are the ones the library uses.
bool RemoveLeftoverCredentials()
{
    for (int i = 0; i < I_MAX_LEFTOVERS && HasCredential(); ++i) {
        if (!MEROHUBClientDeleteServerCredential()) {
            return false;
        }
    }
    return !HasCredential();
}

// The service account that an earlier join left removed, so that step 1
// makes it whole: a creation cut off after the account became an
// administrator is not completed by the next creation, which stops at an
// account that is one already (no welcome page, no HUB folder, no reload).
bool RemoveLeftoverAccount()
{
    MERO_USER *pUser = nullptr;
    const int iResult = MEROUserGet(SZ_HUB_USER, &pUser);
    const bool blThere = iResult >= 0 && pUser != nullptr;
    MEROUserFree(pUser);
    if (iResult < 0 && MLIBCErrGet() != MLIBC_ERR_NOT_FOUND) {
        return false;  // the accounts could not be read: whether one is left is not known
    }
    return !blThere || MEROHUBClientDeleteServerUser();
}

// The HUB web sessions under both index names removed (those an earlier
// join or a cut-off leave left); false when one remains.
bool RemoveHubSessions(MEROCGI &cgi)
{
    return MeroCgiRemoveSessionByIndex(&cgi, MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT) != 0 &&
           MeroCgiRemoveSessionByIndex(&cgi, MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT_MACHINE) != 0;
}

// Step 4: the client daemons run and start with the box; the server's web
// session is open, the only one.
bool StartClientServices()
{
    for (const char *szDaemon : {SZ_HUB_CACHE_DAEMON, SZ_HUB_GPO_DAEMON}) {
        if (!MEROCSystemdStart(szDaemon) || !MEROSystemdEnable(szDaemon)) {
            Failed(std::string("the daemon ") + szDaemon + " was not started and enabled");
            return false;
        }
    }
    MEROCGI cgi;
    memset(&cgi, 0, sizeof(cgi));
    char szSid[MERO_CGI_SID_MAX] = {0};
    const bool blSession = MeroCgiInit("", &cgi) != 0 && RemoveHubSessions(cgi) &&
                           MeroCgiSessionCreate(&cgi, SZ_HUB_USER, MERO_CGI_INDEX_CLIENT_APP, SZ_HUB_SESSION_CLIENT,
                                                szSid, sizeof(szSid)) != 0;
    MeroCgiFree(&cgi);
    if (!blSession) {
        Failed("the HUB web session was not opened");
        return false;
    }
    return true;
}

// Step 0 on a box marked as joined: false (said) when its joined state is
// whole, so that the join is refused; a state that is not whole is what a
// leave cut off before it marked the box leaves, and that leave is completed
// (in order to join again) so that the join can go on.
bool CompleteCutOffLeave()
{
    std::vector<std::string> errors;
    if (CheckStatus(errors) && errors.empty()) {
        FailedNext("this box has already joined a HUB server (join_ark_hub is \"yes\")",
                   "leave it first (merohubctl leave), then join again");
        return false;
    }
    const std::string strWhy = errors.empty() ? "the status check cannot tell" : errors.front();
    Say("join: the box is marked as joined but its joined state is not whole (" + strWhy +
        "): completing the leave first");
    if (!MEROHUBClientDeleteServer(true, std::string(), false)) {
        Failed("the box could not be marked as not joined");
        return false;
    }
    return true;
}

bool ParsePort(const std::string &strText, Json::Value &jsPort)
{
    long long lPort = 0;
    if (!ParseInteger(strText, 1, 65535, lPort)) {
        return false;
    }
    jsPort = static_cast<int>(lPort);
    return true;
}

// Step 3: the session-less record of the join becomes both credentials with the session.
bool StoreCredentialsWithSession(const std::string &strToken, const std::string &strSn, Json::Value &jsCred)
{
    jsCred = Json::Value(Json::objectValue);
    if (!MEROHUBClientGetServerCredential(jsCred) || !jsCred.isMember("protocol") || !jsCred.isMember("host") ||
        !jsCred.isMember("port")) {
        Failed("the join stored no readable MERO.HUB record");
        return false;
    }
    if (!MEROHUBClientDeleteServerCredential()) {
        Failed("the join's MERO.HUB record cannot be removed");
        return false;
    }
    for (const char *szApp : {SZ_HUB_APPLICATION, SZ_NOTIFICATION_CENTER_APPLICATION}) {
        Json::Value jsReq(Json::objectValue);
        jsReq["protocol"] = jsCred["protocol"];
        jsReq["host"] = jsCred["host"];
        jsReq["port"] = jsCred["port"];
        jsReq["application"] = szApp;
        jsReq["access_token"] = strToken;
        jsReq["extra_info"]["sn"] = strSn;
        if (!MEROHUBClientCreateServerCredential(jsReq)) {
            Failed(std::string("the ") + szApp + " credential was not stored");
            return false;
        }
    }
    return true;
}

int RunJoin(const Args &args)
{
    Options options(args);
    std::string strServer, strHttpPort, strHttpsPort, strToken, strSn, strConn;
    const bool blServer = options.Take("--server", strServer);
    const bool blHttp = options.Take("--http-port", strHttpPort);
    const bool blHttps = options.Take("--https-port", strHttpsPort);
    const bool blToken = options.Take("--token", strToken);
    const bool blSn = options.Take("--sn", strSn);
    const bool blConn = options.Take("--conn", strConn);
    if (!options.Error().empty()) {
        return Usage("join: " + options.Error(), "join");
    }
    if (!options.Rest().empty()) {
        return Usage("join: unexpected argument '" + options.Rest()[0] + "'", "join");
    }
    if (!blServer || !blHttp || !blHttps || !blToken || strServer.empty() || strToken.empty()) {
        return Usage("join needs --server, --http-port, --https-port and --token", "join");
    }
    Json::Value jsReq(Json::objectValue);
    if (!ParsePort(strHttpPort, jsReq["server_http_port"]) || !ParsePort(strHttpsPort, jsReq["server_https_port"])) {
        return Usage("join: the ports must be integers from 1 to 65535", "join");
    }
    if (blConn) {
        std::string strWhy;
        if (!ParseJson(strConn, jsReq["server_conn"], strWhy)) {
            return Usage("join: --conn: " + strWhy, "join");
        }
    }
    if (!blSn && !BoxSerialNumber(strSn)) {
        return FailedNext("the box's serial number cannot be read", "give it with --sn SN");
    }
    if (strSn.empty()) {
        return Usage("join: --sn must not be empty", "join");
    }
    jsReq["server_host"] = strServer;
    jsReq["sn"] = strSn;
    jsReq["access_token"] = strToken;

    JoinLock lock;
    if (!lock.Take()) {
        return FailedNext("join: " + std::string(lock.Why()), "try again once the other join or leave has ended");
    }
    if (MLIBCFileCheckKeyValue(SZ_HOST_CONF, SZK_JOIN_ARK_HUB, "yes", 0) == 1 && !CompleteCutOffLeave()) {
        return EXIT_FAILED;
    }
    if (!RemoveLeftoverCredentials()) {
        return Failed("credentials left by an earlier join cannot be removed");
    }
    if (!RemoveLeftoverAccount()) {
        return Failed("the service account left by an earlier join cannot be removed");
    }

    Step(1, std::string("service account ") + SZ_HUB_USER);
    if (!MEROHUBClientCreateServerUser()) {
        return Failed("the service account was not created");
    }
    Step(2, "MEROHUBClientSendCreateClient to " + strServer + " (http " + strHttpPort + ", https " + strHttpsPort +
                ", sn " + strSn + ")");
    if (MEROHUBClientSendCreateClient(jsReq) != 0) {
        RemoveLeftoverCredentials();
        return Failed("the join was not accepted");
    }
    Step(3, "MERO.HUB and MERO.NotificationCenter credentials with the session");
    Json::Value jsCred;
    if (!StoreCredentialsWithSession(strToken, strSn, jsCred)) {
        return EXIT_FAILED;
    }
    Step(4, std::string("client daemons ") + SZ_HUB_CACHE_DAEMON + " and " + SZ_HUB_GPO_DAEMON +
                " started and enabled; HUB web session opened");
    if (!StartClientServices()) {
        return EXIT_FAILED;
    }
    Step(5, std::string(SZK_JOIN_ARK_HUB) + "=\"yes\" in " + SZ_HOST_CONF);
    if (MLIBCINFOSetKeyValue(SZK_JOIN_ARK_HUB, "yes") < 0) {
        return Failed(std::string("cannot set ") + SZK_JOIN_ARK_HUB);
    }
    Json::Value jsOut(Json::objectValue);
    jsOut["joined"] = true;
    jsOut["sn"] = strSn;
    jsOut["server"]["protocol"] = jsCred["protocol"];
    jsOut["server"]["host"] = jsCred["host"];
    jsOut["server"]["port"] = jsCred["port"];
    PrintJson(jsOut);
    return EXIT_OK;
}

int RunSetClient(const Args &args)
{
    Options options(args);
    std::string strHost;
    const bool blHost = options.Take("--host", strHost);
    if (!options.Error().empty()) {
        return Usage("set-client: " + options.Error(), "set-client");
    }
    if (!options.Rest().empty()) {
        return Usage("set-client: unexpected argument '" + options.Rest()[0] + "'", "set-client");
    }
    Json::Value jsReq(Json::objectValue);
    if (blHost) {
        jsReq["host"] = strHost;
    }
    if (MEROHUBClientSendSetClient(jsReq) != 0) {
        return Failed("the server did not accept the box's facts");
    }
    Say("the box's facts were reported to the HUB server");
    return EXIT_OK;
}

}  // namespace

const Group GROUP_JOIN = {
    "join",
    "  join --server HOST --http-port N --https-port N --token TOKEN [--sn SN] [--conn JSON]\n"
    "      Joins the HUB server HOST with the join TOKEN that its administrator\n"
    "      created: stores the connection candidates (--conn: the server's\n"
    "      \"server_conn\" list, tried first; then HOST with its ports), sends the\n"
    "      join, stores the MERO.HUB and MERO.NotificationCenter credentials with\n"
    "      the token as access token; creates the service account MeroHUB first;\n"
    "      then starts and enables the client daemons, opens the HUB web session\n"
    "      and, last, sets join_ark_hub=\"yes\".  One join or leave runs at a time\n"
    "      (another waits up to 60 s, then fails: \"another join is running\"); a\n"
    "      join cut off half-way is completed by the next one.  SN defaults to\n"
    "      the box's serial number.  Prints the server connection chosen.\n",
    RunJoin,
};

const Group GROUP_SET_CLIENT = {
    "set-client",
    "  set-client [--host HOST]\n"
    "      Reports the box's facts (serial number, name, version, build, web\n"
    "      ports, and HOST when given) to the HUB server it joined.\n",
    RunSetClient,
};

}  // namespace ctl
