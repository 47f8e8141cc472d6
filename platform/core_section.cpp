// Sectioned files: "[section]" lines, each followed by its key="value" (or
// key=value) lines.  String tables are read many times in a row (a log push
// looks up some hundred entries in 20 tables), so each file's parse is kept
// and served again for as long as the file is unchanged on disk.
//
// Whether a kept parse is still the file's is known from the kernel: before
// a file is read, the process's inotify instance watches the file (writes,
// attribute changes, its removal or replacement) and every folder on its
// path (an entry of the path created, removed or renamed).  A thread of the
// cache's own (fd_watcher.h) waits on the instance and, as soon as events
// come, drops the parses they concern, so a lookup of an unchanged table
// asks the kernel nothing at all.  A change is seen by the lookups that
// begin after the watcher took its event, some microseconds after the
// write; MHostSectionFilesChanged() (merohost_fault.h) takes the events
// queued so far at once, for a test that looks right after it wrote.  A file
// whose change came while it was being read is not kept (it is read again by
// the next lookup), however fine the file system's timestamps.  Writes
// through a shared memory mapping raise no event and are not seen.
//
// When the watcher thread cannot be started, each lookup asks an epoll
// instance that holds the inotify instance whether events are queued (one
// system call), and reads them when they are.
//
// Where no watch can be set (no inotify instance left, a path that is not
// absolute or passes a symbolic link, a watch refused), the parse is kept
// while the file's identity (device, inode, size, modification and change
// times) stays the same and the file had settled when it was parsed
// (base/file_identity.h); a fresher file is parsed again on every lookup.
//
// A forked child does not share the parent's instance (their events would be
// taken by whichever read first) nor has its watcher: it drops what it
// inherited and starts an instance of its own, without a watcher thread.
#include <pthread.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core_kvtext.h"
#include "fault.h"
#include "fd_watcher.h"
#include "merohost_fault.h"
#include "path_watch.h"
#include "section_table.h"
#include "host/mlibc.h"
#include "base/failure.h"
#include "base/file_identity.h"
#include "base/file_read.h"
#include "base/fork_generation.h"

BASE_LOG_UNIT("core_section");

namespace {

// At most this many files are kept; more empties the cache.
constexpr size_t N_MAX_CACHED_FILES = 64;
// String tables are small; a larger file is not read.
constexpr size_t CB_MAX_FILE = 16 * 1024 * 1024;

using Parsed = merohost::SectionTable;

using merohost::PathWatch;

struct Entry {
    std::shared_ptr<const Parsed> pParsed;
    bool blWatched = false;              // kept valid by the watches
    std::vector<PathWatch> watches;
    merobase::FileIdentity id;           // otherwise: valid while this stays
    bool blSettled = false;
};

// A watched file being read outside the lock: an event that concerns it
// means the text read may be the old one.
struct Reading {
    const std::vector<PathWatch> *pWatches;
    bool blChanged = false;
};

struct SectionCache {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> files;
    int fdNotify = -1;
    // An epoll instance that holds fdNotify: whether events are queued is
    // asked of it, the cheapest question the kernel answers.  -1 when none.
    int fdPoll = -1;
    bool blNotifyTried = false;
    // The watcher thread takes fdNotify's events as they come (lookups then
    // ask nothing); it owns closing the instance once it is given up.
    bool blWatcher = false;
    bool blWatcherTried = false;
    bool blForked = false;  // set in a forked child: the instance is the parent's
    // The entry of the last lookup, while no entry was added or dropped.
    std::string strLastPath;
    Entry *pLast = nullptr;
    std::vector<Reading *> reading;  // watched files being read now
};

SectionCache &Cache()
{
    static SectionCache *pCache = new SectionCache;  // used until exit
    return *pCache;
}

// ---- fork: the child starts afresh; the lock is never inherited held ----

void BeforeFork()
{
    Cache().lock.lock();
}

void AfterForkParent()
{
    Cache().lock.unlock();
}

void AfterForkChild()
{
    SectionCache &cache = Cache();
    cache.blForked = true;
    // The parent's threads, its watcher and its reads among them, are not here.
    cache.blWatcher = false;
    cache.blWatcherTried = false;
    cache.reading.clear();
    cache.lock.unlock();
}

// Registers the fork handlers once; a function-local static costs a single
// load on later lookups, where std::call_once sets thread-local state each time.
void RegisterForkHandlers()
{
    static const bool blRegistered = pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild) == 0;
    (void)blRegistered;
}

// ---- watches ------------------------------------------------------------------

// The instance, made on first use; -1 when none can be had.  Lock held.
int NotifyFd(SectionCache &cache)
{
    if (cache.blForked) {
        if (cache.fdNotify >= 0) {
            close(cache.fdNotify);
        }
        if (cache.fdPoll >= 0) {
            close(cache.fdPoll);
        }
        cache.fdNotify = -1;
        cache.fdPoll = -1;
        cache.blNotifyTried = false;
        cache.files.clear();
        cache.pLast = nullptr;
        cache.blForked = false;
    }
    if (!cache.blNotifyTried) {
        cache.blNotifyTried = true;
        merohost::OpenNotify(cache.fdNotify, cache.fdPoll);
    }
    return cache.fdNotify;
}

// Gives the instance up: nothing it kept valid can be trusted, and from now
// on files are checked by their identity.  A running watcher closes the
// descriptors itself when it next wakes (never closed under its poll).  Lock held.
void GiveUpInstance(SectionCache &cache)
{
    cache.pLast = nullptr;
    cache.files.clear();
    for (Reading *pReading : cache.reading) {
        pReading->blChanged = true;
    }
    if (!cache.blWatcher) {
        close(cache.fdNotify);
        if (cache.fdPoll >= 0) {
            close(cache.fdPoll);
        }
    }
    cache.fdNotify = -1;
    cache.fdPoll = -1;
}

// Reads every queued event of the instance fd and drops the parses they
// concern.  Lock held.
void ReadEvents(SectionCache &cache, int fd)
{
    const bool blAnswers = merohost::ReadPathEvents(fd, [&cache](int wd, uint32_t mask, const char *szName) {
        const bool blLost = (mask & IN_Q_OVERFLOW) != 0;  // nothing kept or being read can be trusted
        for (Reading *pReading : cache.reading) {
            if (blLost || merohost::EventConcerns(*pReading->pWatches, wd, mask, szName)) {
                pReading->blChanged = true;
            }
        }
        for (auto it = cache.files.begin(); it != cache.files.end();) {
            if (blLost || (it->second.blWatched && merohost::EventConcerns(it->second.watches, wd, mask, szName))) {
                cache.pLast = nullptr;
                it = cache.files.erase(it);
            } else {
                ++it;
            }
        }
    });
    if (!blAnswers) {
        GiveUpInstance(cache);  // the instance no longer answers
    }
}

// Reads the queued events, if any, when no watcher takes them.  Lock held.
void DrainEvents(SectionCache &cache)
{
    const int fd = NotifyFd(cache);
    if (fd < 0) {
        return;
    }
    // Nearly every lookup finds nothing queued.
    if (!merohost::EventsQueued(fd, cache.fdPoll)) {
        return;
    }
    ReadEvents(cache, fd);
}

// The watcher thread's work when events are queued on the instance fdNotify
// (with its epoll instance fdPoll); false ends the thread, once the instance
// was given up.
bool TakeEvents(int fdNotify, int fdPoll)
{
    SectionCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.fdNotify == fdNotify) {
        ReadEvents(cache, fdNotify);
    }
    if (cache.fdNotify == fdNotify) {
        return true;
    }
    cache.blWatcher = false;
    close(fdNotify);
    if (fdPoll >= 0) {
        close(fdPoll);
    }
    return false;
}

// Starts the watcher of the instance once.  A process made by fork starts
// none (a thread made after the fork of a process with threads is beyond
// what POSIX promises): its lookups ask the epoll instance instead.  Lock held.
void StartWatcher(SectionCache &cache)
{
    if (cache.blWatcherTried || cache.fdNotify < 0 || merobase::ForkGeneration() != 0) {
        return;
    }
    cache.blWatcherTried = true;
    const int fdNotify = cache.fdNotify;
    const int fdPoll = cache.fdPoll;
    cache.blWatcher = merohost::StartFdWatcher(fdNotify, [fdNotify, fdPoll] { return TakeEvents(fdNotify, fdPoll); });
}

// Watches the file and every folder on its path; false when any watch
// cannot be set.  Lock held.
bool WatchPath(SectionCache &cache, const std::string &strPath, std::vector<PathWatch> &watches)
{
    return merohost::WatchPath(NotifyFd(cache), strPath, true, watches);
}

// The kept parse of the file when it is still the file's; null otherwise.
// Lock held; the parse stays while the lock is.
const Parsed *Kept(SectionCache &cache, const char *szPath)
{
    if (!cache.blWatcher) {
        DrainEvents(cache);
    }
    // Lookups come in runs on one table: the last one found is tried first.
    Entry *pEntry = nullptr;
    if (cache.pLast != nullptr && strcmp(cache.strLastPath.c_str(), szPath) == 0) {
        pEntry = cache.pLast;
    } else {
        auto found = cache.files.find(std::string_view(szPath));
        if (found == cache.files.end()) {
            return nullptr;
        }
        pEntry = &found->second;
        cache.strLastPath = szPath;
        cache.pLast = pEntry;
    }
    if (pEntry->blWatched) {
        return pEntry->pParsed.get();
    }
    bool blSettled = false;
    if (pEntry->blSettled && pEntry->id == merobase::IdentityOf(szPath, false, blSettled)) {
        return pEntry->pParsed.get();
    }
    return nullptr;
}

// The value of key in section of the parse, copied out.
int ValueOf(const Parsed &parsed, const char *szSection, const char *szKey, char *szBuf, int cbBuf)
{
    std::string_view value;
    if (!parsed.Find(szSection, szKey, value)) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    return merohost::KvCopyOut(value, szBuf, cbBuf);
}

// The value from the kept parse of the file, or from the file read now.
int LookUp(const char *szPath, const char *szSection, const char *szKey, char *szBuf, int cbBuf)
{
    RegisterForkHandlers();
    SectionCache &cache = Cache();
    std::unique_lock<std::mutex> guard(cache.lock);
    if (const Parsed *pKept = Kept(cache, szPath)) {
        return ValueOf(*pKept, szSection, szKey, szBuf, cbBuf);
    }
    Entry entry;
    Reading reading{&entry.watches};
    // Watched before it is read: a change from now on is seen.
    entry.blWatched = WatchPath(cache, szPath, entry.watches);
    if (entry.blWatched) {
        cache.reading.push_back(&reading);
        StartWatcher(cache);
    }
    guard.unlock();

    std::string strText;
    const merobase::ReadResult result =
        merobase::ReadWholeFile(szPath, CB_MAX_FILE, strText, &entry.id, &entry.blSettled);
    std::shared_ptr<Parsed> pParsed;
    if (result == merobase::ReadResult::kOk) {
        pParsed = std::make_shared<Parsed>(std::move(strText));
    }

    guard.lock();
    if (entry.blWatched) {
        cache.reading.erase(std::remove(cache.reading.begin(), cache.reading.end(), &reading), cache.reading.end());
    }
    // A file that changed while it was read is read again next time.
    if (pParsed && !reading.blChanged) {
        entry.pParsed = pParsed;
        cache.pLast = nullptr;
        if (cache.files.size() >= N_MAX_CACHED_FILES) {
            cache.files.clear();
        }
        cache.files[szPath] = std::move(entry);
    }
    guard.unlock();
    if (!pParsed) {
        return BASE_ERR(result == merobase::ReadResult::kMissing ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    }
    return ValueOf(*pParsed, szSection, szKey, szBuf, cbBuf);
}

}  // namespace

extern "C" int MLIBCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szBuf,
                                        int cbBuf)
{
    if (merohost::FaultHit("MLIBCFileGetSectionValue")) {
        return -1;
    }
    if (szPath == nullptr || szSection == nullptr || szKey == nullptr || szBuf == nullptr || cbBuf <= 0) {
        BASE_ERR(MLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    szBuf[0] = '\0';
    return LookUp(szPath, szSection, szKey, szBuf, cbBuf);
}

extern "C" void MHostSectionFilesChanged(void)
{
    SectionCache &cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.blForked && cache.fdNotify >= 0) {
        DrainEvents(cache);
    }
}
