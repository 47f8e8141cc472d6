// The WebAPI endpoint of the hubsim listeners.
#include "webapi.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "stop_signal.h"
#include "base/json_preset.h"

namespace hubsim {
namespace {

const char *const SZ_SEALED_HEADER = "X-Mero-Sealed";
// Files are read and sent in pieces of this size.
constexpr size_t CB_FILE_PIECE = 1u << 16;
// The largest file sent as a sealed answer (sealed as one piece, so held whole).
constexpr uint64_t CB_MAX_SEALED_FILE = 16u << 20;

std::string OversizeBody(int64_t iBytes)
{
    const std::string strPrefix = "{\"success\":true,\"data\":{\"pad\":\"";
    const std::string strSuffix = "\"}}";
    size_t cbPad = static_cast<size_t>(iBytes) - strPrefix.size() - strSuffix.size();
    std::string strBody;
    strBody.reserve(static_cast<size_t>(iBytes));
    strBody += strPrefix;
    strBody.append(cbPad, 'x');
    strBody += strSuffix;
    return strBody;
}

// The answer a body fault gives in place of the APIs' answer.
ApiAnswer FaultAnswer(const Fault &fault)
{
    ApiAnswer answer;
    switch (fault.kind) {
    case FaultKind::Error: return ErrorAnswer(fault.iCode);
    case FaultKind::Garbage:
        answer.strBody = "<html><body>hubsim: this answer is not JSON</body></html>\n";
        answer.strContentType = "text/html";
        break;
    case FaultKind::Empty: answer.strBody.clear(); break;
    case FaultKind::Oversize:
        answer.strBody = OversizeBody(fault.iBytes);
        answer.blHasCode = true;  // a success, however large
        break;
    case FaultKind::Answer: SetJsonBody(answer, fault.jsAnswer); break;
    default: break;
    }
    return answer;
}

// Sends the file in pieces as they are read; blCut: only its first half, then
// the connection is dropped.
void StreamFile(const std::shared_ptr<ServedFile> &pFile, bool blCut, const std::string &strContentType,
                httplib::Response &res)
{
    const uint64_t cbSize = pFile->Size();
    if (cbSize == 0 && !blCut) {
        res.set_content(std::string(), strContentType);
        return;
    }
    const uint64_t cbStop = blCut ? cbSize / 2 : cbSize;
    res.set_content_provider(
        static_cast<size_t>(cbSize), strContentType,
        [pFile, cbStop](size_t offset, size_t cbWanted, httplib::DataSink &sink) {
            if (offset >= cbStop) {
                return false;
            }
            const size_t cbPiece = std::min<uint64_t>({CB_FILE_PIECE, cbWanted, cbStop - offset});
            std::vector<char> piece(cbPiece);
            const long long n = pFile->ReadAt(offset, piece.data(), cbPiece);
            return n > 0 && sink.write(piece.data(), static_cast<size_t>(n));
        });
}

// Ends the exchange with iStatus and, when szText is set, that plain text
// as the body; the request log records the status.
void EndWith(RequestLog &log, unsigned long long id, int iStatus, const char *szText, httplib::Response &res)
{
    res.status = iStatus;
    if (szText != nullptr) {
        res.set_content(szText, "text/plain");
    }
    log.SetStatus(id, res.status);
}

// The record of the request as it came in.
RequestRecord RecordOf(const ListenerContext &listener, const httplib::Request &req, const std::string &strBody)
{
    RequestRecord record;
    record.strListener = listener.strName;
    record.blTls = listener.blTls;
    record.strMethod = req.method;
    record.strPath = req.target.empty() ? req.path : req.target;
    for (const auto &header : req.headers) {
        // httplib adds the connection's addresses as headers; they did not come over the wire.
        if (header.first != "REMOTE_ADDR" && header.first != "REMOTE_PORT" && header.first != "LOCAL_ADDR" &&
            header.first != "LOCAL_PORT") {
            record.headers.insert(header);
        }
    }
    record.strBody = strBody;
    record.iRemotePort = req.remote_port;
    record.llTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return record;
}

// Decodes the body into record.form, opening a sealed one (its answer key
// into strAnswerKey); null when it opens, else the text the refusal sends.
const char *OpenBody(const httplib::Request &req, const std::string &strBody, const merowire::OpenKey &sealKey,
                     RequestRecord &record, std::string &strAnswerKey)
{
    std::map<std::string, std::string> outer;
    bool blFormOk = merowire::DecodeForm(strBody, outer);
    record.blSealed = req.get_header_value(SZ_SEALED_HEADER) == "1" || outer.count("_sealed") > 0;
    if (record.blSealed) {
        std::string strEnvelope;
        std::string strPlain;
        std::map<std::string, std::string> inner;
        bool blOpened = blFormOk && outer.count("_sealed") &&
                        merowire::Base64UrlDecode(outer["_sealed"], strEnvelope) &&
                        merowire::OpenRequest(sealKey, strEnvelope, strPlain, strAnswerKey) &&
                        merowire::DecodeForm(strPlain, inner);
        if (!blOpened) {
            record.blOpenFailed = true;
            return "hubsim: the sealed body does not open\n";
        }
        record.form = inner;
    } else if (!blFormOk) {
        return "hubsim: the body is no form\n";
    } else {
        record.form = outer;
    }
    return nullptr;
}

// The answer to a request that a fault matched (blRaw: the fault's answer
// goes out unsealed); false when the fault ended the exchange itself.
bool ApplyFault(const Fault &fault, const std::map<std::string, std::string> &form, HubApis &apis,
                const ListenerContext &listener, RequestLog &log, unsigned long long id, httplib::Response &res,
                ApiAnswer &answer, bool &blRaw)
{
    switch (fault.kind) {
    case FaultKind::Hang:
        WaitUnlessStopped(-1, listener.pClosed.get());
        res.status = 503;
        log.SetStatus(id, 0);
        return false;
    case FaultKind::Status:
        EndWith(log, id, fault.iStatus, nullptr, res);
        return false;
    case FaultKind::Delay:
        if (!WaitUnlessStopped(fault.iMs, listener.pClosed.get())) {
            res.status = 503;
            log.SetStatus(id, 0);
            return false;
        }
        answer = apis.Handle(form);
        break;
    case FaultKind::Cut:
        answer = apis.Handle(form);
        break;
    default:
        answer = FaultAnswer(fault);
        blRaw = fault.blRaw;
        break;
    }
    return true;
}

// Promises the whole answer, sends its first half, then drops the connection.
void SendHalf(const std::string &strWire, const std::string &strContentType, httplib::Response &res)
{
    auto pBody = std::make_shared<std::string>(strWire);
    size_t cbHalf = pBody->size() / 2;
    res.set_content_provider(pBody->size(), strContentType,
                             [pBody, cbHalf](size_t offset, size_t, httplib::DataSink &sink) {
                                 if (offset == 0 && cbHalf > 0) {
                                     sink.write(pBody->data(), cbHalf);
                                     return true;
                                 }
                                 return false;
                             });
}

// Sends the answer: a file in pieces, sealed for a sealed request unless
// blRaw, its first half only when blCut.
void SendAnswer(ApiAnswer &answer, bool blSealed, bool blRaw, bool blCut, const std::string &strAnswerKey,
                RequestLog &log, unsigned long long id, httplib::Response &res)
{
    res.status = answer.iStatus;
    if (answer.blHasCode) {
        log.SetCode(id, answer.iCode);
    }
    if (answer.iStatus == 304) {
        log.SetStatus(id, res.status);
        return;
    }
    if (answer.pFile) {
        if (!blSealed) {
            StreamFile(answer.pFile, blCut, answer.strContentType, res);
            log.SetStatus(id, blCut ? 0 : res.status);
            return;
        }
        // A sealed answer is sealed as one piece: only a file that may be held whole.
        if (answer.pFile->Size() > CB_MAX_SEALED_FILE || !answer.pFile->ReadAll(answer.strBody)) {
            EndWith(log, id, 413, "hubsim: the file is too large for a sealed answer\n", res);
            return;
        }
        answer.pFile.reset();
    }
    std::string strWire = answer.strBody;
    std::string strContentType = answer.strContentType;
    if (blSealed && !blRaw) {
        std::string strSealed;
        if (!merowire::SealAnswer(strAnswerKey, answer.strBody, strSealed)) {
            EndWith(log, id, 500, "hubsim: cannot seal the answer\n", res);
            return;
        }
        strWire = merowire::Base64UrlEncode(strSealed);
        strContentType = "application/octet-stream";
        res.set_header(SZ_SEALED_HEADER, "1");
    }

    if (blCut) {
        SendHalf(strWire, strContentType, res);
        log.SetStatus(id, 0);
        return;
    }
    res.set_content(strWire, strContentType);
    log.SetStatus(id, res.status);
}

}  // namespace

const char *const WebApiEndpoint::SZ_PATH = "/webapi/entry.cgi";

void WebApiEndpoint::Serve(const ListenerContext &listener, const httplib::Request &req, const std::string &strBody,
                           httplib::Response &res)
{
    RequestRecord record = RecordOf(listener, req, strBody);

    // Anything but a POST to the endpoint is no WebAPI request.
    if (req.method != "POST" || req.path != SZ_PATH) {
        EndWith(m_log, m_log.Add(std::move(record)), 404, "hubsim: no such endpoint\n", res);
        return;
    }
    std::string strAnswerKey;
    if (const char *szRefusal = OpenBody(req, strBody, m_sealKey, record, strAnswerKey)) {
        EndWith(m_log, m_log.Add(std::move(record)), 400, szRefusal, res);
        return;
    }

    const std::map<std::string, std::string> form = record.form;
    const bool blSealed = record.blSealed;
    Fault fault;
    auto field = [&](const char *szName) {
        auto it = form.find(szName);
        return it == form.end() ? std::string() : it->second;
    };
    bool blFault = m_faults.Take(field("api"), field("method"), fault);
    if (blFault) {
        record.strFault = FaultKindName(fault.kind);
    }
    record.strBox = m_apis.BoxOf(form);
    unsigned long long id = m_log.Add(std::move(record));

    ApiAnswer answer;
    bool blRaw = false;
    if (!blFault) {
        answer = m_apis.Handle(form);
    } else if (!ApplyFault(fault, form, m_apis, listener, m_log, id, res, answer, blRaw)) {
        return;
    }
    const bool blCut = blFault && fault.kind == FaultKind::Cut;
    SendAnswer(answer, blSealed, blRaw, blCut, strAnswerKey, m_log, id, res);
}

}  // namespace hubsim
