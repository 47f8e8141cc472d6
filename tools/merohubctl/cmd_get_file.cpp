// merohubctl get-file: downloads a file from the HUB server into a local path,
// sending the digest of the present file so that an unchanged file is not sent again.
#include <limits.h>

#include "ctl_common.h"
#include "merohubclient.h"

namespace ctl {
namespace {

int RunGetFile(const Args &args)
{
    if (args.size() < 4 || args.size() > 5) {
        return Usage("get-file needs PATH API VERSION METHOD [PARAMS-JSON]", "get-file");
    }
    long long lVersion = 0;
    if (!ParseInteger(args[2], INT_MIN, INT_MAX, lVersion)) {
        return Usage("VERSION '" + args[2] + "' is not an integer", "get-file");
    }
    Json::Value jsParams(Json::objectValue);
    if (args.size() == 5) {
        std::string strWhy;
        if (!ParseJsonObject(args[4], jsParams, strWhy)) {
            return Usage("PARAMS-JSON: " + strWhy, "get-file");
        }
    }
    const int iResult = MEROHUBClientGetFile(args[0], args[1], static_cast<int>(lVersion), args[3], jsParams);
    if (iResult != 0) {
        return Failed("the file was not downloaded; " + args[0] + " is as it was (result " +
                      std::to_string(iResult) + ")");
    }
    Json::Value jsOut(Json::objectValue);
    jsOut["path"] = args[0];
    jsOut["sent_md5"] = jsParams.isMember("md5") ? jsParams["md5"] : Json::Value();
    PrintJson(jsOut);
    return EXIT_OK;
}

}  // namespace

const Group GROUP_GET_FILE = {
    "get-file",
    "  get-file PATH API VERSION METHOD [PARAMS-JSON]\n"
    "      Downloads the answer of API/VERSION/METHOD (with the parameters, a JSON\n"
    "      object) from the HUB server into PATH, with the stored MERO.HUB\n"
    "      credential.  The MD5 digest of the present PATH is sent as \"md5\"; when\n"
    "      the server reports the file current, PATH is left untouched.  Prints the\n"
    "      path and the digest sent.  Exit status 1 when the download failed (PATH is\n"
    "      then as it was).  Example:\n"
    "        get-file /usr/mero/etc/HUB/box.json MERO.HUB.RPC.File 1 download '{\"path\":\"/box.json\"}'\n",
    RunGetFile,
};

}  // namespace ctl
