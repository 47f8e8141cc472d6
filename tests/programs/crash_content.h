// What the crash-safety writers write, and how a reader tells a whole
// generation from a torn one.
#ifndef MEROHUB_TESTS_CRASH_CONTENT_H
#define MEROHUB_TESTS_CRASH_CONTENT_H

#include <string>

#include <json/json.h>

namespace crashtest {

constexpr const char *SZ_INFO_KEY = "crash_payload";
constexpr const char *SZ_SETTINGS_PATH = "/usr/mero/etc/hubserverconnection.json";

// A client info value of 64 copies of the generation.
inline std::string InfoValue(unsigned long ulGen)
{
    std::string strValue;
    for (int i = 0; i < 64; ++i) strValue += std::to_string(ulGen) + ",";
    return strValue;
}

inline bool IsInfoValue(const std::string &strValue)
{
    const size_t pos = strValue.find(',');
    if (pos == std::string::npos || pos == 0) return false;
    return strValue == InfoValue(std::stoul(strValue.substr(0, pos)));
}

inline std::string CredHost(unsigned long ulGen) { return "h" + std::to_string(ulGen) + ".test"; }
inline std::string CredToken(unsigned long ulGen) { return "t" + std::to_string(ulGen) + "-" + std::string(200, 'x'); }

inline bool IsCredHost(const std::string &str)
{
    return str.size() > 6 && str[0] == 'h' && str == CredHost(std::stoul(str.substr(1)));
}
inline bool IsCredToken(const std::string &str)
{
    return str.size() > 2 && str[0] == 't' && str == CredToken(std::stoul(str.substr(1)));
}

// A candidate list whose length and every element depend on the generation.
inline Json::Value SettingsList(unsigned long ulGen)
{
    Json::Value jsList(Json::arrayValue);
    const int n = 20 + static_cast<int>(ulGen % 50);
    for (int i = 0; i < n; ++i) {
        Json::Value js;
        js["host"] = "gen" + std::to_string(ulGen) + ".test";
        js["http_port"] = 1000 + i;
        js["https_port"] = 2000 + i;
        jsList.append(js);
    }
    return jsList;
}

inline bool IsSettingsList(const Json::Value &jsList)
{
    if (!jsList.isArray() || jsList.empty() || !jsList[0]["host"].isString()) return false;
    const std::string strHost = jsList[0]["host"].asString();
    if (strHost.compare(0, 3, "gen") != 0) return false;
    return jsList == SettingsList(std::stoul(strHost.substr(3)));
}

}  // namespace crashtest

#endif
