// merohubctl credential: the HUB server credential record and its session
// (create, read with and without tokens, update, delete).
#include "ctl_common.h"
#include "merohubclient.h"

namespace ctl {
namespace {

int CredentialCreate(const Args &args)
{
    if (args.size() != 1) {
        return Usage("credential create needs one JSON object", "credential");
    }
    Json::Value jsReq;
    std::string strWhy;
    if (!ParseJsonObject(args[0], jsReq, strWhy)) {
        return Usage("credential create: " + strWhy, "credential");
    }
    if (!MEROHUBClientCreateServerCredential(jsReq)) {
        return Failed("the credential was not stored");
    }
    Say("credential stored");
    return EXIT_OK;
}

int CredentialGet(const Args &args, bool blWithToken)
{
    if (!args.empty()) {
        return Usage(std::string("credential ") + (blWithToken ? "get-with-token" : "get") + " takes no arguments",
                     "credential");
    }
    Json::Value jsOut(Json::objectValue);
    bool blFound = blWithToken ? MEROHUBClientGetServerCredentialWithToken(jsOut)
                               : MEROHUBClientGetServerCredential(jsOut);
    if (!blFound) {
        return Failed("no HUB server credential found");
    }
    PrintJson(jsOut);
    return EXIT_OK;
}

int CredentialUpdate(const Args &args)
{
    if (args.size() != 1) {
        return Usage("credential update needs one JSON object", "credential");
    }
    Json::Value jsReq;
    std::string strWhy;
    if (!ParseJsonObject(args[0], jsReq, strWhy)) {
        return Usage("credential update: " + strWhy, "credential");
    }
    if (!MEROHUBClientUpdateServerCredential(jsReq)) {
        return Failed("the credential was not updated");
    }
    Say("credential updated");
    return EXIT_OK;
}

int CredentialDelete(const Args &args)
{
    if (!args.empty()) {
        return Usage("credential delete takes no arguments", "credential");
    }
    if (!MEROHUBClientDeleteServerCredential()) {
        return Failed("the credentials were not all removed");
    }
    Say("credentials of MERO.HUB and MERO.NotificationCenter removed");
    return EXIT_OK;
}

int RunCredential(const Args &args)
{
    if (args.empty()) {
        return Usage("credential needs a subcommand: create, get, get-with-token, update or delete", "credential");
    }
    const std::string &strSub = args[0];
    Args rest(args.begin() + 1, args.end());
    if (strSub == "create") {
        return CredentialCreate(rest);
    }
    if (strSub == "get") {
        return CredentialGet(rest, false);
    }
    if (strSub == "get-with-token") {
        return CredentialGet(rest, true);
    }
    if (strSub == "update") {
        return CredentialUpdate(rest);
    }
    if (strSub == "delete") {
        return CredentialDelete(rest);
    }
    return Usage("unknown credential subcommand '" + strSub + "'", "credential");
}

}  // namespace

const Group GROUP_CREDENTIAL = {
    "credential",
    "  credential create JSON\n"
    "      Stores a new HUB server credential and its session.  JSON: {\"protocol\",\n"
    "      \"host\", \"port\" (integer), \"application\", \"access_token\", optional\n"
    "      \"extra_info\" (object, e.g. {\"sn\":\"...\"})}.\n"
    "  credential get\n"
    "      Prints the stored HUB server credential: host, port, protocol, sn and\n"
    "      connect_status.  Never prints tokens.\n"
    "  credential get-with-token\n"
    "      Prints the credential WITH ITS SECRETS: the session's access_token and\n"
    "      csrf_token.  Do not paste its output anywhere.\n"
    "  credential update JSON\n"
    "      Updates the first credential of JSON's \"application\": any of \"protocol\",\n"
    "      \"host\", \"port\", \"sn\", \"access_token\".\n"
    "  credential delete\n"
    "      Removes the MERO.HUB and MERO.NotificationCenter credentials and sessions.\n",
    RunCredential,
};

}  // namespace ctl
