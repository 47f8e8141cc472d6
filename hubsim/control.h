// hubsim's control interface: a small HTTP JSON API on its own loopback
// port through which a test (or a person with curl) drives the simulator.
// Every answer is a JSON object with "ok" (and "error" when not ok).
//
//   GET  /ready                      {"ok":true,"ready":true} once every listener listens
//   GET  /ports                      {"control":P,"http":[..],"https":[..]}
//   GET  /listeners                  {"listeners":[{"name","tls","port","open"}]}
//   POST /listeners/close {"name"}   the listener refuses connections
//   POST /listeners/open  {"name"}   listens again on its old port
//   GET  /faults, POST /faults {fault}, DELETE /faults (or POST /faults/clear)
//   GET  /requests                   {"requests":[every request received, oldest first]}
//        ?last=N&box=SN&api=NAME     only the last N of those from box SN to API NAME
//   DELETE /requests (or POST /requests/clear)
//   GET  /join-tokens, POST /join-tokens {"token" (optional)} -> {"token"}
//   GET  /boxes -> {"boxes":{...}}, POST /boxes {"sn","token"}, POST /boxes/forget {"sn"}
//   GET  /logs -> {"logs":[{"sn","record"}]}: every log record pushed, oldest first
//   GET  /apis, POST /apis {"api","method","data" (optional)}
//   GET  /files, POST /files {"path","content"} or {"path","content_base64"}
//   GET  /                           the dashboard (dashboard.h)
//   POST /reset                      forgets boxes, tokens, APIs, files, faults and requests
#ifndef HUBSIM_CONTROL_H
#define HUBSIM_CONTROL_H

#include <atomic>
#include <functional>

#include <json/json.h>

#include "httplib_config.h"
#include "faults.h"
#include "hub_state.h"
#include "listeners.h"
#include "request_log.h"

namespace hubsim {

class ControlInterface {
public:
    // fnPorts gives the ports object of GET /ports.
    ControlInterface(HubState &state, FaultTable &faults, RequestLog &log, Listeners &listeners,
                     std::function<Json::Value()> fnPorts)
        : m_state(state), m_faults(faults), m_log(log), m_listeners(listeners), m_fnPorts(std::move(fnPorts)) {}

    // Routes every control call on the server.
    void Install(httplib::Server &server);
    void SetReady() { m_blReady = true; }

private:
    HubState &m_state;
    FaultTable &m_faults;
    RequestLog &m_log;
    Listeners &m_listeners;
    std::function<Json::Value()> m_fnPorts;
    std::atomic<bool> m_blReady{false};
};

}  // namespace hubsim

#endif
