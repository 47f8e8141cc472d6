/*
 * Searches log lines and files of the box for secret texts. Tests put secrets into a process-wide
 * set guarded by a mutex; a check copies that set, adds the tokens the credential store holds at
 * that moment, and looks for them as plain substrings, first in the given log lines, then below a
 * few fixed folders, last in one configuration file. A secret must therefore be declared before
 * the check and forgotten only after it. A log line or file yields one finding, however many
 * secrets it holds.
 */
#include "secrets_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <set>

#include "base/box_names.h"
#include "base/file_read.h"
#include "host/mero_cred.h"

namespace boxtest {
namespace {

constexpr size_t CB_MIN_SECRET = 8;
constexpr size_t CB_MAX_SCANNED = 64 * 1024 * 1024;

std::mutex &SecretsLock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string> &Declared()
{
    static std::set<std::string> secrets;
    return secrets;
}

int KeepAll(const MERO_CRED *, const void *) { return 1; }

// Every access token the credential store holds.
void AddStoredTokens(std::set<std::string> &secrets)
{
    MERO_CRED *pList = nullptr;
    if (MEROCredListGet(&pList, KeepAll, nullptr) <= 0 || pList == nullptr) return;
    for (MERO_CRED *pCred = pList; pCred != nullptr; pCred = MEROCredListNext(pCred)) {
        int64_t llId = -1;
        MERO_CRED_SESS *pSess = MEROCredSessAlloc();
        char szToken[4096] = {0};
        // The order matters: a session is loaded only with a known id, and a token read only from
        // a loaded session. A failure skips this credential alone, and the session is still freed
        // below.
        if (pSess != nullptr && MEROCredItemGetID(&llId, pCred) >= 0 && MEROCredSessLoad(llId, pSess) >= 0 &&
            MEROCredSessItemGetAccessToken(szToken, sizeof(szToken), pSess) >= 0) {
            secrets.insert(szToken);
        }
        if (pSess != nullptr) MEROCredSessFree(pSess);
    }
    MEROCredListFree(&pList);
}

// Files that hold secrets by design, and the files of the server simulator
// and the test proxy (the far side, not the box).
bool Exempt(const std::string &strPath)
{
    const std::string strDb = MHOST_CRED_DB;
    // Each count is the length of the literal beside it (12 and 14) and must change with it, or
    // the prefix no longer matches.
    return strPath.compare(0, strDb.size(), strDb) == 0 ||  // the store with its -wal, -shm, -journal
           strPath == MHOST_REQUEST_CONF || strPath.compare(0, 12, "/tmp/hubsim-") == 0 ||
           strPath.compare(0, 14, "/tmp/tinyproxy") == 0;  // the test proxy's own settings
}

// Walks one box place and nothing mounted inside it: the project and build
// folders are bound into the box at their own paths, which may lie under
// /tmp, and hold the tests' own texts.
void ScanTree(const std::string &strDir, dev_t devPlace, const std::set<std::string> &secrets,
              std::vector<std::string> &leaks, int iDepth)
{
    DIR *pDir = opendir(strDir.c_str());
    // The starting folder has depth 0, so folders up to 16 levels below it are read.
    if (pDir == nullptr || iDepth > 16) {
        if (pDir != nullptr) closedir(pDir);
        return;
    }
    while (dirent *pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") continue;
        const std::string strPath = strDir + "/" + strName;
        struct stat st;
        // lstat does not follow links, so a link is neither folder nor regular file here and
        // cannot lead the walk in a circle or out of the place.
        if (lstat(strPath.c_str(), &st) != 0 || st.st_dev != devPlace || Exempt(strPath)) continue;
        if (S_ISDIR(st.st_mode)) {
            ScanTree(strPath, devPlace, secrets, leaks, iDepth + 1);
        } else if (S_ISREG(st.st_mode)) {
            std::string strText;
            if (merobase::ReadWholeFile(strPath, CB_MAX_SCANNED, strText) != merobase::ReadResult::kOk) continue;
            for (const std::string &strSecret : secrets) {
                if (strText.find(strSecret) != std::string::npos) {
                    leaks.push_back("file: " + strPath);
                    break;
                }
            }
        }
    }
    closedir(pDir);
}

}  // namespace

void DeclareSecret(const std::string &strSecret)
{
    // An empty text above all must stay out: find would report it in every line and file.
    if (strSecret.size() < CB_MIN_SECRET) return;
    std::lock_guard<std::mutex> guard(SecretsLock());
    Declared().insert(strSecret);
}

void ForgetSecrets()
{
    std::lock_guard<std::mutex> guard(SecretsLock());
    Declared().clear();
}

std::vector<std::string> SecretLeaks(const std::vector<LogLine> &lines)
{
    std::set<std::string> secrets;
    {
        // The set is copied so that the long scan does not hold the lock.
        std::lock_guard<std::mutex> guard(SecretsLock());
        secrets = Declared();
    }
    std::set<std::string> stored;
    AddStoredTokens(stored);
    for (const std::string &str : stored) {
        // Stored tokens do not pass through DeclareSecret, so the length limit is applied again
        // here.
        if (str.size() >= CB_MIN_SECRET) secrets.insert(str);
    }
    std::vector<std::string> leaks;
    if (secrets.empty()) return leaks;
    for (const LogLine &line : lines) {
        if (line.tag.compare(0, 6, "hubsim") == 0) continue;
        for (const std::string &strSecret : secrets) {
            if (line.message.find(strSecret) != std::string::npos) {
                leaks.push_back("log: " + line.message);
                break;
            }
        }
    }
    for (const char *szPlace : {"/tmp", "/usr/mero", "/etc.defaults", "/var/services/homes"}) {
        struct stat stPlace;
        // A place that is missing or is itself a link is passed over. Its device number becomes
        // the one that entries below it must share.
        if (lstat(szPlace, &stPlace) == 0 && S_ISDIR(stPlace.st_mode)) {
            ScanTree(szPlace, stPlace.st_dev, secrets, leaks, 0);
        }
    }
    for (const char *szFile : {SZ_HOST_CONF}) {
        std::string strText;
        if (merobase::ReadWholeFile(szFile, CB_MAX_SCANNED, strText) != merobase::ReadResult::kOk) continue;
        for (const std::string &strSecret : secrets) {
            if (strText.find(strSecret) != std::string::npos) {
                leaks.push_back(std::string("file: ") + szFile);
                break;
            }
        }
    }
    return leaks;
}

}  // namespace boxtest
