// The inotify watches of path_watch.h.
#include "path_watch.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace merohost {
namespace {

constexpr uint32_t I_FILE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
// IN_ONLYDIR is a flag, not an event: adding the watch fails when the path is no folder.
constexpr uint32_t I_FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                   IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// Events that concern the watched object itself, whatever the name.
constexpr uint32_t I_SELF_EVENTS = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

// strPath is already what realpath makes of it (it must exist).
bool IsCanonical(const std::string &strPath)
{
    char szReal[PATH_MAX];
    // realpath resolves links, "." and doubled slashes, so a path that has any of them differs
    // from its result and is refused.
    return realpath(strPath.c_str(), szReal) != nullptr && strPath == szReal;
}

}  // namespace

void OpenNotify(int &fdNotify, int &fdPoll)
{
    fdPoll = -1;
    fdNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fdNotify < 0) {
        return;
    }
    fdPoll = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {};
    event.events = EPOLLIN;
    // Without the epoll instance the inotify one still works: fdPoll stays -1 and EventsQueued
    // asks by FIONREAD.
    if (fdPoll >= 0 && epoll_ctl(fdPoll, EPOLL_CTL_ADD, fdNotify, &event) != 0) {
        close(fdPoll);
        fdPoll = -1;
    }
}

bool EventsQueued(int fdNotify, int fdPoll)
{
    if (fdPoll >= 0) {
        struct epoll_event event;
        // The zero time-out returns at once. An error (-1) also counts as queued, so that the
        // caller goes on to read and meets the failure there.
        return epoll_wait(fdPoll, &event, 1, 0) != 0;
    }
    int cbQueued = 0;
    return ioctl(fdNotify, FIONREAD, &cbQueued) != 0 || cbQueued != 0;
}

bool WatchPath(int fdNotify, const std::string &strPath, bool blFile, std::vector<PathWatch> &watches)
{
    // A trailing slash would leave an empty entry name, which EventConcerns takes for the mark of
    // a file watch.
    if (fdNotify < 0 || strPath.size() < 2 || strPath[0] != '/' || strPath.back() == '/') {
        return false;
    }
    size_t iSlash = strPath.rfind('/');
    std::string strName = strPath.substr(iSlash + 1);
    const std::string strParent = iSlash == 0 ? "/" : strPath.substr(0, iSlash);
    // Without blFile only the parent must exist and be free of links; the last entry may be
    // missing or a link itself.
    if (strName == "." || strName == ".." || !IsCanonical(blFile ? strPath : strParent)) {
        return false;
    }
    if (blFile) {
        const int wdFile = inotify_add_watch(fdNotify, strPath.c_str(), I_FILE_EVENTS);
        if (wdFile < 0) {
            return false;
        }
        watches.push_back({wdFile, ""});
    }
    // Climbs from the parent to the root: for /a/b/c it watches /a/b for c, /a for b, then / for
    // a.
    for (;;) {
        const std::string strFolder = iSlash == 0 ? "/" : strPath.substr(0, iSlash);
        const int wd = inotify_add_watch(fdNotify, strFolder.c_str(), I_FOLDER_EVENTS);
        if (wd < 0) {
            return false;
        }
        watches.push_back({wd, strName});
        if (iSlash == 0) {
            return true;
        }
        const size_t iUp = strPath.rfind('/', iSlash - 1);
        strName = strPath.substr(iUp + 1, iSlash - iUp - 1);
        iSlash = iUp;
    }
}

bool EventConcerns(const std::vector<PathWatch> &watches, int wd, uint32_t mask, const char *szName)
{
    for (const PathWatch &watch : watches) {
        // Paths that share a folder get the same wd from one instance, so the entry name must tell
        // them apart.
        if (watch.wd == wd && (watch.strName.empty() || (mask & I_SELF_EVENTS) != 0 || watch.strName == szName)) {
            return true;
        }
    }
    return false;
}

bool ReadPathEvents(int fdNotify, const std::function<void(int wd, uint32_t mask, const char *szName)> &fnEvent)
{
    // Aligned because event headers are read in place, and large enough for an event with the
    // longest name, without which read would fail.
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t cbRead = read(fdNotify, buf, sizeof(buf));
        if (cbRead < 0 && errno == EINTR) {
            continue;
        }
        if (cbRead < 0 && errno == EAGAIN) {
            return true;  // nothing (more) queued
        }
        if (cbRead <= 0) {
            return false;
        }
        for (ssize_t i = 0; i < cbRead;) {
            const auto *pEvent = reinterpret_cast<const struct inotify_event *>(buf + i);
            // len counts the name's padding too: a 16-byte header with len 16 moves i by 32, to
            // the next header.
            i += static_cast<ssize_t>(sizeof(struct inotify_event) + pEvent->len);
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0) {
                fnEvent(-1, IN_Q_OVERFLOW, "");
            } else {
                // With len 0 no name follows the header, so pEvent->name must not be read.
                fnEvent(pEvent->wd, pEvent->mask, pEvent->len > 0 ? pEvent->name : "");
            }
        }
    }
}

}  // namespace merohost
