// Inside the platform: whether a path is there, as lstat would say, kept in
// memory per path and asked of the file system again only after the kernel
// reported a change of an entry on the path (inotify watches of every folder
// on it, path_watch.h).  The report is asked for at every call (one question
// to an epoll instance, cheaper than the lstat of a path), so a path created
// or removed by any process of the box is seen by the next call.
//
// The instance is made when a path is asked for the second time: a process
// that asks once (a one-shot program) looks at the path and makes no
// instance, whose watches the kernel takes milliseconds to let go of at the
// process's end.  Where no watch can be set (no inotify instance left, a
// folder on the path that is a symbolic link), every call looks at the path
// itself.  A forked
// child does not use its parent's instance: it starts its own.
#ifndef MERO_PLATFORM_PATH_PRESENCE_H
#define MERO_PLATFORM_PATH_PRESENCE_H

namespace merohost {

// 1 when something is at the path (a link counts as itself), 0 when nothing
// is (or a folder on the way is missing), -1 when that cannot be told
// (errno then holds lstat's reason).
int PathPresence(const char *szPath);

}  // namespace merohost

#endif
