// Settings of the request class, read from the platform's settings file
// (MHOST_REQUEST_CONF, key="value" lines) for each exchange; looked at at
// most once a second and read again only when the file changed.
#ifndef MERO_PLATFORM_REQUEST_SETTINGS_H
#define MERO_PLATFORM_REQUEST_SETTINGS_H

#include <stddef.h>

#include <string>

namespace merohost {

struct RequestSettings {
    long lConnectTimeoutMs = 5000;               // connect_timeout (seconds)
    long lTotalTimeoutMs = 30000;                // total_timeout (seconds)
    size_t cbMaxAnswer = 8u * 1024 * 1024;       // max_answer_bytes: answers held in memory
    size_t cbMaxStream = 1024ul * 1024 * 1024;   // max_stream_bytes: answers written into a stream
    std::string strCaFile;                       // ca_file, default MHOST_CA_FILE; used when present
    std::string strProxy;                        // proxy: "http://host:port", "https://host:port" or "host:port"
    std::string strProxyUser;                    // proxy_user
    std::string strProxyPassword;                // proxy_password (never logged)
    bool blSealFirstUse = false;                 // seal_first_use="allow": take the first sealing key seen over http
};

// The settings of the file, the defaults for keys that are missing; a value
// that is not usable is logged (without its text for the credentials) and
// its default kept.
RequestSettings LoadRequestSettings();

// Makes every thread look at the settings file again at its next exchange
// (instead of within a second).
void ReloadRequestSettings();

// The proxy as it may appear in a log line or error text: scheme, host and
// port only, without any credentials written into it.
std::string ProxyForLog(const std::string &strProxy);

}  // namespace merohost

#endif
