/*
 * Reads the state of the box and turns it into counts and problem texts that a caller can compare
 * or print. UnparsedFiles hands each file to the checker for its format and strings the answers
 * together, an empty text meaning that nothing is wrong. ReadHubPieces takes a snapshot of the HUB
 * pieces, and the functions that judge a HubPieces work on that snapshot alone, reading nothing
 * again. The caller therefore decides at which moment the box is read, and must take a new
 * snapshot once another program has run.
 */
#include "crash_box.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <sstream>

#include <sqlite3.h>

#include "base/box_names.h"
#include "base/json_preset.h"
#include "merohubclient.h"
#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "seal_key_pins.h"
#include "support/box_fixture.h"
#include "support/box_probes.h"

namespace crashtest {

const std::vector<std::string> RG_STATE_FOLDERS = {"/tmp", "/usr/mero/etc", "/usr/mero/host", "/var/services/homes",
                                                   "/etc"};

namespace {

// Gives the regular files directly in the folder, without going into subfolders. A folder that
// cannot be opened gives an empty list, just as an empty one does.
std::vector<std::string> FilesIn(const std::string &strFolder)
{
    std::vector<std::string> files;
    DIR *pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) {
        return files;
    }
    while (dirent *pEntry = readdir(pDir)) {
        const std::string strPath = strFolder + "/" + pEntry->d_name;
        struct stat st;
        // Skipping names with a leading dot also covers "." and "..". lstat does not follow a
        // symbolic link, so a link is left out, and an entry that vanished since readdir is passed
        // over.
        if (pEntry->d_name[0] != '.' && lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(strPath);
        }
    }
    closedir(pDir);
    return files;
}

// Blank lines are dropped, so the newline at the end of a file makes no extra record: "a\n\nb\n"
// gives "a" and "b".
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (!strLine.empty()) {
            lines.push_back(strLine);
        }
    }
    return lines;
}

// Empty fields are kept, because AccountFileProblems counts them: "a::b:" has three colons and
// gives the four fields "a", "", "b" and "".
std::vector<std::string> Fields(const std::string &strLine)
{
    std::vector<std::string> fields;
    size_t iStart = 0;
    for (;;) {
        const size_t iColon = strLine.find(':', iStart);
        fields.push_back(strLine.substr(iStart, iColon == std::string::npos ? std::string::npos : iColon - iStart));
        if (iColon == std::string::npos) {
            return fields;
        }
        // After a trailing colon this equals the length of the line, a position that substr
        // accepts; it then yields the last, empty field.
        iStart = iColon + 1;
    }
}

// A missing file is no problem here. With blLines each non-empty line has to be a document of its
// own, so a file without lines passes; otherwise the whole text is parsed as one document. The
// first bad document ends the check, so a path is named once.
std::string JsonProblems(const std::string &strPath, bool blLines)
{
    if (!boxtest::FileExists(strPath)) {
        return "";
    }
    const std::string strText = boxtest::ReadFile(strPath);
    std::vector<std::string> texts = blLines ? Lines(strText) : std::vector<std::string>{strText};
    for (const std::string &strJson : texts) {
        Json::Value js;
        if (!merobase::ParseJson(strJson, js, merobase::JsonRead::kStrict)) {
            return strPath + " is no JSON; ";
        }
    }
    return "";
}

// passwd, group and shadow lines of 7, 4 and 9 fields.
std::string AccountFileProblems(const std::string &strPath, size_t nFields)
{
    // The first line with another number of fields ends the check and is quoted. A passwd line cut
    // off as "root:x:0" has 3 fields instead of 7 and is reported.
    for (const std::string &strLine : Lines(boxtest::ReadFile(strPath))) {
        if (Fields(strLine).size() != nFields) {
            return strPath + " has a line of another form: " + strLine + "; ";
        }
    }
    return "";
}

std::string StoreProblems()
{
    if (!boxtest::FileExists(MHOST_CRED_DB)) {
        return "";
    }
    // The text starts as the failure and is replaced only when the check delivers a row, so a
    // failed open, prepare or step ends in the same message.
    sqlite3 *pDb = nullptr;
    std::string strResult = "cannot be opened";
    if (sqlite3_open_v2(MHOST_CRED_DB, &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to five seconds for a lock that another process holds on the database, instead
        // of giving up at once as busy.
        sqlite3_busy_timeout(pDb, 5000);
        sqlite3_stmt *pStmt = nullptr;
        if (sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pStmt, nullptr) == SQLITE_OK &&
            sqlite3_step(pStmt) == SQLITE_ROW) {
            // An intact database answers with the single row "ok"; otherwise the first row
            // describes a problem and is the one reported. The text belongs to the statement, so
            // it has to be copied before the finalize below.
            strResult = reinterpret_cast<const char *>(sqlite3_column_text(pStmt, 0));
        }
        sqlite3_finalize(pStmt);
    }
    // sqlite3_open_v2 usually hands out a handle even when it fails, so the close stands outside
    // the success branch; closing a null handle does nothing.
    sqlite3_close(pDb);
    return strResult == "ok" ? "" : std::string(MHOST_CRED_DB) + ": " + strResult + "; ";
}

// A result of zero or less becomes "", so callers cannot tell a failed read from an empty value.
// Compared with "yes", both count as not set.
std::string KeyValue(const std::string &strPath, const char *szKey)
{
    char szValue[1024] = {0};
    return MLIBCFileGetKeyValue(strPath.c_str(), szKey, szValue, sizeof(szValue), 0) > 0 ? szValue : "";
}

// Counts the records listed for the application and, among them, those whose session cannot be
// loaded. Both counts are set to zero first, so an empty or failed listing gives 0 and 0.
void CountRecords(const char *szApplication, int &nRecords, int &nWithoutSession)
{
    nRecords = 0;
    nWithoutSession = 0;
    MERO_CRED *pList = nullptr;
    if (MEROCredListGet(&pList, MEROCredKeepByApplication, szApplication) > 0) {
        for (MERO_CRED *pCred = pList; pCred != nullptr; pCred = MEROCredListNext(pCred)) {
            ++nRecords;
            int64_t llId = -1;
            MERO_CRED_SESS *pSess = MEROCredSessAlloc();
            // The order matters: the first call fills llId and the null test guards pSess before
            // the load uses both. Failing at any of the three counts the record as one without
            // session.
            if (MEROCredItemGetID(&llId, pCred) != 0 || pSess == nullptr || MEROCredSessLoad(llId, pSess) != 0) {
                ++nWithoutSession;
            }
            MEROCredSessFree(pSess);
        }
    }
    MEROCredListFree(&pList);
}

// Counts lines rather than looking for one, so that a doubled entry shows as 2. The whole field
// has to match: "MeroHUB2" is not counted for "MeroHUB".
int CountNamed(const std::string &strPath, size_t iField, const std::string &strName)
{
    int n = 0;
    for (const std::string &strLine : Lines(boxtest::ReadFile(strPath))) {
        const std::vector<std::string> fields = Fields(strLine);
        // The size test comes first so that a short line is skipped instead of being read past its
        // end.
        n += fields.size() > iField && fields[iField] == strName ? 1 : 0;
    }
    return n;
}

// Counts each mention of the user in the comma-separated fourth field: "admin,MeroHUB,MeroHUB"
// gives 2, which NotOneAccount then reports.
int CountAdminMemberships()
{
    int n = 0;
    for (const std::string &strLine : Lines(boxtest::ReadFile(MHOST_GROUP_FILE))) {
        const std::vector<std::string> fields = Fields(strLine);
        if (fields.size() == 4 && fields[0] == "administrators") {
            std::istringstream members(fields[3]);
            std::string strMember;
            while (std::getline(members, strMember, ',')) {
                n += strMember == SZ_HUB_USER ? 1 : 0;
            }
        }
    }
    return n;
}

}  // namespace

std::string Joined(const std::vector<std::string> &items)
{
    std::string strOut;
    for (const std::string &strItem : items) {
        strOut += (strOut.empty() ? "" : ", ") + strItem;
    }
    return strOut;
}

// Goes on after a problem, so that several damaged files are told in one text.
std::string UnparsedFiles()
{
    std::string strProblems;
    std::vector<std::string> keyValueFiles = {SZ_HOST_CONF, SZ_CLIENT_INFO_FILE, SZ_HUB_IDLE_TIME_FILE,
                                              MHOST_EXTRA_ADMIN_CONF, MHOST_REQUEST_CONF, MHOST_LOCK_CONF,
                                              MHOST_WEBSERVER_CONF, MHOST_ACCOUNTS_CONF};
    // The names in these two folders are not fixed, so whatever files are there now join the list;
    // a missing folder adds none.
    for (const char *szFolder : {MHOST_SERVICES_DIR, MHOST_SESSIONS_DIR}) {
        for (const std::string &strPath : FilesIn(szFolder)) {
            keyValueFiles.push_back(strPath);
        }
    }
    for (const std::string &strPath : keyValueFiles) {
        const std::string strKv = sweeptest::KeyValueFileProblems(strPath);
        if (!strKv.empty()) {
            strProblems += strPath + ": " + strKv;
        }
    }
    for (const char *szPath : {SZ_HUB_SERVER_CONNECTION_FILE, MHOST_BADGE_STATE, MHOST_SEAL_KEYS}) {
        strProblems += JsonProblems(szPath, false);
    }
    // Read line by line, since this log holds one JSON document per line and would not parse as a
    // whole.
    strProblems += JsonProblems(MHOST_NOTIFY_LOG, true);
    for (const std::string &strFolder : {std::string(MHOST_PREFERENCE_DIR)}) {
        DIR *pDir = opendir(strFolder.c_str());
        // When the folder could not be opened the condition is null at once, so readdir is never
        // given a null pointer.
        while (dirent *pEntry = pDir != nullptr ? readdir(pDir) : nullptr) {
            if (pEntry->d_name[0] != '.') {
                // A folder without a usersettings file adds nothing, because JsonProblems accepts
                // a missing file.
                strProblems += JsonProblems(strFolder + "/" + pEntry->d_name + "/usersettings", false);
            }
        }
        if (pDir != nullptr) {
            closedir(pDir);
        }
    }
    strProblems += AccountFileProblems(MHOST_PASSWD_FILE, 7);
    strProblems += AccountFileProblems(MHOST_GROUP_FILE, 4);
    strProblems += AccountFileProblems(MHOST_SHADOW_FILE, 9);
    strProblems += StoreProblems();
    return strProblems;
}

// The pieces are read one after another, so they fit together only while no other program is
// changing the box.
HubPieces ReadHubPieces()
{
    HubPieces pieces;
    pieces.strJoinFlag = KeyValue(SZ_HOST_CONF, SZK_JOIN_ARK_HUB);
    CountRecords(SZ_HUB_APPLICATION, pieces.nHubRecords, pieces.nHubWithoutSession);
    CountRecords(SZ_NOTIFICATION_CENTER_APPLICATION, pieces.nNcRecords, pieces.nNcWithoutSession);
    for (const std::string &strPath : FilesIn(MHOST_SESSIONS_DIR)) {
        const std::string strIndex = KeyValue(strPath, "index_name");
        // The values are compared as text, and a session needs both the kind and one of the two
        // index names to be counted.
        if (KeyValue(strPath, "index_kind") == "13" &&
            (strIndex == SZ_HUB_SESSION_CLIENT || strIndex == SZ_HUB_SESSION_CLIENT_MACHINE)) {
            ++pieces.nWebSessions;
        }
    }
    const std::string strCache = std::string(MHOST_SERVICES_DIR) + "/" + SZ_HUB_CACHE_DAEMON;
    const std::string strGpo = std::string(MHOST_SERVICES_DIR) + "/" + SZ_HUB_GPO_DAEMON;
    pieces.blCacheActive = KeyValue(strCache, "active") == "yes";
    pieces.blCacheEnabled = KeyValue(strCache, "enabled") == "yes";
    pieces.blGpoActive = KeyValue(strGpo, "active") == "yes";
    pieces.blGpoEnabled = KeyValue(strGpo, "enabled") == "yes";
    pieces.nAccounts = CountNamed(MHOST_PASSWD_FILE, 0, SZ_HUB_USER);
    pieces.nShadows = CountNamed(MHOST_SHADOW_FILE, 0, SZ_HUB_USER);
    pieces.nAdminMemberships = CountAdminMemberships();
    struct stat st;
    // stat follows a symbolic link, so a link to a directory counts, while a plain file of that
    // name does not.
    pieces.blHubConfDir = stat(SZ_HUB_CONF_DIR, &st) == 0 && S_ISDIR(st.st_mode);
    return pieces;
}

// RunKillPoint compares this list with the logged rows by ==, so both the wording of a row and the
// order of the calls below are part of the result. A joined box that lacks just its notification
// center record gives the one row "TRUE == blJoined && 0 > CredIdNC".
std::vector<std::string> RowsThatHold(const HubPieces &p)
{
    // Only "yes" is joined; "no", "rejoin" and an unset flag are treated alike.
    const bool blJoined = p.strJoinFlag == "yes";
    const bool blNotJoined = !blJoined;  // the host configuration is always readable in a box
    const bool blSession = p.nWebSessions > 0;
    std::vector<std::string> rows;
    auto row = [&rows](bool blHolds, const char *szCondition) {
        if (blHolds) {
            rows.push_back(szCondition);
        }
    };
    row(blNotJoined && p.nHubRecords > 0, "FALSE == blJoined && 0 <= CredIdHUB");
    row(blJoined && p.nHubRecords == 0, "TRUE == blJoined && 0 > CredIdHUB");
    row(blNotJoined && p.nNcRecords > 0, "FALSE == blJoined && 0 <= CredIdNC");
    row(blJoined && p.nNcRecords == 0, "TRUE == blJoined && 0 > CredIdNC");
    row(blNotJoined && p.blCacheActive, "FALSE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE == cacheDStatus");
    row(blJoined && !p.blCacheActive, "TRUE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE != cacheDStatus");
    row(blNotJoined && blSession, "FALSE == blJoined && true == blSessionExist");
    // The remaining rows concern a joined box. An account that outlived a leave therefore gives no
    // row, and it takes AccountLeft to find it.
    if (blNotJoined) {
        return rows;
    }
    row(!blSession, "TRUE == blJoined && false == blSessionExist");
    row(p.nAccounts == 0, "0 > MEROUserGet(SZ_HUB_USER, &pUser)");
    // Needs an account to look at; without one the row before holds instead, so the two never
    // appear together.
    row(p.nAccounts > 0 && p.nAdminMemberships == 0, "1 != MLIBGroupIsAdminGroupMem(pUser->szName, FALSE)");
    return rows;
}

// Each count has to be exactly 1, so an entry written twice by a repeated creation is reported
// just like a missing one.
std::string NotOneAccount(const HubPieces &p)
{
    std::string strOut;
    if (p.nAccounts != 1 || p.nShadows != 1 || p.nAdminMemberships != 1) {
        strOut += "service account " + std::to_string(p.nAccounts) + " times, shadow " + std::to_string(p.nShadows) +
                  ", administrator " + std::to_string(p.nAdminMemberships) + " times; ";
    }
    return strOut;
}

// The three counts are tested separately, so a shadow line or a membership that outlived its
// passwd line is still found.
std::string AccountLeft(const HubPieces &p)
{
    std::string strOut;
    if (p.nAccounts != 0 || p.nShadows != 0 || p.nAdminMemberships != 0) {
        strOut += "service account left (" + std::to_string(p.nAccounts) + " passwd, " + std::to_string(p.nShadows) +
                  " shadow, " + std::to_string(p.nAdminMemberships) + " administrators); ";
    }
    return strOut;
}

// NotWhollyLeft does not include this, so a caller that cares about the folder has to ask for it
// separately.
std::string HubFolderWithoutAccount(const HubPieces &p)
{
    return p.nAccounts == 0 && p.blHubConfDir ? std::string(SZ_HUB_CONF_DIR) + " kept without the account" : "";
}

// Stricter than the status rows: it also wants exactly one of each record, a loadable session for
// both, the second daemon, and both daemons enabled. Two HUB records give no row in RowsThatHold
// but are a problem here.
std::string NotWhollyJoined(const HubPieces &p)
{
    std::string strOut;
    if (p.strJoinFlag != "yes") {
        strOut += "join_ark_hub is \"" + p.strJoinFlag + "\"; ";
    }
    if (p.nHubRecords != 1 || p.nHubWithoutSession != 0 || p.nNcRecords != 1 || p.nNcWithoutSession != 0) {
        strOut += std::to_string(p.nHubRecords) + " MERO.HUB records (" + std::to_string(p.nHubWithoutSession) +
                  " without session), " + std::to_string(p.nNcRecords) + " MERO.NotificationCenter (" +
                  std::to_string(p.nNcWithoutSession) + " without session); ";
    }
    if (p.nWebSessions != 1) {
        strOut += std::to_string(p.nWebSessions) + " HUB web sessions; ";
    }
    if (!p.blCacheActive || !p.blCacheEnabled || !p.blGpoActive || !p.blGpoEnabled) {
        strOut += "a client daemon is not active and enabled; ";
    }
    return strOut + NotOneAccount(p);
}

// Accepts "no", "rejoin" and an unset flag alike. Which one is right depends on the kind of leave,
// so the end check of the flow has to test that itself.
std::string NotWhollyLeft(const HubPieces &p)
{
    std::string strOut;
    if (p.strJoinFlag == "yes") {
        strOut += "join_ark_hub is \"yes\"; ";
    }
    if (p.nHubRecords != 0 || p.nNcRecords != 0) {
        strOut += std::to_string(p.nHubRecords) + " MERO.HUB and " + std::to_string(p.nNcRecords) +
                  " MERO.NotificationCenter records left; ";
    }
    if (p.nWebSessions != 0) {
        strOut += std::to_string(p.nWebSessions) + " HUB web sessions left; ";
    }
    if (p.blCacheActive || p.blCacheEnabled || p.blGpoActive || p.blGpoEnabled) {
        strOut += "a client daemon is active or enabled; ";
    }
    return strOut + AccountLeft(p);
}

std::string TempFiles()
{
    return Joined(sweeptest::TempFilesLeft(RG_STATE_FOLDERS));
}

std::string HeldLocks()
{
    std::vector<std::string> locks = sweeptest::KnownLockFiles();
    // The namespace is needed: without it the name would find this function, which takes no
    // arguments.
    return Joined(sweeptest::HeldLocks(locks));
}

}  // namespace crashtest
