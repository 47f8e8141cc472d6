// The WebAPIs of the simulated HUB server.
#include "apis.h"
#include "base/json_preset.h"

#include <stdio.h>
#include <strings.h>

#include <set>
#include <vector>


namespace hubsim {
namespace {

// Answers one decoded WebAPI request at a time. Handle looks up the "api" and "method" fields,
// first among the built-in pairs and then among the answers registered in HubState, and checks the
// access token before it serves anything but a query or a join. Parameters arrive as text and are
// parsed as JSON where that succeeds. JSON answers pass through SetJsonBody, which also notes
// their outcome for the request log; a file or a 304 answer does not. Boxes, tokens, records and
// files live in the shared HubState, to which HubApis holds only a reference.
const char *const SZ_INFO_API = "MERO.API.Info";
const char *const SZ_RPC_API = "MERO.HUB.RPC";
const char *const SZ_CLIENT_INFO_API = "MERO.HUB.RPC.ClientInfo";
const char *const SZ_LOG_API = "MERO.HUB.RPC.Log";
const char *const SZ_FILE_API = "MERO.HUB.RPC.File";

struct BuiltIn {
    const char *szApi;
    const char *szMethod;
};
// Handle and Query both read this table. A new pair also needs its own branch in Handle, since a
// built-in that matches no branch falls through to Download.
const BuiltIn RG_BUILT_INS[] = {
    {SZ_INFO_API, "query"}, {SZ_RPC_API, "join"}, {SZ_CLIENT_INFO_API, "update"}, {SZ_LOG_API, "push"}, {SZ_FILE_API, "download"},
};

// These fields steer the request itself; Params skips them, so the access token does not end up in
// a recorded update or log record.
bool IsMetaField(const std::string &strName)
{
    return strName == "api" || strName == "version" || strName == "method" || strName == "_token";
}

// A parameter's value: its JSON text parsed, or the text itself when it is no JSON.
Json::Value ParamValue(const std::string &strText)
{
    Json::Value js;
    if (merobase::ParseJson(strText, js, merobase::JsonRead::kStrict)) {
        return js;
    }
    return Json::Value(strText);
}

// False only when the field is absent, and jsValue then stays as it was. True says nothing about
// the kind of the value, so callers test isString themselves.
bool GetParam(const std::map<std::string, std::string> &form, const std::string &strName, Json::Value &jsValue)
{
    auto it = form.find(strName);
    if (it == form.end()) {
        return false;
    }
    jsValue = ParamValue(it->second);
    return true;
}

// Every parameter of the request (without api, version, method, _token), parsed.
Json::Value Params(const std::map<std::string, std::string> &form)
{
    Json::Value js(Json::objectValue);
    for (const auto &field : form) {
        if (!IsMetaField(field.first)) {
            js[field.first] = ParamValue(field.second);
        }
    }
    return js;
}

// The raw text, not parsed as JSON: a quoted value keeps its quotes. An absent field and an empty
// one look the same.
std::string Field(const std::map<std::string, std::string> &form, const char *szName)
{
    auto it = form.find(szName);
    return it == form.end() ? std::string() : it->second;
}

ApiAnswer JsonAnswer(const Json::Value &js)
{
    ApiAnswer answer;
    SetJsonBody(answer, js);
    return answer;
}

ApiAnswer SuccessAnswer(const Json::Value &jsData)
{
    Json::Value js(Json::objectValue);
    js["success"] = true;
    // A null jsData goes out as an empty object, so "data" is never null in a success answer.
    js["data"] = jsData.isNull() ? Json::Value(Json::objectValue) : jsData;
    return JsonAnswer(js);
}

}  // namespace

void SetJsonBody(ApiAnswer &answer, const Json::Value &js)
{
    answer.strBody = merobase::WriteJson(js, merobase::JsonWrite::kCompact);
    // isObject must come first: JsonCpp allows a lookup by name only in an object or a null.
    answer.blHasCode = js.isObject() && js["success"].isBool();
    if (answer.blHasCode) {
        // A test's answer may hold an "error" of any kind.
        const Json::Value &jsCode = merobase::JsonMember(merobase::JsonMember(js, "error"), "code");
        // {"success":false,"error":{"code":105}} gives 105, {"success":false} gives -1, and a true
        // "success" gives 0 whatever "error" holds.
        answer.iCode = js["success"].asBool() ? 0 : (jsCode.isInt() ? jsCode.asInt() : -1);
    }
}

ApiAnswer ErrorAnswer(int iCode, int iStatus)
{
    Json::Value js(Json::objectValue);
    js["success"] = false;
    js["error"]["code"] = iCode;
    ApiAnswer answer = JsonAnswer(js);
    answer.iStatus = iStatus;
    return answer;
}

ApiAnswer HubApis::Handle(const std::map<std::string, std::string> &form)
{
    const std::string strApi = Field(form, "api");
    const std::string strMethod = Field(form, "method");

    bool blBuiltIn = false;
    for (const BuiltIn &entry : RG_BUILT_INS) {
        blBuiltIn = blBuiltIn || (strApi == entry.szApi && strMethod == entry.szMethod);
    }
    Json::Value jsRegistered;
    // A registered answer is looked up only when the table has no match, so registering a built-in
    // pair does not change what that pair answers.
    bool blRegistered = !blBuiltIn && m_state.RegisteredAnswer(strApi, strMethod, jsRegistered);
    if (!blBuiltIn && !blRegistered) {
        return ErrorAnswer(102);
    }
    if (strApi == SZ_INFO_API && blBuiltIn) {
        return Query(form);
    }
    // Query and Join return before the token check: a joining box has no access token yet, and
    // Join tests the join token itself.
    if (strApi == SZ_RPC_API && blBuiltIn) {
        return Join(form);
    }

    // A download's answer body becomes a file: its errors must not look like one.
    const int iErrorStatus = strApi == SZ_FILE_API && !blRegistered ? 403 : 200;
    std::string strSn;
    // CheckToken also fills strSn, the serial number under which the update or log record is filed
    // below.
    switch (m_state.CheckToken(Field(form, "_token"), strSn)) {
    case TokenCheck::Wrong: return ErrorAnswer(105, iErrorStatus);
    case TokenCheck::Forgotten: return ErrorAnswer(1101, iErrorStatus);
    case TokenCheck::Valid: break;
    }

    // Must stay ahead of the branches below. They compare the API name alone, so another method
    // registered under MERO.HUB.RPC.Log would otherwise be recorded as a push.
    if (blRegistered) {
        return SuccessAnswer(jsRegistered);
    }
    if (strApi == SZ_CLIENT_INFO_API) {
        m_state.RecordUpdate(strSn, Params(form));
        return SuccessAnswer(Json::Value(Json::objectValue));
    }
    if (strApi == SZ_LOG_API) {
        m_state.RecordLog(strSn, Params(form));
        return SuccessAnswer(Json::Value(Json::objectValue));
    }
    return Download(form);
}

std::string HubApis::BoxOf(const std::map<std::string, std::string> &form)
{
    std::string strSn;
    if (m_state.CheckToken(Field(form, "_token"), strSn) != TokenCheck::Wrong) {
        return strSn;
    }
    Json::Value jsSn;
    if (Field(form, "api") == SZ_RPC_API && GetParam(form, "sn", jsSn) && jsSn.isString()) {
        return jsSn.asString();
    }
    return std::string();
}

ApiAnswer HubApis::Query(const std::map<std::string, std::string> &form)
{
    std::set<std::string> known;
    for (const BuiltIn &entry : RG_BUILT_INS) {
        known.insert(entry.szApi);
    }
    std::set<std::string> registered = m_state.RegisteredApiNames();
    known.insert(registered.begin(), registered.end());

    // "query": one API name, several separated by commas, or "ALL" (also when absent).
    Json::Value jsQuery;
    std::string strQuery = "ALL";
    if (GetParam(form, "query", jsQuery) && jsQuery.isString()) {
        strQuery = jsQuery.asString();
    }
    std::set<std::string> asked;
    size_t iStart = 0;
    // For "A,B" (size 3) the rounds start at 0 and 2 and cut out "A" and "B"; the next start, 4,
    // ends the loop. Names are not trimmed, and unknown ones are dropped without an error.
    while (iStart <= strQuery.size()) {
        size_t iComma = strQuery.find(',', iStart);
        if (iComma == std::string::npos) {
            iComma = strQuery.size();
        }
        std::string strName = strQuery.substr(iStart, iComma - iStart);
        // "ALL" anywhere in the list replaces whatever was gathered before it.
        if (strName == "ALL") {
            asked = known;
            break;
        }
        if (known.count(strName)) {
            asked.insert(strName);
        }
        iStart = iComma + 1;
    }

    Json::Value js(Json::objectValue);
    js["success"] = true;
    js["data"] = Json::Value(Json::objectValue);
    for (const std::string &strName : asked) {
        Json::Value &jsApi = js["data"][strName];
        jsApi["minVersion"] = 1;
        jsApi["maxVersion"] = 1;
        jsApi["path"] = "entry.cgi";
    }
    js["seal_key"] = m_strSealKey;
    return JsonAnswer(js);
}

ApiAnswer HubApis::Join(const std::map<std::string, std::string> &form)
{
    Json::Value jsSn;
    // Tested before the token, so that a join without a usable "sn" never reaches TakeJoinToken.
    if (!GetParam(form, "sn", jsSn) || !jsSn.isString() || jsSn.asString().empty()) {
        return ErrorAnswer(101);
    }
    Json::Value jsToken;
    if (!GetParam(form, "access_token", jsToken) || !jsToken.isString() ||
        !m_state.TakeJoinToken(jsToken.asString(), jsSn.asString())) {
        return ErrorAnswer(400);
    }
    Json::Value jsFacts = Params(form);
    // The token is passed to Join separately and must not be repeated among the facts; "sn" stays
    // in them.
    jsFacts.removeMember("access_token");
    m_state.Join(jsSn.asString(), jsToken.asString(), jsFacts);
    Json::Value jsData(Json::objectValue);
    jsData["sn"] = jsSn.asString();
    return SuccessAnswer(jsData);
}

ApiAnswer HubApis::Download(const std::map<std::string, std::string> &form)
{
    Json::Value jsPath;
    if (!GetParam(form, "path", jsPath) || !jsPath.isString()) {
        return ErrorAnswer(101, 400);
    }
    std::shared_ptr<ServedFile> pFile = m_state.Files().Open(jsPath.asString());
    if (!pFile) {
        return ErrorAnswer(404, 404);
    }
    Json::Value jsMd5;
    // The hex digits are compared without regard to case. An absent, empty or non-text "md5"
    // simply means that the file is sent.
    if (GetParam(form, "md5", jsMd5) && jsMd5.isString() && !jsMd5.asString().empty() &&
        strcasecmp(jsMd5.asString().c_str(), pFile->Md5Hex().c_str()) == 0) {
        ApiAnswer answer;
        answer.iStatus = 304;
        answer.strContentType.clear();
        return answer;
    }
    ApiAnswer answer;
    // The answer shares ownership of the file, which therefore stays alive while its bytes are
    // sent. blHasCode stays false, as there is no JSON outcome.
    answer.pFile = pFile;
    answer.strContentType = "application/octet-stream";
    return answer;
}

}  // namespace hubsim
