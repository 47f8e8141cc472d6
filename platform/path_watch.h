// Inside the platform: inotify watches of a path, for the caches that learn
// from the kernel when what they keep may have changed (the section cache's
// parses, the path presence of MLIBCFileExist).  A path is watched through
// every folder on it, each for the one entry that leads on, and optionally
// through the file itself.
#ifndef MERO_PLATFORM_PATH_WATCH_H
#define MERO_PLATFORM_PATH_WATCH_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace merohost {

// One watch: the file itself (empty name), or a folder on the path of which
// only the entry strName matters.
struct PathWatch {
    int wd;
    std::string strName;
};

// A new inotify instance that never blocks (into fdNotify; -1 when none can
// be had) and an epoll instance that holds it (into fdPoll; -1 when none):
// whether events are queued is asked of the epoll instance, the cheapest
// question the kernel answers.
void OpenNotify(int &fdNotify, int &fdPoll);

// True when events are queued on the instance (fdPoll as OpenNotify made
// it; without one the instance is asked how many bytes it holds).  An event
// is queued by the write that causes it, before that write returns.
bool EventsQueued(int fdNotify, int fdPoll);

// Watches every folder on strPath (an absolute path without "." or "..", no
// symbolic link in its folders; with blFile the file itself is watched too
// and must be no link either) for its entry.  False when the path is not
// such a path or a watch cannot be set.
bool WatchPath(int fdNotify, const std::string &strPath, bool blFile, std::vector<PathWatch> &watches);

// True when the event (watch descriptor, mask, entry name) concerns the path
// those watches watch: any event of the file itself, an event of a folder
// itself, or one of the entry that leads on.
bool EventConcerns(const std::vector<PathWatch> &watches, int wd, uint32_t mask, const char *szName);

// Reads every event queued on the instance (it must not block) and gives each
// to fnEvent, an overflow (events lost) as IN_Q_OVERFLOW with wd -1.  False
// when the instance no longer answers.
bool ReadPathEvents(int fdNotify, const std::function<void(int wd, uint32_t mask, const char *szName)> &fnEvent);

}  // namespace merohost

#endif
