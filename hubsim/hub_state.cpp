// The simulated HUB server's state.
#include "hub_state.h"

#include <openssl/rand.h>

#include <stdio.h>

namespace hubsim {
namespace {

// Holds the simulator's memory in maps and lists behind one mutex that the public methods take
// themselves, handing out copies, so callers never see data change under them. A join token goes
// in through CreateJoinToken and is spent by TakeJoinToken. Join then stores the box, and
// CheckToken maps a later access token back to its serial number, under which RecordUpdate and
// RecordLog file their reports. The registered API answers are independent of the boxes.
std::string RandomToken()
{
    unsigned char bytes[16] = {0};
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        // Fall back to something unique within this run.
        static unsigned long long n = 0;
        return "hubsim-join-" + std::to_string(++n);
    }
    // Two digits a byte, so 16 bytes give 32 characters; szHex has a third place for the
    // terminator.
    std::string strToken;
    char szHex[3];
    for (unsigned char b : bytes) {
        snprintf(szHex, sizeof(szHex), "%02x", b);
        strToken += szHex;
    }
    return strToken;
}

}  // namespace

// The caller must hold m_lock. With 10000 entries the oldest goes first, leaving 9999, so the
// append brings the list back to 10000 and never beyond.
void HubState::AppendBounded(Json::Value &jsList, const Json::Value &jsItem)
{
    if (jsList.size() >= N_MAX_HISTORY) {
        Json::Value jsRemoved;
        jsList.removeIndex(0, &jsRemoved);
    }
    jsList.append(jsItem);
}

std::string HubState::CreateJoinToken(const std::string &strWanted)
{
    std::string strToken = strWanted.empty() ? RandomToken() : strWanted;
    std::lock_guard<std::mutex> guard(m_lock);
    m_joinTokens.insert(strToken);
    return strToken;
}

bool HubState::TakeJoinToken(const std::string &strToken, const std::string &strSn)
{
    // A box entry can hold an empty token, so an empty one must not reach the comparison below.
    if (strToken.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_joinTokens.find(strToken);
    if (it != m_joinTokens.end()) {
        // Finding and erasing happen under one lock, so two joins at the same moment cannot both
        // spend the token.
        m_joinTokens.erase(it);
        return true;
    }
    auto box = m_boxes.find(strSn);
    // blKnown is not looked at, so a forgotten box can rejoin with its old token.
    return box != m_boxes.end() && box->second.strToken == strToken;
}

Json::Value HubState::JoinTokens()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value js(Json::arrayValue);
    for (const std::string &strToken : m_joinTokens) {
        js.append(strToken);
    }
    return js;
}

void HubState::AddBox(const std::string &strSn, const std::string &strToken)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Box &box = m_boxes[strSn];
    box.strToken = strToken;
    box.blKnown = true;
}

bool HubState::ForgetBox(const std::string &strSn)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_boxes.find(strSn);
    if (it == m_boxes.end()) {
        return false;
    }
    // The entry stays, because CheckToken needs its token to tell Forgotten from Wrong.
    it->second.blKnown = false;
    return true;
}

void HubState::Join(const std::string &strSn, const std::string &strToken, const Json::Value &jsFacts)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Box &box = m_boxes[strSn];
    box.strToken = strToken;
    box.blKnown = true;
    box.jsFacts = jsFacts;
}

TokenCheck HubState::CheckToken(const std::string &strToken, std::string &strSn)
{
    if (strToken.empty()) {
        return TokenCheck::Wrong;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    bool blForgotten = false;
    // Boxes may share a token, so the scan goes on past a forgotten match: with A forgotten and B
    // known under the same token, the result is Valid and B. If all matches are forgotten, the
    // first serial number in map order is given.
    for (const auto &entry : m_boxes) {
        if (entry.second.strToken != strToken) {
            continue;
        }
        if (entry.second.blKnown) {
            strSn = entry.first;
            return TokenCheck::Valid;
        }
        if (!blForgotten) {
            strSn = entry.first;
        }
        blForgotten = true;
    }
    return blForgotten ? TokenCheck::Forgotten : TokenCheck::Wrong;
}

void HubState::RecordUpdate(const std::string &strSn, const Json::Value &jsFacts)
{
    std::lock_guard<std::mutex> guard(m_lock);
    AppendBounded(m_boxes[strSn].jsUpdates, jsFacts);
}

void HubState::RecordLog(const std::string &strSn, const Json::Value &jsRecord)
{
    std::lock_guard<std::mutex> guard(m_lock);
    AppendBounded(m_boxes[strSn].jsLogs, jsRecord);
    Json::Value jsEntry(Json::objectValue);
    jsEntry["sn"] = strSn;
    jsEntry["record"] = jsRecord;
    // The shared list has its own limit, so a record can drop out here while its box still keeps
    // it.
    AppendBounded(m_jsLogs, jsEntry);
}

Json::Value HubState::Logs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_jsLogs;
}

Json::Value HubState::Boxes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value js(Json::objectValue);
    for (const auto &entry : m_boxes) {
        Json::Value &jsBox = js[entry.first];
        jsBox["token"] = entry.second.strToken;
        jsBox["known"] = entry.second.blKnown;
        jsBox["facts"] = entry.second.jsFacts;
        jsBox["updates"] = entry.second.jsUpdates;
        jsBox["logs"] = entry.second.jsLogs;
    }
    return js;
}

void HubState::RegisterApi(const std::string &strApi, const std::string &strMethod, const Json::Value &jsData)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Registering the same pair again replaces its data; null is stored as {}.
    m_apis[{strApi, strMethod}] = jsData.isNull() ? Json::Value(Json::objectValue) : jsData;
}

bool HubState::RegisteredAnswer(const std::string &strApi, const std::string &strMethod, Json::Value &jsData)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_apis.find({strApi, strMethod});
    if (it == m_apis.end()) {
        return false;
    }
    jsData = it->second;
    return true;
}

std::set<std::string> HubState::RegisteredApiNames()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::set<std::string> names;
    for (const auto &entry : m_apis) {
        names.insert(entry.first.first);
    }
    return names;
}

Json::Value HubState::RegisteredApis()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Json::Value js(Json::arrayValue);
    for (const auto &entry : m_apis) {
        Json::Value jsApi(Json::objectValue);
        jsApi["api"] = entry.first.first;
        jsApi["method"] = entry.first.second;
        jsApi["data"] = entry.second;
        js.append(jsApi);
    }
    return js;
}

void HubState::Clear()
{
    m_files.Clear();
    std::lock_guard<std::mutex> guard(m_lock);
    m_joinTokens.clear();
    m_boxes.clear();
    m_apis.clear();
    // A default Json::Value would be null, and Logs would then return null instead of an empty
    // array.
    m_jsLogs = Json::Value(Json::arrayValue);
}

}  // namespace hubsim
