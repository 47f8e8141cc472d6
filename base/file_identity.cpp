#include "base/file_identity.h"

#include <unistd.h>

#include <algorithm>

namespace merobase {
namespace {

constexpr long long L_SETTLED_NS = 1000000000LL;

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
    blSettled = Ns(now) - std::max(Ns(id.mtim), Ns(id.ctim)) >= L_SETTLED_NS;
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
