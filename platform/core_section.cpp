// Sectioned files: "[section]" lines, each followed by its key="value" (or
// key=value) lines.  String tables are read many times in a row (a log push
// looks up some hundred entries in 20 tables), so each file's parse is kept
// and served again for as long as the file is unchanged on disk.
//
// Whether a kept parse is still the file's is known from the kernel: before
// a file is read, the process's inotify instance watches the file (writes,
// attribute changes, its removal or replacement) and every folder on its
// path (an entry of the path created, removed or renamed).  Any such event
// drops the parse, so a change made before a lookup is never missed, however
// fine the file system's timestamps, and an unchanged table costs one
// question per lookup to an epoll instance that holds it (whether events are
// queued); the queue is read only when they are.  Writes through a shared
// memory mapping raise no event and are not seen.
//
// Where no watch can be set (no inotify instance left, a path that is not
// absolute or passes a symbolic link, a watch refused), the parse is kept
// while the file's identity (device, inode, size, modification and change
// times) stays the same and the file had settled when it was parsed
// (base/file_identity.h); a fresher file is parsed again on every lookup.
//
// A forked child does not share the parent's instance (their events would be
// taken by whichever read first): it drops what it inherited and starts its own.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"
#include "base/file_identity.h"
#include "base/file_read.h"

BASE_LOG_UNIT("core_section");

namespace {

// At most this many files are kept; more empties the cache.
constexpr size_t N_MAX_CACHED_FILES = 64;
// String tables are small; a larger file is not read.
constexpr size_t CB_MAX_FILE = 16 * 1024 * 1024;

constexpr uint32_t I_FILE_EVENTS = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t I_FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF |
                                   IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR;
// Events that concern the watched object itself, whatever the name.
constexpr uint32_t I_SELF_EVENTS = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

// Views into Parsed::strText.
using Section = std::unordered_map<std::string_view, std::string_view>;

struct Parsed {
    std::string strText;  // the file's text, values unescaped in place
    std::unordered_map<std::string_view, Section> sections;
};

// One watch a kept parse depends on: the file itself (empty name) or a
// folder on its path, of which only the entry strName matters.
struct Watch {
    int wd;
    std::string strName;
};

struct Entry {
    std::shared_ptr<const Parsed> pParsed;
    bool blWatched = false;              // kept valid by the watches
    std::vector<Watch> watches;
    merobase::FileIdentity id;           // otherwise: valid while this stays
    bool blSettled = false;
};

struct SectionCache {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> files;
    int fdNotify = -1;
    // An epoll instance that holds fdNotify: whether events are queued is
    // asked of it, the cheapest question the kernel answers.  -1 when none.
    int fdPoll = -1;
    bool blNotifyTried = false;
    bool blForked = false;  // set in a forked child: the instance is the parent's
    // The entry of the last lookup, while no entry was added or dropped.
    std::string strLastPath;
    Entry *pLast = nullptr;
    // Counts the reads of events: a file read while events were taken (by
    // another thread, for a path not cached yet) may have missed its change.
    unsigned long long nDrains = 0;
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
        cache.fdNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (cache.fdNotify >= 0) {
            cache.fdPoll = epoll_create1(EPOLL_CLOEXEC);
            struct epoll_event event = {};
            event.events = EPOLLIN;
            if (cache.fdPoll >= 0 && epoll_ctl(cache.fdPoll, EPOLL_CTL_ADD, cache.fdNotify, &event) != 0) {
                close(cache.fdPoll);
                cache.fdPoll = -1;
            }
        }
    }
    return cache.fdNotify;
}

bool Concerns(const Entry &entry, int wd, uint32_t mask, const char *szName)
{
    for (const Watch &watch : entry.watches) {
        if (watch.wd == wd && (watch.strName.empty() || (mask & I_SELF_EVENTS) != 0 || watch.strName == szName)) {
            return true;
        }
    }
    return false;
}

// Reads every queued event and drops the parses they concern.  Lock held.
void DrainEvents(SectionCache &cache)
{
    const int fd = NotifyFd(cache);
    if (fd < 0) {
        return;
    }
    // Nearly every lookup finds nothing queued.  Asking the epoll instance
    // costs less than a read that finds nothing: an event is put on its ready
    // list by the write that causes it, before that write returns.  Without
    // one, the instance is asked how many bytes of events it holds.
    if (cache.fdPoll >= 0) {
        struct epoll_event event;
        if (epoll_wait(cache.fdPoll, &event, 1, 0) == 0) {
            return;
        }
    } else {
        int cbQueued = 0;
        if (ioctl(fd, FIONREAD, &cbQueued) == 0 && cbQueued == 0) {
            return;
        }
    }
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        const ssize_t cbRead = read(fd, buf, sizeof(buf));
        if (cbRead < 0 && errno == EINTR) {
            continue;
        }
        if (cbRead < 0 && errno == EAGAIN) {
            return;  // nothing (more) queued
        }
        if (cbRead <= 0) {
            // The instance no longer answers: nothing it kept valid can be
            // trusted, and from now on files are checked by their identity.
            cache.pLast = nullptr;
            cache.files.clear();
            close(cache.fdNotify);
            cache.fdNotify = -1;
            if (cache.fdPoll >= 0) {
                close(cache.fdPoll);
                cache.fdPoll = -1;
            }
            return;
        }
        ++cache.nDrains;
        for (ssize_t i = 0; i < cbRead;) {
            const auto *pEvent = reinterpret_cast<const struct inotify_event *>(buf + i);
            i += static_cast<ssize_t>(sizeof(struct inotify_event) + pEvent->len);
            if ((pEvent->mask & IN_Q_OVERFLOW) != 0) {
                cache.pLast = nullptr;
                cache.files.clear();  // events were lost: nothing kept can be trusted
                continue;
            }
            const char *szName = pEvent->len > 0 ? pEvent->name : "";
            for (auto it = cache.files.begin(); it != cache.files.end();) {
                if (it->second.blWatched && Concerns(it->second, pEvent->wd, pEvent->mask, szName)) {
                    cache.pLast = nullptr;
                    it = cache.files.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
}

// A plain absolute path without "." or ".." parts and without symbolic links.
bool CanonicalPath(const std::string &strPath)
{
    if (strPath.empty() || strPath[0] != '/') {
        return false;
    }
    char szReal[PATH_MAX];
    return realpath(strPath.c_str(), szReal) != nullptr && strPath == szReal;
}

// Watches the file and every folder on its path; false when any watch
// cannot be set.  Lock held.
bool WatchPath(SectionCache &cache, const std::string &strPath, std::vector<Watch> &watches)
{
    const int fd = NotifyFd(cache);
    if (fd < 0 || !CanonicalPath(strPath)) {
        return false;
    }
    const int wdFile = inotify_add_watch(fd, strPath.c_str(), I_FILE_EVENTS);
    if (wdFile < 0) {
        return false;
    }
    watches.push_back({wdFile, ""});
    size_t iSlash = strPath.rfind('/');
    std::string strName = strPath.substr(iSlash + 1);
    for (;;) {
        const std::string strFolder = iSlash == 0 ? "/" : strPath.substr(0, iSlash);
        const int wd = inotify_add_watch(fd, strFolder.c_str(), I_FOLDER_EVENTS);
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

// ---- parsing ----------------------------------------------------------------

bool IsLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && IsLineBlank(sv.front())) {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && IsLineBlank(sv.back())) {
        sv.remove_suffix(1);
    }
    return sv;
}

// Parses the file's text, kept in the parse, in place: keys and values are
// views into it (an escaped value is unescaped where it stands, as it only
// gets shorter), so a table of thousands of entries costs no copy of them.
void ParseInto(std::string strText, Parsed *pParsed)
{
    pParsed->strText = std::move(strText);
    char *pText = &pParsed->strText[0];
    const size_t cbText = pParsed->strText.size();
    Section *pSection = &pParsed->sections[std::string_view()];  // pairs before the first section
    size_t iStart = 0;
    while (iStart < cbText) {
        const char *pEnd = static_cast<const char *>(memchr(pText + iStart, '\n', cbText - iStart));
        const size_t iEnd = pEnd == nullptr ? cbText : static_cast<size_t>(pEnd - pText);
        const std::string_view line = Trim(std::string_view(pText + iStart, iEnd - iStart));
        iStart = iEnd + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            pSection = &pParsed->sections[Trim(line.substr(1, line.size() - 2))];
            continue;
        }
        std::string_view key, raw;
        bool blQuoted = false;
        if (merohost::KvSplitLine(line, &key, &raw, &blQuoted)) {
            char *pRaw = pText + (raw.data() - pText);
            const size_t cbValue = blQuoted ? merohost::KvUnescape(raw, pRaw) : raw.size();
            pSection->emplace(key, std::string_view(pRaw, cbValue));  // the first copy of a key is kept
        }
    }
}

// The kept parse of the file when it is still the file's; null otherwise.
// Lock held; the parse stays while the lock is.
const Parsed *Kept(SectionCache &cache, const char *szPath)
{
    DrainEvents(cache);
    // Lookups come in runs on one table: the last one found is tried first.
    Entry *pEntry = nullptr;
    if (cache.pLast != nullptr && cache.strLastPath == szPath) {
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
    // Looked up by view: comparing with a C string would measure it at every step.
    auto section = parsed.sections.find(std::string_view(szSection));
    if (section == parsed.sections.end()) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    auto pair = section->second.find(std::string_view(szKey));
    if (pair == section->second.end()) {
        return BASE_ERR(MLIBC_ERR_NOT_FOUND);
    }
    return merohost::KvCopyOut(pair->second, szBuf, cbBuf);
}

// The value from the kept parse of the file, or from the file read now.
int LookUp(const char *szPath, const char *szSection, const char *szKey, char *szBuf, int cbBuf)
{
    RegisterForkHandlers();
    SectionCache &cache = Cache();
    Entry entry;
    unsigned long long nDrainsBefore = 0;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (const Parsed *pKept = Kept(cache, szPath)) {
            return ValueOf(*pKept, szSection, szKey, szBuf, cbBuf);
        }
        // Watched before it is read: a change from now on is seen.
        entry.blWatched = WatchPath(cache, szPath, entry.watches);
        nDrainsBefore = cache.nDrains;
    }
    std::string strText;
    const merobase::ReadResult result =
        merobase::ReadWholeFile(szPath, CB_MAX_FILE, strText, &entry.id, &entry.blSettled);
    if (result != merobase::ReadResult::kOk) {
        return BASE_ERR(result == merobase::ReadResult::kMissing ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
    }
    auto pParsed = std::make_shared<Parsed>();
    ParseInto(std::move(strText), pParsed.get());
    entry.pParsed = pParsed;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        // Forked meanwhile: the watches belong to the parent's instance.
        if (!cache.blForked) {
            // Events taken meanwhile may have been this file's: it is then
            // trusted only while its identity holds.
            if (cache.nDrains != nDrainsBefore) entry.blWatched = false;
            cache.pLast = nullptr;
            if (cache.files.size() >= N_MAX_CACHED_FILES) {
                cache.files.clear();
            }
            cache.files[szPath] = std::move(entry);
        }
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
