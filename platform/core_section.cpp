// Sectioned files: "[section]" lines, each followed by its key="value" (or
// key=value) lines.  String tables are read many times in a row, so each
// file's parse is kept and used again while the file's identity (device,
// inode, size, modification and change times) stays the same.  A file changed
// less than a second before it was parsed may change again within the same
// tick of the file system's clock without a new time: its parse is not used
// again.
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
#include "base/file_identity.h"
#include "base/file_read.h"

BASE_LOG_UNIT("core_section");

namespace {

// At most this many files are kept; more empties the cache.
constexpr size_t kMaxCachedFiles = 64;
// String tables are small; a larger file is not read.
constexpr size_t kcbMaxFile = 16 * 1024 * 1024;

using Section = std::map<std::string, std::string>;

struct Parsed {
    merobase::FileIdentity id;  // of the file that was parsed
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
    SectionCache &cache = Cache();
    bool blSettled = false;
    const merobase::FileIdentity idNow = merobase::IdentityOf(szPath, false, blSettled);
    if (idNow.blPresent) {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto found = cache.files.find(szPath);
        if (found != cache.files.end() && found->second->blSettled && found->second->id == idNow) {
            return found->second;
        }
    }
    std::string strText;
    auto pParsed = std::make_shared<Parsed>();
    const merobase::ReadResult result =
        merobase::ReadWholeFile(szPath, kcbMaxFile, strText, &pParsed->id, &pParsed->blSettled);
    if (result != merobase::ReadResult::kOk) {
        BASE_ERR(result == merobase::ReadResult::kMissing ? MLIBC_ERR_NOT_FOUND : MLIBC_ERR_IO);
        return nullptr;
    }
    ParseInto(strText, pParsed.get());
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.files.size() >= kMaxCachedFiles) {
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
