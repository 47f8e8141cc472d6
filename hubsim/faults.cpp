// The fault table of hubsim.
#include "faults.h"

namespace hubsim {
namespace {

// Translates faults between JSON and Fault records, and keeps the list that requests draw on.
// FromJson checks a description and fills a record, Add appends it, and Take hands out the
// earliest added match and uses up one of its turns. The list is shared between threads, so
// members that touch it hold m_lock; the conversions of a single fault work on their arguments
// alone and take no lock.
struct KindName {
    FaultKind kind;
    const char *szName;
};
// Both directions read this table. A FaultKind without a row would be refused by FromJson and
// named "?" by FaultKindName.
const KindName RG_KINDS[] = {
    {FaultKind::Error, "error"},   {FaultKind::Delay, "delay"},       {FaultKind::Cut, "cut"},
    {FaultKind::Garbage, "garbage"}, {FaultKind::Empty, "empty"},    {FaultKind::Oversize, "oversize"},
    {FaultKind::Hang, "hang"},     {FaultKind::Status, "status"},     {FaultKind::Answer, "answer"},
};

// An integer member within [iMin, iMax]; false with a reason.
bool ReadInt(const Json::Value &js, const char *szName, int64_t iMin, int64_t iMax, int64_t &iOut,
             std::string &strError)
{
    // isIntegral also takes a number written as 5.0, but not 5.5 or the text "5".
    if (!js.isMember(szName) || !js[szName].isIntegral()) {
        strError = std::string("fault needs an integer \"") + szName + "\"";
        return false;
    }
    int64_t i = js[szName].asInt64();
    if (i < iMin || i > iMax) {
        strError = std::string("fault \"") + szName + "\" must be between " + std::to_string(iMin) + " and " +
                   std::to_string(iMax);
        return false;
    }
    iOut = i;
    return true;
}

}  // namespace

const char *FaultKindName(FaultKind kind)
{
    for (const KindName &entry : RG_KINDS) {
        if (entry.kind == kind) {
            return entry.szName;
        }
    }
    return "?";
}

// Everything is read into a local record and copied out at the end, so fault is unchanged on
// failure. {"kind": "delay", "ms": 1500} leaves api at "*", the method empty and the count at -1:
// each request waits, without limit.
bool FaultTable::FromJson(const Json::Value &jsFault, Fault &fault, std::string &strError)
{
    if (!jsFault.isObject()) {
        strError = "a fault is a JSON object";
        return false;
    }
    Fault parsed;
    if (jsFault.isMember("api")) {
        // An empty api is refused because "*" stands for every API; for the method, empty itself
        // means every one.
        if (!jsFault["api"].isString() || jsFault["api"].asString().empty()) {
            strError = "fault \"api\" must be a non-empty text";
            return false;
        }
        parsed.strApi = jsFault["api"].asString();
    }
    if (jsFault.isMember("method")) {
        if (!jsFault["method"].isString()) {
            strError = "fault \"method\" must be a text";
            return false;
        }
        parsed.strMethod = jsFault["method"].asString();
    }
    // Reading an absent member of a const value gives null, so a missing kind and one of the wrong
    // type end here alike.
    if (!jsFault["kind"].isString()) {
        strError = "fault needs a \"kind\": error, delay, cut, garbage, empty, oversize, hang, status or answer";
        return false;
    }
    const std::string strKind = jsFault["kind"].asString();
    bool blKnown = false;
    for (const KindName &entry : RG_KINDS) {
        if (strKind == entry.szName) {
            parsed.kind = entry.kind;
            blKnown = true;
        }
    }
    if (!blKnown) {
        strError = "unknown fault kind \"" + strKind + "\"";
        return false;
    }
    int64_t i = 0;
    // Only the member belonging to the kind is read. A "code" sent with a delay is ignored without
    // an error.
    switch (parsed.kind) {
    case FaultKind::Error:
        if (!ReadInt(jsFault, "code", INT32_MIN, INT32_MAX, i, strError)) return false;
        parsed.iCode = static_cast<int>(i);
        break;
    case FaultKind::Delay:
        if (!ReadInt(jsFault, "ms", 0, L_MAX_DELAY_MS, parsed.iMs, strError)) return false;
        break;
    case FaultKind::Oversize:
        if (!ReadInt(jsFault, "bytes", 64, L_MAX_OVERSIZE_BYTES, parsed.iBytes, strError)) return false;
        break;
    case FaultKind::Status:
        if (!ReadInt(jsFault, "status", 100, 599, i, strError)) return false;
        parsed.iStatus = static_cast<int>(i);
        break;
    case FaultKind::Answer:
        // Tests presence, not content: "answer": null is accepted and answers null.
        if (!jsFault.isMember("answer")) {
            strError = "fault needs an \"answer\": the JSON value to answer";
            return false;
        }
        parsed.jsAnswer = jsFault["answer"];
        break;
    default:
        break;
    }
    if (jsFault.isMember("raw")) {
        if (!jsFault["raw"].isBool()) {
            strError = "fault \"raw\" must be true or false";
            return false;
        }
        parsed.blRaw = jsFault["raw"].asBool();
    }
    // Zero is refused because Take counts down only from positive numbers, so a stored 0 would
    // never run out. Without the member the count stays -1.
    if (jsFault.isMember("count")) {
        if (!ReadInt(jsFault, "count", 1, INT32_MAX, i, strError)) return false;
        parsed.iCount = static_cast<int>(i);
    }
    fault = parsed;
    return true;
}

// Writes only what differs from the defaults, apart from api and kind, in the form FromJson reads.
// The count is what is left, not what was first asked for.
Json::Value FaultTable::ToJson(const Fault &fault)
{
    Json::Value js(Json::objectValue);
    js["api"] = fault.strApi;
    if (!fault.strMethod.empty()) {
        js["method"] = fault.strMethod;
    }
    js["kind"] = FaultKindName(fault.kind);
    switch (fault.kind) {
    case FaultKind::Error: js["code"] = fault.iCode; break;
    case FaultKind::Delay: js["ms"] = static_cast<Json::Int64>(fault.iMs); break;
    case FaultKind::Oversize: js["bytes"] = static_cast<Json::Int64>(fault.iBytes); break;
    case FaultKind::Status: js["status"] = fault.iStatus; break;
    case FaultKind::Answer: js["answer"] = fault.jsAnswer; break;
    default: break;
    }
    if (fault.blRaw) {
        js["raw"] = true;
    }
    if (fault.iCount >= 0) {
        js["count"] = fault.iCount;
    }
    return js;
}

void FaultTable::Add(const Fault &fault)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back(fault);
}

void FaultTable::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.clear();
}

// The lock is held for the whole list; the overload called for each entry takes none, which
// matters as std::mutex cannot be locked twice by one thread.
Json::Value FaultTable::ToJson()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value js(Json::arrayValue);
    for (const Fault &fault : m_faults) {
        js.append(ToJson(fault));
    }
    return js;
}

// With a fault for one API with count 2 added before a "*" fault without count, the first two
// requests to that API get the former and the third gets the latter.
bool FaultTable::Take(const std::string &strApi, const std::string &strMethod, Fault &fault)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if ((it->strApi != "*" && it->strApi != strApi) || (!it->strMethod.empty() && it->strMethod != strMethod)) {
            continue;
        }
        // Copied before the count drops and before erase ends the iterator's life, so the caller
        // sees the count including this use.
        fault = *it;
        if (it->iCount > 0 && --it->iCount == 0) {
            m_faults.erase(it);
        }
        return true;
    }
    return false;
}

}  // namespace hubsim
