// hubsim's dashboard page, rendered on the server.
#include "dashboard.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/box_names.h"
#include "base/json_preset.h"

namespace hubsim {


namespace {

// Builds the dashboard as one HTML page on the server and decides which requests the control port
// accepts. For each page request, Install copies the boxes, logs, requests, listeners and faults
// into a DashboardView, and RenderDashboard lets one function per section append its markup to a
// single string. The renderers read only that view, never the live state. Values from boxes and
// callers go through Escape on their way into the page, mostly by way of Cell and Option.
// ControlRequestAllowed stands apart from the drawing: it judges a request by its method, Host and
// Origin alone.
constexpr size_t N_SHOWN_LOGS = 200;

// What the picker says of each desktop language.
const std::map<std::string, const char *> RG_LANGUAGE_NAMES = {
    {"chs", "Chinese (Simplified)"}, {"cht", "Chinese (Traditional)"}, {"csy", "Czech"}, {"dan", "Danish"},
    {"enu", "English"}, {"fre", "French"}, {"ger", "German"}, {"hun", "Hungarian"}, {"ita", "Italian"},
    {"jpn", "Japanese"}, {"krn", "Korean"}, {"nld", "Dutch"}, {"nor", "Norwegian"}, {"plk", "Polish"},
    {"ptb", "Portuguese (Brazil)"}, {"ptg", "Portuguese"}, {"rus", "Russian"}, {"spn", "Spanish"},
    {"sve", "Swedish"}, {"trk", "Turkish"},
};

// Text as HTML text or attribute value.
std::string Escape(const std::string &str)
{
    std::string strOut;
    strOut.reserve(str.size());
    // Each character is replaced once in a single pass, so the "&" of a new entity is not escaped
    // again. Both kinds of quotes are covered, which makes the result fit for attribute values;
    // the bytes of UTF-8 characters pass unchanged.
    for (char c : str) {
        switch (c) {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '"': strOut += "&quot;"; break;
        case '\'': strOut += "&#39;"; break;
        default: strOut += c; break;
        }
    }
    return strOut;
}

// A value as the page shows it: a text as it stands, anything else as JSON.
std::string Shown(const Json::Value &js)
{
    // A text is not written as JSON because that would put quotes around it and escape characters
    // inside.
    return js.isString() ? js.asString() : merobase::WriteJson(js, merobase::JsonWrite::kCompact);
}

// The same for a member that may be missing: nothing then.
std::string ShownOrEmpty(const Json::Value &js)
{
    return js.isNull() ? std::string() : Shown(js);
}

// "YYYY-MM-DD HH:MM:SS" (UTC) of seconds since the epoch; with milliseconds "HH:MM:SS.mmm".
std::string UtcTime(long long llSeconds)
{
    time_t t = static_cast<time_t>(llSeconds);
    struct tm tmUtc;
    // gmtime_r fails when the year does not fit its field; the bare number is shown then.
    if (gmtime_r(&t, &tmUtc) == nullptr) {
        return std::to_string(llSeconds);
    }
    // The usual text has 19 characters. Even a ten-digit year makes only 25 and the closing zero,
    // so strftime does not run out of room.
    char szTime[32];
    strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", &tmUtc);
    return szTime;
}

// The time of day with milliseconds, for the request table: 1500 gives "00:00:01.500".
std::string UtcClock(long long llMs)
{
    std::string strDay = UtcTime(llMs / 1000);
    char szMs[8];
    snprintf(szMs, sizeof(szMs), ".%03lld", llMs % 1000);
    // UtcTime ends in "HH:MM:SS", so its last eight characters are the clock. The size test keeps
    // the unsigned subtraction from wrapping for a shorter text.
    return strDay.substr(strDay.size() >= 8 ? strDay.size() - 8 : 0) + szMs;
}

// Escapes both arguments, so callers pass plain text: markup would show up literally, and text
// already escaped would be escaped twice.
std::string Cell(const std::string &strText, const std::string &strClass = "")
{
    return (strClass.empty() ? "<td>" : "<td class=\"" + Escape(strClass) + "\">") + Escape(strText) + "</td>";
}

// The facts of a join or update, folded: "N facts", and when opened a list of
// "name value" items (strKey tells the script which one a person opened).
std::string Facts(const Json::Value &jsFacts, const std::string &strKey)
{
    // Covers a box that has not sent such facts as well: its member is null and gets the "none"
    // cell.
    if (!jsFacts.isObject() || jsFacts.empty()) {
        return "<td class=\"none\">none</td>";
    }
    std::string strHtml = "<td><details data-key=\"" + Escape(strKey) + "\"><summary>" +
                          std::to_string(jsFacts.size()) + (jsFacts.size() == 1 ? " fact" : " facts") +
                          "</summary><ul class=\"facts\">";
    // getMemberNames returns the names sorted, so the list keeps its order from one page load to
    // the next.
    for (const std::string &strName : jsFacts.getMemberNames()) {
        strHtml += "<li><b>" + Escape(strName) + "</b> " + Escape(Shown(jsFacts[strName])) + "</li>";
    }
    return strHtml + "</ul></details></td>";
}

// What the answer to a request said: "ok", "not modified", "error N", "HTTP N"
// or "no answer".  A WebAPI answer carries its code; a download answers with
// its HTTP status (200 the file, 304 the box's copy is current).
std::string Result(const Json::Value &jsRequest)
{
    // The code goes before the HTTP status because a WebAPI error usually travels with status 200:
    // code 105 with status 200 must read "error 105", not "ok".
    if (jsRequest.isMember("code")) {
        int iCode = jsRequest["code"].asInt();
        return iCode == 0 ? "ok" : "error " + std::to_string(iCode);
    }
    int iStatus = jsRequest["status"].asInt();
    if (iStatus == 200) {
        return "ok";
    }
    if (iStatus == 304) {
        return "not modified";
    }
    // A missing status also reads as 0 and so counts as no answer.
    return iStatus == 0 ? "no answer" : "HTTP " + std::to_string(iStatus);
}

// The class of a result's cell: only a failure is drawn in the error colour.
std::string ResultClass(const std::string &strResult)
{
    // Compares with the very words Result returns. Changing "ok" or "not modified" there without
    // changing them here would draw good answers as failures.
    if (strResult == "ok") {
        return "result ok";
    }
    return strResult == "not modified" ? "result notmodified" : "result failed";
}

// A missing "form" or field gives an empty text: looking up a name in a constant JsonCpp null
// yields null again, and null converts to "".
std::string FormField(const Json::Value &jsRequest, const char *szName)
{
    return jsRequest["form"][szName].asString();
}

// The value and the label are escaped here, so callers pass them as plain text.
std::string Option(const std::string &strValue, const std::string &strLabel, bool blSelected)
{
    return "<option value=\"" + Escape(strValue) + "\"" + (blSelected ? " selected" : "") + ">" + Escape(strLabel) +
           "</option>";
}

// Draws one row per box, forgotten boxes included. The access token itself is not written to the
// page, only whether there is one.
void RenderBoxes(const DashboardView &view, std::string &strHtml)
{
    strHtml += "<section id=\"boxes\"><h2>Boxes</h2><table><thead><tr><th>serial number</th><th>state</th>"
               "<th>access token</th><th>last join</th><th>last update</th><th>updates</th><th>logs</th>"
               "<th class=\"js-only\"></th></tr></thead><tbody id=\"boxes-body\">";
    const Json::Value &jsBoxes = view.jsBoxes;
    if (!jsBoxes.isObject() || jsBoxes.empty()) {
        // The colspan has to match the eight header cells, the script's own column included.
        strHtml += "<tr class=\"empty\"><td colspan=\"8\">no box yet</td></tr>";
    }
    for (const std::string &strSn : jsBoxes.getMemberNames()) {
        const Json::Value &jsBox = jsBoxes[strSn];
        const Json::Value &jsUpdates = jsBox["updates"];
        bool blJoined = jsBox["known"].asBool();
        // The serial number also forms the keys of the two fact lists, such as "SN1/join" and
        // "SN1/update", so that lists of different boxes, or of the same box, are not confused.
        strHtml += "<tr data-sn=\"" + Escape(strSn) + "\">" + Cell(strSn, "sn") +
                   Cell(blJoined ? "joined" : "forgotten", blJoined ? "state joined" : "state forgotten") +
                   Cell(jsBox["token"].asString().empty() ? "not set" : "set", "token") +
                   Facts(jsBox["facts"], strSn + "/join") +
                   Facts(jsUpdates.isArray() && !jsUpdates.empty() ? jsUpdates[jsUpdates.size() - 1] : Json::Value(),
                         strSn + "/update") +
                   Cell(std::to_string(jsUpdates.size())) + Cell(std::to_string(jsBox["logs"].size())) +
                   "<td class=\"js-only\"></td></tr>";
    }
    strHtml += "</tbody></table></section>";
}

void RenderRequests(const DashboardView &view, std::string &strHtml)
{
    // The filter form works without JavaScript too: it reloads the page.
    strHtml += "<section id=\"requests\"><h2>Last requests</h2>"
               "<form id=\"filter\" method=\"get\" action=\"/\"><label>box <select name=\"box\" id=\"filter-box\">" +
               Option("", "every box", view.strBox.empty());
    std::vector<std::string> boxes;
    if (view.jsBoxes.isObject()) {
        boxes = view.jsBoxes.getMemberNames();
    }
    // The page may be filtered by a box that is not in the list, for example one unknown to the
    // simulator. It is added as a choice; otherwise the menu would show "every box" over a
    // filtered table.
    if (!view.strBox.empty() && std::find(boxes.begin(), boxes.end(), view.strBox) == boxes.end()) {
        boxes.push_back(view.strBox);
    }
    for (const std::string &strSn : boxes) {
        strHtml += Option(strSn, strSn, strSn == view.strBox);
    }
    strHtml += "</select></label> <label>API <input name=\"api\" id=\"filter-api\" list=\"api-names\" value=\"" +
               Escape(view.strApi) + "\" placeholder=\"every API\"></label>"
               "<datalist id=\"api-names\">";
    // The names are literals and need no escaping. The fault form in RenderSwitches uses the same
    // "api-names" list by its id, so removing it here would also take the suggestions from that
    // form.
    for (const char *szApi : {"MERO.API.Info", "MERO.HUB.RPC", "MERO.HUB.RPC.ClientInfo", "MERO.HUB.RPC.Log",
                              "MERO.HUB.RPC.File"}) {
        strHtml += "<option value=\"" + std::string(szApi) + "\">";
    }
    // The language travels as a hidden field because submitting a form sends only that form's own
    // fields; without it a new filter would lose the chosen language.
    strHtml += "</datalist> <input type=\"hidden\" name=\"lang\" value=\"" + Escape(view.strLang) +
               "\"><button type=\"submit\" class=\"nojs-only\">show</button></form>"
               "<div class=\"scroll\"><table><thead><tr><th>time (UTC)</th><th>box</th><th>listener</th><th>API</th>"
               "<th>method</th><th>result</th><th>sealed</th><th>fault</th></tr></thead><tbody id=\"requests-body\">";
    const Json::Value &jsRequests = view.jsRequests;
    if (!jsRequests.isArray() || jsRequests.empty()) {
        strHtml += "<tr class=\"empty\"><td colspan=\"8\">no request yet</td></tr>";
    }
    // Counts an unsigned index down without wrapping: the test sees the old value and the body the
    // reduced one. Three requests give 2, 1, 0, and none gives no round. The log is oldest first,
    // so the newest ends up on top.
    for (Json::ArrayIndex i = jsRequests.size(); i-- > 0;) {
        const Json::Value &jsRequest = jsRequests[i];
        std::string strResult = Result(jsRequest);
        strHtml += "<tr>" + Cell(UtcClock(jsRequest["time_ms"].asInt64())) + Cell(jsRequest["box"].asString()) +
                   Cell(jsRequest["listener"].asString()) + Cell(FormField(jsRequest, "api")) +
                   Cell(FormField(jsRequest, "method")) +
                   Cell(strResult, ResultClass(strResult)) +
                   Cell(jsRequest["sealed"].asBool() ? "sealed" : "plain") + Cell(jsRequest["fault"].asString()) +
                   "</tr>";
    }
    strHtml += "</tbody></table></div></section>";
}

// Shows each pushed record with its text in the chosen language. The language form carries the
// request filter along in hidden fields, as the filter form does with the language.
void RenderLogs(const DashboardView &view, std::string &strHtml)
{
    strHtml += "<section id=\"logs\"><h2>Pushed log records</h2>"
               "<form id=\"language\" method=\"get\" action=\"/\"><label>language <select name=\"lang\" "
               "id=\"lang\">";
    for (const std::string &strCode : DashboardLanguages()) {
        auto name = RG_LANGUAGE_NAMES.find(strCode);
        // A language without an entry in the name table is still offered, by its code alone.
        strHtml += Option(strCode, name == RG_LANGUAGE_NAMES.end() ? strCode : strCode + " " + name->second,
                          view.strLang == strCode);
    }
    strHtml += "</select></label><input type=\"hidden\" name=\"box\" value=\"" + Escape(view.strBox) +
               "\"><input type=\"hidden\" name=\"api\" value=\"" + Escape(view.strApi) +
               "\"> <button type=\"submit\" class=\"nojs-only\">show</button></form>"
               "<div class=\"scroll\"><table><thead><tr><th>time (UTC)</th><th>box</th><th>level</th><th>text</th>"
               "<th>user</th><th>extra information</th></tr></thead><tbody id=\"logs-body\">";
    // The last N_SHOWN_LOGS records, newest first.
    std::vector<const Json::Value *> logs;
    // With 250 records this takes the indexes 249 down to 50. The pointers refer into view.jsLogs,
    // which stays unchanged while the page is drawn, so no record is copied.
    for (Json::ArrayIndex i = view.jsLogs.size(); i-- > 0 && logs.size() < N_SHOWN_LOGS;) {
        logs.push_back(&view.jsLogs[i]);
    }
    if (logs.empty()) {
        strHtml += "<tr class=\"empty\"><td colspan=\"6\">no log record yet</td></tr>";
    }
    // A record is what a box pushed: any member may be of any kind.
    for (const Json::Value *pLog : logs) {
        // JsonMember is used for whatever lies inside a record, because JsonCpp's own lookup by
        // name is not allowed on a text, number or list, and a box may have pushed one of those.
        const Json::Value &jsRecord = (*pLog)["record"];
        const Json::Value &jsText = merobase::JsonMember(merobase::JsonMember(jsRecord, "log"), view.strLang.c_str());
        const Json::Value &jsTime = merobase::JsonMember(jsRecord, "happen_time");
        const std::string strLevel = ShownOrEmpty(merobase::JsonMember(jsRecord, "level"));
        // Only a whole number is read as seconds since the epoch. A time of another kind is shown
        // as it was sent, and a missing one leaves the cell empty.
        strHtml += "<tr>" + Cell(jsTime.isInt64() ? UtcTime(jsTime.asInt64()) : ShownOrEmpty(jsTime)) +
                   Cell((*pLog)["sn"].asString()) +
                   "<td><span class=\"level level-" + Escape(strLevel) + "\">" + Escape(strLevel) + "</span></td>" +
                   (jsText.isString() ? Cell(jsText.asString(), "text")
                                      : Cell("no text in " + view.strLang, "text none")) +
                   Cell(ShownOrEmpty(merobase::JsonMember(jsRecord, "username"))) +
                   Cell(ShownOrEmpty(merobase::JsonMember(jsRecord, "extra_info"))) + "</tr>";
    }
    strHtml += "</tbody></table></div></section>";
}

// The protocol column comes from the "tls" flag alone. There is no row for an empty list, unlike
// in the other tables.
void RenderListeners(const DashboardView &view, std::string &strHtml)
{
    strHtml += "<section id=\"listeners\"><h2>Listeners</h2><table><thead><tr><th>name</th><th>protocol</th>"
               "<th>port</th><th>state</th><th class=\"js-only\"></th></tr></thead><tbody id=\"listeners-body\">";
    for (const Json::Value &jsListener : view.jsListeners) {
        bool blOpen = jsListener["open"].asBool();
        strHtml += "<tr data-name=\"" + Escape(jsListener["name"].asString()) + "\">" +
                   Cell(jsListener["name"].asString()) + Cell(jsListener["tls"].asBool() ? "https" : "http") +
                   Cell(std::to_string(jsListener["port"].asInt())) +
                   Cell(blOpen ? "open" : "closed", blOpen ? "state open" : "state closed") +
                   "<td class=\"js-only\"></td></tr>";
    }
    strHtml += "</tbody></table></section>";
}

void RenderFaults(const DashboardView &view, std::string &strHtml)
{
    strHtml += "<section id=\"faults\"><h2>Faults</h2><table><thead><tr><th>API</th><th>method</th><th>kind</th>"
               "<th>details</th><th>uses left</th></tr></thead><tbody id=\"faults-body\">";
    if (!view.jsFaults.isArray() || view.jsFaults.empty()) {
        strHtml += "<tr class=\"empty\"><td colspan=\"5\">no fault: every request is answered normally</td></tr>";
    }
    for (const Json::Value &jsFault : view.jsFaults) {
        // A copy, as the view is constant. Members with a column of their own are removed and the
        // rest become the details: {"api":"*","kind":"delay","ms":2000} leaves {"ms":2000}.
        Json::Value jsDetails = jsFault;
        for (const char *szName : {"api", "method", "kind", "count"}) {
            jsDetails.removeMember(szName);
        }
        // A missing or non-integer count is treated like a negative one: the fault has no limit
        // and the cell says "every time". A count of 0 is shown as 0.
        int iCount = jsFault["count"].isInt() ? jsFault["count"].asInt() : -1;
        const std::string strDetails =
            jsDetails.empty() ? std::string() : merobase::WriteJson(jsDetails, merobase::JsonWrite::kCompact);
        strHtml += "<tr>" + Cell(jsFault["api"].asString()) + Cell(jsFault["method"].asString()) +
                   Cell(jsFault["kind"].asString()) + Cell(strDetails) +
                   Cell(iCount < 0 ? "every time" : std::to_string(iCount)) + "</tr>";
    }
    strHtml += "</tbody></table></section>";
}

// The switches: only with JavaScript (each one is a control call).
void RenderSwitches(std::string &strHtml)
{
    // The raw literal ends at the first closing parenthesis followed by a double quote, so the
    // markup inside must not contain that pair. Nothing from the view is inserted here.
    strHtml += R"(<section id="switches" class="js-only"><h2>Switches</h2>
<form id="fault-form"><h3>Force a fault</h3>
<div class="fields">
<label for="fault-api">API</label><input id="fault-api" name="api" value="*" list="api-names">
<label for="fault-method">method</label><input id="fault-method" name="method" placeholder="every method">
<label for="fault-kind">kind</label><select id="fault-kind" name="kind"><option value="error">error code</option>
<option value="delay">delay</option><option value="cut">cut the connection</option>
<option value="garbage">garbage</option></select>
<label for="fault-code">code</label><input id="fault-code" name="code" type="number" value="105">
<label for="fault-ms">ms</label><input id="fault-ms" name="ms" type="number" value="2000" min="0">
<label for="fault-count">uses</label><input id="fault-count" name="count" type="number" min="1" placeholder="every time">
</div>
<div class="actions"><button type="submit">add fault</button><button type="button" id="clear-faults">clear faults</button></div>
</form>
<form id="token-form"><h3>Join token</h3>
<div class="actions"><label for="token-name">token</label><input id="token-name" name="token" placeholder="random">
<button type="submit">create</button><output id="token-made"></output></div></form>
<p id="message" role="status"></p>
</section>)";
}

// True when the Host header names a loopback address or localhost (with a port or without).
bool IsLoopbackHost(const std::string &strHost)
{
    std::string strName = strHost;
    if (!strName.empty() && strName[0] == '[') {
        // An IPv6 address contains colons itself, so it is handled before the port is cut off.
        // "[::1]" and "[::1]:8080" pass, while "[::1]x" does not, as only a colon may follow the
        // bracket.
        return strName.compare(0, 5, "[::1]") == 0 && (strName.size() == 5 || strName[5] == ':');
    }
    size_t iColon = strName.rfind(':');
    if (iColon != std::string::npos) {
        // Cuts off the port: "localhost:8080" becomes "localhost".
        strName.resize(iColon);
    }
    if (strName == "localhost") {
        return true;
    }
    unsigned int a = 0, b = 0, c = 0, d = 0;
    char szRest[2];
    return sscanf(strName.c_str(), "%u.%u.%u.%u%1s", &a, &b, &c, &d, szRest) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256;
}

}  // namespace

const std::vector<std::string> &DashboardLanguages()
{
    // Built once, on the first call; C++ makes the start of a local static wait for one thread, so
    // concurrent requests may call this. The returned reference stays valid until the program
    // ends.
    static const std::vector<std::string> languages = [] {
        std::vector<std::string> codes;
        std::string strCodes = SZ_WEBMAN_LANGUAGES;
        for (size_t iStart = 0; iStart <= strCodes.size();) {
            // find gives npos, the highest value, after the last comma, and min turns that into
            // the end of the text. "enu,ger" (size 7) yields "enu" from 0 and "ger" from 4; the
            // next start, 8, ends the loop.
            size_t iComma = std::min(strCodes.find(',', iStart), strCodes.size());
            codes.push_back(strCodes.substr(iStart, iComma - iStart));
            iStart = iComma + 1;
        }
        return codes;
    }();
    return languages;
}

bool ControlRequestAllowed(const std::string &strMethod, const std::string &strHost, const std::string &strOrigin,
                           std::string &strWhy)
{
    // A page of another site (or a name rebound to loopback) must not read or steer the simulator.
    if (!strHost.empty() && !IsLoopbackHost(strHost)) {
        strWhy = "the control interface answers only requests addressed to loopback";
        return false;
    }
    if (strMethod != "GET" && strMethod != "HEAD" && !strOrigin.empty() && strOrigin != "http://" + strHost) {
        strWhy = "a switch may come only from hubsim's own dashboard";
        return false;
    }
    return true;
}

std::string RenderDashboard(const DashboardView &view)
{
    // The page starts in its "nojs" state and reloads itself every 5 seconds only where scripts
    // are off. A reload keeps the address, so the filter and the language survive it.
    std::string strHtml =
        "<!DOCTYPE html>\n<html lang=\"en\" class=\"nojs\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width\">"
        "<title>hubsim dashboard</title><link rel=\"stylesheet\" href=\"/dashboard/dashboard.css\">"
        "<noscript><meta http-equiv=\"refresh\" content=\"5\"></noscript>"
        "<script src=\"/dashboard/dashboard.js\" defer></script></head>\n<body>"
        "<header><h1>hubsim</h1><span id=\"live\">read-only view, reloads every 5 s</span></header><main>";
    // The first screen: boxes and requests beside listeners, switches and
    // faults; the log records below.
    strHtml += "<div class=\"top\"><div class=\"main-column\">";
    // Each renderer appends complete elements, so sections can change places as long as the
    // surrounding column markup stays balanced.
    RenderBoxes(view, strHtml);
    RenderRequests(view, strHtml);
    strHtml += "</div><div class=\"side-column\">";
    RenderListeners(view, strHtml);
    RenderSwitches(strHtml);
    RenderFaults(view, strHtml);
    strHtml += "</div></div>";
    RenderLogs(view, strHtml);
    strHtml += "</main></body></html>\n";
    return strHtml;
}

void Dashboard::Install(httplib::Server &server)
{
    // The page and its script come only from here; nothing else may run in it.
    auto secure = [](httplib::Response &res) {
        // With these rules a browser ignores inline scripts and styles, so both have to come from
        // the /dashboard/ addresses below. connect-src lets the script call the control interface
        // on the same port, and form-action lets the two forms reload the page.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                       "img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
    };
    // secure is captured by value because it is gone when the requests arrive; this is captured
    // too, so the Dashboard must outlive the server's last request.
    server.Get("/", [this, secure](const httplib::Request &req, httplib::Response &res) {
        DashboardView view;
        view.strBox = req.get_param_value("box");
        view.strApi = req.get_param_value("api");
        const std::string strLang = req.get_param_value("lang");
        // Only a code from the list is taken over; for anything else the view keeps the language
        // it was created with. The code later serves as the member name for a record's text.
        for (const std::string &strCode : DashboardLanguages()) {
            if (strLang == strCode) {
                view.strLang = strLang;
            }
        }
        // The log applies the filter, so the limit of N_SHOWN_REQUESTS and the box and API
        // conditions need no second pass while drawing.
        RequestFilter filter;
        filter.nLast = N_SHOWN_REQUESTS;
        filter.strBox = view.strBox;
        filter.strApi = view.strApi;
        // The parts are fetched one after another, so a request arriving in between may show up in
        // one section and not yet in another.
        view.jsBoxes = m_state.Boxes();
        view.jsLogs = m_state.Logs();
        view.jsRequests = m_log.ToJson(filter);
        view.jsListeners = m_listeners.ToJson();
        view.jsFaults = m_faults.ToJson();
        secure(res);
        res.set_content(RenderDashboard(view), "text/html; charset=utf-8");
    });
    // The pattern admits only lower-case letters and dots, so a name with a digit, a dash or a
    // further slash does not reach this handler. matches[1] is the name without the leading path.
    server.Get(R"(/dashboard/([a-z.]+))", [secure](const httplib::Request &req, httplib::Response &res) {
        const DashboardAsset *pAsset = FindDashboardAsset(req.matches[1]);
        if (pAsset == nullptr) {
            res.status = 404;
            res.set_content("hubsim: no such file\n", "text/plain");
            return;
        }
        secure(res);
        // The length is passed explicitly, so an asset may contain zero bytes and needs none at
        // its end.
        res.set_content(reinterpret_cast<const char *>(pAsset->pData), pAsset->cbData, pAsset->szContentType);
    });
}

}  // namespace hubsim
