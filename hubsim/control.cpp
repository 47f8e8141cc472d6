// The control interface of hubsim.
#include "control.h"
#include "dashboard.h"
#include "base/json_preset.h"

#include <stdlib.h>

#include <wire/wire.h>

namespace hubsim {
namespace {

// Serves the HTTP control calls that inspect and steer the simulator. Install puts a guard in
// front of the routes and binds each route to a member function. A handler reads its input with
// Body, Text or RequestFilterFromQuery, calls the shared state, fault table, request log or
// listeners, and ends in one Reply or Fail. The input helpers send the failure reply themselves
// and return false, so a handler must then return without touching the response again. The
// handlers take no lock of their own, though the server may run several at once.
void Reply(httplib::Response &res, Json::Value js)
{
    // js is the function's own copy, so the caller's value stays unchanged. It must be an object
    // or null, the only kinds JsonCpp lets take a named member.
    js["ok"] = true;
    res.status = 200;
    res.set_content(merobase::WriteJson(js, merobase::JsonWrite::kCompact) + "\n", "application/json");
}

void Fail(httplib::Response &res, int iStatus, const std::string &strError)
{
    Json::Value js(Json::objectValue);
    js["ok"] = false;
    js["error"] = strError;
    res.status = iStatus;
    res.set_content(merobase::WriteJson(js, merobase::JsonWrite::kCompact) + "\n", "application/json");
}

// The request's JSON object body (an empty body is an empty object); false after a failure reply.
bool Body(const httplib::Request &req, httplib::Response &res, Json::Value &js)
{
    if (req.body.empty()) {
        js = Json::Value(Json::objectValue);
        return true;
    }
    // Valid JSON of another kind, such as a list or a number, is refused too: the handlers look up
    // members by name, which JsonCpp permits only in an object or a null.
    if (!merobase::ParseJson(req.body, js, merobase::JsonRead::kStrict) || !js.isObject()) {
        Fail(res, 400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// A non-empty text member; false after a failure reply.
bool Text(const Json::Value &js, const char *szName, httplib::Response &res, std::string &str)
{
    // A missing member reads as null and fails isString, so absent, empty and wrongly typed
    // members all get the same 400 reply. js must be an object, as Body leaves it.
    if (!js[szName].isString() || js[szName].asString().empty()) {
        Fail(res, 400, std::string("\"") + szName + "\" must be a non-empty text");
        return false;
    }
    str = js[szName].asString();
    return true;
}

// ?last=N&box=SN&api=NAME of GET /requests; false after a failure reply.
bool RequestFilterFromQuery(const httplib::Request &req, httplib::Response &res, RequestFilter &filter)
{
    // An absent parameter reads as an empty text, the same as one given without a value.
    filter.strBox = req.get_param_value("box");
    filter.strApi = req.get_param_value("api");
    if (req.has_param("last")) {
        const std::string strLast = req.get_param_value("last");
        char *pEnd = nullptr;
        unsigned long long n = strtoull(strLast.c_str(), &pEnd, 10);
        // strtoull alone would accept too much. It reads "" as 0, stops quietly at the "x" of
        // "12x", and wraps negative input, turning "-18446744073709551615" into 1. A number too
        // large for it comes back as the highest value and fails the range test.
        if (strLast.empty() || strLast[0] == '-' || *pEnd != '\0' || n > RequestLog::N_MAX_RECORDS) {
            Fail(res, 400, "\"last\" must be a number from 0 to " + std::to_string(RequestLog::N_MAX_RECORDS));
            return false;
        }
        filter.nLast = static_cast<size_t>(n);
    }
    return true;
}

// Every request of the control port, dashboard included: pages of other
// sites are kept from using it.
httplib::Server::HandlerResponse GuardControlPort(const httplib::Request &req, httplib::Response &res)
{
    std::string strWhy;
    // Unhandled lets the server go on to its routes; Handled ends the request with the 403 reply
    // already written. A header that was not sent arrives here as an empty text.
    if (ControlRequestAllowed(req.method, req.get_header_value("Host"), req.get_header_value("Origin"), strWhy)) {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    Fail(res, 403, strWhy);
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

void ControlInterface::Install(httplib::Server &server)
{
    using Handler = void (ControlInterface::*)(const httplib::Request &, httplib::Response &);
    auto on = [this](Handler fnHandler) {
        // fnHandler is captured by value because it is gone once Install returns. The captured
        // this means that the ControlInterface must outlive the server's last request.
        return [this, fnHandler](const httplib::Request &req, httplib::Response &res) { (this->*fnHandler)(req, res); };
    };
    // Runs before route matching, so a route added to this server later is guarded as well. The
    // guard lets GET requests through without looking at their Origin, so a route that changes
    // anything must use another method.
    server.set_pre_routing_handler(GuardControlPort);
    server.Get("/ready", on(&ControlInterface::GetReady));
    server.Get("/ports", on(&ControlInterface::GetPorts));
    server.Get("/listeners", on(&ControlInterface::GetListeners));
    server.Post("/listeners/close", on(&ControlInterface::CloseListener));
    server.Post("/listeners/open", on(&ControlInterface::OpenListener));
    server.Get("/faults", on(&ControlInterface::GetFaults));
    server.Post("/faults", on(&ControlInterface::AddFault));
    server.Delete("/faults", on(&ControlInterface::ClearFaults));
    server.Post("/faults/clear", on(&ControlInterface::ClearFaults));
    server.Get("/requests", on(&ControlInterface::GetRequests));
    server.Delete("/requests", on(&ControlInterface::ClearRequests));
    server.Post("/requests/clear", on(&ControlInterface::ClearRequests));
    server.Get("/join-tokens", on(&ControlInterface::GetJoinTokens));
    server.Post("/join-tokens", on(&ControlInterface::AddJoinToken));
    server.Get("/logs", on(&ControlInterface::GetLogs));
    server.Get("/boxes", on(&ControlInterface::GetBoxes));
    server.Post("/boxes", on(&ControlInterface::AddBox));
    server.Post("/boxes/forget", on(&ControlInterface::ForgetBox));
    server.Get("/apis", on(&ControlInterface::GetApis));
    server.Post("/apis", on(&ControlInterface::AddApi));
    server.Get("/files", on(&ControlInterface::GetFiles));
    server.Post("/files", on(&ControlInterface::AddFile));
    server.Post("/reset", on(&ControlInterface::Reset));
}

void ControlInterface::GetReady(const httplib::Request &, httplib::Response &res)
{
    // The flag is atomic because SetReady may be called on another thread than the one serving
    // this request. It is never set back to false here.
    if (!m_blReady) {
        Fail(res, 503, "starting");
        return;
    }
    Json::Value js(Json::objectValue);
    js["ready"] = true;
    Reply(res, js);
}

void ControlInterface::GetPorts(const httplib::Request &, httplib::Response &res)
{
    // The function must return an object, as Reply adds "ok" to it.
    Reply(res, m_fnPorts());
}

void ControlInterface::GetListeners(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["listeners"] = m_listeners.ToJson();
    Reply(res, js);
}

void ControlInterface::CloseListener(const httplib::Request &req, httplib::Response &res)
{
    SwitchListener(req, res, false);
}

void ControlInterface::OpenListener(const httplib::Request &req, httplib::Response &res)
{
    SwitchListener(req, res, true);
}

// Closing and opening differ only in the Listeners call, so both share the input checks and the
// choice of error status.
void ControlInterface::SwitchListener(const httplib::Request &req, httplib::Response &res, bool blOpen)
{
    Json::Value js;
    std::string strName;
    std::string strError;
    // The order matters: Text needs the object that Body has parsed. The first helper to fail has
    // already replied, and || keeps the next from replying again.
    if (!Body(req, res, js) || !Text(js, "name", res, strName)) {
        return;
    }
    bool blOk = blOpen ? m_listeners.Open(strName, strError) : m_listeners.Close(strName, strError);
    if (!blOk) {
        // rfind with position 0 tests only the beginning of the text. The 404 thus hangs on the
        // wording "no listener" from Listeners; with any other beginning the same failure becomes
        // a 500.
        Fail(res, strError.rfind("no listener", 0) == 0 ? 404 : 500, strError);
        return;
    }
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::GetFaults(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["faults"] = m_faults.ToJson();
    Reply(res, js);
}

void ControlInterface::AddFault(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    Fault fault;
    std::string strError;
    if (!Body(req, res, js)) {
        return;
    }
    // A fault that cannot be read is reported with FromJson's own text and nothing is added.
    if (!FaultTable::FromJson(js, fault, strError)) {
        Fail(res, 400, strError);
        return;
    }
    m_faults.Add(fault);
    Json::Value jsReply(Json::objectValue);
    // The reply shows the fault as it was parsed, not the body as it was sent, so a caller can see
    // how its input was understood.
    jsReply["fault"] = FaultTable::ToJson(fault);
    Reply(res, jsReply);
}

void ControlInterface::ClearFaults(const httplib::Request &, httplib::Response &res)
{
    m_faults.Clear();
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::GetRequests(const httplib::Request &req, httplib::Response &res)
{
    RequestFilter filter;
    // A bad "last" has already been answered with 400 at this point.
    if (!RequestFilterFromQuery(req, res, filter)) {
        return;
    }
    Json::Value js(Json::objectValue);
    js["requests"] = m_log.ToJson(filter);
    Reply(res, js);
}

void ControlInterface::ClearRequests(const httplib::Request &, httplib::Response &res)
{
    m_log.Clear();
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::GetJoinTokens(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["tokens"] = m_state.JoinTokens();
    Reply(res, js);
}

void ControlInterface::AddJoinToken(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    if (!Body(req, res, js)) {
        return;
    }
    // Only a wholly absent "token" may be left out of the type test: {"token":null} is a member
    // that is no text and gets a 400.
    if (js.isMember("token") && !js["token"].isString()) {
        Fail(res, 400, "\"token\" must be a text");
        return;
    }
    Json::Value jsReply(Json::objectValue);
    // A missing token reads as null, which JsonCpp turns into an empty text. The reply carries the
    // token CreateJoinToken returns, the one a box has to join with.
    jsReply["token"] = m_state.CreateJoinToken(js["token"].asString());
    Reply(res, jsReply);
}

void ControlInterface::GetLogs(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["logs"] = m_state.Logs();
    Reply(res, js);
}

void ControlInterface::GetBoxes(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["boxes"] = m_state.Boxes();
    // The dashboard asks without tokens: a page shows only whether one is set.
    if (req.get_param_value("tokens") == "hidden") {
        // The loop changes the boxes in the reply only. "token_set" has to be worked out before
        // "token" is removed; a box without a token gets false.
        for (Json::Value &jsBox : js["boxes"]) {
            jsBox["token_set"] = !jsBox["token"].asString().empty();
            jsBox.removeMember("token");
        }
    }
    Reply(res, js);
}

void ControlInterface::AddBox(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    std::string strSn;
    std::string strToken;
    // The members are tested in turn, so a body lacking both "sn" and "token" is told only about
    // "sn".
    if (!Body(req, res, js) || !Text(js, "sn", res, strSn) || !Text(js, "token", res, strToken)) {
        return;
    }
    m_state.AddBox(strSn, strToken);
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::ForgetBox(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    std::string strSn;
    if (!Body(req, res, js) || !Text(js, "sn", res, strSn)) {
        return;
    }
    // ForgetBox returns false for a serial number it does not hold, which is answered with 404
    // instead of a silent success.
    if (!m_state.ForgetBox(strSn)) {
        Fail(res, 404, "no box \"" + strSn + "\"");
        return;
    }
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::GetApis(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["apis"] = m_state.RegisteredApis();
    Reply(res, js);
}

void ControlInterface::AddApi(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    std::string strApi;
    std::string strMethod;
    if (!Body(req, res, js) || !Text(js, "api", res, strApi) || !Text(js, "method", res, strMethod)) {
        return;
    }
    // "data" may be JSON of any kind; when absent it is passed on as null. HubApis::Handle prefers
    // its built-in pairs, so an answer registered for one of those is not used.
    m_state.RegisterApi(strApi, strMethod, js["data"]);
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::GetFiles(const httplib::Request &, httplib::Response &res)
{
    Json::Value js(Json::objectValue);
    js["files"] = m_state.Files().List();
    js["folder"] = m_state.Files().Folder();
    Reply(res, js);
}

void ControlInterface::AddFile(const httplib::Request &req, httplib::Response &res)
{
    Json::Value js;
    std::string strPath;
    if (!Body(req, res, js) || !Text(js, "path", res, strPath)) {
        return;
    }
    std::string strError;
    bool blWritten = false;
    // "size" is tested first and wins over any content sent along. A negative or fractional size
    // is no unsigned integer, so such a body is treated as if it had no size and needs "content"
    // or "content_base64".
    if (js["size"].isUInt64()) {
        const Json::Value &jsSeed = js["seed"];
        if (!jsSeed.isNull() && !jsSeed.isUInt()) {
            Fail(res, 400, "\"seed\" must be a number from 0 to 4294967295");
            return;
        }
        // An absent seed is null, which asUInt turns into 0, so leaving it out is the same as
        // sending 0.
        blWritten = m_state.Files().Generate(strPath, js["size"].asUInt64(), jsSeed.asUInt(), strError);
    } else {
        std::string strContent;
        // Plain "content" wins over "content_base64" and may be empty. The base64 form is for
        // bytes that JSON text cannot carry; if it does not decode, the file is refused.
        if (js["content"].isString()) {
            strContent = js["content"].asString();
        } else if (!js["content_base64"].isString() ||
                   !merowire::Base64Decode(js["content_base64"].asString(), strContent)) {
            Fail(res, 400, "a file needs \"content\" (text), \"content_base64\" or \"size\"");
            return;
        }
        blWritten = m_state.Files().Put(strPath, strContent, strError);
    }
    // Both ways of making a file report here, so whatever Generate or Put refuses is answered with
    // 400 and their own error text.
    if (!blWritten) {
        Fail(res, 400, strError);
        return;
    }
    Reply(res, Json::Value(Json::objectValue));
}

void ControlInterface::Reset(const httplib::Request &, httplib::Response &res)
{
    // Listeners and the ready flag are left alone: a listener closed by a test stays closed after
    // a reset and must be opened by its own call.
    m_state.Clear();
    m_faults.Clear();
    m_log.Clear();
    Reply(res, Json::Value(Json::objectValue));
}

}  // namespace hubsim
