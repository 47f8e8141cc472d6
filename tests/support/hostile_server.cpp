/*
 * Runs an HTTP server on a loopback port, plain or with TLS, that answers in one chosen way, from
 * a correct reply to silence, broken framing or endless data. The constructor binds, listens and
 * starts the accept thread, which gives each connection a worker that reads one request, records
 * it and sends the chosen answer. The lock guards the recorded requests and the set of open
 * connections. Stopping relies on a flag and on a byte in the wake pipe that nobody reads, so
 * every poll on the pipe, present or later, returns at once.
 */
#include "hostile_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/box_names.h"
#include "hubsim/test_ca.h"
#include "support/box_fixture.h"

namespace boxtest {
namespace {

// 1,048,576 bytes for headers and body together. The size is compared between reads, so a request
// can pass it by up to one buffer before it is given up.
constexpr size_t CB_MAX_REQUEST = 1 << 20;
// 104,857,600 bytes, sent as 1,600 chunks of 64 KiB.
constexpr int64_t CB_HUGE = 100LL * 1024 * 1024;
// As many closing brackets follow the opening ones, so the body is 200,000 bytes of well-formed
// JSON and only its depth is unusual.
constexpr int I_NESTING_DEPTH = 100000;

// The certificates of each kind, made once per process.
struct Identities {
    hubsim::TlsIdentity trusted;
    hubsim::TlsIdentity untrusted;
    hubsim::TlsIdentity expired;
    hubsim::TlsIdentity wrongHost;
    // Set only when all four identities were made; TLS servers and the CA file are refused
    // otherwise, even if the one they need exists.
    bool blOk = false;
};

Identities &AllIdentities()
{
    // The initialiser of a local static runs once even with several threads calling. The object is
    // never deleted, so pointers from IdentityOf stay valid until the process ends.
    static Identities *pIds = [] {
        Identities *p = new Identities;
        std::string strError;
        hubsim::TlsIdentity::ServerCertOptions expired;
        // Both offsets are negative, two days and one day, so the period of validity is already
        // over.
        expired.lNotBeforeSeconds = -2 * 24 * 3600;
        expired.lNotAfterSeconds = -24 * 3600;
        hubsim::TlsIdentity::ServerCertOptions wrongHost;
        wrongHost.strAltNames = "DNS:other-hub.invalid";
        // The chain stops at the first identity that cannot be made, and the later ones then stay
        // empty.
        p->blOk = p->trusted.Generate(strError) && p->untrusted.Generate(strError) &&
                  p->expired.Generate(expired, strError) && p->wrongHost.Generate(wrongHost, strError);
        return p;
    }();
    return *pIds;
}

const hubsim::TlsIdentity *IdentityOf(HostileCert cert)
{
    Identities &ids = AllIdentities();
    switch (cert) {
    case HostileCert::kTrusted: return &ids.trusted;
    case HostileCert::kUntrusted: return &ids.untrusted;
    case HostileCert::kExpired: return &ids.expired;
    case HostileCert::kWrongHost: return &ids.wrongHost;
    case HostileCert::kNone: break;
    }
    return nullptr;
}

// One connection's byte stream, plain or TLS.
class Stream {
public:
    // The stream takes over the SSL object but not the descriptor, which Serve closes after the
    // stream is gone.
    Stream(int fd, SSL *pSsl) : m_fd(fd), m_pSsl(pSsl) {}
    ~Stream()
    {
        if (m_pSsl != nullptr) {
            SSL_free(m_pSsl);
        }
    }
    // Bytes read (0: closed or failed).
    ssize_t Read(char *pBuf, size_t cb)
    {
        if (m_pSsl != nullptr) {
            const int n = SSL_read(m_pSsl, pBuf, static_cast<int>(cb));
            return n > 0 ? n : 0;
        }
        ssize_t n;
        do {
            n = recv(m_fd, pBuf, cb, 0);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? n : 0;
    }
    bool Write(const std::string &strData)
    {
        size_t cbDone = 0;
        // A send may take just a part of the data, so the loop continues behind the bytes already
        // accepted. False means that some were not sent, though earlier ones may have reached the
        // client.
        while (cbDone < strData.size()) {
            ssize_t n;
            if (m_pSsl != nullptr) {
                const int r = SSL_write(m_pSsl, strData.data() + cbDone, static_cast<int>(strData.size() - cbDone));
                n = r > 0 ? r : -1;
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // signal. SSL_write offers no such flag, which is why the constructor ignores
                // SIGPIPE.
                n = send(m_fd, strData.data() + cbDone, strData.size() - cbDone, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) {
                return false;
            }
            cbDone += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL *m_pSsl;
};

// Reads one request whole (headers and the announced body); false when the
// peer closed first or it is larger than any request of the box.
bool ReadRequest(Stream &stream, std::string &strRequest)
{
    char rgBuf[16384];
    size_t cbHeaders = std::string::npos;
    size_t cbBody = 0;
    for (;;) {
        // The headers are parsed once, when the blank line has arrived; afterwards cbHeaders holds
        // their length and the loop just waits for the body.
        if (cbHeaders == std::string::npos) {
            const size_t pos = strRequest.find("\r\n\r\n");
            if (pos != std::string::npos) {
                cbHeaders = pos + 4;
                const std::string strHead = strRequest.substr(0, pos);
                for (size_t at = 0; at < strHead.size();) {
                    size_t end = strHead.find("\r\n", at);
                    if (end == std::string::npos) end = strHead.size();
                    const std::string strLine = strHead.substr(at, end - at);
                    // Header names ignore case, and 15 is the length of the name with its colon.
                    // The conversion skips the space before the number. Without this header the
                    // body counts as empty.
                    if (strncasecmp(strLine.c_str(), "content-length:", 15) == 0) {
                        cbBody = strtoull(strLine.c_str() + 15, nullptr, 10);
                    }
                    at = end + 2;
                }
            }
        }
        // With 60 bytes of headers and an announced body of 10, the request is complete at 70
        // bytes, and anything read beyond that is cut off.
        if (cbHeaders != std::string::npos && strRequest.size() >= cbHeaders + cbBody) {
            strRequest.resize(cbHeaders + cbBody);
            return true;
        }
        if (strRequest.size() > CB_MAX_REQUEST) {
            return false;
        }
        const ssize_t n = stream.Read(rgBuf, sizeof(rgBuf));
        if (n <= 0) {
            return false;
        }
        strRequest.append(rgBuf, static_cast<size_t>(n));
    }
}

std::string Answer(const std::string &strStatus, const std::string &strBody,
                   const std::string &strType = "application/json")
{
    // The length is always that of the given body, so an answer made here is well framed and
    // whatever is wrong with it lies in the status or the body.
    return "HTTP/1.1 " + strStatus + "\r\nContent-Type: " + strType + "\r\nContent-Length: " +
           std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody;
}

// The form field "query" of a request (the API a connection test asks for).
std::string QueriedApi(const std::string &strRequest)
{
    const size_t pos = strRequest.find("query=");
    if (pos == std::string::npos) return "";
    // Without a following "&" the count is far too large, and substr then takes everything up to
    // the end.
    std::string strValue = strRequest.substr(pos + 6, strRequest.find('&', pos) - pos - 6);
    std::string strOut;
    for (size_t i = 0; i < strValue.size(); ++i) {
        // A percent sign needs two characters behind it, otherwise it is copied as it is.
        // %22X.Info%22 becomes "X.Info" in quotes, and the step below removes the quotes.
        if (strValue[i] == '%' && i + 2 < strValue.size()) {
            strOut += static_cast<char>(strtol(strValue.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            strOut += strValue[i] == '+' ? ' ' : strValue[i];
        }
    }
    if (strOut.size() >= 2 && strOut.front() == '"' && strOut.back() == '"') {
        strOut = strOut.substr(1, strOut.size() - 2);
    }
    return strOut;
}

}  // namespace

const char *HostileName(Hostile behaviour)
{
    switch (behaviour) {
    case Hostile::kSilent: return "silent";
    case Hostile::kOneBytePerSecond: return "one byte a second";
    case Hostile::kCutMidBody: return "cut mid-body";
    case Hostile::kGarbage: return "garbage";
    case Hostile::kGarbageLines: return "garbage lines";
    case Hostile::kHugeWithLength: return "100 MB with length";
    case Hostile::kHugeWithoutLength: return "100 MB without length";
    case Hostile::kInvalidJson: return "invalid JSON";
    case Hostile::kNotObject: return "JSON that is no object";
    case Hostile::kDeepNesting: return "deep nesting";
    case Hostile::kRedirect: return "redirect";
    case Hostile::kStatus500: return "HTTP 500";
    case Hostile::kEndlessHeader: return "endless header";
    case Hostile::kHugeHeaderLine: return "huge header line";
    case Hostile::kEcho: return "echo";
    case Hostile::kValid: return "valid";
    }
    return "?";
}

bool HostileServer::InstallTrustedCa()
{
    Identities &ids = AllIdentities();
    if (!ids.blOk) return false;
    std::ofstream out(MHOST_CA_FILE, std::ios::trunc);
    // The CA of the untrusted identity is left out. Those of the expired and wrong-host ones are
    // included, so that their connections fail for the date or the name alone and not for an
    // unknown issuer.
    out << ids.trusted.CaPem() << ids.expired.CaPem() << ids.wrongHost.CaPem();
    return static_cast<bool>(out);
}

HostileServer::HostileServer(Hostile behaviour, HostileCert cert) : m_behaviour(behaviour)
{
    // This holds for the whole process and not just for this server.
    signal(SIGPIPE, SIG_IGN);
    if (cert != HostileCert::kNone) {
        const hubsim::TlsIdentity *pId = IdentityOf(cert);
        SSL_CTX *pCtx = SSL_CTX_new(TLS_server_method());
        // Any failure here ends the constructor before a socket or thread exists. SSL_CTX_free
        // accepts null, so one path serves every case.
        if (pCtx == nullptr || pId == nullptr || !AllIdentities().blOk ||
            SSL_CTX_use_certificate(pCtx, pId->ServerCert()) != 1 ||
            SSL_CTX_use_PrivateKey(pCtx, pId->ServerKey()) != 1) {
            SSL_CTX_free(pCtx);
            return;
        }
        m_pSslCtx = pCtx;
    }
    m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname then tells which it
    // gave.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof(addr);
    if (m_fdListen < 0 || bind(m_fdListen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(m_fdListen, 64) != 0 || getsockname(m_fdListen, reinterpret_cast<sockaddr *>(&addr), &cbAddr) != 0 ||
        pipe2(m_fdWake, O_CLOEXEC) != 0) {
        return;
    }
    m_iPort = ntohs(addr.sin_port);
    // The socket is already listening, so a client may connect as soon as the constructor returns;
    // the kernel queues it until the thread accepts.
    m_acceptor = std::thread([this] { Accept(); });
}

HostileServer::~HostileServer()
{
    // The flag is set before the byte is written, so a thread woken by the pipe already sees the
    // stop.
    m_blStop = true;
    if (m_fdWake[1] >= 0) {
        (void)!write(m_fdWake[1], "x", 1);
    }
    // Once the acceptor has ended, no connection or worker can be added, and the steps below can
    // go through both lists.
    if (m_acceptor.joinable()) m_acceptor.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // shutdown wakes workers blocked in a read, a write or a handshake. Closing is left to the
        // worker that owns the descriptor.
        for (int fd : m_fds) shutdown(fd, SHUT_RDWR);
    }
    // The lock must be free here, as each worker takes it in Serve before it ends; joining under
    // it would never finish.
    for (std::thread &t : m_workers) t.join();
    if (m_fdListen >= 0) close(m_fdListen);
    for (int fd : m_fdWake) {
        if (fd >= 0) close(fd);
    }
    SSL_CTX_free(static_cast<SSL_CTX *>(m_pSslCtx));
}

std::vector<std::string> HostileServer::Requests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void HostileServer::Accept()
{
    while (!Stopping()) {
        pollfd fds[2] = {{m_fdListen, POLLIN, 0}, {m_fdWake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The byte stays in the pipe, because the pauses of the workers wait for the same one.
        if (fds[1].revents != 0) return;
        const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int iOne = 1;
        // Without this the kernel could gather small writes, and the single bytes of the slow
        // answer would arrive in groups.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
        ++m_nConnections;
        std::lock_guard<std::mutex> guard(m_lock);
        // The descriptor is entered before its worker starts, so the destructor can reach every
        // connection that is being served.
        m_fds.insert(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void HostileServer::Serve(int fd)
{
    ServeConnection(fd);
    std::lock_guard<std::mutex> guard(m_lock);
    // Removing and closing happen under one lock. Otherwise the number could be reused in between
    // and the destructor would shut down an unrelated descriptor.
    m_fds.erase(fd);
    close(fd);
}

void HostileServer::ServeConnection(int fd)
{
    // Waits up to iMs unless the server stops first; false when it stops.
    auto Pause = [this](int iMs) {
        pollfd pfd = {m_fdWake[0], POLLIN, 0};
        // Only a poll that ran its full time gives 0 and so true; the wake byte makes it return 1
        // at once.
        return poll(&pfd, 1, iMs) == 0 && !Stopping();
    };
    SSL *pSsl = nullptr;
    // The silent server skips the handshake, so a TLS client is left waiting for the first answer
    // to its greeting.
    if (m_pSslCtx != nullptr && m_behaviour != Hostile::kSilent) {
        pSsl = SSL_new(static_cast<SSL_CTX *>(m_pSslCtx));
        SSL_set_fd(pSsl, fd);
        if (SSL_accept(pSsl) != 1) {
            SSL_free(pSsl);
            pSsl = nullptr;
            shutdown(fd, SHUT_RDWR);
            return;  // the client refused the certificate (or stopped)
        }
    }
    Stream stream(fd, pSsl);
    if (m_behaviour == Hostile::kSilent) {
        while (Pause(1000)) {
        }
        return;
    }
    std::string strRequest;
    if (!ReadRequest(stream, strRequest)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded before anything is sent, so a client that has its answer will find its request
        // in the list.
        m_requests.push_back(strRequest);
    }

    const std::string strValid = "{\"success\":true,\"data\":{\"" + QueriedApi(strRequest) +
                                 "\":{\"minVersion\":1,\"maxVersion\":1,\"path\":\"entry.cgi\"}}}";
    switch (m_behaviour) {
    case Hostile::kOneBytePerSecond: {
        // About one second passes for each byte of status line, headers and body, unless the
        // client leaves or the server stops.
        const std::string strAll = Answer("200 OK", strValid);
        for (char c : strAll) {
            if (!stream.Write(std::string(1, c)) || !Pause(1000)) break;
        }
        break;
    }
    case Hostile::kCutMidBody:
        // The length announces 100 bytes but only 10 follow, so the client sees the connection end
        // with 90 missing.
        stream.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"success\"");
        break;
    case Hostile::kGarbage:
    {
        static const char SZ_GARBAGE[] = "\x16\x03\x01garbage \x00\xff no http here\r\n\r\n";
        // The text holds a zero byte, so its length is given explicitly; the conversion from a
        // plain C string would stop there.
        stream.Write(std::string(SZ_GARBAGE, sizeof(SZ_GARBAGE) - 1));
    }
        break;
    case Hostile::kGarbageLines: stream.Write("garbage\r\nmore garbage\r\n\r\n"); break;
    case Hostile::kHugeWithLength:
    case Hostile::kHugeWithoutLength: {
        std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        // Without a length the end of the connection is the only mark for the end of the body, so
        // the client cannot know the size beforehand.
        if (m_behaviour == Hostile::kHugeWithLength) strHead += "Content-Length: " + std::to_string(CB_HUGE) + "\r\n";
        strHead += "Connection: close\r\n\r\n[\"";
        if (!stream.Write(strHead)) break;
        const std::string strChunk(64 * 1024, 'a');
        for (int64_t cb = 0; cb < CB_HUGE && !Stopping(); cb += strChunk.size()) {
            if (!stream.Write(strChunk)) break;
        }
        break;
    }
    // The framing is correct and only the JSON breaks off, inside a word, so the error shows up in
    // the parser and not in the transfer.
    case Hostile::kInvalidJson: stream.Write(Answer("200 OK", "{\"success\": tru")); break;
    case Hostile::kNotObject: stream.Write(Answer("200 OK", "[1,2,3]")); break;
    case Hostile::kDeepNesting:
        stream.Write(Answer("200 OK", std::string(I_NESTING_DEPTH, '[') + std::string(I_NESTING_DEPTH, ']')));
        break;
    case Hostile::kRedirect:
        // The target port refuses connections, so a client that follows the redirect fails to
        // connect, while one that does not sees an empty 302.
        stream.Write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(DeadPort()) +
                     "/webapi/entry.cgi\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
    // The body is the same as in the valid answer, so only the status tells the client that the
    // request failed.
    case Hostile::kStatus500: stream.Write(Answer("500 Internal Server Error", strValid)); break;
    case Hostile::kEndlessHeader: {
        if (!stream.Write("HTTP/1.1 200 OK\r\n")) break;
        // Bounded: far more than any client keeps, ended by the client or the stop.
        for (int i = 0; i < 10000000 && !Stopping(); ++i) {
            if (!stream.Write("X-Pad-" + std::to_string(i) + ": endless header line\r\n")) break;
        }
        break;
    }
    case Hostile::kHugeHeaderLine:
        // One header of 1 MiB comes before a correct two-byte body, so the line length is the only
        // thing out of the ordinary.
        stream.Write("HTTP/1.1 200 OK\r\nX-Huge: " + std::string(1024 * 1024, 'h') +
                     "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        break;
    case Hostile::kEcho: stream.Write(Answer("200 OK", strRequest, "text/plain")); break;
    case Hostile::kValid: stream.Write(Answer("200 OK", strValid)); break;
    case Hostile::kSilent: break;
    }
    // The TLS closing message has to go out before the sending side is shut, since nothing can be
    // written afterwards.
    if (pSsl != nullptr) SSL_shutdown(pSsl);
    shutdown(fd, SHUT_WR);
    // Let the client read what was sent before the socket goes.
    Pause(200);
}


}  // namespace boxtest
