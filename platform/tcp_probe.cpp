/*
 * Connects a non-blocking socket within a time limit and passes it to libcurl through two
 * callbacks. Connect comes first and keeps the socket and its address; OfferTo then hooks the
 * probe into a handle. During the transfer the open callback gives out the kept socket if libcurl
 * asks for the same address, and the option callback tells libcurl not to connect it again.
 * Release unhooks the probe, which the handle points to until then, so the probe must outlive the
 * transfer.
 */
#include "tcp_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

namespace merohost {
namespace {

// The socket address of an IP address as a URL writes it; false for a name.
bool AddressOf(const std::string &strHost, int iPort, struct sockaddr_storage &address, socklen_t &cbAddress)
{
    memset(&address, 0, sizeof(address));
    if (iPort < 1 || iPort > 65535) return false;
    struct sockaddr_in *pV4 = reinterpret_cast<struct sockaddr_in *>(&address);
    if (inet_pton(AF_INET, strHost.c_str(), &pV4->sin_addr) == 1) {
        pV4->sin_family = AF_INET;
        pV4->sin_port = htons(static_cast<uint16_t>(iPort));
        cbAddress = sizeof(*pV4);
        return true;
    }
    // "[::1]" passes and is parsed as "::1"; "[]" is too short, and an IPv6 address without
    // brackets is treated as a name.
    if (strHost.size() < 3 || strHost.front() != '[' || strHost.back() != ']') return false;
    struct sockaddr_in6 *pV6 = reinterpret_cast<struct sockaddr_in6 *>(&address);
    if (inet_pton(AF_INET6, strHost.substr(1, strHost.size() - 2).c_str(), &pV6->sin6_addr) != 1) return false;
    pV6->sin6_family = AF_INET6;
    pV6->sin6_port = htons(static_cast<uint16_t>(iPort));
    cbAddress = sizeof(*pV6);
    return true;
}

// The same address and port (libcurl's copy of it carries no other fields we set).
bool SameAddress(const struct sockaddr_storage &ours, const struct sockaddr *pTheirs, socklen_t cbTheirs)
{
    if (pTheirs == nullptr || pTheirs->sa_family != ours.ss_family) return false;
    if (ours.ss_family == AF_INET && cbTheirs >= sizeof(struct sockaddr_in)) {
        const auto *pA = reinterpret_cast<const struct sockaddr_in *>(&ours);
        const auto *pB = reinterpret_cast<const struct sockaddr_in *>(pTheirs);
        // Both sides are in network byte order, so they compare without conversion.
        return pA->sin_port == pB->sin_port && pA->sin_addr.s_addr == pB->sin_addr.s_addr;
    }
    if (ours.ss_family == AF_INET6 && cbTheirs >= sizeof(struct sockaddr_in6)) {
        const auto *pA = reinterpret_cast<const struct sockaddr_in6 *>(&ours);
        const auto *pB = reinterpret_cast<const struct sockaddr_in6 *>(pTheirs);
        return pA->sin6_port == pB->sin6_port && memcmp(&pA->sin6_addr, &pB->sin6_addr, sizeof(pA->sin6_addr)) == 0;
    }
    return false;
}

}  // namespace

TcpProbe::~TcpProbe()
{
    // m_fd keeps its number after the handover, so the flag decides: closing here as well would
    // close a descriptor that libcurl owns.
    if (m_fd >= 0 && !m_blTaken) close(m_fd);
}

ProbeResult TcpProbe::Connect(const std::string &strHost, int iPort, long lTimeoutMs, std::string &strWhy)
{
    // A probe holds one socket at most; a second Connect after a success changes nothing and
    // leaves strWhy alone.
    if (m_fd >= 0 || !AddressOf(strHost, iPort, m_address, m_cbAddress)) return ProbeResult::kNotTried;
    const std::string strWhere = "Failed to connect to " + strHost + " port " + std::to_string(iPort) + ": ";
    int fd = socket(m_address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        strWhy = strWhere + strerror(errno);
        return ProbeResult::kFailed;
    }
    int iError = 0;
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&m_address), m_cbAddress) != 0) {
        iError = errno;
    }
    if (iError == EINPROGRESS) {
        // The deadline is fixed once, so a signal does not extend the wait: with 3000 ms given and
        // an interruption after 1000, the next poll gets about 2000.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(lTimeoutMs);
        for (;;) {
            const long lLeftMs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now())
                    .count());
            struct pollfd pfd = {fd, POLLOUT, 0};
            // A negative timeout would make poll wait without limit, so once the time is used up
            // poll is not called.
            const int iReady = lLeftMs > 0 ? poll(&pfd, 1, static_cast<int>(lLeftMs)) : 0;
            if (iReady < 0 && errno == EINTR) continue;
            if (iReady <= 0) {
                close(fd);
                strWhy = strWhere + "no answer within " + std::to_string(lTimeoutMs) + " ms";
                return ProbeResult::kTimedOut;
            }
            socklen_t cbError = sizeof(iError);
            // Writable only means that the attempt has ended. SO_ERROR tells how, and its 0 on
            // success replaces the EINPROGRESS still in iError.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &iError, &cbError) != 0) iError = errno;
            break;
        }
    }
    if (iError != 0) {
        close(fd);
        strWhy = strWhere + strerror(iError);
        return ProbeResult::kFailed;
    }
    m_fd = fd;
    return ProbeResult::kConnected;
}

void TcpProbe::OfferTo(CURL *pCurl)
{
    if (m_fd < 0 || m_blTaken) return;
    curl_easy_setopt(pCurl, CURLOPT_OPENSOCKETFUNCTION, &TcpProbe::OnOpenSocket);
    curl_easy_setopt(pCurl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(pCurl, CURLOPT_SOCKOPTFUNCTION, &TcpProbe::OnSocketOptions);
    curl_easy_setopt(pCurl, CURLOPT_SOCKOPTDATA, this);
    m_blOffered = true;
}

void TcpProbe::Release(CURL *pCurl)
{
    // Without an offer the handle's callbacks are left as they are.
    if (!m_blOffered) return;
    curl_easy_setopt(pCurl, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_SOCKOPTFUNCTION, nullptr);
    curl_easy_setopt(pCurl, CURLOPT_SOCKOPTDATA, nullptr);
    m_blOffered = false;
}

// libcurl wants a socket for an address: the connected one when it is for
// that address, else a new one as libcurl would open it.
curl_socket_t TcpProbe::OnOpenSocket(void *pArg, curlsocktype purpose, struct curl_sockaddr *pAddress)
{
    TcpProbe &probe = *static_cast<TcpProbe *>(pArg);
    if (purpose == CURLSOCKTYPE_IPCXN && !probe.m_blTaken && probe.m_fd >= 0 && pAddress != nullptr &&
        SameAddress(probe.m_address, &pAddress->addr, pAddress->addrlen)) {
        // Set before the socket is returned, because OnSocketOptions relies on it. A later request
        // for a socket in the same transfer, such as for a redirect, then gets a new one.
        probe.m_blTaken = true;
        return probe.m_fd;
    }
    if (pAddress == nullptr) return CURL_SOCKET_BAD;
    const int fd = socket(pAddress->family, pAddress->socktype | SOCK_CLOEXEC, pAddress->protocol);
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int TcpProbe::OnSocketOptions(void *pArg, curl_socket_t fd, curlsocktype purpose)
{
    const TcpProbe &probe = *static_cast<const TcpProbe *>(pArg);
    (void)purpose;
    // The handed-over socket is already connected, so libcurl must skip its own connect; a socket
    // opened afresh still needs it.
    return probe.m_blTaken && fd == probe.m_fd ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

}  // namespace merohost
