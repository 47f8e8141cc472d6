// The stand-in's account files (passwd, group and shadow formats) as an
// editor, a crash or another program may have left them.  Input: the passwd
// text, a NUL, the group text, a NUL, the shadow text; a file whose part is
// absent is missing (the box's factory accounts stand in for it).
// Files that do not parse are refused by every call and never written over;
// files that do read back the same after they are stored, every record
// reaches the callers cut to their fields, and an account added and deleted
// again leaves the other accounts as they were.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "account_store.h"
#include "base/atomic_write.h"
#include "base/box_names.h"
#include "base/file_read.h"
#include "host/mero_account.h"
#include "host/mlibc.h"
#include "support/box_only.h"
#include "support/input_parts.h"

namespace {

using merohost::accounts::Accounts;

// Records compared with the calls, at most: the calls read all three files
// each time.
constexpr size_t N_MAX_CHECKED = 8;
constexpr size_t CB_MAX_FILE = 16 * 1024 * 1024;
const char *const SZ_PROBE_USER = "fuzzprobe";
constexpr uint32_t ID_PROBE_USER = 65000;

const char *const RGSZ_FILES[] = {MHOST_PASSWD_FILE, MHOST_GROUP_FILE, MHOST_SHADOW_FILE};

std::string FilesText()
{
    std::string strAll;
    for (const char *szPath : RGSZ_FILES) {
        std::string strText;
        const merobase::ReadResult result = merobase::ReadWholeFile(szPath, CB_MAX_FILE, strText);
        strAll += result == merobase::ReadResult::kOk ? "+" + strText : "-";
        strAll += '\0';
    }
    return strAll;
}

bool SameUsers(const std::vector<merohost::accounts::User> &a, const std::vector<merohost::accounts::User> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].strName != b[i].strName || a[i].uid != b[i].uid || a[i].gid != b[i].gid ||
            a[i].strDesc != b[i].strDesc || a[i].strHome != b[i].strHome || a[i].strShell != b[i].strShell) {
            return false;
        }
    }
    return true;
}

bool SameAccounts(const Accounts &a, const Accounts &b)
{
    if (!SameUsers(a.users, b.users) || a.groups.size() != b.groups.size() || a.shadows.size() != b.shadows.size()) {
        return false;
    }
    for (size_t i = 0; i < a.groups.size(); ++i) {
        if (a.groups[i].strName != b.groups[i].strName || a.groups[i].gid != b.groups[i].gid ||
            a.groups[i].members != b.groups[i].members) {
            return false;
        }
    }
    for (size_t i = 0; i < a.shadows.size(); ++i) {
        const merohost::accounts::Shadow &x = a.shadows[i];
        const merohost::accounts::Shadow &y = b.shadows[i];
        if (x.strName != y.strName || x.strHash != y.strHash || x.strLastChange != y.strLastChange ||
            x.strMin != y.strMin || x.strMax != y.strMax || x.strWarn != y.strWarn || x.strInactive != y.strInactive ||
            x.strExpire != y.strExpire) {
            return false;
        }
    }
    return true;
}

// A field as the record's fixed buffer holds it: cut to cbField - 1 bytes.
bool FieldCut(const char *szField, size_t cbField, const std::string &strStored)
{
    const size_t cb = strStored.size() < cbField - 1 ? strStored.size() : cbField - 1;
    return memcmp(szField, strStored.data(), cb) == 0 && szField[cb] == '\0';
}

void CheckUserRecords(const Accounts &accounts)
{
    for (size_t i = 0; i < accounts.users.size() && i < N_MAX_CHECKED; ++i) {
        const merohost::accounts::User &stored = accounts.users[i];
        MERO_USER *pUser = nullptr;
        if (MEROUserGet(stored.strName.c_str(), &pUser) != 0 || pUser == nullptr) {
            abort();
        }
        // The first account of a name is the one a lookup finds.
        const merohost::accounts::User *pFirst = nullptr;
        for (const merohost::accounts::User &user : accounts.users) {
            if (user.strName == stored.strName) {
                pFirst = &user;
                break;
            }
        }
        if (strcmp(pUser->szName, pFirst->strName.c_str()) != 0 || pUser->uid != pFirst->uid ||
            pUser->gid != pFirst->gid || !FieldCut(pUser->szDesc, sizeof(pUser->szDesc), pFirst->strDesc) ||
            !FieldCut(pUser->szHomeDir, sizeof(pUser->szHomeDir), pFirst->strHome) ||
            !FieldCut(pUser->szShell, sizeof(pUser->szShell), pFirst->strShell)) {
            abort();
        }
        MEROUserFree(pUser);
        const int iAdmin = MLIBGroupIsAdminGroupMem(stored.strName.c_str(), 1);
        if (iAdmin != 0 && iAdmin != 1) {
            abort();
        }
    }
}

void CheckGroupRecords(const Accounts &accounts)
{
    for (size_t i = 0; i < accounts.groups.size() && i < N_MAX_CHECKED; ++i) {
        MERO_GROUP *pGroup = nullptr;
        if (MEROGroupGet(accounts.groups[i].strName.c_str(), &pGroup) != 0 || pGroup == nullptr) {
            abort();
        }
        const merohost::accounts::Group *pFirst = nullptr;
        for (const merohost::accounts::Group &group : accounts.groups) {
            if (group.strName == accounts.groups[i].strName) {
                pFirst = &group;
                break;
            }
        }
        size_t n = 0;
        for (; pGroup->pszMember[n] != nullptr; ++n) {
            if (n >= pFirst->members.size() || pFirst->members[n] != pGroup->pszMember[n]) {
                abort();
            }
        }
        if (n != pFirst->members.size() || pGroup->gid != pFirst->gid) {
            abort();
        }
        MEROGroupFree(pGroup);
    }
}

// An account added and deleted again: the other accounts stay as they were.
void CheckAddAndDelete(const Accounts &accounts)
{
    if (accounts.groups.empty()) {
        return;
    }
    MERO_USER *pUser = nullptr;
    if (MEROUserAlloc(&pUser, SZ_PROBE_USER, ID_PROBE_USER, accounts.groups[0].gid, "probe", "/nonexist",
                      "/sbin/nologin", 0) != 0) {
        abort();
    }
    const int iSet = MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr);
    MEROUserFree(pUser);
    Accounts added;
    if (merohost::accounts::Load(added) != 0) {
        abort();  // what was stored does not read back
    }
    if (iSet != 0) {
        if (!SameAccounts(added, accounts)) {
            abort();  // a refused change changed the files
        }
        return;
    }
    if (added.users.size() != accounts.users.size() + 1 || added.FindUser(SZ_PROBE_USER) == nullptr) {
        abort();
    }
    const char *const rgszNames[] = {SZ_PROBE_USER};
    if (MEROLocalAccountUserDelete(rgszNames, 1, nullptr) != 0) {
        abort();
    }
    Accounts after;
    if (merohost::accounts::Load(after) != 0 || !SameUsers(after.users, accounts.users)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzinput::RequireBox("fuzz_accounts");
    mkdir(MHOST_DIR, 0755);
    mkdir(MHOST_ACCOUNTS_DIR, 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData)
{
    const std::vector<std::string> parts = fuzzinput::SplitAtNul(pData, cbData, 3);
    for (size_t i = 0; i < 3; ++i) {
        if (i >= parts.size()) {
            unlink(RGSZ_FILES[i]);
            continue;
        }
        merobase::AtomicWriteOptions options;
        options.mode = i == 2 ? 0600 : 0644;
        if (merobase::WriteFileAtomically(RGSZ_FILES[i], parts[i], options) != 0) {
            abort();
        }
    }

    Accounts accounts;
    if (merohost::accounts::Load(accounts) != 0) {
        // Refused by every call, and never written over.
        const std::string strBefore = FilesText();
        MERO_USER *pUser = nullptr;
        MERO_GROUP group = {};
        strcpy(group.szName, "users");
        if (MEROUserGet("root", &pUser) != -1 || pUser != nullptr || MLIBUserNumRemained() != -1 ||
            MEROLocalAccountGroupSet("users", &group) != -1 || FilesText() != strBefore) {
            abort();
        }
        return 0;
    }
    if (merohost::accounts::Save(accounts) != 0) {
        abort();
    }
    Accounts again;
    if (merohost::accounts::Load(again) != 0 || !SameAccounts(accounts, again)) {
        abort();  // stored, but read back otherwise
    }
    CheckUserRecords(accounts);
    CheckGroupRecords(accounts);
    if (MLIBUserNumRemained() < 0) {
        abort();
    }
    CheckAddAndDelete(accounts);
    return 0;
}
