// A plugin for the tests: appends one record of how it was run to
// /tmp/plugin-seen.txt and exits 0, or 3 when its name holds "fail":
//     plugin=NAME action=ARG1
//     NAME=value            (its whole environment, in order)
//     --
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern char **environ;

int main(int argc, char **argv)
{
    const char *szName = strrchr(argv[0], '/');
    szName = szName != nullptr ? szName + 1 : argv[0];
    std::string strRecord = std::string("plugin=") + szName + " action=" + (argc > 1 ? argv[1] : "") + "\n";
    for (char **pp = environ; *pp != nullptr; ++pp) {
        strRecord += std::string(*pp) + "\n";
    }
    strRecord += "--\n";
    const int fd = open("/tmp/plugin-seen.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, strRecord.data(), strRecord.size()) != static_cast<ssize_t>(strRecord.size())) {
        return 2;
    }
    close(fd);
    return strstr(szName, "fail") != nullptr ? 3 : 0;
}
