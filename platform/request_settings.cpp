// Settings of the request class from the platform's settings file.
#include "request_settings.h"

#include <errno.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <map>

#include "host/mlibc.h"
#include "paths.h"

namespace merohost {
namespace {

const char kszUnit[] = "request_settings";

// Every pair of the settings file, read at once; empty when it is missing.
std::map<std::string, std::string> ReadPairs()
{
    std::map<std::string, std::string> pairs;
    if (access(MHOST_REQUEST_CONF, F_OK) != 0) return pairs;  // no settings: the defaults
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(16);
    if (!pHash) {
        syslog(LOG_WARNING, "%s:%d Cannot read %s; using the defaults", kszUnit, __LINE__, MHOST_REQUEST_CONF);
        return pairs;
    }
    if (MLIBCFileGetPair(MHOST_REQUEST_CONF, &pHash) < 0) {
        syslog(LOG_WARNING, "%s:%d Cannot read %s; using the defaults", kszUnit, __LINE__, MHOST_REQUEST_CONF);
    } else {
        for (int i = 0; i < pHash->nItem; ++i) {
            const MLIBSZHASH_PAIR &pair = pHash->pPairs[i];
            if (pair.szKey) pairs[pair.szKey] = pair.szValue ? pair.szValue : "";
        }
    }
    MLIBCSzHashFree(pHash);
    return pairs;
}

bool ReadKey(const std::map<std::string, std::string> &pairs, const char *szKey, std::string &strValue)
{
    auto it = pairs.find(szKey);
    if (it == pairs.end()) return false;
    strValue = it->second;
    return true;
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
    std::map<std::string, std::string> pairs = ReadPairs();
    if (pairs.empty()) return settings;
    std::string strValue;
    if (ReadKey(pairs, "connect_timeout", strValue) && !ParseSeconds(strValue, settings.lConnectTimeoutMs)) {
        syslog(LOG_WARNING, "%s:%d Ignoring connect_timeout=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey(pairs, "total_timeout", strValue) && !ParseSeconds(strValue, settings.lTotalTimeoutMs)) {
        syslog(LOG_WARNING, "%s:%d Ignoring total_timeout=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey(pairs, "max_answer_bytes", strValue) && !ParseBytes(strValue, settings.cbMaxAnswer)) {
        syslog(LOG_WARNING, "%s:%d Ignoring max_answer_bytes=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey(pairs, "max_stream_bytes", strValue) && !ParseBytes(strValue, settings.cbMaxStream)) {
        syslog(LOG_WARNING, "%s:%d Ignoring max_stream_bytes=[%s] in %s", kszUnit, __LINE__, strValue.c_str(),
               MHOST_REQUEST_CONF);
    }
    if (ReadKey(pairs, "ca_file", strValue) && !strValue.empty()) settings.strCaFile = strValue;
    ReadKey(pairs, "proxy", settings.strProxy);
    ReadKey(pairs, "proxy_user", settings.strProxyUser);
    ReadKey(pairs, "proxy_password", settings.strProxyPassword);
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
