// Common settings of hubsim's httplib servers and the dropping of the
// connections of a closed listener.
#include "server_setup.h"

#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

namespace hubsim {

namespace {
std::atomic<int> g_nWorkers{32};
}  // namespace

void SetWorkerThreads(int nThreads)
{
    g_nWorkers = nThreads;
}

void SetUpServer(httplib::Server &server)
{
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    server.set_payload_max_length(CB_MAX_REQUEST_BODY);
    const int nWorkers = g_nWorkers.load();
    server.new_task_queue = [nWorkers] { return new httplib::ThreadPool(nWorkers); };
}

void DropConnections(int iPort)
{
    DIR *pDir = opendir("/proc/self/fd");
    if (!pDir) {
        return;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        char *pEnd = nullptr;
        long fd = strtol(pEntry->d_name, &pEnd, 10);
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
        if (getsockname(static_cast<int>(fd), reinterpret_cast<struct sockaddr *>(&local), &cbLocal) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<struct sockaddr *>(&peer), &cbPeer) != 0) {
            continue;  // not a connected socket
        }
        int iLocalPort = -1;
        if (local.ss_family == AF_INET) {
            iLocalPort = ntohs(reinterpret_cast<struct sockaddr_in *>(&local)->sin_port);
        } else if (local.ss_family == AF_INET6) {
            iLocalPort = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&local)->sin6_port);
        }
        if (iLocalPort == iPort) {
            shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    closedir(pDir);
}

}  // namespace hubsim
