// Settings of the request class from the platform's settings file.
//
// The parsed file is kept per thread.  Each thread looks at the file (one
// stat) at most once a second, and reads it again only when its identity
// (device, inode, size, modification and change times) differs, or when it
// had not settled when it was read (base/file_identity.h: a second change
// within the same timestamp tick could look alike).  The warnings about unusable
// values are logged at every load, as when the file is read each time.
#include "request_settings.h"
#include "merohost_fault.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <vector>

#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_identity.h"
#include "base/host_ptr.h"

BASE_LOG_UNIT("request_settings");

namespace merohost {
namespace {


// Warning lines of one reading of the file, logged again at each load.
class Warnings {
public:
    void Add(std::string strLine) { m_lines.push_back(std::move(strLine)); }
    void Log() const
    {
        for (const std::string &strLine : m_lines) merobase::LogLine(LOG_WARNING, "%s", strLine.c_str());
    }

private:
    std::vector<std::string> m_lines;
};

// Every pair of the settings file, read at once; empty when it is missing.
// blRead false when the file is there but could not be read.
std::map<std::string, std::string> ReadPairs(Warnings &warnings, bool &blRead)
{
    std::map<std::string, std::string> pairs;
    blRead = true;
    if (access(MHOST_REQUEST_CONF, F_OK) != 0) return pairs;  // no settings: the defaults
    merobase::SzHashSlot hash(MLIBCSzHashAlloc(16));
    if (!hash) {
        warnings.Add(BASE_LOG_TEXT("Cannot read %s; using the defaults", MHOST_REQUEST_CONF));
        blRead = false;
        return pairs;
    }
    if (MLIBCFileGetPair(MHOST_REQUEST_CONF, hash.Address()) < 0) {
        warnings.Add(BASE_LOG_TEXT("Cannot read %s; using the defaults", MHOST_REQUEST_CONF));
        blRead = false;
    } else {
        for (int i = 0; i < hash.Get()->nItem; ++i) {
            const MLIBSZHASH_PAIR &pair = hash.Get()->pPairs[i];
            if (pair.szKey) pairs[pair.szKey] = pair.szValue ? pair.szValue : "";
        }
    }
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

// The settings of the file as it is now, with the warnings it gives.
RequestSettings ParseSettings(Warnings &warnings, bool &blRead)
{
    RequestSettings settings;
    settings.strCaFile = MHOST_CA_FILE;
    std::map<std::string, std::string> pairs = ReadPairs(warnings, blRead);
    if (pairs.empty()) return settings;
    std::string strValue;
    if (ReadKey(pairs, "connect_timeout", strValue) && !ParseSeconds(strValue, settings.lConnectTimeoutMs)) {
        warnings.Add(BASE_LOG_TEXT("Ignoring connect_timeout=[%s] in %s", strValue.c_str(),
                                   MHOST_REQUEST_CONF));
    }
    if (ReadKey(pairs, "total_timeout", strValue) && !ParseSeconds(strValue, settings.lTotalTimeoutMs)) {
        warnings.Add(BASE_LOG_TEXT("Ignoring total_timeout=[%s] in %s", strValue.c_str(),
                                   MHOST_REQUEST_CONF));
    }
    if (ReadKey(pairs, "max_answer_bytes", strValue) && !ParseBytes(strValue, settings.cbMaxAnswer)) {
        warnings.Add(BASE_LOG_TEXT("Ignoring max_answer_bytes=[%s] in %s", strValue.c_str(),
                                   MHOST_REQUEST_CONF));
    }
    if (ReadKey(pairs, "max_stream_bytes", strValue) && !ParseBytes(strValue, settings.cbMaxStream)) {
        warnings.Add(BASE_LOG_TEXT("Ignoring max_stream_bytes=[%s] in %s", strValue.c_str(),
                                   MHOST_REQUEST_CONF));
    }
    if (ReadKey(pairs, "ca_file", strValue) && !strValue.empty()) settings.strCaFile = strValue;
    ReadKey(pairs, "proxy", settings.strProxy);
    ReadKey(pairs, "proxy_user", settings.strProxyUser);
    ReadKey(pairs, "proxy_password", settings.strProxyPassword);
    if (ReadKey(pairs, "seal_first_use", strValue)) {
        if (strValue == "allow" || strValue == "refuse") {
            settings.blSealFirstUse = strValue == "allow";
        } else {
            warnings.Add(BASE_LOG_TEXT("Ignoring seal_first_use=[%s] in %s (\"allow\" or \"refuse\")", strValue.c_str(),
                                       MHOST_REQUEST_CONF));
        }
    }
    return settings;
}

// The file is looked at (one stat) at most once a second per thread; a test
// that has just rewritten it asks for it to be looked at again.
constexpr auto L_CHECK_INTERVAL = std::chrono::seconds(1);
std::atomic<unsigned> g_nReloads{0};

struct KeptSettings {
    bool blKept = false;  // set: the file had this identity and had settled when read
    std::chrono::steady_clock::time_point tChecked;
    unsigned nReload = 0;
    merobase::FileIdentity id;
    RequestSettings settings;
    Warnings warnings;
};

}  // namespace

RequestSettings LoadRequestSettings()
{
    static thread_local KeptSettings kept;
    const auto tNow = std::chrono::steady_clock::now();
    const unsigned nReload = g_nReloads.load(std::memory_order_relaxed);
    if (kept.blKept && kept.nReload == nReload && tNow - kept.tChecked < L_CHECK_INTERVAL) {
        kept.warnings.Log();
        return kept.settings;
    }
    kept.tChecked = tNow;
    kept.nReload = nReload;
    bool blSettled = false;
    const merobase::FileIdentity id = merobase::IdentityOf(MHOST_REQUEST_CONF, false, blSettled);
    if (kept.blKept && kept.id == id) {
        kept.warnings.Log();
        return kept.settings;
    }
    Warnings warnings;
    bool blRead = false;
    RequestSettings settings = ParseSettings(warnings, blRead);
    warnings.Log();
    kept.blKept = blSettled && blRead;  // a failed read is tried again next time
    kept.id = id;
    kept.settings = settings;
    kept.warnings = warnings;
    return settings;
}

void ReloadRequestSettings()
{
    g_nReloads.fetch_add(1, std::memory_order_relaxed);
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

extern "C" void MHostRequestSettingsChanged(void)
{
    merohost::ReloadRequestSettings();
}
