// Inside the transport: the single attempt, the substitute connection search
// and the paths the transport keeps its state in.  Not exported.
#ifndef MEROHUB_TRANSPORT_HUB_SEND_WEBAPI_INTERNAL_H
#define MEROHUB_TRANSPORT_HUB_SEND_WEBAPI_INTERNAL_H

#include <optional>
#include <string>

#include <json/json.h>

#include "base/box_names.h"
#include "merohubclient.h"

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

// Empties the process's cached "MERO.HUB" pair, so that the next call of
// MEROHUBClientSendWebapi loads it as the first call of a process does.
void ResetCachedHubCredential();

#endif
