// A loopback server inside the test that misbehaves as a hostile or broken
// HUB server would: silent, slow, cut off, garbage, endless or huge answers,
// redirects, error statuses, an echo of the request, and TLS with
// certificates a client must refuse.  Every request it gets, on every
// connection, gets the same treatment, the sealing-key query and the
// connection test included.
#ifndef MEROHUB_TESTS_HOSTILE_SERVER_H
#define MEROHUB_TESTS_HOSTILE_SERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hubsim {
class TlsIdentity;
}

namespace boxtest {

enum class Hostile {
    kSilent,            // accepts and never sends a byte
    kOneBytePerSecond,  // a valid answer, one byte a second
    kCutMidBody,        // announces 100 bytes, sends 10, closes
    kGarbage,           // bytes that are no HTTP at all, then closes
    kGarbageLines,      // lines of text that are no HTTP, ended as a header, then closes
    kHugeWithLength,    // 200 with a 100 MB body announced and sent
    kHugeWithoutLength, // 200 with a 100 MB body ended by closing
    kInvalidJson,       // 200 with a body that is not JSON
    kNotObject,         // 200 with a JSON array
    kDeepNesting,       // 200 with JSON nested 100000 deep
    kRedirect,          // 302 to another loopback port
    kStatus500,         // 500 with a JSON body
    kEndlessHeader,     // header lines without end
    kHugeHeaderLine,    // one header line of 1 MB
    kEcho,              // 200 with the request, as received, as the body
    kValid,             // a proper answer: every API asked for is offered
};

const char *HostileName(Hostile behaviour);

// Certificates of a TLS server.
enum class HostileCert {
    kNone,       // plain TCP (no TLS)
    kTrusted,    // issued by the test CA the box trusts (InstallTrustedCa)
    kUntrusted,  // issued by a CA the box does not know
    kExpired,    // issued by the trusted CA, expired yesterday
    kWrongHost,  // issued by the trusted CA for another host name only
};

class HostileServer {
public:
    // Listens on a loopback port of its own (127.0.0.1).
    HostileServer(Hostile behaviour, HostileCert cert);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    int Port() const { return m_iPort; }
    // Connections accepted so far.
    int Connections() const { return m_nConnections.load(); }
    // The requests received whole, as they came (after TLS).
    std::vector<std::string> Requests();

    // Writes the CA of kTrusted, kExpired and kWrongHost where the box's
    // request class trusts it.
    static bool InstallTrustedCa();

private:
    void Accept();
    void Serve(int fd);
    void ServeConnection(int fd);
    bool Stopping() const { return m_blStop.load(); }

    Hostile m_behaviour;
    void *m_pSslCtx = nullptr;
    int m_fdListen = -1;
    int m_iPort = 0;
    int m_fdWake[2] = {-1, -1};
    std::atomic<bool> m_blStop{false};
    std::atomic<int> m_nConnections{0};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::set<int> m_fds;
    std::vector<std::string> m_requests;
};


}  // namespace boxtest

#endif
