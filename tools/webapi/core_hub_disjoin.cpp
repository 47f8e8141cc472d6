// The box's local WebAPI handler "MERO.Core.HUB" "disjoin": makes the box
// leave its HUB server (MEROHUBClientDeleteServer).  The local API runner
// starts it as
//     MERO.Core.HUB.disjoin --version N --user USER
// with the request's parameters as one JSON object on standard input:
//     "uninstalled"   (bool)  the server no longer knows the box
//     "rejoin"        (bool)  the box leaves in order to join again (default false)
//     "from"          (text)  who asked (default "")
//     "clear_gluster" (bool)  handed to the plugins (default false)
// and answers {"success":true} on standard output when the box is marked as
// not joined, otherwise {"success":false,"error":{"code":N}} (100: the leave
// failed; 101: the request is not usable).
#include <syslog.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <string>

#include <json/json.h>

#include "base/failure.h"
#include "base/json_preset.h"
#include "merohubclient.h"

BASE_LOG_UNIT("core_hub_disjoin");

namespace {

constexpr size_t CB_MAX_INPUT = 1024 * 1024;
constexpr int I_ERR_FAILED = 100;
constexpr int I_ERR_BAD_REQUEST = 101;

int Answer(bool blSuccess, int iError)
{
    Json::Value jsAnswer(Json::objectValue);
    jsAnswer["success"] = blSuccess;
    if (!blSuccess) {
        jsAnswer["error"]["code"] = iError;
    }
    std::cout << merobase::WriteJson(jsAnswer, merobase::JsonWrite::kCompact) << std::endl;
    return 0;
}

// A member of the request that must be a bool when present.
bool FlagOf(const Json::Value &jsReq, const char *szName, bool &bl)
{
    if (!jsReq.isMember(szName)) {
        return true;
    }
    if (!jsReq[szName].isBool()) {
        return false;
    }
    bl = jsReq[szName].asBool();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    openlog("MERO.Core.HUB.disjoin", LOG_PID, LOG_USER);
    std::string strVersion, strUser;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string strOption = argv[i];
        if (strOption == "--version") {
            strVersion = argv[i + 1];
        } else if (strOption == "--user") {
            strUser = argv[i + 1];
        }
    }
    if (strVersion != "1" || strUser.empty()) {
        return Answer(false, I_ERR_BAD_REQUEST);
    }

    std::string strInput;
    char buf[8192];
    ssize_t cb;
    while ((cb = read(STDIN_FILENO, buf, sizeof(buf))) > 0) {
        strInput.append(buf, static_cast<size_t>(cb));
        if (strInput.size() > CB_MAX_INPUT) {
            return Answer(false, I_ERR_BAD_REQUEST);
        }
    }
    Json::Value jsReq;
    if (!merobase::ParseJson(strInput, jsReq, merobase::JsonRead::kStrict) || !jsReq.isObject()) {
        return Answer(false, I_ERR_BAD_REQUEST);
    }
    bool blUninstalled = false;
    bool blRejoin = false;
    bool blClearGluster = false;
    std::string strFrom;
    if (!FlagOf(jsReq, "uninstalled", blUninstalled) || !FlagOf(jsReq, "rejoin", blRejoin) ||
        !FlagOf(jsReq, "clear_gluster", blClearGluster)) {
        return Answer(false, I_ERR_BAD_REQUEST);
    }
    if (jsReq.isMember("from")) {
        if (!jsReq["from"].isString()) {
            return Answer(false, I_ERR_BAD_REQUEST);
        }
        strFrom = jsReq["from"].asString();
    }
    BASE_LOG(LOG_INFO, "Leaving the HUB server as asked by %s%s", strUser.c_str(),
           blUninstalled ? " (the server no longer knows this box)" : "");
    const bool blLeft = MEROHUBClientDeleteServer(blRejoin, strFrom, blClearGluster);
    return Answer(blLeft, I_ERR_FAILED);
}
