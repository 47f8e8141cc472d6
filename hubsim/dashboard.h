// hubsim's dashboard: a web page on the control port that shows what the
// boxes did and steers the simulator while a box program runs.
//
//   GET /                        the page, rendered whole on the server, so it
//                                reads without JavaScript (it then reloads itself
//                                every 5 s); ?box=SN&api=NAME filter the requests,
//                                ?lang=CODE picks the language of the log texts
//   GET /dashboard/<asset>       its style sheet and script, built into hubsim
//
// With JavaScript the page polls the control interface once a second and
// offers its switches; it uses only the documented control calls (control.h).
// Whatever a box sent is shown as text, never as markup, and no access token
// is shown (only whether a box has one).  Because a browser now talks to the
// control port, pages of other sites are kept from using it (ControlRequestAllowed).
#ifndef HUBSIM_DASHBOARD_H
#define HUBSIM_DASHBOARD_H

#include <stddef.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "httplib_config.h"
#include "faults.h"
#include "hub_state.h"
#include "listeners.h"
#include "request_log.h"

namespace hubsim {

// A file of the page built into hubsim (generated from hubsim/dashboard/).
struct DashboardAsset {
    const char *szName;          // "dashboard.js"
    const char *szContentType;   // "text/javascript; charset=utf-8"
    const unsigned char *pData;
    size_t cbData;
};
// The asset of that name, or null.
const DashboardAsset *FindDashboardAsset(const std::string &strName);

// What the page shows, gathered from the simulator's parts.
struct DashboardView {
    Json::Value jsBoxes;       // as GET /boxes gives it
    Json::Value jsLogs;        // as GET /logs gives it
    Json::Value jsRequests;    // as GET /requests gives it (filtered)
    Json::Value jsListeners;   // as GET /listeners gives it
    Json::Value jsFaults;      // as GET /faults gives it
    std::string strBox;        // the request filter
    std::string strApi;
    std::string strLang = "enu";
};

// The codes of the desktop's languages, in the order of the picker.
const std::vector<std::string> &DashboardLanguages();

// Whether the control server takes a request of that method, Host and
// Origin header (each empty when absent): it must be addressed to loopback,
// and a changing call that a browser sends must come from the dashboard's
// own origin (programs such as curl send no Origin).  False with the reason.
bool ControlRequestAllowed(const std::string &strMethod, const std::string &strHost, const std::string &strOrigin,
                           std::string &strWhy);

// The page's HTML for that view.
std::string RenderDashboard(const DashboardView &view);

class Dashboard {
public:
    static constexpr size_t N_SHOWN_REQUESTS = 200;

    Dashboard(HubState &state, FaultTable &faults, RequestLog &log, Listeners &listeners)
        : m_state(state), m_faults(faults), m_log(log), m_listeners(listeners) {}

    // Routes the page and its assets on the control server.
    void Install(httplib::Server &server);

private:
    HubState &m_state;
    FaultTable &m_faults;
    RequestLog &m_log;
    Listeners &m_listeners;
};

}  // namespace hubsim

#endif
