// The change counter of change_counter.h.
#include "change_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace merohost {
namespace {

// The counter takes the first 8 bytes of a file one page long, so that the
// mapping never reaches past the file's end.
constexpr size_t CB_COUNTER_FILE = 4096;

// A file of this user that no one else may write.
bool Trusted(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint64_t *MapCounter(const std::string &strPath, dev_t &dev, ino_t &ino)
{
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    bool blUsable = fstat(fd, &st) == 0 && Trusted(st);
    // A new file is made one page long (two processes making it at once both do so).
    if (blUsable && st.st_size < static_cast<off_t>(CB_COUNTER_FILE)) {
        blUsable = st.st_size == 0 && ftruncate(fd, CB_COUNTER_FILE) == 0;
    }
    void *pMapped = MAP_FAILED;
    if (blUsable) pMapped = mmap(nullptr, CB_COUNTER_FILE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (pMapped == MAP_FAILED) return nullptr;
    dev = st.st_dev;
    ino = st.st_ino;
    return static_cast<uint64_t *>(pMapped);
}

}  // namespace

uint64_t *ChangeCounter::Value()
{
    uint64_t *pValue = m_pValue.load(std::memory_order_acquire);
    if (pValue != nullptr) return pValue;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_blTried) {
        m_blTried = true;
        m_pValue.store(MapCounter(m_strPath, m_dev, m_ino), std::memory_order_release);
    }
    return m_pValue.load(std::memory_order_acquire);
}

bool ChangeCounter::Read(uint64_t &ullValue)
{
    uint64_t *pValue = Value();
    if (pValue == nullptr) return false;
    ullValue = __atomic_load_n(pValue, __ATOMIC_ACQUIRE);
    return true;
}

bool ChangeCounter::Bump()
{
    uint64_t *pValue = Value();
    if (pValue == nullptr) return false;
    __atomic_fetch_add(pValue, 1, __ATOMIC_ACQ_REL);
    return true;
}

void ChangeCounter::LookAgain()
{
    std::lock_guard<std::mutex> guard(m_lock);
    struct stat st;
    const bool blSame = m_pValue.load(std::memory_order_acquire) != nullptr &&
                        lstat(m_strPath.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino && Trusted(st);
    if (!blSame) {
        m_pValue.store(nullptr, std::memory_order_release);
        m_blTried = false;
    }
}

}  // namespace merohost
