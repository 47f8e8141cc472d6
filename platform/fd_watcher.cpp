// The watcher thread of fd_watcher.h.
#include "fd_watcher.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <new>
#include <utility>

namespace merohost {
namespace {

// Runs a callback on a detached thread each time poll reports something on a descriptor.
// StartFdWatcher puts both into a heap-allocated WatchedFd and hands it to Watch, which owns it
// from then on and frees it when the callback gives false. The descriptor itself is not closed
// here.
struct WatchedFd {
    int fd;
    std::function<bool()> fnReady;
};

void *Watch(void *pArg)
{
    std::unique_ptr<WatchedFd> pWatched(static_cast<WatchedFd *>(pArg));
    for (;;) {
        struct pollfd ready = {pWatched->fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno == EINTR) {
            continue;
        }
        // The callback has to consume what made fd readable: poll reports a state, not a change,
        // so unread data would make it return again at once.
        if (!pWatched->fnReady()) {
            return nullptr;
        }
    }
}

}  // namespace

bool StartFdWatcher(int fd, std::function<bool()> fnReady)
{
    std::unique_ptr<WatchedFd> pWatched(new (std::nothrow) WatchedFd{fd, std::move(fnReady)});
    if (!pWatched) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The new thread starts with the signal mask of this one: every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    const bool blStarted = pthread_create(&thread, &attr, Watch, pWatched.get()) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (blStarted) {
        pWatched.release();  // the thread's now
    }
    return blStarted;
}

}  // namespace merohost
