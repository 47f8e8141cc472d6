// Inside the platform: a counter of the changes of a shared file, kept in a
// small file of its own that every process of the box maps into memory.  A
// process that changes the shared file moves the counter on (under the
// shared file's lock, after the change is in place); a process that keeps
// what it read of the shared file compares the counter with the value it
// read it at, which asks the kernel nothing, and so sees a change made by any
// process at its next look.
//
// The counter's file is made when it is first needed and is never replaced
// or shortened by the platform (as with SQLite's shared-memory file of a
// database in WAL mode, a mapped file cut short under its users ends them).
// A file that is not a regular file of this user, is writable by others or
// is too short is not mapped: the counter is then not available, and its
// users look at the shared file itself.
#ifndef MERO_PLATFORM_CHANGE_COUNTER_H
#define MERO_PLATFORM_CHANGE_COUNTER_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

namespace merohost {

class ChangeCounter {
public:
    explicit ChangeCounter(const char *szPath) : m_strPath(szPath) {}
    ChangeCounter(const ChangeCounter &) = delete;
    ChangeCounter &operator=(const ChangeCounter &) = delete;

    // The counter's value now (the file mapped on first use); false when the
    // counter is not available.  No system call once the file is mapped.
    bool Read(uint64_t &ullValue);
    // Moves the counter on; false when it is not available.
    bool Bump();
    // Looks at the path again: when the file there is not the one mapped (a
    // test removed it), is no longer one to trust, or none was mapped, the
    // next use maps the file found there (or finds the counter not available).  A mapping once made is never undone, as another thread may be
    // reading through it.
    void LookAgain();

private:
    uint64_t *Value();

    const std::string m_strPath;
    std::mutex m_lock;  // guards the mapping's making
    std::atomic<uint64_t *> m_pValue{nullptr};
    bool m_blTried = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

}  // namespace merohost

#endif
