// Common settings of hubsim's httplib servers and the dropping of the
// connections of a closed listener.
#include "server_setup.h"

#include <dirent.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace hubsim {

namespace {
// Atomic, so it can be set and read from different threads without a lock.
std::atomic<int> g_nWorkers{32};
}  // namespace

void SetWorkerThreads(int nThreads)
{
    g_nWorkers = nThreads;
}

void SetUpServer(httplib::Server &server)
{
    // Setting this callback replaces httplib's default one, which is how SO_REUSEPORT stays off.
    server.set_socket_options([](socket_t sock) {
        int iYes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &iYes, sizeof(iYes));
    });
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    server.set_payload_max_length(CB_MAX_REQUEST_BODY);
    const int nWorkers = g_nWorkers.load();
    // The count is captured by value, so a later SetWorkerThreads leaves this server's pool size
    // alone. httplib takes ownership of the returned pool.
    server.new_task_queue = [nWorkers] { return new httplib::ThreadPool(nWorkers); };
}

std::string BindFailure(const std::string &strAddress, int iPort)
{
    // The bind again, as the server made it, to learn its errno.
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only: no name lookup takes place, and a host name such as "localhost" ends in "not a
    // usable address".
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo *pInfo = nullptr;
    if (getaddrinfo(strAddress.c_str(), std::to_string(iPort).c_str(), &hints, &pInfo) != 0 || pInfo == nullptr) {
        return "not a usable address";
    }
    int iErr = 0;
    const int fd = socket(pInfo->ai_family, pInfo->ai_socktype | SOCK_CLOEXEC, pInfo->ai_protocol);
    if (fd < 0) {
        iErr = errno;
    } else {
        int iYes = 1;
        // Same option as in SetUpServer; without it this trial could fail with an address in use
        // where the server's own bind would not.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iYes, sizeof(iYes));
        if (bind(fd, pInfo->ai_addr, pInfo->ai_addrlen) != 0) {
            // Saved at once, because close and freeaddrinfo may change errno.
            iErr = errno;
        }
        close(fd);
    }
    freeaddrinfo(pInfo);
    if (iErr == EADDRINUSE) {
        return "address already in use";
    }
    // iErr is 0 when the trial bind succeeds, for example because the port was freed in the
    // meantime; only the general text is left then.
    return iErr != 0 ? strerror(iErr) : "the port could not be listened on";
}

void DropConnections(int iPort)
{
    // Each entry here is named after one open descriptor of this process. If the folder cannot be
    // opened, no connection is dropped.
    DIR *pDir = opendir("/proc/self/fd");
    if (!pDir) {
        return;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        char *pEnd = nullptr;
        long fd = strtol(pEntry->d_name, &pEnd, 10);
        // Skips "." and "..", which are not numbers, and the descriptor that this very listing
        // uses.
        if (pEnd == pEntry->d_name || *pEnd != '\0' || fd == dirfd(pDir)) {
            continue;
        }
        struct stat st;
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        struct sockaddr_storage local;
        struct sockaddr_storage peer;
        socklen_t cbLocal = sizeof(local);
        socklen_t cbPeer = sizeof(peer);
        // getpeername fails on a socket without a peer, which leaves out listening sockets.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<struct sockaddr *>(&local), &cbLocal) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<struct sockaddr *>(&peer), &cbPeer) != 0) {
            continue;  // not a connected socket
        }
        // Stays -1 for other families, such as Unix sockets, so they match no real port.
        int iLocalPort = -1;
        if (local.ss_family == AF_INET) {
            iLocalPort = ntohs(reinterpret_cast<struct sockaddr_in *>(&local)->sin_port);
        } else if (local.ss_family == AF_INET6) {
            iLocalPort = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&local)->sin6_port);
        }
        if (iLocalPort == iPort) {
            // Shut down, not closed: the worker still owns the descriptor. Closing it here would
            // free the number for reuse while the worker goes on using it.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    closedir(pDir);
}

}  // namespace hubsim
