// merohubctl doctor: the box's HUB state on one screen: the joined flag, the
// stored server connection, the connection candidates of the settings file
// and which of them answer now (with the time each took), the client info
// "status", the failure marker and the last HUB notification; then a verdict,
// one line per check, ok or failed with what to do.  It changes nothing of
// the box's state: no store or lock file is made where there is none (only
// the HUB server's sealing key may be taken over verified https, as every
// connection test takes it).
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <sstream>

#include "base/box_names.h"
#include "base/file_read.h"
#include "ctl_common.h"
#include "ctl_output.h"
#include "host/mero_hub_connect.h"
#include "host/mlibc.h"
#include "merohubclient.h"

namespace ctl {
namespace {

// The settings file is the server's list of a few candidates: a larger file
// is not read and a longer list is shown cut, so the look stays bounded.
constexpr size_t CB_MAX_SETTINGS = 1 << 20;
// Each candidate may take a network test for every endpoint, so this also limits how long the
// command runs.
constexpr unsigned N_MAX_CANDIDATES = 16;
constexpr size_t CB_MAX_NOTIFY_LOG = 4 << 20;

// Gives UTC, so 0 becomes 1970-01-01 00:00:00 UTC. When the time cannot be split into a date, the
// bare count of seconds is returned instead.
std::string TimeText(time_t tWhen)
{
    struct tm tmWhen;
    char szText[64] = {0};
    if (gmtime_r(&tWhen, &tmWhen) == nullptr || strftime(szText, sizeof(szText), "%Y-%m-%d %H:%M:%S UTC", &tmWhen) == 0) {
        return std::to_string(static_cast<long long>(tWhen));
    }
    return szText;
}

// A key of /etc/meroinfo.conf; null when it is not there.
Json::Value InfoKey(const char *szKey)
{
    char szValue[256] = {0};
    // A result of 0 or less ends as null, which ValueText shows as (not set). The returned value
    // copies the text, so the local buffer may go.
    if (MLIBCFileGetKeyValue(SZ_HOST_CONF, szKey, szValue, sizeof(szValue), 0) > 0) {
        return szValue;
    }
    return Json::Value();
}

// A whole file of at most cbMax bytes; false with the reason otherwise.
bool ReadSmallFile(const char *szPath, size_t cbMax, std::string &strText, std::string &strWhy)
{
    switch (merobase::ReadWholeFile(szPath, cbMax, strText)) {
    case merobase::ReadResult::kOk:
        return true;
    case merobase::ReadResult::kMissing:
        // Checks compares the error with this exact text to tell a box that has no file yet from
        // one whose file is unusable, so both places must change together.
        strWhy = "not there";
        return false;
    case merobase::ReadResult::kNotRegular:
        strWhy = "not a regular file";
        return false;
    case merobase::ReadResult::kTooLarge:
        strWhy = "larger than " + std::to_string(cbMax) + " bytes";
        return false;
    case merobase::ReadResult::kError:
        break;
    }
    strWhy = "cannot be read";
    return false;
}

// Tests each way of reaching the server that the candidate names, one by one.
Json::Value TestCandidate(const Json::Value &jsCandidate)
{
    Json::Value jsOut(Json::objectValue);
    jsOut["candidate"] = jsCandidate;
    // Set before parsing, so that an invalid candidate also has an endpoints array and the loops
    // of CountAnswers and PrintScreen find it empty.
    jsOut["endpoints"] = Json::Value(Json::arrayValue);
    MERO::HUB::ConnectionCandidate candidate;
    try {
        // An invalid candidate is recorded and not thrown on, so one bad entry does not end the
        // look at the others.
        candidate = MERO::HUB::ParseConnectionCandidateFromJSON(jsCandidate);
    } catch (const std::exception &e) {
        jsOut["error"] = std::string("not a valid candidate: ") + e.what();
        return jsOut;
    }
    for (const MERO::HUB::ConnectionEndpoint &endpoint : candidate.endpoints) {
        // A candidate with a single endpoint ties the result and the time to that endpoint.
        MERO::HUB::ConnectionCandidate single;
        single.endpoints.push_back(endpoint);
        Json::Value jsEndpoint(Json::objectValue);
        jsEndpoint["protocol"] = endpoint.protocol;
        jsEndpoint["host"] = endpoint.host;
        jsEndpoint["port"] = endpoint.port;
        // The steady clock does not jump when the system time is set, so the difference cannot
        // turn negative.
        const auto start = std::chrono::steady_clock::now();
        try {
            MERO::HUB::MEROHUBTestSingleConnect("MERO.API.Info", single);
            jsEndpoint["answers"] = true;
        } catch (const std::exception &e) {
            jsEndpoint["answers"] = false;
            jsEndpoint["error"] = e.what();
        }
        // Taken after the try block, so a failed attempt has its time too. The cast to
        // milliseconds cuts off: 1999 microseconds show as 1 ms.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        jsEndpoint["ms"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        jsOut["endpoints"].append(jsEndpoint);
    }
    return jsOut;
}

// Leaves either an error with an empty list, or one entry for each candidate tested. Checks and
// PrintScreen tell the two cases apart by the error member.
Json::Value Candidates()
{
    Json::Value jsOut(Json::objectValue);
    jsOut["file"] = SZ_HUB_SERVER_CONNECTION_FILE;
    jsOut["list"] = Json::Value(Json::arrayValue);
    std::string strText, strWhy;
    Json::Value jsList;
    if (!ReadSmallFile(SZ_HUB_SERVER_CONNECTION_FILE, CB_MAX_SETTINGS, strText, strWhy)) {
        jsOut["error"] = strWhy;
        return jsOut;
    }
    if (!ParseJson(strText, jsList, strWhy) || !jsList.isArray()) {
        // The reason from ParseJson is used when there is one; valid JSON such as {} that came
        // with no reason gets the fixed words.
        jsOut["error"] = jsList.isArray() || !strWhy.empty() ? strWhy : "not a JSON array";
        return jsOut;
    }
    for (Json::ArrayIndex i = 0; i < jsList.size(); ++i) {
        // With 20 entries, numbers 0 to 15 are tested, i reaches 16 and not_tested becomes 4. With
        // exactly 16 the loop ends first and the member is not made, which PrintScreen relies on.
        if (i == N_MAX_CANDIDATES) {
            jsOut["not_tested"] = jsList.size() - N_MAX_CANDIDATES;
            break;
        }
        jsOut["list"].append(TestCandidate(jsList[i]));
    }
    return jsOut;
}

Json::Value FailureMarker()
{
    Json::Value jsOut(Json::objectValue);
    struct stat st;
    jsOut["file"] = SZ_HUB_CONNECT_FAILED_MARKER;
    jsOut["present"] = stat(SZ_HUB_CONNECT_FAILED_MARKER, &st) == 0;
    // st is filled only when stat succeeded, so it must not be read otherwise. A failed stat for
    // whatever reason counts as absent, and since is the file's last modification time.
    if (jsOut["present"].asBool()) {
        jsOut["since"] = static_cast<Json::Int64>(st.st_mtime);
    }
    return jsOut;
}

// The last notification of the HUB client ("HUBClient..." tags) that the
// box's notification service recorded; null when there is none.
Json::Value LastHubNotification()
{
    std::string strText, strWhy;
    if (!ReadSmallFile(MHOST_NOTIFY_LOG, CB_MAX_NOTIFY_LOG, strText, strWhy)) {
        return Json::Value();
    }
    Json::Value jsLast;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        Json::Value jsLine;
        // isObject has to come before the tag lookup, because JsonCpp fails on a name lookup in a
        // text or number. Lines that do not parse are passed over, and a missing tag reads as null
        // and does not match.
        if (ParseJson(strLine, jsLine, strWhy) && jsLine.isObject() && jsLine["tag"].isString() &&
            jsLine["tag"].asString().compare(0, 9, "HUBClient") == 0) {
            jsLast = jsLine;
        }
    }
    return jsLast;
}

// Quotes a text so that an empty one shows as "" and stays distinct from (not set), and the text
// "1" from the number 1.
std::string ValueText(const Json::Value &jsValue)
{
    if (jsValue.isNull()) {
        return "(not set)";
    }
    return jsValue.isString() ? "\"" + jsValue.asString() + "\"" : JsonLine(jsValue);
}

// One check of the verdict.
Json::Value Check(const char *szName, bool blOk, const std::string &strText, const std::string &strNext = "")
{
    Json::Value jsCheck(Json::objectValue);
    jsCheck["check"] = szName;
    jsCheck["ok"] = blOk;
    jsCheck["text"] = strText;
    // next is kept only for a failed check, and PrintScreen prints it just when the member is
    // there.
    if (!blOk && !strNext.empty()) {
        jsCheck["next"] = strNext;
    }
    return jsCheck;
}

// The endpoints of the candidates that answered, and how many were tested.
void CountAnswers(const Json::Value &jsCandidates, unsigned &nTested, std::string &strAnswered)
{
    // Adds to nTested, so the caller starts it at 0. All endpoints are counted, but strAnswered
    // keeps the first that answers, and its being empty means none did.
    for (const Json::Value &jsOne : jsCandidates["list"]) {
        for (const Json::Value &jsEnd : jsOne["endpoints"]) {
            ++nTested;
            if (jsEnd["answers"].asBool() && strAnswered.empty()) {
                strAnswered = jsEnd["protocol"].asString() + "://" + jsEnd["host"].asString() + ":" +
                              std::to_string(jsEnd["port"].asInt());
            }
        }
    }
}

// The verdict: the settings file, the credential of a joined box, and a
// server that answers.
Json::Value Checks(const Json::Value &jsOut)
{
    // Ends with three checks in a fixed order, settings file, credential and server, since each
    // chain of branches appends exactly one.
    Json::Value jsChecks(Json::arrayValue);
    const bool blJoined = jsOut["joined"].asBool();
    const Json::Value &jsCand = jsOut["candidates"];
    bool blBadCandidate = false;
    for (const Json::Value &jsOne : jsCand["list"]) {
        blBadCandidate = blBadCandidate || jsOne.isMember("error");
    }
    // A missing file is normal until the box joins, so it fails only a joined box. Any other error
    // fails the check, joined or not.
    if (jsCand.isMember("error") && jsCand["error"].asString() == "not there") {
        jsChecks.append(blJoined ? Check("settings file", false, "joined, but " SZ_HUB_SERVER_CONNECTION_FILE " is missing",
                                         "leave (merohubctl leave) and join again, which writes it")
                                 : Check("settings file", true, "none yet (a join writes it)"));
    } else if (jsCand.isMember("error")) {
        jsChecks.append(Check("settings file", false,
                              SZ_HUB_SERVER_CONNECTION_FILE " cannot be used: " + jsCand["error"].asString(),
                              "fix the file (a JSON array of candidates), or leave and join again"));
    } else if (blBadCandidate) {
        jsChecks.append(Check("settings file", false, "a candidate of " SZ_HUB_SERVER_CONNECTION_FILE " is not valid",
                              "fix or remove it (see the list above), or leave and join again"));
    } else {
        jsChecks.append(Check("settings file", true, std::to_string(jsCand["list"].size()) + " candidate(s)"));
    }

    // RunDoctor puts an object here only when the library found a credential, and null otherwise.
    // A credential on a box that is not joined still passes.
    const bool blCredential = jsOut["connection"].isObject();
    if (blJoined && !blCredential) {
        jsChecks.append(Check("credential", false, "joined, but no " SZ_HUB_APPLICATION " credential is stored",
                              "leave (merohubctl leave) and join again"));
    } else {
        jsChecks.append(Check("credential", true, blCredential ? SZ_HUB_APPLICATION " stored" : "none (not joined)"));
    }

    unsigned nTested = 0;
    std::string strAnswered;
    CountAnswers(jsCand, nTested, strAnswered);
    // Zero covers a missing or unusable file, an empty list, and candidates that are all invalid
    // or have no endpoints. As soon as there is an endpoint, silence from all of them fails the
    // check, joined or not.
    if (nTested == 0) {
        jsChecks.append(blJoined ? Check("server", false, "joined, but there is no way to the server to test",
                                         "leave (merohubctl leave) and join again")
                                 : Check("server", true, "not joined: nothing to reach"));
    } else if (strAnswered.empty()) {
        jsChecks.append(Check("server", false, "none of the " + std::to_string(nTested) + " way(s) to the server answers",
                              "start the HUB server (hubsim) or open its listeners, then run merohubctl doctor again"));
    } else {
        // One answer is enough: with three endpoints of which two are silent the check passes.
        jsChecks.append(Check("server", true, "answers at " + strAnswered));
    }
    return jsChecks;
}

// Takes its facts from jsOut alone, so the text and the JSON handed to Report agree. Members that
// can be missing, such as error, not_tested and next, are asked for with isMember first.
void PrintScreen(const Json::Value &jsOut)
{
    std::ostringstream out;
    out << "joined:             " << (jsOut["joined"].asBool() ? "yes" : "no") << " (join_ark_hub="
        << ValueText(jsOut["join_ark_hub"]) << ", ark_hub_self_join=" << ValueText(jsOut["ark_hub_self_join"]) << ")\n";
    const Json::Value &jsConn = jsOut["connection"];
    if (jsConn.isNull()) {
        out << "stored connection:  none (no MERO.HUB credential)\n";
    } else {
        out << "stored connection:  " << jsConn["protocol"].asString() << "://" << jsConn["host"].asString() << ":"
            << JsonLine(jsConn["port"]) << " (sn " << ValueText(jsConn["sn"]) << ", connect_status "
            << ValueText(jsConn["connect_status"]) << ")\n";
    }
    const Json::Value &jsCand = jsOut["candidates"];
    out << "candidates:         " << jsCand["file"].asString();
    if (jsCand.isMember("error")) {
        out << ": " << jsCand["error"].asString() << "\n";
    } else {
        out << " (" << jsCand["list"].size() << ")\n";
    }
    for (Json::ArrayIndex i = 0; i < jsCand["list"].size(); ++i) {
        const Json::Value &jsOne = jsCand["list"][i];
        out << "  " << (i + 1) << ". " << JsonLine(jsOne["candidate"]) << "\n";
        if (jsOne.isMember("error")) {
            out << "       " << jsOne["error"].asString() << "\n";
        }
        for (const Json::Value &jsEnd : jsOne["endpoints"]) {
            out << "       " << jsEnd["protocol"].asString() << "://" << jsEnd["host"].asString() << ":"
                << jsEnd["port"].asInt() << "  " << (jsEnd["answers"].asBool() ? "answers" : "no answer") << " ("
                << jsEnd["ms"].asInt64() << " ms)";
            if (jsEnd.isMember("error")) {
                out << ": " << jsEnd["error"].asString();
            }
            out << "\n";
        }
    }
    if (jsCand.isMember("not_tested")) {
        out << "  ... " << jsCand["not_tested"].asUInt() << " more, not tested\n";
    }
    out << "client info status: " << ValueText(jsOut["status"]) << "\n";
    const Json::Value &jsMarker = jsOut["failure_marker"];
    out << "failure marker:     " << jsMarker["file"].asString()
        << (jsMarker["present"].asBool() ? " present since " + TimeText(jsMarker["since"].asInt64()) : " absent")
        << "\n";
    const Json::Value &jsNote = jsOut["last_notification"];
    if (jsNote.isNull()) {
        out << "last notification:  none\n";
    } else {
        out << "last notification:  " << jsNote["tag"].asString() << " at " << TimeText(jsNote["time"].asInt64())
            << ": " << jsNote["text"].asString() << "\n";
    }
    out << "checks:\n";
    for (const Json::Value &jsCheck : jsOut["checks"]) {
        out << "  " << (jsCheck["ok"].asBool() ? "ok      " : "FAILED  ") << jsCheck["check"].asString() << ": "
            << jsCheck["text"].asString();
        if (jsCheck.isMember("next")) {
            out << "; next: " << jsCheck["next"].asString();
        }
        out << "\n";
    }
    out << "verdict:            " << jsOut["verdict"].asString();
    Report(jsOut, out.str());
}

// Collects the facts into jsOut, lets Checks judge them, counts the failures and prints. Checks
// reads joined, connection and candidates from jsOut, so these have to be set before it runs; a
// check added there needs its facts set earlier as well.
int RunDoctor(const Args &args)
{
    if (!args.empty()) {
        return Usage("doctor takes no arguments", "doctor");
    }
    Json::Value jsOut(Json::objectValue);
    jsOut["join_ark_hub"] = InfoKey(SZK_JOIN_ARK_HUB);
    jsOut["ark_hub_self_join"] = InfoKey(SZK_ARK_HUB_SELF);
    // Just the exact text yes counts as joined; null, no or YES do not.
    jsOut["joined"] = jsOut["join_ark_hub"].isString() && jsOut["join_ark_hub"].asString() == "yes";
    // The library makes the credential store and the client info lock when
    // they are missing: where there is none, there is nothing in them to show.
    struct stat st;
    Json::Value jsConn(Json::objectValue);
    // The stat comes first because && then skips the library call, which would create the store. A
    // failed call also leaves null.
    jsOut["connection"] = stat(MHOST_CRED_DB, &st) == 0 && MEROHUBClientGetServerCredential(jsConn) ? jsConn
                                                                                                   : Json::Value();
    jsOut["candidates"] = Candidates();
    std::string strStatus;
    jsOut["status"] = stat(SZ_CLIENT_INFO_FILE, &st) == 0 && MEROHUBClientGetInfo("status", strStatus) &&
                              !strStatus.empty()
                          ? Json::Value(strStatus)
                          : Json::Value();
    jsOut["failure_marker"] = FailureMarker();
    jsOut["last_notification"] = LastHubNotification();
    jsOut["checks"] = Checks(jsOut);
    unsigned nFailed = 0;
    for (const Json::Value &jsCheck : jsOut["checks"]) {
        nFailed += jsCheck["ok"].asBool() ? 0 : 1;
    }
    jsOut["verdict"] = nFailed == 0 ? "ok" : std::to_string(nFailed) + " check(s) failed";
    PrintScreen(jsOut);
    if (nFailed > 0) {
        // The screen is printed before the error is set, so a failed check still shows all the
        // facts.
        SetError(jsOut["verdict"].asString());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace

// The paths in this text are written out, while the code takes them from constants, so a changed
// constant needs a change here too.
const Group GROUP_DOCTOR = {
    "doctor",
    "  doctor\n"
    "      Shows the box's HUB state on one screen: whether it joined\n"
    "      (join_ark_hub), the stored MERO.HUB connection, every candidate of\n"
    "      /usr/mero/etc/hubserverconnection.json and whether it answers now (one\n"
    "      MERO.API.Info query each, with the time it took), the client info\n"
    "      \"status\", the failure marker /tmp/hubclientconnectfailed and the last\n"
    "      HUB notification; then a verdict, one line per check (settings file,\n"
    "      credential of a joined box, a server that answers) marked ok or FAILED\n"
    "      with what to do.  Changes nothing, but may take the server's sealing\n"
    "      key over verified https as any connection test does.  Exit status 1\n"
    "      when a check failed.\n",
    RunDoctor,
};

}  // namespace ctl
