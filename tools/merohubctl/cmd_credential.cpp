// merohubctl credential: the HUB server credential record and its session
// (create, read with and without tokens, update, delete).
#include "ctl_common.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// The members of a credential request and the JSON type each must have.
struct MemberRule {
    const char *szName;
    bool blInteger;  // else a text
};
// The order decides which problem is reported first: an empty object is told that "protocol" is
// missing, not the other four. extra_info and sn are optional and are checked apart in
// MemberProblem.
constexpr MemberRule RG_MEMBERS[] = {
    {"protocol", false}, {"host", false}, {"port", true}, {"application", false}, {"access_token", false},
};

// Gives the words that follow "not " in the messages of MemberProblem.
const char *TypeName(const Json::Value &jsValue)
{
    switch (jsValue.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue: return "an integer";
    case Json::realValue: return "a number with a fraction";
    case Json::stringValue: return "a text";
    case Json::booleanValue: return "true or false";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "of another type";
}

// Names the first member that is missing (when blAllRequired) or has the
// wrong type; empty when the request is fit to pass on.
std::string MemberProblem(const Json::Value &jsReq, bool blAllRequired)
{
    for (const MemberRule &rule : RG_MEMBERS) {
        // A member set to null counts as present, so an update with "host": null is refused as
        // "must be a text, not null" and not skipped.
        if (!jsReq.isMember(rule.szName)) {
            if (blAllRequired) {
                return std::string("member \"") + rule.szName + "\" is missing";
            }
            continue;
        }
        const Json::Value &jsMember = jsReq[rule.szName];
        // A zero byte is valid in a JSON text but ends a C string, so a text with one could be cut
        // short further on. A number such as 443.0 counts as an integer, 443.5 does not.
        const bool blFits = rule.blInteger ? jsMember.isInt64()
                                           : jsMember.isString() && jsMember.asString().find('\0') == std::string::npos;
        if (!blFits) {
            // A text that fails here has either the wrong type or a zero byte, and the rule tells
            // which: "port": "443" gives "must be an integer, not a text", "host": 5 gives "must
            // be a text, not an integer".
            return std::string("member \"") + rule.szName + "\" must be " + (rule.blInteger ? "an integer" : "a text") +
                   (jsMember.isString() ? (rule.blInteger ? ", not a text" : " without a NUL character")
                                        : std::string(", not ") + TypeName(jsMember));
        }
    }
    if (jsReq.isMember("extra_info") && !jsReq["extra_info"].isObject()) {
        return std::string("member \"extra_info\" must be an object, not ") + TypeName(jsReq["extra_info"]);
    }
    // The serial number: "sn" of an update, "extra_info"'s "sn" of a create.
    const Json::Value &jsSn = jsReq.isMember("sn") ? jsReq["sn"]
                              : jsReq["extra_info"].isObject() ? jsReq["extra_info"]["sn"] : Json::Value();
    // Without an sn jsSn is null, which is no text and passes. The reference holds a temporary
    // copy, which lives until the function ends.
    if (jsSn.isString() && jsSn.asString().find('\0') != std::string::npos) {
        return "member \"sn\" must be a text without a NUL character";
    }
    return "";
}

// The argument count, the JSON and the members are checked in turn, and each failure returns
// through Usage before anything is stored. A failure of the store itself returns through Failed.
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
    const std::string strProblem = MemberProblem(jsReq, true);
    if (!strProblem.empty()) {
        return Usage("credential create: " + strProblem, "credential");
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
    // Just one of the two calls runs, so plain get does not make the call that asks for the
    // tokens.
    bool blFound = blWithToken ? MEROHUBClientGetServerCredentialWithToken(jsOut)
                               : MEROHUBClientGetServerCredential(jsOut);
    if (!blFound) {
        return FailedNext("no HUB server credential is stored on this box",
                          "join a HUB server (merohubctl join) or store one (merohubctl credential create)");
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
    // "application" is required even here, and with false MemberProblem would pass over its
    // absence. {"application":"A","port":"1"} gets past this test and fails on the type of port.
    std::string strProblem = jsReq.isMember("application") ? MemberProblem(jsReq, false)
                                                           : "member \"application\" is missing";
    if (!strProblem.empty()) {
        return Usage("credential update: " + strProblem, "credential");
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

// Picks the handler by the first word and gives it the words after it, so each handler counts just
// its own arguments: create JSON arrives as one.
int RunCredential(const Args &args)
{
    // Must come first: args[0] and begin() + 1 below need at least one argument.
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

// A new subcommand needs a branch in RunCredential, its name in the message for no arguments, and
// an entry in this help text. As a const object at namespace scope, it is visible to other files
// only if a header declares it extern.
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
