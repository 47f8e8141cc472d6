#include "base/file_identity.h"

#include <unistd.h>

#include <algorithm>

namespace merobase {
namespace {

// How long after its last change a file counts as settled.  A file system
// that keeps whole seconds only can stamp two changes within one second
// alike.  One that keeps finer times (its stamps show a fraction of a
// second) stamps with the kernel's coarse clock, whose tick is at most 10 ms:
// past a few ticks, any later change gets a later stamp.
constexpr long long L_SETTLED_WHOLE_SECONDS_NS = 1000000000LL;
constexpr long long L_SETTLED_FINE_TIMES_NS = 50000000LL;

long long Ns(const struct timespec &t)
{
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity &other) const
{
    if (blPresent != other.blPresent) {
        return false;
    }
    return !blPresent || (dev == other.dev && ino == other.ino && size == other.size &&
                          Ns(mtim) == Ns(other.mtim) && Ns(ctim) == Ns(other.ctim));
}

FileIdentity IdentityOfStat(const struct stat &st, bool &blSettled)
{
    FileIdentity id;
    id.blPresent = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtim = st.st_mtim;
    id.ctim = st.st_ctim;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const bool blFineTimes = id.mtim.tv_nsec != 0 || id.ctim.tv_nsec != 0;
    blSettled = Ns(now) - std::max(Ns(id.mtim), Ns(id.ctim)) >=
                (blFineTimes ? L_SETTLED_FINE_TIMES_NS : L_SETTLED_WHOLE_SECONDS_NS);
    return id;
}

FileIdentity IdentityOf(const std::string &strPath, bool blNeedRead, bool &blSettled)
{
    blSettled = true;
    struct stat st;
    if (strPath.empty() || (blNeedRead && access(strPath.c_str(), R_OK) != 0) || stat(strPath.c_str(), &st) != 0) {
        return FileIdentity();
    }
    return IdentityOfStat(st, blSettled);
}

}  // namespace merobase
