// The status check with its logged inconsistencies (status_check.h).
#include "status_check.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include "base/file_read.h"
#include "ctl_output.h"
#include "merohubclient.h"

namespace ctl {
namespace {

constexpr const char *SZ_STATUS_ERROR = "Status Error: [";
// The most of the status check's lines that are read back (a few lines in fact).
constexpr size_t CB_MAX_STATUS_LINES = 1024 * 1024;

}  // namespace

bool CheckStatus(std::vector<std::string> &errors)
{
    const int fdCopy = memfd_create("merohubctl-status", MFD_CLOEXEC);
    const int fdStderr = dup(STDERR_FILENO);
    if (fdCopy < 0 || fdStderr < 0) {
        if (fdCopy >= 0) {
            close(fdCopy);
        }
        if (fdStderr >= 0) {
            close(fdStderr);
        }
        return MEROHUBClientStatus();
    }
    fflush(stderr);
    dup2(fdCopy, STDERR_FILENO);
    openlog("merohubctl", LOG_PID | LOG_PERROR, LOG_USER);
    const bool blJoined = MEROHUBClientStatus();
    closelog();
    OpenLog(Verbose());  // back to the command's own logging, -v included
    fflush(stderr);
    dup2(fdStderr, STDERR_FILENO);
    close(fdStderr);

    std::string strText;
    if (lseek(fdCopy, 0, SEEK_SET) == 0) {
        merobase::ReadWholeFd(fdCopy, CB_MAX_STATUS_LINES, strText);
    }
    close(fdCopy);
    if (Verbose()) {
        fputs(strText.c_str(), stderr);  // -v shows the status check's own lines too
    }
    size_t pos = 0;
    while (pos < strText.size()) {
        size_t end = strText.find('\n', pos);
        if (end == std::string::npos) {
            end = strText.size();
        }
        const std::string strLine = strText.substr(pos, end - pos);
        const size_t at = strLine.find(SZ_STATUS_ERROR);
        if (at != std::string::npos && strLine.back() == ']') {
            const size_t first = at + strlen(SZ_STATUS_ERROR);
            errors.push_back(strLine.substr(first, strLine.size() - 1 - first));
        }
        pos = end + 1;
    }
    return blJoined;
}

}  // namespace ctl
