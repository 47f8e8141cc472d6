// The WebAPIs that hubsim answers, from a request's decoded form fields.
//
//   MERO.API.Info  query     no token    the APIs asked for ("ALL": every one) and "seal_key"
//   MERO.HUB.RPC   join      join token  registers the box under "sn" with every fact sent;
//                                        the join token becomes its access token
//   MERO.HUB.RPC.ClientInfo update       records the facts
//   MERO.HUB.RPC.Log push                records the log record
//   MERO.HUB.RPC.File download           the bytes of the file "path"; HTTP 304 when "md5" matches
//                                        (its errors come with an HTTP status other than 2xx, so
//                                        that no error text can be taken for the file)
//   APIs registered through the control interface: {"success":true,"data":...}
// Error codes: 101 a required parameter missing, 102 unknown API or method,
// 105 missing or wrong access token, 1101 the box was forgotten, 400 join
// with an unknown join token; a download of an unknown file is HTTP 404, one
// without "path" HTTP 400, one with a missing or wrong token HTTP 403.
#ifndef HUBSIM_APIS_H
#define HUBSIM_APIS_H

#include <map>
#include <memory>
#include <string>

#include <json/json.h>

#include "hub_state.h"

namespace hubsim {

struct ApiAnswer {
    int iStatus = 200;
    std::string strBody;                                // JSON text or file bytes
    std::string strContentType = "application/json";
    std::shared_ptr<ServedFile> pFile;                  // set: the body is this file, sent in pieces
    // The outcome a WebAPI answer reports (for the request log): 0 for
    // success, else its error code (-1 when it names none).
    bool blHasCode = false;
    int iCode = 0;
};

// The answer's body is the JSON text of js, its outcome noted when js is a
// WebAPI answer ({"success": bool, ...}).
void SetJsonBody(ApiAnswer &answer, const Json::Value &js);

// {"success":false,"error":{"code":iCode}} as an answer.
ApiAnswer ErrorAnswer(int iCode, int iStatus = 200);

class HubApis {
public:
    HubApis(HubState &state, const std::string &strSealKeyBase64) : m_state(state), m_strSealKey(strSealKeyBase64) {}

    // The answer to one WebAPI request ("api", "version", "method", "_token"
    // and the parameters, each parameter as JSON text).
    ApiAnswer Handle(const std::map<std::string, std::string> &form);
    // The serial number of the box a request comes from: the holder of its
    // access token (also a forgotten one), or the "sn" a join names; empty when unknown.
    std::string BoxOf(const std::map<std::string, std::string> &form);

private:
    ApiAnswer Query(const std::map<std::string, std::string> &form);
    ApiAnswer Join(const std::map<std::string, std::string> &form);
    ApiAnswer Download(const std::map<std::string, std::string> &form);

    HubState &m_state;
    std::string m_strSealKey;
};

}  // namespace hubsim

#endif
