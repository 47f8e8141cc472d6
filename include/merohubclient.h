// libmerohubclient.so.7: the client library with which a box joins its HUB
// server, keeps its credential and session, sends WebAPI requests to it and
// reports to it.
//
// Every function runs to completion on the caller's thread and reports by its
// result: bool operations give true on success, int operations 0 on success
// and -1 on failure.  A 0 from the transport means only that the server
// answered: test the answer's member "success".
#ifndef MEROHUBCLIENT_H
#define MEROHUBCLIENT_H

#include <stdint.h>

#include <string>

#include <json/json.h>

#if defined(MEROHUB_BUILDING_LIBRARY)
#define MEROHUB_API __attribute__((visibility("default")))
#else
#define MEROHUB_API
#endif

#define MEROHUBCLIENT_VERSION "7.0.0"

// Host records, owned by the host's credential library.
typedef struct _tag_mero_cred_ MERO_CRED;
typedef struct _tag_mero_cred_sess_ MERO_CRED_SESS;
typedef struct _tag_MLIBSZHASH MLIBSZHASH;

// One WebAPI request.
struct MeroWebAPI {
    std::string strAPI;     // API name on the server, for example "MERO.HUB.RPC.Log"
    std::string strMethod;  // method name, for example "push"
    int iVersion = 1;       // API version
    Json::Value jsParams;   // request parameters (as a rule an object)
};

// A loaded credential record with its session.  Owns both; never copied.
struct MeroWebAPICred {
    MERO_CRED *pCred = nullptr;       // protocol, host, port and ID of the server connection
    MERO_CRED_SESS *pSess = nullptr;  // the session of that credential (access token)

    MeroWebAPICred() = default;
    MeroWebAPICred(const MeroWebAPICred &) = delete;
    MeroWebAPICred &operator=(const MeroWebAPICred &) = delete;
    // Releases the session, then the credential.
    MEROHUB_API ~MeroWebAPICred();
};

// ---- transport ----------------------------------------------------------------

// Loads the credential and session stored for strApp ("MERO.HUB") into cred.
// False when either cannot be loaded; cred then keeps what it held.
MEROHUB_API bool MEROHUBReadAppCredentialAndSession(const std::string &strApp, MeroWebAPICred &cred);

// Sends one request with the pair, falling back over the box's other ways of
// reaching the server.  0: the server answered (not with code 102) and jsResp
// holds the whole answer; -1: no usable answer, jsResp untouched.
MEROHUB_API int MEROHUBClientSendWebAPIWithCred(const MeroWebAPI &api, const MeroWebAPICred &cred, Json::Value &jsResp);

// The main entry: sends a request with the process's cached "MERO.HUB"
// credential (reloaded from the store unless blUseCache and one is loaded).
MEROHUB_API int MEROHUBClientSendWebapi(Json::Value &jsResp, const std::string &strAPI, int iVersion,
                                        const std::string &strMethod, const Json::Value &jsParams, bool blUseCache);

// ---- server credential record --------------------------------------------------

// jsReq: "protocol", "host", "port", "application", "access_token", optional "extra_info".
MEROHUB_API bool MEROHUBClientCreateServerCredential(const Json::Value &jsReq);
MEROHUB_API bool MEROHUBClientDeleteServerCredential();
// Adds "host", "port", "protocol", "sn", "connect_status" to jsOut (never tokens).
MEROHUB_API bool MEROHUBClientGetServerCredential(Json::Value &jsOut);
// Adds "application", "host", "port", "protocol", "sn", "access_token", "csrf_token".
MEROHUB_API bool MEROHUBClientGetServerCredentialWithToken(Json::Value &jsOut);
// jsReq: "application" and any of "protocol", "host", "port", "sn", "access_token".
MEROHUB_API bool MEROHUBClientUpdateServerCredential(Json::Value &jsReq);

// ---- enrolment --------------------------------------------------------------------

// Joins a HUB server: "sn", "access_token", "server_host", "server_http_port",
// "server_https_port", optional "server_conn", "id", "host", "http_port", "https_port".
MEROHUB_API int MEROHUBClientSendCreateClient(const Json::Value &jsReq);
// Reports the box's facts to its server; optional "host".
MEROHUB_API int MEROHUBClientSendSetClient(const Json::Value &jsReq);

// ---- service account and welcome page ----------------------------------------------

// The local account through which the HUB server acts on the box.
#define SZ_HUB_USER "MeroHUB"

// Creates the service account (or forces an existing one back to its fixed
// attributes), always with a fresh random password, and makes it a member of
// "administrators"; true when that holds afterwards.
MEROHUB_API bool MEROHUBClientCreateServerUser();
// Deletes the service account; true when it does not exist afterwards.
MEROHUB_API bool MEROHUBClientDeleteServerUser();
// Writes the two flags that hide (blShow false) or show the web desktop's
// welcome page into the account's preference file; true when it was written.
MEROHUB_API bool MEROHUBUserWelcomPage(const char *szUserName, bool blShow);

// ---- notifications, badge, client info -------------------------------------------

// 0 removes the badge of the HUB page, a positive count sets it, a negative one does nothing.
MEROHUB_API void ShowBadge(int iCount);
// Sends the notification szTag; "%HUB_SERVER%" is filled in when the hash lacks it.
MEROHUB_API void SendNotification(const char *szTag, MLIBSZHASH **ppHash);

MEROHUB_API bool MEROHUBClientGetInfo(const std::string &strKey, std::string &strValue);
MEROHUB_API bool MEROHUBClientSetInfo(const std::string &strKey, const std::string &strValue);

// ---- file download ------------------------------------------------------------------

// Fetches a file from the HUB server with the stored "MERO.HUB" credential:
// the answer body of API/version/method with jsParams becomes the file at
// strLocalPath (its missing folders are created).  The MD5 digest of the
// present file is sent as "md5" and stays in jsParams.  0 when the file was
// downloaded or the server reports it current (it is then left untouched);
// -1 otherwise, the local file as it was.
MEROHUB_API int MEROHUBClientGetFile(const std::string &strLocalPath, const std::string &strAPI, int iVersion,
                                     const std::string &strMethod, Json::Value &jsParams);

// ---- disks' idle time -------------------------------------------------------------

// The idle time this process is to restore after changing the disks' idle
// timer: the value handed to the first recorded process still running, or
// else the timer's current value; recorded for this process.  0 on success,
// -1 on failure (idleTime untouched).
MEROHUB_API int MEROHUBIdleTimeGet(uint64_t &idleTime);
// Sets the disks' idle timer and drops this process's record.  0 on success, -1 on failure.
MEROHUB_API int MEROHUBIdleTimeSet(uint64_t idleTime);
// ---- leaving the server, status check, plugins ----------------------------------

// Action codes of the host's plugin framework (its own header names them; the
// leave runs 4 before and 5 after).
enum _tag_sdk_plugin_action_ : int;

// Facts about the HUB server handed to the plugins as named arguments.
struct __tag_MERO_HUB_SERVER_INFO__ {
    int64_t lPort;            // "PORT"
    char szHost[1024];        // "HOST"
    char szProtocol[1024];    // "PROTOCOL"
    char szSN[128];           // "SN": the server's "sn" value
    int32_t iRejoin;          // "REJOIN": 1 when the box leaves in order to join again
    int32_t iFrom;            // "FROM": 1 when the box's own administration desktop asked
    bool blClearGluster;      // "CLEAR_GLUSTER"
};

// One open plugin set; the caller owns it (as a rule on its stack).
struct __tag_hubclient_plugin_env__ {
    int32_t iResult;                                   // "RESULT"; 0 after opening
    const __tag_MERO_HUB_SERVER_INFO__ *pServerInfo;   // not owned; valid until closed
    void *pPluginHandle;                               // the framework's handle; null until opened
};

// Opens the plugin set szPlugin (for example "hub_client/disjoin") of the
// owner "hub_client" for the server facts: 0 when it is open, -1 otherwise.
MEROHUB_API int MEROHUBClientPluginInit(__tag_hubclient_plugin_env__ *pstEnvVar, const char *szPlugin,
                                        const __tag_MERO_HUB_SERVER_INFO__ *pServerInfo);
// Hands the plugins their eight arguments and runs the action: the
// framework's result unchanged, or -1 when the action was not run.
MEROHUB_API int MEROHUBClientPlugin(_tag_sdk_plugin_action_ action, __tag_hubclient_plugin_env__ *pstEnvVar);
// Closes the set: 0, or -1 for a null environment.
MEROHUB_API int MEROHUBClientPluginExit(__tag_hubclient_plugin_env__ *pstEnvVar);

// Leaves the HUB server: runs the "hub_client/disjoin" plugins, stops the
// client daemons, marks the box as not joined ("join_ark_hub" "rejoin" when
// blRejoin, else "no"), removes the server credential, the HUB web sessions
// and the service account, tells the administrators, and runs the plugins
// again.  strFrom "MERO.PANE.AdminCenter.Application": the box's own
// administration desktop asked.  False only when the box could not be marked
// as not joined.
MEROHUB_API bool MEROHUBClientDeleteServer(bool blRejoin, const std::string &strFrom, bool blClearGluster);
MEROHUB_API bool MEROHUBClientDeleteServer(bool blRejoin, const std::string &strFrom);
MEROHUB_API bool MEROHUBClientDeleteServer();

// True when the box is joined ("join_ark_hub" is "yes").  Every piece of the
// joined state that disagrees is logged as a "Status Error"; nothing is repaired.
MEROHUB_API bool MEROHUBClientStatus();

// ---- log levels, log texts and the log push --------------------------------------

typedef struct _tag_MLIBSZLIST MLIBSZLIST;

// One severity: its syslog number (0 the most severe) and its name.
struct LogLevelEntry {
    int iLevel;
    std::string strName;
};

// The severities "emerg" (0) to "debug" (7), then the end row {-1, ""}.
// Built while the library loads; never changes afterwards.
extern MEROHUB_API const LogLevelEntry gMEROHUBClientLogLevelTable[9];

// The name of the severity; "info" for a number the table does not hold.
MEROHUB_API std::string MEROHUBClientLogLevelIntToStr(int iLevel);
// The number of the name (exact match, case counts); 6 for any other name.
MEROHUB_API int MEROHUBClientLogLevelStrToInt(const std::string &strName);

// The message szSection/szKey of the web desktop's string tables in every
// desktop language, parameters filled in, as {"<language>": text, ...} in
// jsOut.  A null szSection makes szKey the text.  0 on success, -1 when the
// message is in neither the language's table nor the English one.
MEROHUB_API int ConvertLog(const char *szSection, const char *szKey, const MLIBSZLIST *pslParams, Json::Value &jsOut);
// Parameter iIndex with its references ({section:key} and _T(section,key))
// looked up in the string table at szTable, into szBuf of cbBuf bytes.
MEROHUB_API void ParamGet(const MLIBSZLIST *pslParams, int iIndex, const char *szTable, char *szBuf, int cbBuf);
// The first {section:key} of szText: 0 with both written (cbSize bytes each), -1 when none.
MEROHUB_API int CheckSectionKey_tpl1(const char *szText, char *szSection, char *szKey, int cbSize);
// The first _T(section,key) of szText: 0 with section and key (stripped of
// blanks and quotes) and the token as written, -1 when none.
MEROHUB_API int CheckSectionKey_tpl2(const char *szText, char *szSection, char *szKey, char *szToken, int cbSize);

// Pushes one log record to the HUB server's central log: the severity, the
// time, the box's host name, the message in every desktop language and, when
// szExtraInfo is not null, "extra_info".  0 when the server accepted it.
MEROHUB_API int MEROHUBClientLog(int iLevel, const char *szSection, const char *szKey, const MLIBSZLIST *pslParams,
                                 const char *szExtraInfo);
// The same with up to three parameters (null ones skipped: the first given
// fills placeholder {0}) and no extra information.
MEROHUB_API int MEROHUBClientLog(int iLevel, const char *szSection, const char *szKey, const char *szParam0,
                                 const char *szParam1, const char *szParam2);

#endif
