// merohubctl leave, status, plugin: leaving the HUB server
// (MEROHUBClientDeleteServer), the check of the joined state
// (MEROHUBClientStatus) with the inconsistencies it logged, and running a
// plugin set of the HUB client by hand.
#include <stdio.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include "ctl_common.h"
#include "join_lock.h"
#include "merohubclient.h"
#include "status_check.h"

namespace ctl {
namespace {

// Settles the whole command line before it takes the lock, so a usage error (exit 2) leaves the
// joined state alone. A lock that is held, or a leave that fails, ends in exit 1.
int RunLeave(const Args &args)
{
    Options options(args);
    std::string strFrom;
    // The flags come out before --from looks for its value. With "leave --from --rejoin" the flag
    // is removed first, so --from is left last and reported as lacking a value. "--from=--rejoin"
    // passes that text through, because it is one word and does not equal the flag.
    const bool blRejoin = options.TakeFlag("--rejoin");
    const bool blClearGluster = options.TakeFlag("--clear-gluster");
    options.Take("--from", strFrom);
    // Take returns false both for an absent option and for one without its value; only Error()
    // tells the two apart.
    if (!options.Error().empty()) {
        return Usage("leave: " + options.Error(), "leave");
    }
    // Options leaves what it does not recognise in Rest(), so a stray word or a second "--rejoin"
    // is caught here.
    if (!options.Rest().empty()) {
        return Usage("leave: unexpected argument '" + options.Rest()[0] + "'", "leave");
    }
    // A join and a leave never run at the same time (the join's lock).
    JoinLock lock;
    if (!lock.Take()) {
        return FailedNext(std::string("leave: ") + lock.Why(), "try again once the other join or leave has ended");
    }
    // strFrom is still empty when --from was not given.
    const bool blLeft = MEROHUBClientDeleteServer(blRejoin, strFrom, blClearGluster);
    Json::Value jsOut(Json::objectValue);
    jsOut["left"] = blLeft;
    jsOut["rejoin"] = blRejoin;
    // Printed before the outcome is judged, so a failed leave still shows "left": false next to
    // its error.
    PrintJson(jsOut);
    return blLeft ? EXIT_OK : Failed("the box could not be marked as not joined");
}

// The exit status says only that the check ran: a box that is not joined, or has inconsistencies,
// also gives 0. Scripts have to read "joined" and "status_errors".
int RunStatus(const Args &args)
{
    if (!args.empty()) {
        return Usage("status takes no arguments", "status");
    }
    std::vector<std::string> errors;
    const bool blJoined = CheckStatus(errors);
    Json::Value jsOut(Json::objectValue);
    jsOut["joined"] = blJoined;
    // Set to an empty array up front, so that a run without errors prints [] and the key is
    // present either way.
    jsOut["status_errors"] = Json::Value(Json::arrayValue);
    for (const std::string &strError : errors) {
        jsOut["status_errors"].append(strError);
    }
    PrintJson(jsOut);
    return EXIT_OK;
}

// Copies text into a fixed field of the server facts, cut to fit.
template <size_t N>
void CopyField(char (&szField)[N], const Json::Value &jsValue)
{
    // A missing or non-string value leaves the field as the caller prepared it. snprintf ends the
    // text with a NUL within N bytes, so at most N - 1 characters are kept.
    if (jsValue.isString()) {
        snprintf(szField, N, "%s", jsValue.asCString());
    }
}

// Checks all arguments first, then fills the server facts, opens the set, runs the one action and
// closes the set. The flags stand in for what a real leave would put into the facts.
int RunPlugin(const Args &args)
{
    Options options(args);
    std::string strResult;
    // Taken before the flags, so it claims the next word whatever it is: "--result --rejoin" makes
    // "--rejoin" the value, which the integer check below refuses.
    const bool blResult = options.Take("--result", strResult);
    const bool blRejoin = options.TakeFlag("--rejoin");
    const bool blFrom = options.TakeFlag("--from-admin-center");
    const bool blClearGluster = options.TakeFlag("--clear-gluster");
    if (!options.Error().empty()) {
        return Usage("plugin: " + options.Error(), "plugin");
    }
    const Args &rest = options.Rest();
    if (rest.size() != 3 || rest[0] != "run") {
        return Usage("plugin needs: run SET ACTION", "plugin");
    }
    long long llAction = 0;
    long long llResult = 0;
    // The INT_MAX bound keeps the number within int for the cast to the action type further down.
    if (!ParseInteger(rest[2], 0, INT_MAX, llAction)) {
        return Usage("plugin run: ACTION must be an integer from 0", "plugin");
    }
    // Without --result the text is not parsed and llResult keeps its 0.
    if (blResult && !ParseInteger(strResult, INT_MIN, INT_MAX, llResult)) {
        return Usage("plugin run: --result must be an integer", "plugin");
    }

    // The server facts of the stored credential, as the leave hands them over.
    __tag_MERO_HUB_SERVER_INFO__ info;
    // The zeroes are the defaults for everything not filled below: empty strings and port 0.
    memset(&info, 0, sizeof(info));
    Json::Value jsCred(Json::objectValue);
    // A credential that cannot be read is not an error here; the set then runs with empty server
    // facts, which lets it be tried on a box that has not joined.
    if (MEROHUBClientGetServerCredential(jsCred)) {
        CopyField(info.szHost, jsCred["host"]);
        CopyField(info.szProtocol, jsCred["protocol"]);
        CopyField(info.szSN, jsCred["sn"]);
        // Only an integer is taken over. A missing port reads as null and one stored as text is no
        // integer, so lPort stays 0 in both cases.
        if (jsCred["port"].isInt64()) {
            info.lPort = jsCred["port"].asInt64();
        }
    }
    // These come after the memset, which would clear them. --from-admin-center is a bare flag
    // here, unlike the free text that leave takes with --from.
    info.iRejoin = blRejoin ? 1 : 0;
    info.iFrom = blFrom ? 1 : 0;
    info.blClearGluster = blClearGluster;

    __tag_hubclient_plugin_env__ env;
    memset(&env, 0, sizeof(env));
    if (MEROHUBClientPluginInit(&env, rest[1].c_str(), &info) != 0) {
        // The environment is closed after a failed opening too, so each way out from here on
        // passes through the exit call.
        MEROHUBClientPluginExit(&env);
        return Failed("the plugin set " + rest[1] + " cannot be opened");
    }
    // Has to be in place before the action runs, and after the memset above, which would wipe it.
    env.iResult = static_cast<int32_t>(llResult);
    const int iResult = MEROHUBClientPlugin(static_cast<_tag_sdk_plugin_action_>(llAction), &env);
    MEROHUBClientPluginExit(&env);
    Json::Value jsOut(Json::objectValue);
    jsOut["set"] = rest[1];
    jsOut["action"] = static_cast<Json::Int64>(llAction);
    jsOut["result"] = iResult;
    PrintJson(jsOut);
    // Any result from 0 up counts as success: 3 exits with 0, -1 with 1. The JSON above has been
    // printed in both cases.
    return iResult >= 0 ? EXIT_OK : Failed("the action failed (the plugins' output is in /usr/mero/host/plugins.log)");
}

}  // namespace

// The help text is more than documentation: CheckCommandLine compares the command line with the
// options it lists. An option added to RunLeave has to be added here as well, or it is refused as
// unknown before RunLeave sees it.
const Group GROUP_LEAVE = {
    "leave",
    "  leave [--rejoin] [--from TEXT] [--clear-gluster]\n"
    "      Leaves the HUB server: runs the hub_client/disjoin plugins, stops and\n"
    "      disables the client daemons, sets join_ark_hub to \"no\" (\"rejoin\" with\n"
    "      --rejoin), removes the server credential, the HUB web sessions and the\n"
    "      service account, and notifies the administrators.  --from names who\n"
    "      asked (\"MERO.PANE.AdminCenter.Application\": the administration\n"
    "      desktop).  Exit 0 once the box is marked as not joined.\n",
    RunLeave,
};

const Group GROUP_STATUS = {
    "status",
    "  status\n"
    "      Whether the box is joined, and every piece of the joined state that\n"
    "      disagrees with it (credentials, cache daemon, HUB web session,\n"
    "      service account), as {\"joined\":...,\"status_errors\":[...]}.\n",
    RunStatus,
};

const Group GROUP_PLUGIN = {
    "plugin",
    "  plugin run SET ACTION [--result N] [--rejoin] [--from-admin-center] [--clear-gluster]\n"
    "      Runs ACTION (a number; the leave runs 4 before and 5 after) of the\n"
    "      plugin set SET of the owner hub_client (for example\n"
    "      hub_client/disjoin) with the stored server's facts as arguments.\n"
    "      Prints the framework's result; exit 1 when it is negative.\n",
    RunPlugin,
};

}  // namespace ctl
