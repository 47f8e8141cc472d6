// Inside the transport: the single attempt, the substitute connection search
// and the paths the transport keeps its state in.  Not exported.
#ifndef MEROHUB_TRANSPORT_HUB_SEND_WEBAPI_INTERNAL_H
#define MEROHUB_TRANSPORT_HUB_SEND_WEBAPI_INTERNAL_H

#include <string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/box_names.h"
#include "merohubclient.h"

// A text field of a record or session through its host getter, whole: the
// getters cut to fit, so the buffer grows until the text fits.
template <typename Record, typename Getter>
inline bool GetWholeText(Getter fnGet, const Record *pRecord, std::string &strText)
{
    const size_t CB_MAX_FIELD = 1 << 20;
    for (size_t cbBuf = 256; cbBuf <= CB_MAX_FIELD; cbBuf *= 4) {
        std::vector<char> buf(cbBuf, '\0');
        if (fnGet(buf.data(), buf.size(), pRecord) < 0) return false;
        const size_t cbText = strnlen(buf.data(), buf.size());
        if (cbText + 1 < cbBuf) {
            strText.assign(buf.data(), cbText);
            return true;
        }
    }
    return false;
}

// One authenticated request with the record and session, nothing retried:
// the parsed answer (any JSON value), or nothing when there was no usable
// answer (the reason is logged).  Exceptions of host calls pass on.
std::optional<Json::Value> SendWebAPIOnce(const MERO_CRED *pCred, const MERO_CRED_SESS *pSess,
                                          const std::string &strAPI, int iVersion,
                                          const std::string &strMethod, const Json::Value &jsParams);

// A server's text made fit for a log line, the session's access token
// masked in it (util/log_text.h).
std::string ServerTextForLog(const std::string &strText, const MERO_CRED_SESS *pSess);

// Tries the candidates of the connection settings file in order and resends
// the request through the first that works.  On an answer the pair's record
// has been switched to that connection and stored for "MERO.HUB" (and
// "MERO.NotificationCenter"), and carries the "MERO.HUB" ID and application
// again.  Nothing when no candidate worked.
std::optional<Json::Value> FindSubstituteConnection(const MeroWebAPICred &cred, const std::string &strAPI,
                                                    int iVersion, const std::string &strMethod,
                                                    const Json::Value &jsParams);

// Gives the pair that the substitute search may switch to another
// connection: one that no other thread reads meanwhile.  Null when none can
// be had (the search then counts as having found nothing).
using SwitchablePair = std::function<const MeroWebAPICred *()>;

// A request's call, read in place from the caller's values (a MeroWebAPI's
// members, or the arguments of MEROHUBClientSendWebapi): nothing is copied.
struct WebAPICall {
    const std::string &strAPI;
    int iVersion;
    const std::string &strMethod;
    const Json::Value &jsParams;
};

// MEROHUBClientSendWebAPIWithCred for a pair that other threads may read at
// the same time: cred is only read, and the substitute search, when needed,
// works on the pair fnSwitchable gives (asked for at most once).
int SendWebAPIWithSharedCred(const WebAPICall &api, const MeroWebAPICred &cred, const SwitchablePair &fnSwitchable,
                             Json::Value &jsResp);

// Empties the process's cached "MERO.HUB" pair, so that the next call of
// MEROHUBClientSendWebapi loads it as the first call of a process does.
void ResetCachedHubCredential();

#endif
