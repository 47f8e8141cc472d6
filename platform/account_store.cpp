// The box's account files: parsing, the factory accounts, the lock and the
// whole-file replacement.
#include "account_store.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "base/atomic_write.h"
#include "base/failure.h"
#include "base/file_read.h"
#include "core_kvtext.h"
#include "host/mlibc.h"

// Reads the box's passwd, group and shadow files into one Accounts value, and writes such a value
// back as three whole files. Load turns each file into lines, or takes built-in text when the file
// is missing, then splits the lines at colons and checks them. Save joins the same fields again
// without escaping, so ValidName and ValidField describe what a field may hold to survive the
// round trip. Load and Save take no lock themselves; only LoadShared does, so a load, change and
// save sequence needs the lock held around all of it.
BASE_LOG_UNIT("account_store");

namespace merohost {
namespace accounts {
namespace {

// The largest account file read (a box has some thousand accounts at most).
const size_t CB_ACCOUNT_FILE_MAX = 16 * 1024 * 1024;

// Stands in for a missing file only and goes through the same parser, so each line needs its exact
// field count: 7 here, 4 for group, 9 for shadow.
const char *const SZ_FACTORY_PASSWD =
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexist:/sbin/nologin\n";
const char *const SZ_FACTORY_GROUP =
    "root:x:0:\n"
    "users:x:100:\n"
    "administrators:x:101:admin\n";
// No password hashes to "*" or "!", so no password matches these accounts until a real hash
// replaces the mark.
const char *const SZ_FACTORY_SHADOW =
    "root:*:0:0:99999:7:::\n"
    "admin:!:0:0:99999:7:::\n"
    "guest:!:0:0:99999:7:::\n";

// Keeps empty fields, because the parsers count them: "a::b" gives "a", "", "b". An empty line
// still gives one empty field.
std::vector<std::string> Split(const std::string &strLine, char cSep)
{
    std::vector<std::string> fields;
    size_t iStart = 0;
    for (;;) {
        const size_t iSep = strLine.find(cSep, iStart);
        fields.push_back(strLine.substr(iStart, iSep == std::string::npos ? std::string::npos : iSep - iStart));
        if (iSep == std::string::npos) {
            return fields;
        }
        iStart = iSep + 1;
    }
}

bool ParseId(const std::string &strText, uint32_t &id)
{
    // Ten digits hold the largest 32-bit ID and cannot overflow the 64-bit conversion below.
    // Signs, blanks and empty text are refused here, which strtoull would let through.
    if (strText.empty() || strText.size() > 10 || strText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long ull = strtoull(strText.c_str(), nullptr, 10);
    // 4294967295 is accepted, 4294967296 is refused; id stays untouched on refusal.
    if (ull > 0xFFFFFFFFull) {
        return false;
    }
    id = static_cast<uint32_t>(ull);
    return true;
}

// The file's lines (without their line breaks); false when it cannot be read.
bool ReadLines(const char *szPath, const char *szFactory, std::vector<std::string> &lines)
{
    std::string strText;
    const merobase::ReadResult result = merobase::ReadWholeFile(szPath, CB_ACCOUNT_FILE_MAX, strText);
    // Only a missing file gets the factory text. A file that exists but is empty gives no lines,
    // hence no accounts.
    if (result == merobase::ReadResult::kMissing) {
        strText = szFactory;
    } else if (result != merobase::ReadResult::kOk) {
        // Refused, never taken as empty: a change would write it back so.
        BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot read %s: %s", szPath, merobase::ReadResultText(result));
        return false;
    }
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (!strLine.empty()) {
            lines.push_back(strLine);
        }
    }
    return true;
}

// One bad line fails the whole file, since a skipped line would be lost at the next Save. Rows
// parsed before it stay in users, so Load passes in a temporary.
int ParsePasswd(const std::vector<std::string> &lines, std::vector<User> &users)
{
    for (const std::string &strLine : lines) {
        const std::vector<std::string> f = Split(strLine, ':');
        User user;
        // The field count is tested first, as the later tests index into f.
        if (f.size() != 7 || !ValidName(f[0].c_str()) || !ParseId(f[2], user.uid) || !ParseId(f[3], user.gid)) {
            return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad line in %s", MHOST_PASSWD_FILE);
        }
        user.strName = f[0];
        user.strDesc = f[4];
        user.strHome = f[5];
        user.strShell = f[6];
        users.push_back(user);
    }
    return 0;
}

int ParseGroup(const std::vector<std::string> &lines, std::vector<Group> &groups)
{
    for (const std::string &strLine : lines) {
        const std::vector<std::string> f = Split(strLine, ':');
        Group group;
        if (f.size() != 4 || !ValidName(f[0].c_str()) || !ParseId(f[2], group.gid)) {
            return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad line in %s", MHOST_GROUP_FILE);
        }
        group.strName = f[0];
        // Splitting an empty list would give one empty member, which ValidName refuses, so a group
        // without members would fail the load.
        if (!f[3].empty()) {
            group.members = Split(f[3], ',');
        }
        for (const std::string &strMember : group.members) {
            if (!ValidName(strMember.c_str())) {
                return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad member in %s", MHOST_GROUP_FILE);
            }
        }
        groups.push_back(group);
    }
    return 0;
}

// The ageing fields stay text, so an empty one is written back empty and not as 0.
int ParseShadow(const std::vector<std::string> &lines, std::vector<Shadow> &shadows)
{
    for (const std::string &strLine : lines) {
        const std::vector<std::string> f = Split(strLine, ':');
        if (f.size() != 9 || !ValidName(f[0].c_str())) {
            return BASE_ERR_LOG(MLIBC_ERR_FORMAT, LOG_ERR, "Bad line in %s", MHOST_SHADOW_FILE);  // never the line
        }
        Shadow shadow;
        shadow.strName = f[0];
        shadow.strHash = f[1];
        shadow.strLastChange = f[2];
        shadow.strMin = f[3];
        shadow.strMax = f[4];
        shadow.strWarn = f[5];
        shadow.strInactive = f[6];
        shadow.strExpire = f[7];
        shadows.push_back(shadow);
    }
    return 0;
}

int WriteOne(const char *szPath, const std::string &strText, mode_t mode)
{
    merobase::AtomicWriteOptions options;
    options.mode = mode;
    const int iErr = merobase::WriteFileAtomically(szPath, strText, options);
    if (iErr != 0) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot write %s: %s", szPath, strerror(iErr));
    }
    return 0;
}

}  // namespace

// The pointer leads into the users vector: adding or removing users, or loading again, can
// invalidate it. With duplicate names the first one wins.
User *Accounts::FindUser(const std::string &strName)
{
    for (User &user : users) {
        if (user.strName == strName) {
            return &user;
        }
    }
    return nullptr;
}

Group *Accounts::FindGroup(const std::string &strName)
{
    for (Group &group : groups) {
        if (group.strName == strName) {
            return &group;
        }
    }
    return nullptr;
}

Shadow *Accounts::FindShadow(const std::string &strName)
{
    for (Shadow &shadow : shadows) {
        if (shadow.strName == strName) {
            return &shadow;
        }
    }
    return nullptr;
}

int Accounts::LocalUsers() const
{
    int n = 0;
    for (const User &user : users) {
        n += user.uid >= FIRST_LOCAL_UID ? 1 : 0;
    }
    return n;
}

// Fills accounts only when all three files were read and parsed; on failure it keeps what it held.
int Load(Accounts &accounts)
{
    std::vector<std::string> passwd, group, shadow;
    if (!ReadLines(MHOST_PASSWD_FILE, SZ_FACTORY_PASSWD, passwd) ||
        !ReadLines(MHOST_GROUP_FILE, SZ_FACTORY_GROUP, group) ||
        !ReadLines(MHOST_SHADOW_FILE, SZ_FACTORY_SHADOW, shadow)) {
        return -1;
    }
    Accounts loaded;
    if (ParsePasswd(passwd, loaded.users) < 0 || ParseGroup(group, loaded.groups) < 0 ||
        ParseShadow(shadow, loaded.shadows) < 0) {
        return -1;
    }
    accounts = std::move(loaded);
    return 0;
}

int LoadShared(Accounts &accounts)
{
    AccountsLock lock(false);
    // The lock object lives until Load has returned, so the three files are read under one hold of
    // the lock.
    return lock.Ok() ? Load(accounts) : -1;
}

int Save(const Accounts &accounts)
{
    std::string strPasswd, strGroup, strShadow;
    for (const User &u : accounts.users) {
        strPasswd += u.strName + ":x:" + std::to_string(u.uid) + ":" + std::to_string(u.gid) + ":" + u.strDesc + ":" +
                     u.strHome + ":" + u.strShell + "\n";
    }
    for (const Group &g : accounts.groups) {
        strGroup += g.strName + ":x:" + std::to_string(g.gid) + ":";
        for (size_t i = 0; i < g.members.size(); ++i) {
            strGroup += (i > 0 ? "," : "") + g.members[i];
        }
        strGroup += "\n";
    }
    // The closing colon writes the ninth field, always empty, which ParseShadow counts but does
    // not keep.
    for (const Shadow &s : accounts.shadows) {
        strShadow += s.strName + ":" + s.strHash + ":" + s.strLastChange + ":" + s.strMin + ":" + s.strMax + ":" +
                     s.strWarn + ":" + s.strInactive + ":" + s.strExpire + ":\n";
    }
    // The shadow file first: a password is never listed for an account that
    // the passwd file does not have yet.
    if (WriteOne(MHOST_SHADOW_FILE, strShadow, 0600) < 0 || WriteOne(MHOST_PASSWD_FILE, strPasswd, 0644) < 0 ||
        WriteOne(MHOST_GROUP_FILE, strGroup, 0644) < 0) {
        return -1;
    }
    return 0;
}

// Colon, comma and line breaks fall outside the allowed characters, so a name cannot split a line
// or a member list. A leading dot or hyphen is refused too.
bool ValidName(const char *szName)
{
    if (szName == nullptr || szName[0] == '\0' || szName[0] == '.' || szName[0] == '-') {
        return false;
    }
    size_t n = 0;
    for (const char *p = szName; *p != '\0'; ++p, ++n) {
        const char c = *p;
        const bool blOk = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        // n counts the characters before this one, so a 63-character name passes and the 64th
        // character is refused.
        if (!blOk || n >= 63) {
            return false;
        }
    }
    return true;
}

bool ValidField(const char *szText)
{
    return szText != nullptr && strpbrk(szText, ":\n\r") == nullptr;
}

// Whole days since 1 January 1970 in UTC, the unit of the shadow file's dates: 86399 seconds is
// still day 0, 86400 is day 1.
long Today()
{
    return static_cast<long>(time(nullptr) / 86400);
}

int MaxLocalAccounts()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (KvReadPairs(MHOST_ACCOUNTS_CONF, 64 * 1024, pairs, nullptr) != merobase::ReadResult::kOk) {
        return DEFAULT_MAX_LOCAL_ACCOUNTS;
    }
    for (const auto &pair : pairs) {
        uint32_t n = 0;
        // An unusable value is passed over and the search goes on, so the first usable entry wins.
        // 0 counts as usable; 2147483648 passes ParseId but would not fit the int result.
        if (pair.first == "max_local_accounts" && ParseId(pair.second, n) && n <= 0x7FFFFFFF) {
            return static_cast<int>(n);
        }
    }
    return DEFAULT_MAX_LOCAL_ACCOUNTS;
}

}  // namespace accounts
}  // namespace merohost
