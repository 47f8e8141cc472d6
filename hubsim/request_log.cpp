// The request record of hubsim.
#include "request_log.h"

#include <wire/wire.h>

namespace hubsim {
namespace {

// JSON strings carry text; a body with other bytes is also given in base64.
bool IsPlainText(const std::string &str)
{
    for (unsigned char c : str) {
        if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t')) {
            return false;
        }
    }
    return true;
}

}  // namespace

unsigned long long RequestLog::Add(RequestRecord record)
{
    size_t cbBody = record.strBody.size();
    if (cbBody > CB_MAX_BODY_BYTES) {
        record.strBody.resize(CB_MAX_BODY_BYTES);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    while (m_entries.size() >= N_MAX_RECORDS) {
        m_entries.pop_front();
    }
    unsigned long long id = m_nextId++;
    m_entries.push_back(Entry{id, std::move(record), cbBody});
    return id;
}

void RequestLog::SetStatus(unsigned long long id, int iStatus)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->id == id) {
            it->record.iStatus = iStatus;
            return;
        }
        if (it->id < id) {
            return;
        }
    }
}

Json::Value RequestLog::ToJson()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value jsAll(Json::arrayValue);
    for (const Entry &entry : m_entries) {
        const RequestRecord &rec = entry.record;
        Json::Value js(Json::objectValue);
        js["listener"] = rec.strListener;
        js["tls"] = rec.blTls;
        js["method"] = rec.strMethod;
        js["path"] = rec.strPath;
        Json::Value jsHeaders(Json::objectValue);
        for (const auto &header : rec.headers) {
            if (jsHeaders.isMember(header.first)) {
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
