// boxlogd SOCKET FILE: binds the box's syslog socket and appends every line
// logged in the box to FILE, as "<priority> message", until it is killed.
// On SIGTERM it first writes the lines still queued in the socket, so that a
// box that ends right after logging loses none of them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t g_blStop = 0;

void OnTerm(int)
{
    g_blStop = 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: boxlogd SOCKET FILE\n");
        return 2;
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (sock < 0 || strlen(argv[1]) >= sizeof(addr.sun_path)) {
        perror("boxlogd: socket");
        return 1;
    }
    strcpy(addr.sun_path, argv[1]);
    unlink(argv[1]);
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        perror("boxlogd: bind");
        return 1;
    }
    int out = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) {
        perror("boxlogd: open");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnTerm;  // no SA_RESTART: a waiting recv returns
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    char buf[65536];
    for (;;) {
        ssize_t cb = recv(sock, buf, sizeof(buf) - 1, g_blStop ? MSG_DONTWAIT : 0);
        if (cb < 0 && g_blStop && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (errno == EINTR) {
                continue;  // the signal itself: now drain without waiting
            }
            return 0;
        }
        if (cb <= 0) {
            continue;
        }
        std::string line(buf, static_cast<size_t>(cb));
        // "<PRI>Mmm dd hh:mm:ss TAG: message" -> "<PRI> TAG: message"
        size_t close = line.find('>');
        if (close != std::string::npos && line.size() > close + 16) {
            line = line.substr(0, close + 1) + " " + line.substr(close + 17);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) {
            line.pop_back();
        }
        line += '\n';
        if (write(out, line.data(), line.size()) < 0) {
            return 1;
        }
    }
}
