/*
 * Puts a box into the joined state by calling the client library and the platform directly, and
 * copies an executable probe into the client's plugin folder. The set-up does not stop at a
 * failure: its steps report to one local collector, and the returned text lists what went wrong.
 * Nothing already made is undone, and the two functions share no state.
 */
#include "joined_box.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include "base/box_names.h"
#include "box_fixture.h"
#include "host/mero_account.h"
#include "host/mero_cgi.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace boxtest {

std::string MakeJoinedBox(const std::string &strHost, int iPort, const std::string &strServerSn)
{
    std::string strProblems;
    // A failed step adds its name and "; ", so two failed credentials give "a credential; a
    // credential; ".
    auto need = [&strProblems](bool blOk, const char *szWhat) {
        if (!blOk) {
            strProblems += std::string(szWhat) + "; ";
        }
    };
    for (const char *szApp : {SZ_HUB_APPLICATION, SZ_NOTIFICATION_CENTER_APPLICATION}) {
        Json::Value jsReq(Json::objectValue);
        jsReq["protocol"] = "https";
        jsReq["host"] = strHost;
        jsReq["port"] = iPort;
        jsReq["application"] = szApp;
        jsReq["access_token"] = "T0KEN";
        jsReq["extra_info"]["sn"] = strServerSn;
        need(MEROHUBClientCreateServerCredential(jsReq), "a credential");
    }
    need(MEROHUBClientCreateServerUser(), "the service account");
    for (const char *szDaemon : {SZ_HUB_CACHE_DAEMON, SZ_HUB_GPO_DAEMON}) {
        // A daemon that does not start is not enabled either, and is reported once.
        need(MEROCSystemdStart(szDaemon) && MEROSystemdEnable(szDaemon), "a daemon");
    }
    MEROCGI cgi;
    memset(&cgi, 0, sizeof(cgi));
    need(MeroCgiInit("", &cgi) != 0, "the web framework");
    char szSid[MERO_CGI_SID_MAX];
    for (const char *szIndex : {SZ_HUB_SESSION_CLIENT, SZ_HUB_SESSION_CLIENT_MACHINE}) {
        need(MeroCgiSessionCreate(&cgi, SZ_HUB_USER, MERO_CGI_INDEX_CLIENT_APP, szIndex, szSid, sizeof(szSid)) != 0,
             "a session");
    }
    MeroCgiFree(&cgi);
    need(MLIBCINFOSetKeyValue(SZK_JOIN_ARK_HUB, "yes") == 0, "the joined flag");
    need(MLIBCINFOSetKeyValue(SZK_ARK_HUB_SELF, "yes") == 0, "the self-join flag");
    need(MEROLocalAccountGroupExtraAdminSet("HUB", "administrators", nullptr, nullptr, nullptr) == 0,
         "the extra administrators");
    return strProblems;
}

bool InstallProbePlugin(const std::string &strSet, const std::string &strName)
{
    const std::string strOwnerDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client";
    // mkdir makes one level at a time, so parents come first. Its results are not checked: the
    // folders may exist already, and a real failure shows in the size comparison below.
    mkdir(MHOST_PLUGINS_DIR, 0755);
    mkdir(strOwnerDir.c_str(), 0755);
    mkdir((strOwnerDir + "/" + strSet).c_str(), 0755);
    const std::string strPath = strOwnerDir + "/" + strSet + "/" + strName;
    unlink(strPath.c_str());
    // A copy, not a link: a plugin is never run through a link out of its folder.
    static const std::string strProbe = ReadFile(PLUGIN_PROBE_BIN);
    // The probe is read once per process, so an empty read is kept and later calls fail too.
    if (strProbe.empty()) {
        return false;
    }
    WriteFile(strPath, strProbe, 0755);
    return ReadFile(strPath).size() == strProbe.size();
}

}  // namespace boxtest
