// The WebAPI endpoint of every hubsim listener: records the request, opens
// a sealed body, applies a fault when one matches, lets the APIs answer and
// seals the answer again for a sealed request.
#ifndef HUBSIM_WEBAPI_H
#define HUBSIM_WEBAPI_H

#include <atomic>
#include <memory>
#include <string>

#include <wire/wire.h>

#include "httplib_config.h"
#include "apis.h"
#include "faults.h"
#include "request_log.h"

namespace hubsim {

// The listener a request came in on.
struct ListenerContext {
    std::string strName;                      // "http0", "https0", ...
    bool blTls = false;
    std::shared_ptr<std::atomic<bool>> pClosed;  // set when this listener instance closes
};

class WebApiEndpoint {
public:
    static const char *const SZ_PATH;  // "/webapi/entry.cgi"

    WebApiEndpoint(HubApis &apis, FaultTable &faults, RequestLog &log, const merowire::OpenKey &sealKey)
        : m_apis(apis), m_faults(faults), m_log(log), m_sealKey(sealKey) {}

    // Answers one request whose whole body is strBody.
    void Serve(const ListenerContext &listener, const httplib::Request &req, const std::string &strBody,
               httplib::Response &res);

private:
    HubApis &m_apis;
    FaultTable &m_faults;
    RequestLog &m_log;
    const merowire::OpenKey &m_sealKey;
};

}  // namespace hubsim

#endif
