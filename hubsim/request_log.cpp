// The request record of hubsim.
#include "request_log.h"

#include <wire/wire.h>

namespace hubsim {
namespace {

// JSON strings carry text; a body with other bytes is also given in base64.
bool IsPlainText(const std::string &str)
{
    for (unsigned char c : str) {
        // Any non-ASCII byte counts as binary, even in valid UTF-8: "é" is 0xC3 0xA9, so its body
        // is listed in base64 as well. An empty string is plain.
        if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t')) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns the id that SetStatus and SetCode take later, once the answer is known. The true body
// size is read before the cut, so a body of 5242880 bytes is kept as its first 4194304 and still
// reported with its full length.
unsigned long long RequestLog::Add(RequestRecord record)
{
    size_t cbBody = record.strBody.size();
    if (cbBody > CB_MAX_BODY_BYTES) {
        record.strBody.resize(CB_MAX_BODY_BYTES);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Room is made before the push, so the deque never holds more than N_MAX_RECORDS entries.
    while (m_entries.size() >= N_MAX_RECORDS) {
        m_entries.pop_front();
    }
    // Ids are handed out under the same lock as the push, so they rise strictly from front to
    // back. FindLocked depends on that order.
    unsigned long long id = m_nextId++;
    m_entries.push_back(Entry{id, std::move(record), cbBody});
    return id;
}

// The caller must hold m_lock, and may use the pointer only while holding it: a later Add or Clear
// can remove the entry.
RequestLog::Entry *RequestLog::FindLocked(unsigned long long id)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->id == id) {
            return &*it;
        }
        // Searching from the newest end, the first smaller id proves that the wanted one is gone.
        // With ids 7, 8, 9 held, a search for 6 runs through them all and gives null.
        if (it->id < id) {
            break;
        }
    }
    return nullptr;
}

void RequestLog::SetStatus(unsigned long long id, int iStatus)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The record may have been pushed out or cleared since Add; the status is then dropped
    // silently.
    if (Entry *pEntry = FindLocked(id)) {
        pEntry->record.iStatus = iStatus;
    }
}

void RequestLog::SetCode(unsigned long long id, int iCode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (Entry *pEntry = FindLocked(id)) {
        // Code 0 means success, so a separate flag has to tell it from a record with no code.
        pEntry->record.blHasCode = true;
        pEntry->record.iCode = iCode;
    }
}

Json::Value RequestLog::ToJson(const RequestFilter &filter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto matches = [&filter](const RequestRecord &rec) {
        if (!filter.strBox.empty() && rec.strBox != filter.strBox) {
            return false;
        }
        auto api = rec.form.find("api");
        // With an API filter set, a record whose form has no "api" field does not match.
        return filter.strApi.empty() || (api != rec.form.end() && api->second == filter.strApi);
    };
    // The first record to list: the last nLast matching ones are shown.
    auto first = m_entries.begin();
    if (filter.nLast > 0) {
        size_t nSeen = 0;
        // Walks back from the end until nLast matches are counted. If records 2, 4 and 5 of five
        // match and nLast is 2, it stops at 4; with fewer matches than nLast it stops at the
        // oldest record.
        first = m_entries.end();
        while (first != m_entries.begin() && nSeen < filter.nLast) {
            --first;
            if (matches(first->record)) {
                ++nSeen;
            }
        }
    }
    Json::Value jsAll(Json::arrayValue);
    for (auto it = first; it != m_entries.end(); ++it) {
        const Entry &entry = *it;
        const RequestRecord &rec = entry.record;
        // Tested again because records that do not match can lie between the matching ones after
        // first.
        if (!matches(rec)) {
            continue;
        }
        Json::Value js(Json::objectValue);
        js["listener"] = rec.strListener;
        js["tls"] = rec.blTls;
        js["method"] = rec.strMethod;
        js["path"] = rec.strPath;
        Json::Value jsHeaders(Json::objectValue);
        for (const auto &header : rec.headers) {
            if (jsHeaders.isMember(header.first)) {
                // A JSON object holds one value per name, so repeated headers are joined, in the
                // order they were inserted: "a" and "b" become "a, b".
                jsHeaders[header.first] = jsHeaders[header.first].asString() + ", " + header.second;
            } else {
                jsHeaders[header.first] = header.second;
            }
        }
        js["headers"] = jsHeaders;
        js["body"] = rec.strBody;
        if (!IsPlainText(rec.strBody)) {
            js["body_base64"] = merowire::Base64Encode(rec.strBody);
        }
        js["body_bytes"] = static_cast<Json::UInt64>(entry.cbBody);
        if (entry.cbBody > rec.strBody.size()) {
            js["body_truncated"] = true;
        }
        js["remote_port"] = rec.iRemotePort;
        js["sealed"] = rec.blSealed;
        if (rec.blOpenFailed) {
            js["open_failed"] = true;
        }
        Json::Value jsForm(Json::objectValue);
        for (const auto &field : rec.form) {
            jsForm[field.first] = field.second;
        }
        js["form"] = jsForm;
        if (!rec.strFault.empty()) {
            js["fault"] = rec.strFault;
        }
        js["status"] = rec.iStatus;
        js["time_ms"] = static_cast<Json::Int64>(rec.llTimeMs);
        js["box"] = rec.strBox;
        if (rec.blHasCode) {
            js["code"] = rec.iCode;
        }
        jsAll.append(js);
    }
    return jsAll;
}

void RequestLog::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

}  // namespace hubsim
