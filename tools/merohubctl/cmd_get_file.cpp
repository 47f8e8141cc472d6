// merohubctl get-file: downloads a file from the HUB server into a local path,
// sending the digest of the present file so that an unchanged file is not sent again.
#include <limits.h>
#include <sys/stat.h>

#include "base/box_names.h"
#include "ctl_common.h"
#include "ctl_progress.h"
#include "host/mero_cred.h"
#include "host/mero_cred_request.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// Checks the arguments first, so a usage error returns before any transfer starts. It then makes
// one blocking library call while a DownloadProgress object is alive, and combines two results:
// the call's return value decides between failure and success, and the progress object's end
// record supplies the reason, the byte count and the elapsed time. A file the server reports as
// not modified counts as success, with its own outcome and no "bytes" key.
int RunGetFile(const Args &args)
{
    if (args.size() < 4 || args.size() > 5) {
        return Usage("get-file needs PATH API VERSION METHOD [PARAMS-JSON]", "get-file");
    }
    long long lVersion = 0;
    // The range is that of int, so the cast in the download call cannot change the value:
    // 2147483648 is refused here as a usage error.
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
    // Must exist before the call and outlive the last use of end, which is a reference obtained
    // from it.
    DownloadProgress progress;
    const int iResult = MEROHUBClientGetFile(args[0], args[1], static_cast<int>(lVersion), args[3], jsParams);
    progress.Finish();
    const DownloadEnd &end = progress.End();
    if (iResult != 0) {
        // The missing credential is blamed only when no end of a download was seen; otherwise the
        // recorded detail is the better reason.
        if (!end.blSeen && NoCredentialStored(SZ_HUB_APPLICATION)) {
            return FailedNext("no " SZ_HUB_APPLICATION " credential is stored on this box; nothing was downloaded",
                              "join a HUB server first (merohubctl join)");
        }
        const std::string strWhy = end.blSeen && !end.strDetail.empty() ? ": " + end.strDetail : "";
        return Failed("the file was not downloaded" + strWhy + "; " + args[0] + " is as it was");
    }
    Json::Value jsOut(Json::objectValue);
    jsOut["path"] = args[0];
    // Looked up after the call; JSON null when the parameters hold no "md5".
    jsOut["sent_md5"] = jsParams.isMember("md5") ? jsParams["md5"] : Json::Value();
    std::string strLine;
    if (end.blSeen && end.iError == MERO::CRED_REQ_ERR_NOT_MODIFIED) {
        jsOut["outcome"] = "not modified";
        strLine = "not modified: " + args[0] + " is the server's copy";
    } else {
        struct stat st;
        // The size on disk is preferred; the received count stands in when stat fails.
        const int64_t cbFile = stat(args[0].c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : end.cbReceived;
        jsOut["outcome"] = "downloaded";
        jsOut["bytes"] = static_cast<Json::Int64>(cbFile);
        strLine = "downloaded " + std::to_string(cbFile) + " bytes into " + args[0];
        // The rate uses the bytes received, not the file size, and is left out when the elapsed
        // time is 0.
        if (end.blSeen && end.lElapsedMs > 0) {
            strLine += " (" + ByteRate(end.cbReceived, end.lElapsedMs) + ")";
        }
    }
    Report(jsOut, strLine);
    return EXIT_OK;
}

}  // namespace

const Group GROUP_GET_FILE = {
    "get-file",
    "  get-file PATH API VERSION METHOD [PARAMS-JSON]\n"
    "      Downloads the answer of API/VERSION/METHOD (with the parameters, a JSON\n"
    "      object) from the HUB server into PATH, with the stored MERO.HUB\n"
    "      credential.  The MD5 digest of the present PATH is sent as \"md5\"; when\n"
    "      the server reports the file current, PATH is left untouched.  On a\n"
    "      terminal it shows the bytes, the rate and a bar while it downloads\n"
    "      (with -v a line now and then instead), then one line: downloaded N\n"
    "      bytes, or not modified.  Exit status 1 when the download failed, with\n"
    "      the reason (PATH is then as it was).  Example:\n"
    "        get-file /usr/mero/etc/HUB/box.json MERO.HUB.RPC.File 1 download '{\"path\":\"/box.json\"}'\n",
    RunGetFile,
};

}  // namespace ctl
