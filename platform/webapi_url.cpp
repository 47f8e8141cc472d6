// WebAPI URLs of the request class.
#include "webapi_url.h"

#include <stdlib.h>

#include <utility>

#include "wire/wire.h"

namespace merohost {
namespace {

bool IsHostNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool IsIPv6Char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool IsIPv6Literal(const std::string &strText)
{
    if (strText.size() < 2 || strText.size() > 45 || strText.find(':') == std::string::npos) return false;
    for (char c : strText) {
        if (!IsIPv6Char(c)) return false;
    }
    return true;
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7F. A
// '%' passes, so an escaped path stays escaped.
bool IsPathChar(char c)
{
    // Printable ASCII without the characters that end or split a URL path.
    return c > 0x20 && c < 0x7F && c != '?' && c != '#' && c != '\\' && c != '"' && c != '<' && c != '>';
}

}  // namespace

bool IsSafeHost(const std::string &strHost)
{
    // The empty check comes first because front() and back() below need at least one character.
    if (strHost.empty() || strHost.size() > 253) return false;
    // One character cannot be both '[' and ']', so size() - 2 cannot wrap here; "[]" leaves an
    // empty text, which IsIPv6Literal refuses.
    if (strHost.front() == '[' && strHost.back() == ']') return IsIPv6Literal(strHost.substr(1, strHost.size() - 2));
    if (strHost.find(':') != std::string::npos) return IsIPv6Literal(strHost);
    if (strHost.front() == '-' || strHost.front() == '.') return false;
    for (char c : strHost) {
        if (!IsHostNameChar(c)) return false;
    }
    return true;
}

// Applying it twice changes nothing: "::1" becomes "[::1]", and "[::1]" comes back as it is.
std::string HostForURL(const std::string &strHost)
{
    if (strHost.find(':') != std::string::npos && strHost.front() != '[') return "[" + strHost + "]";
    return strHost;
}

void WebAPIURL::Finish()
{
    const std::string strPort = std::to_string(iPort);
    strOrigin.clear();
    strOrigin.reserve(strScheme.size() + 3 + strHost.size() + 1 + strPort.size());
    strOrigin.append(strScheme).append("://").append(strHost).append(1, ':').append(strPort);
    strBase.clear();
    strBase.reserve(strOrigin.size() + strPath.size());
    strBase.append(strOrigin).append(strPath);
    strQueryForm = merowire::EncodeForm(query);
}

bool ParseWebAPIURL(const std::string &strURL, WebAPIURL &url)
{
    WebAPIURL parsed;
    size_t iSep = strURL.find("://");
    if (iSep == std::string::npos) return false;
    parsed.strScheme = strURL.substr(0, iSep);
    if (parsed.strScheme != "http" && parsed.strScheme != "https") return false;
    size_t iAuthority = iSep + 3;
    size_t iPathStart = strURL.find_first_of("/?#", iAuthority);
    std::string strAuthority = strURL.substr(iAuthority, iPathStart == std::string::npos ? std::string::npos
                                                                                          : iPathStart - iAuthority);
    // host[:port], the host possibly an IPv6 address in brackets; no user part.
    std::string strPort;
    // Brackets are handled first because the address itself contains colons: "[::1]:5001" gives
    // the host "[::1]" and the port "5001".
    if (!strAuthority.empty() && strAuthority.front() == '[') {
        size_t iClose = strAuthority.find(']');
        if (iClose == std::string::npos) return false;
        parsed.strHost = strAuthority.substr(0, iClose + 1);
        std::string strRest = strAuthority.substr(iClose + 1);
        if (!strRest.empty()) {
            if (strRest[0] != ':') return false;
            strPort = strRest.substr(1);
            if (strPort.empty()) return false;
        }
    } else {
        // The first colon ends the host. A user part fails in later checks: '@' is no host
        // character, and in "user:pw@nas" the text "pw@nas" is no port.
        size_t iColon = strAuthority.find(':');
        parsed.strHost = strAuthority.substr(0, iColon);
        if (iColon != std::string::npos) {
            strPort = strAuthority.substr(iColon + 1);
            if (strPort.empty()) return false;
        }
    }
    if (!IsSafeHost(parsed.strHost)) return false;
    if (strPort.empty()) {
        parsed.iPort = parsed.strScheme == "https" ? 443 : 80;
    } else {
        // Five digits at most keep atoi within int, and the digit check refuses the sign or space
        // that atoi would accept.
        if (strPort.size() > 5) return false;
        for (char c : strPort) {
            if (c < '0' || c > '9') return false;
        }
        parsed.iPort = atoi(strPort.c_str());
        if (parsed.iPort < 1 || parsed.iPort > 65535) return false;
    }
    std::string strRest = iPathStart == std::string::npos ? "" : strURL.substr(iPathStart);
    if (strRest.find('#') != std::string::npos) return false;
    size_t iQuery = strRest.find('?');
    parsed.strPath = strRest.substr(0, iQuery);
    if (parsed.strPath.empty()) parsed.strPath = "/";
    for (char c : parsed.strPath) {
        if (!IsPathChar(c)) return false;
    }
    if (iQuery != std::string::npos) {
        std::string strQuery = strRest.substr(iQuery + 1);
        size_t iStart = 0;
        // With "<=" a trailing '&' gives one last empty piece, which is skipped. "a=1&&b" yields a
        // with "1", then b with an empty value.
        while (iStart <= strQuery.size()) {
            size_t iEnd = strQuery.find('&', iStart);
            if (iEnd == std::string::npos) iEnd = strQuery.size();
            std::string strPiece = strQuery.substr(iStart, iEnd - iStart);
            if (!strPiece.empty()) {
                // Splits at the first '=' and before decoding, so "a=b=c" gives the value "b=c"
                // and an escaped '=' or '&' does not split a field.
                size_t iEq = strPiece.find('=');
                std::string strName, strValue;
                if (!merowire::UrlDecode(strPiece.substr(0, iEq), strName) || strName.empty()) return false;
                if (iEq != std::string::npos && !merowire::UrlDecode(strPiece.substr(iEq + 1), strValue)) {
                    return false;
                }
                parsed.query.emplace_back(strName, strValue);
            }
            iStart = iEnd + 1;
        }
    }
    parsed.Finish();
    url = std::move(parsed);
    return true;
}

// The port arrives as long long so that the range check sees the full value before it is narrowed
// to int. parts is written only after every check has passed.
bool BuildWebAPIParts(const std::string &strProtocol, const std::string &strHost, long long llPort,
                      const std::string &strAPI, int iVersion, const std::string &strMethod, WebAPIURL &parts)
{
    if (strProtocol != "http" && strProtocol != "https") return false;
    if (!IsSafeHost(strHost) || llPort < 1 || llPort > 65535) return false;
    if (strAPI.empty() || strMethod.empty()) return false;
    parts.strScheme = strProtocol;
    parts.strHost = HostForURL(strHost);
    parts.iPort = static_cast<int>(llPort);
    parts.strPath = MHOST_WEBAPI_PATH;
    parts.query = {{"api", strAPI}, {"version", std::to_string(iVersion)}, {"method", strMethod}};
    parts.Finish();
    return true;
}

bool BuildWebAPIURL(const std::string &strProtocol, const std::string &strHost, long long llPort,
                    const std::string &strAPI, int iVersion, const std::string &strMethod, std::string &strURL,
                    WebAPIURL *pParts)
{
    WebAPIURL parts;
    if (!BuildWebAPIParts(strProtocol, strHost, llPort, strAPI, iVersion, strMethod, parts)) return false;
    strURL.clear();
    strURL.reserve(parts.Base().size() + 1 + parts.strQueryForm.size());
    strURL.append(parts.Base()).append(1, '?').append(parts.strQueryForm);
    // Moved last, because strURL is put together from the texts in parts.
    if (pParts != nullptr) *pParts = std::move(parts);
    return true;
}

}  // namespace merohost
