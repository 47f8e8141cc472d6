// What the simulated HUB server knows: join tokens, the boxes with their
// access tokens and what they reported, files to download, and extra APIs
// registered through the control interface.  Every call is thread-safe.
#ifndef HUBSIM_HUB_STATE_H
#define HUBSIM_HUB_STATE_H

#include <stddef.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "file_store.h"

namespace hubsim {

// Results of an access token check.
enum class TokenCheck { Valid, Wrong, Forgotten };

class HubState {
public:
    static const size_t N_MAX_HISTORY = 10000;  // updates and logs kept per box

    // A join token that joins may use (random when strWanted is empty); the token.
    std::string CreateJoinToken(const std::string &strWanted);
    // True when strToken may join as strSn: a created join token (used up by
    // this join) or the access token the same box already holds.
    bool TakeJoinToken(const std::string &strToken, const std::string &strSn);
    Json::Value JoinTokens();

    // The box is known with that access token (replacing its token, keeping its history).
    void AddBox(const std::string &strSn, const std::string &strToken);
    // The box is forgotten: its token then gets Forgotten.  False when there is no such box.
    bool ForgetBox(const std::string &strSn);
    // A join: the box is known with that token and those facts.
    void Join(const std::string &strSn, const std::string &strToken, const Json::Value &jsFacts);
    // Which box holds the token (strSn set when Valid or Forgotten).
    TokenCheck CheckToken(const std::string &strToken, std::string &strSn);
    void RecordUpdate(const std::string &strSn, const Json::Value &jsFacts);
    void RecordLog(const std::string &strSn, const Json::Value &jsRecord);
    // {"<sn>": {"token","known","facts","updates","logs"}}
    Json::Value Boxes();
    // Every log record pushed, by any box, in arrival order: [{"sn","record"}].
    Json::Value Logs();

    // Further calls of api/method with a valid token answer {"success":true,"data":jsData}.
    void RegisterApi(const std::string &strApi, const std::string &strMethod, const Json::Value &jsData);
    bool RegisteredAnswer(const std::string &strApi, const std::string &strMethod, Json::Value &jsData);
    std::set<std::string> RegisteredApiNames();
    Json::Value RegisteredApis();

    // The files that the download API serves.
    FileStore &Files() { return m_files; }

    // Forgets everything above.
    void Clear();

private:
    struct Box {
        std::string strToken;
        bool blKnown = true;
        Json::Value jsFacts{Json::objectValue};
        Json::Value jsUpdates{Json::arrayValue};
        Json::Value jsLogs{Json::arrayValue};
    };
    static void AppendBounded(Json::Value &jsList, const Json::Value &jsItem);

    std::mutex m_lock;
    std::set<std::string> m_joinTokens;
    std::map<std::string, Box> m_boxes;
    std::map<std::pair<std::string, std::string>, Json::Value> m_apis;
    FileStore m_files;
    Json::Value m_jsLogs{Json::arrayValue};  // every box's pushes, in arrival order
};

}  // namespace hubsim

#endif
