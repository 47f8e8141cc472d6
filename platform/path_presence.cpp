// The path presence of path_presence.h.
#include "path_presence.h"

#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "path_watch.h"
#include "base/fork_generation.h"

namespace merohost {
namespace {

// At most this many paths are kept; more empties the memory.
constexpr size_t N_MAX_KEPT_PATHS = 64;

struct Known {
    bool blPresent = false;
    std::vector<PathWatch> watches;
};

struct Presence {
    std::mutex lock;
    int fdNotify = -1;
    int fdPoll = -1;  // holds fdNotify: whether events are queued is asked of it
    bool blTried = false;
    unsigned long nForkGeneration = merobase::ForkGeneration();
    std::map<std::string, Known, std::less<>> paths;
    // Before the instance is made: the paths asked once.  A process that asks
    // once (a one-shot program) makes no instance, whose watches the kernel
    // would take milliseconds to let go of when the process ends.
    std::set<std::string, std::less<>> askedOnce;
};

Presence &State()
{
    static Presence *pState = new Presence;  // used until exit
    return *pState;
}

// A fork never happens while a call holds the lock.
void BeforeFork() { State().lock.lock(); }
void AfterFork() { State().lock.unlock(); }

void CloseInstance(Presence &state)
{
    if (state.fdNotify >= 0) close(state.fdNotify);
    if (state.fdPoll >= 0) close(state.fdPoll);
    state.fdNotify = -1;
    state.fdPoll = -1;
    state.paths.clear();
}

// This process's instance, made on first use; -1 when none can be had.  Lock held.
int Instance(Presence &state)
{
    const unsigned long nGeneration = merobase::ForkGeneration();
    if (state.nForkGeneration != nGeneration) {
        CloseInstance(state);  // the parent's, inherited: this process's copies only
        state.blTried = false;
        state.nForkGeneration = nGeneration;
    }
    if (!state.blTried) {
        state.blTried = true;
        OpenNotify(state.fdNotify, state.fdPoll);
    }
    return state.fdNotify;
}

// Forgets what the queued events concern.  Lock held.
void TakeEvents(Presence &state)
{
    if (!EventsQueued(state.fdNotify, state.fdPoll)) return;  // the usual case
    const bool blAnswers = ReadPathEvents(state.fdNotify, [&state](int wd, uint32_t mask, const char *szName) {
        for (auto it = state.paths.begin(); it != state.paths.end();) {
            if ((mask & IN_Q_OVERFLOW) != 0 || EventConcerns(it->second.watches, wd, mask, szName)) {
                it = state.paths.erase(it);
            } else {
                ++it;
            }
        }
    });
    if (!blAnswers) {
        CloseInstance(state);  // from now on every call looks at the path itself
    }
}

int LookAt(const char *szPath)
{
    struct stat st;
    if (lstat(szPath, &st) == 0) return 1;
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

}  // namespace

int PathPresence(const char *szPath)
{
    static const bool blRegistered = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;
    (void)blRegistered;
    Presence &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.blTried || state.nForkGeneration != merobase::ForkGeneration()) {
        // No instance yet: the first ask of a path looks at the path itself.
        if (state.askedOnce.find(std::string_view(szPath)) == state.askedOnce.end()) {
            if (state.askedOnce.size() >= N_MAX_KEPT_PATHS) state.askedOnce.clear();
            state.askedOnce.emplace(szPath);
            return LookAt(szPath);
        }
    }
    if (Instance(state) >= 0) {
        TakeEvents(state);
        auto found = state.paths.find(std::string_view(szPath));
        if (found != state.paths.end()) return found->second.blPresent ? 1 : 0;
    }
    // Watched before it is looked at: a change from then on is reported.
    Known known;
    const bool blWatched = state.fdNotify >= 0 && WatchPath(state.fdNotify, szPath, false, known.watches);
    const int iPresent = LookAt(szPath);
    if (blWatched && iPresent >= 0) {
        const int iErrno = errno;
        if (state.paths.size() >= N_MAX_KEPT_PATHS) state.paths.clear();
        known.blPresent = iPresent == 1;
        state.paths[szPath] = std::move(known);
        errno = iErrno;
    }
    return iPresent;
}

}  // namespace merohost
