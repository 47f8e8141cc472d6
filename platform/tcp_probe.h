// Inside the platform: a plain TCP connect to a server named by its address,
// made before a libcurl transfer is set up, so that a dead server is told in
// the time of a connect.  The connected socket is then handed to libcurl,
// which speaks TLS and HTTP over it: the server sees one connection.
#ifndef MERO_PLATFORM_TCP_PROBE_H
#define MERO_PLATFORM_TCP_PROBE_H

#include <sys/socket.h>

#include <string>

#include <curl/curl.h>

namespace merohost {

enum class ProbeResult {
    kNotTried,   // the host is no IP address: libcurl connects as usual
    kConnected,  // the socket is connected
    kFailed,     // refused or unreachable
    kTimedOut,   // no answer within the time given
};

// A probed socket; closed at the end unless libcurl took it over.
class TcpProbe {
public:
    TcpProbe() = default;
    ~TcpProbe();
    TcpProbe(const TcpProbe &) = delete;
    TcpProbe &operator=(const TcpProbe &) = delete;

    // Connects to strHost (an IPv4 address, or an IPv6 address in brackets)
    // and iPort within lTimeoutMs.  strWhy says why it failed.
    ProbeResult Connect(const std::string &strHost, int iPort, long lTimeoutMs, std::string &strWhy);

    // Lets the next transfer of pCurl use the connected socket instead of
    // opening one (nothing when not connected); Release takes that back
    // from the handle after the transfer.
    void OfferTo(CURL *pCurl);
    void Release(CURL *pCurl);

private:
    static curl_socket_t OnOpenSocket(void *pArg, curlsocktype purpose, struct curl_sockaddr *pAddress);
    static int OnSocketOptions(void *pArg, curl_socket_t fd, curlsocktype purpose);

    int m_fd = -1;
    bool m_blTaken = false;  // libcurl owns the socket now
    bool m_blOffered = false;
    struct sockaddr_storage m_address = {};
    socklen_t m_cbAddress = 0;
};

}  // namespace merohost

#endif
