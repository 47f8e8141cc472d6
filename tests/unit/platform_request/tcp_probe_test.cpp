// The plain connect made before a connection test's transfer: what it tries,
// how a dead server fails, and that a live server sees one connection, the
// probed one, over which libcurl then speaks HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/box_fixture.h"
#include "tcp_probe.h"

namespace {

using merohost::ProbeResult;
using merohost::TcpProbe;

// Checks a TCP connect made ahead of a libcurl transfer, from both ends inside one process. One
// test runs a table of hosts and ports through the probe and compares the result and the reason
// text. The other connects to a loopback listener, lets a thread answer as the server, and hands
// the probe to a curl handle. The order there matters: listen, connect, offer the probe, transfer,
// release it, and only then look for a second connection.
class TcpProbeTest : public boxtest::BoxTest {};

// A listening loopback socket that the test accepts from itself.
struct Listener {
    int fd = -1;
    int iPort = 0;
    // The port is left 0 in the address, so bind picks a free one and getsockname reads it back.
    // If a step fails, iPort stays 0, which the test checks before going on.
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t cb = sizeof(address);
        if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&address), cb) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &cb) == 0) {
            iPort = ntohs(address.sin_port);
        }
    }
    ~Listener()
    {
        if (fd >= 0) close(fd);
    }
    // True when a connection waits to be accepted within iMs.
    bool Pending(int iMs) const
    {
        // poll only looks: a waiting connection stays in the queue.
        struct pollfd pfd = {fd, POLLIN, 0};
        return poll(&pfd, 1, iMs) == 1;
    }
};

TEST_F(TcpProbeTest, OnlyAddressesAreProbedAndADeadServerFailsAtOnce)
{
    const int iDead = boxtest::DeadPort();
    struct Case {
        std::string strHost;
        int iPort;
        ProbeResult result;
        // Empty for the rows not tried: find("") gives 0, so their reason text is not checked.
        const char *szWhy;  // in the reason, when it failed
    } const cases[] = {
        {"localhost", iDead, ProbeResult::kNotTried, ""},
        {"hub.example", 443, ProbeResult::kNotTried, ""},
        {"127.0.0.1", 0, ProbeResult::kNotTried, ""},
        {"127.0.0.1", 70000, ProbeResult::kNotTried, ""},
        {"::1", iDead, ProbeResult::kNotTried, ""},  // a URL writes it in brackets
        {"[::1", iDead, ProbeResult::kNotTried, ""},
        {"127.0.0.1", iDead, ProbeResult::kFailed, "Failed to connect to 127.0.0.1 port "},
        {"[::1]", iDead, ProbeResult::kFailed, "Failed to connect to [::1] port "},
    };
    for (const Case &c : cases) {
        TcpProbe probe;
        std::string strWhy;
        EXPECT_EQ(c.result, probe.Connect(c.strHost, c.iPort, 2000, strWhy)) << c.strHost << " " << c.iPort;
        EXPECT_NE(std::string::npos, strWhy.find(c.szWhy)) << c.strHost << ": " << strWhy;
    }
}

// libcurl's data has no terminating null, so the size counts. Returning less than was given would
// make libcurl abort the transfer.
size_t Keep(char *pData, size_t cbSize, size_t nCount, void *pArg)
{
    static_cast<std::string *>(pArg)->append(pData, cbSize * nCount);
    return cbSize * nCount;
}

TEST_F(TcpProbeTest, TheServerSeesOneConnectionAndLibcurlUsesIt)
{
    Listener listener;
    ASSERT_GT(listener.iPort, 0);
    TcpProbe probe;
    std::string strWhy;
    // This succeeds before accept runs, because the kernel completes the handshake into the listen
    // queue.
    ASSERT_EQ(ProbeResult::kConnected, probe.Connect("127.0.0.1", listener.iPort, 2000, strWhy)) << strWhy;

    // The server answers one request on the connection it accepted.
    std::thread server([&] {
        const int fdPeer = accept(listener.fd, nullptr, nullptr);
        if (fdPeer < 0) return;
        char buf[4096];
        std::string strRequest;
        // The request may arrive in pieces, so read until the blank line that ends its headers.
        // The 5 second limit on each wait keeps join() from hanging when nothing is sent.
        while (strRequest.find("\r\n\r\n") == std::string::npos) {
            struct pollfd pfd = {fdPeer, POLLIN, 0};
            if (poll(&pfd, 1, 5000) != 1) break;
            const ssize_t cb = read(fdPeer, buf, sizeof(buf));
            if (cb <= 0) break;
            strRequest.append(buf, static_cast<size_t>(cb));
        }
        const std::string strAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!write(fdPeer, strAnswer.data(), strAnswer.size());
        close(fdPeer);
    });

    CURL *pCurl = curl_easy_init();
    ASSERT_NE(nullptr, pCurl);
    std::string strBody;
    const std::string strURL = "http://127.0.0.1:" + std::to_string(listener.iPort) + "/";
    curl_easy_setopt(pCurl, CURLOPT_URL, strURL.c_str());
    curl_easy_setopt(pCurl, CURLOPT_TIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for time-outs, as this process has a second thread.
    curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &strBody);
    probe.OfferTo(pCurl);
    const CURLcode code = curl_easy_perform(pCurl);
    probe.Release(pCurl);
    server.join();
    EXPECT_EQ(CURLE_OK, code) << curl_easy_strerror(code);
    EXPECT_EQ("ok", strBody);
    // The thread accepted just one connection, the probe's, which was first in the queue. A second
    // one would still be waiting here.
    EXPECT_FALSE(listener.Pending(100)) << "libcurl opened a connection of its own";
    curl_easy_cleanup(pCurl);
}

}  // namespace
