// A thread of the platform's own that waits until a file descriptor can be
// read and then runs a function: a cache whose changes the kernel reports on
// a descriptor (the section cache's inotify instance) takes them as they
// come, so that its lookups need not ask the kernel.
#ifndef MERO_PLATFORM_FD_WATCHER_H
#define MERO_PLATFORM_FD_WATCHER_H

#include <functional>

namespace merohost {

// Starts a detached thread that waits (poll, no time-out) until fd is
// readable or in error and then runs fnReady, again and again until fnReady
// gives false.  The thread blocks every signal, so that the process's
// signals keep going to the program's own threads.  False when the thread
// cannot be started (fnReady is then never run).  A forked child has no
// such thread: whoever started one starts another there when it needs one.
bool StartFdWatcher(int fd, std::function<bool()> fnReady);

}  // namespace merohost

#endif
