// merohubctl: output and argument helpers shared by the subcommands.
#include "ctl_common.h"
#include "ctl_output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "base/json_preset.h"

namespace ctl {

void PrintJson(const Json::Value &jsValue)
{
    if (JsonOutput()) {
        SetResult(jsValue);
        return;
    }
    std::cout << merobase::WriteJson(jsValue, merobase::JsonWrite::kStyledForPeople) << std::endl;
}

std::string JsonLine(const Json::Value &jsValue)
{
    return merobase::WriteJson(jsValue, merobase::JsonWrite::kCompact);
}

bool ParseJson(const std::string &strText, Json::Value &jsValue, std::string &strWhy)
{
    std::string strErrors;
    if (!merobase::ParseJson(strText, jsValue, merobase::JsonRead::kStrict, &strErrors)) {
        strWhy = "not valid JSON: " + strErrors;
        while (!strWhy.empty() && (strWhy.back() == '\n' || strWhy.back() == ' ')) {
            strWhy.pop_back();
        }
        return false;
    }
    return true;
}

bool ParseJsonObject(const std::string &strText, Json::Value &jsValue, std::string &strWhy)
{
    Json::Value jsParsed;
    if (!ParseJson(strText, jsParsed, strWhy)) {
        return false;
    }
    if (!jsParsed.isObject()) {
        strWhy = "a JSON object {...} is expected";
        return false;
    }
    jsValue = jsParsed;
    return true;
}

bool ParseInteger(const std::string &strText, long long lMin, long long lMax, long long &lValue)
{
    if (strText.empty()) {
        return false;
    }
    errno = 0;
    char *szEnd = nullptr;
    long long lParsed = strtoll(strText.c_str(), &szEnd, 10);
    if (errno != 0 || szEnd == nullptr || *szEnd != '\0' || lParsed < lMin || lParsed > lMax) {
        return false;
    }
    lValue = lParsed;
    return true;
}

int Usage(const std::string &strMessage, const char *szGroup)
{
    if (JsonOutput()) {
        SetError(strMessage);
        return EXIT_USAGE;
    }
    std::cerr << "merohubctl: " << strMessage << "\n";
    if (szGroup != nullptr) {
        std::cerr << "Try 'merohubctl " << szGroup << " --help'.\n";
    } else {
        std::cerr << "Try 'merohubctl --help'.\n";
    }
    return EXIT_USAGE;
}

int Failed(const std::string &strMessage, bool blSeeLog)
{
    if (JsonOutput()) {
        SetError(strMessage);
        return EXIT_FAILED;
    }
    const char *szHint = !blSeeLog ? "" : Verbose() ? " (the library's log lines are above)" : " (see the box's syslog)";
    std::cerr << "merohubctl: " << strMessage << szHint << "\n";
    return EXIT_FAILED;
}

void Say(const std::string &strMessage)
{
    if (JsonOutput()) {
        AddMessage(strMessage);
        return;
    }
    std::cout << strMessage << std::endl;
}

void Report(const Json::Value &jsResult, const std::string &strText)
{
    if (JsonOutput()) {
        SetResult(jsResult);
        return;
    }
    std::cout << strText << std::endl;
}

bool Options::Take(const std::string &strName, std::string &strValue)
{
    for (size_t i = 0; i < m_rest.size(); ++i) {
        if (m_rest[i] == strName) {
            if (i + 1 >= m_rest.size()) {
                m_strError = strName + " needs a value";
                m_rest.erase(m_rest.begin() + static_cast<long>(i));
                return false;
            }
            strValue = m_rest[i + 1];
            m_rest.erase(m_rest.begin() + static_cast<long>(i), m_rest.begin() + static_cast<long>(i) + 2);
            return true;
        }
        const std::string strPrefix = strName + "=";
        if (m_rest[i].compare(0, strPrefix.size(), strPrefix) == 0) {
            strValue = m_rest[i].substr(strPrefix.size());
            m_rest.erase(m_rest.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

bool Options::TakeFlag(const std::string &strName)
{
    for (size_t i = 0; i < m_rest.size(); ++i) {
        if (m_rest[i] == strName) {
            m_rest.erase(m_rest.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

}  // namespace ctl
