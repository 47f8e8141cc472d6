// Sectioned files: "[section]" lines, each followed by its key="value" (or
// key=value) lines.  String tables are read many times in a row, so each
// file's parse is kept and used again while the file's modification time,
// size and inode stay the same.  A file changed less than a second before it
// was parsed may change again within the same tick of the file system's
// clock without a new modification time: its parse is not used again.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core_kvtext.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

BASE_LOG_UNIT("core_section");

namespace {

// At most this many files are kept; more empties the cache.
const size_t MAX_CACHED_FILES = 64;

using Section = std::map<std::string, std::string>;

struct Parsed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    bool blSettled = false;  // changed long enough before the parse to be used again
    std::map<std::string, Section> sections;
};

struct SectionCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const Parsed>> files;
};

SectionCache &Cache()
{
    static SectionCache *pCache = new SectionCache;  // used until exit
    return *pCache;
}

// Seconds a file must be unchanged before its parse is used again.
const time_t SETTLE_SECONDS = 1;

bool SameFile(const Parsed &parsed, const struct stat &st)
{
    return parsed.blSettled && parsed.dev == st.st_dev && parsed.ino == st.st_ino && parsed.size == st.st_size &&
           parsed.mtime.tv_sec == st.st_mtim.tv_sec && parsed.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

std::string Trim(const std::string &str)
{
    size_t iStart = str.find_first_not_of(" \t\r");
    if (iStart == std::string::npos) {
        return "";
    }
    size_t iEnd = str.find_last_not_of(" \t\r");
    return str.substr(iStart, iEnd - iStart + 1);
}

void ParseInto(const std::string &strText, Parsed *pParsed)
{
    Section *pSection = &pParsed->sections[""];  // pairs before the first section
    size_t iStart = 0;
    while (iStart < strText.size()) {
        size_t iEnd = strText.find('\n', iStart);
        if (iEnd == std::string::npos) {
            iEnd = strText.size();
        }
        std::string strLine = Trim(strText.substr(iStart, iEnd - iStart));
        iStart = iEnd + 1;
        if (strLine.empty() || strLine[0] == '#' || strLine[0] == ';') {
            continue;
        }
        if (strLine.front() == '[' && strLine.back() == ']') {
            pSection = &pParsed->sections[Trim(strLine.substr(1, strLine.size() - 2))];
            continue;
        }
        std::string strKey, strValue;
        if (merohost::KvParseLine(strLine, &strKey, &strValue)) {
            pSection->emplace(strKey, strValue);  // the first copy of a key is kept
        }
    }
}

// The parse of the file, from the cache while the file is unchanged; null
// with the error recorded when the file cannot be read.
std::shared_ptr<const Parsed> Load(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BASE_ERR(errno == ENOENT || errno == ENOTDIR ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        BASE_ERR(MLIBC_ERR_IO);
        return nullptr;
    }
    SectionCache &cache = Cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto found = cache.files.find(szPath);
        if (found != cache.files.end() && SameFile(*found->second, st)) {
            close(fd);
            return found->second;
        }
    }
    std::string strText;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            BASE_ERR(MLIBC_ERR_IO);
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        strText.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    auto pParsed = std::make_shared<Parsed>();
    pParsed->dev = st.st_dev;
    pParsed->ino = st.st_ino;
    pParsed->size = st.st_size;
    pParsed->mtime = st.st_mtim;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    pParsed->blSettled = st.st_mtim.tv_sec + SETTLE_SECONDS < now.tv_sec;
    ParseInto(strText, pParsed.get());
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.files.size() >= MAX_CACHED_FILES) {
        cache.files.clear();
    }
    cache.files[szPath] = pParsed;
    return pParsed;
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
    std::shared_ptr<const Parsed> pParsed = Load(szPath);
    if (pParsed == nullptr) {
        return -1;
    }
    auto section = pParsed->sections.find(szSection);
    if (section == pParsed->sections.end()) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return -1;
    }
    auto pair = section->second.find(szKey);
    if (pair == section->second.end()) {
        BASE_ERR(MLIBC_ERR_NOT_FOUND);
        return -1;
    }
    return merohost::KvCopyOut(pair->second, szBuf, cbBuf);
}
