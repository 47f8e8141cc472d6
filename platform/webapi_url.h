// WebAPI URLs of the request class: building them from a credential's
// protocol, host and port, and taking them apart again.
#ifndef MERO_PLATFORM_WEBAPI_URL_H
#define MERO_PLATFORM_WEBAPI_URL_H

#include <string>
#include <utility>
#include <vector>

namespace merohost {

// Path of the WebAPI entry on every server.
#define MHOST_WEBAPI_PATH "/webapi/entry.cgi"

// True for a host name, an IPv4 address or an IPv6 address (bare or in
// brackets) that cannot change the meaning of a URL: no user part, port,
// path, query, white space or control character.
bool IsSafeHost(const std::string &strHost);
// The host as it goes into a URL: IPv6 addresses in brackets.
std::string HostForURL(const std::string &strHost);

// A URL taken apart.  The texts made of its parts (origin, base, the query
// form-encoded) are made once, by the builders and the parser (Finish), and
// read by every exchange aimed at it.
struct WebAPIURL {
    std::string strScheme;   // "http" or "https"
    std::string strHost;     // as in the URL (IPv6 in brackets)
    int iPort = 0;           // given or the scheme's default
    std::string strPath;     // "/..." (at least "/")
    std::vector<std::pair<std::string, std::string>> query;  // decoded query fields, in order
    std::string strOrigin;     // scheme://host:port
    std::string strBase;       // scheme://host:port/path, without the query
    std::string strQueryForm;  // the query's fields form-encoded, in order

    const std::string &Origin() const { return strOrigin; }
    const std::string &Base() const { return strBase; }
    // Makes the texts above of the parts.
    void Finish();
};

// False when the URL is not http(s), its host is not safe, its port is not
// 1..65535 or its path or query is malformed.
bool ParseWebAPIURL(const std::string &strURL, WebAPIURL &url);

// "<protocol>://<host>:<port>/webapi/entry.cgi?api=..&version=..&method=..";
// false when the protocol is not http or https, the host not safe or the port
// out of range.  pParts, when given, receives the URL taken apart, exactly as
// ParseWebAPIURL would give it.
bool BuildWebAPIURL(const std::string &strProtocol, const std::string &strHost, long long llPort,
                    const std::string &strAPI, int iVersion, const std::string &strMethod, std::string &strURL,
                    WebAPIURL *pParts = nullptr);
// The same URL taken apart only, for an exchange that needs no URL text.
bool BuildWebAPIParts(const std::string &strProtocol, const std::string &strHost, long long llPort,
                      const std::string &strAPI, int iVersion, const std::string &strMethod, WebAPIURL &parts);

}  // namespace merohost

#endif
