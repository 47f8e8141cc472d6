// merohubctl send: one WebAPI request to the HUB server through the
// library's main entry, with fallback over the box's other connections.
#include <limits.h>

#include "base/box_names.h"
#include "ctl_common.h"
#include "host/mero_cred.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// Checks the arguments, sends along one of two paths (the credential pair of a named application,
// or the library's stored one), and then judges both by the same result code.
int RunSend(const Args &args)
{
    Options options(args);
    const bool blUseCache = options.TakeFlag("--cache");
    std::string strApp;
    const bool blCred = options.Take("--cred", strApp);
    if (!options.Error().empty()) {
        return Usage("send: " + options.Error(), "send");
    }
    // "--cred=" is taken with an empty name, hence the test for one. --cache belongs to the other
    // path only, so the pair is refused rather than one of them ignored.
    if (blCred && (blUseCache || strApp.empty())) {
        return Usage("send: --cred needs an application and cannot be combined with --cache", "send");
    }
    const Args &rest = options.Rest();
    // Counted after the options are gone, so they may stand anywhere among API, VERSION, METHOD
    // and PARAMS-JSON.
    if (rest.size() < 3 || rest.size() > 4) {
        return Usage("send needs API VERSION METHOD [PARAMS-JSON]", "send");
    }
    long long lVersion = 0;
    if (!ParseInteger(rest[1], INT_MIN, INT_MAX, lVersion)) {
        return Usage("VERSION '" + rest[1] + "' is not an integer", "send");
    }
    // Starts as an empty object, so a request without PARAMS-JSON carries {} and not null.
    Json::Value jsParams(Json::objectValue);
    if (rest.size() == 4) {
        std::string strWhy;
        if (!ParseJson(rest[3], jsParams, strWhy)) {
            return Usage("PARAMS-JSON: " + strWhy, "send");
        }
    }
    Json::Value jsResp;
    int iResult;
    if (blCred) {
        // The credential pair of that application, loaded for this request only.
        MeroWebAPICred cred;
        // A failed load is split in two, because the remedies differ: no credential at all calls
        // for a join, while one that exists but cannot be loaded goes to the general hints of
        // Failed. Either way the command ends before a request is made.
        if (!MEROHUBReadAppCredentialAndSession(strApp, cred)) {
            if (NoCredentialStored(strApp.c_str())) {
                return FailedNext("no credential of " + strApp + " is stored on this box; nothing was sent",
                                  "join a HUB server (merohubctl join), or name an application that has one");
            }
            return Failed("the credential and session of " + strApp + " could not be loaded; nothing was sent");
        }
        MeroWebAPI api;
        api.strAPI = rest[0];
        api.iVersion = static_cast<int>(lVersion);
        api.strMethod = rest[2];
        api.jsParams = jsParams;
        // Uses exactly the pair loaded above, while the other branch leaves the choice of
        // credential to the library.
        iResult = MEROHUBClientSendWebAPIWithCred(api, cred, jsResp);
    } else {
        iResult = MEROHUBClientSendWebapi(jsResp, rest[0], static_cast<int>(lVersion), rest[2], jsParams, blUseCache);
    }
    if (iResult != 0) {
        // Without a stored credential the library had nothing to send with.
        if (!blCred && NoCredentialStored(SZ_HUB_APPLICATION)) {
            return FailedNext("no " SZ_HUB_APPLICATION " credential is stored on this box; nothing was sent",
                              "join a HUB server first (merohubctl join)");
        }
        return Failed("no usable answer from the HUB server (result " + std::to_string(iResult) + ")");
    }
    // The answer is printed as it came. One with "success": false still exits with 0, so scripts
    // have to look at the object itself.
    PrintJson(jsResp);
    return EXIT_OK;
}

}  // namespace

const Group GROUP_SEND = {
    "send",
    "  send API VERSION METHOD [PARAMS-JSON] [--cache | --cred APP]\n"
    "      Sends a WebAPI request to the HUB server with the stored MERO.HUB\n"
    "      credential, falling back over the other connections of\n"
    "      /usr/mero/etc/hubserverconnection.json, and prints the server's answer\n"
    "      object (which may report \"success\": false).  Exit status 0 only when\n"
    "      the server answered; 1 when no usable answer came back.  --cache lets\n"
    "      the library reuse a credential it already loaded in this process.\n"
    "      --cred APP loads the credential and session stored for APP (e.g.\n"
    "      MERO.NotificationCenter) and sends with that pair\n"
    "      (MEROHUBReadAppCredentialAndSession, MEROHUBClientSendWebAPIWithCred).\n",
    RunSend,
};

}  // namespace ctl
