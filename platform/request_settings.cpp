// Settings of the request class from the platform's settings file.
#include "request_settings.h"

#include <errno.h>
#include <stdlib.h>
#include <syslog.h>

#include "host/mlibc.h"
#include "paths.h"

namespace merohost {
namespace {

const char kszUnit[] = "request_settings";

// The value of the key: 1 found, 0 absent, -1 the file is missing or unreadable.
int ReadKey(const char *szKey, std::string &strValue)
{
    char szBuf[4096];
    int iRet = MLIBCFileGetKeyValue(MHOST_REQUEST_CONF, szKey, szBuf, sizeof(szBuf), 0);
    if (iRet < 0) return -1;
    if (iRet == 0) return 0;
    strValue = szBuf;
    return 1;
}

// Seconds (decimals allowed) within (0, 3600] as milliseconds; false when not usable.
bool ParseSeconds(const std::string &strValue, long &lMs)
{
    if (strValue.empty()) return false;
    errno = 0;
    char *pEnd = nullptr;
    double dSeconds = strtod(strValue.c_str(), &pEnd);
    if (errno != 0 || pEnd == strValue.c_str() || *pEnd != '\0' || !(dSeconds > 0) || dSeconds > 3600) {
        return false;
    }
    lMs = static_cast<long>(dSeconds * 1000.0 + 0.5);
    if (lMs < 1) lMs = 1;
    return true;
}

bool ParseBytes(const std::string &strValue, size_t &cb)
{
    if (strValue.empty() || strValue[0] < '0' || strValue[0] > '9') return false;
    errno = 0;
    char *pEnd = nullptr;
    unsigned long long ull = strtoull(strValue.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || ull == 0) return false;
    cb = static_cast<size_t>(ull);
    return true;
}

}  // namespace

RequestSettings LoadRequestSettings()
{
    RequestSettings settings;
    settings.strCaFile = MHOST_CA_FILE;
    std::string strValue;
    int iRet = ReadKey("connect_timeout", strValue);
    if (iRet < 0) return settings;  // no settings file: the defaults
    if (iRet > 0 && !ParseSeconds(strValue, settings.lConnectTimeoutMs)) {
        syslog(LOG_WARNING, "%s:%d Ignoring connect_timeout=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey("total_timeout", strValue) > 0 && !ParseSeconds(strValue, settings.lTotalTimeoutMs)) {
        syslog(LOG_WARNING, "%s:%d Ignoring total_timeout=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey("max_answer_bytes", strValue) > 0 && !ParseBytes(strValue, settings.cbMaxAnswer)) {
        syslog(LOG_WARNING, "%s:%d Ignoring max_answer_bytes=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey("max_stream_bytes", strValue) > 0 && !ParseBytes(strValue, settings.cbMaxStream)) {
        syslog(LOG_WARNING, "%s:%d Ignoring max_stream_bytes=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey("ca_file", strValue) > 0 && !strValue.empty()) settings.strCaFile = strValue;
    if (ReadKey("proxy", strValue) > 0) settings.strProxy = strValue;
    if (ReadKey("proxy_user", strValue) > 0) settings.strProxyUser = strValue;
    if (ReadKey("proxy_password", strValue) > 0) settings.strProxyPassword = strValue;
    return settings;
}

std::string ProxyForLog(const std::string &strProxy)
{
    std::string strScheme, strRest = strProxy;
    size_t iScheme = strRest.find("://");
    if (iScheme != std::string::npos) {
        strScheme = strRest.substr(0, iScheme + 3);
        strRest = strRest.substr(iScheme + 3);
    }
    size_t iSlash = strRest.find('/');
    if (iSlash != std::string::npos) strRest = strRest.substr(0, iSlash);
    size_t iAt = strRest.rfind('@');
    if (iAt != std::string::npos) strRest = strRest.substr(iAt + 1);
    return strScheme + strRest;
}

}  // namespace merohost
