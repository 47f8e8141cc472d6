// Inside the platform: the box's account files, in the passwd, group and
// shadow formats, kept under MHOST_ACCOUNTS_DIR.  Every reader takes the
// accounts lock shared and every writer exclusive, so a process sees the
// three files as one whole; each file is replaced whole (atomic write).
#ifndef MERO_PLATFORM_ACCOUNT_STORE_H
#define MERO_PLATFORM_ACCOUNT_STORE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/box_names.h"
#include "state_lock.h"

namespace merohost {
namespace accounts {

// Local accounts are those with a user id of at least this; below are the
// system's own.
const uint32_t FIRST_LOCAL_UID = 1024;
const int DEFAULT_MAX_LOCAL_ACCOUNTS = 1024;
const char *const SZ_ADMIN_GROUP = "administrators";

struct User {
    std::string strName;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string strDesc;
    std::string strHome;
    std::string strShell;
};

struct Group {
    std::string strName;
    uint32_t gid = 0;
    std::vector<std::string> members;
};

// One shadow line; the ages and days as the file holds them ("" when unset).
struct Shadow {
    std::string strName;
    std::string strHash;  // "$6$salt$..." or "!" / "*" (no password)
    std::string strLastChange;
    std::string strMin;
    std::string strMax;
    std::string strWarn;
    std::string strInactive;
    std::string strExpire;
};

struct Accounts {
    std::vector<User> users;
    std::vector<Group> groups;
    std::vector<Shadow> shadows;

    User *FindUser(const std::string &strName);
    Group *FindGroup(const std::string &strName);
    Shadow *FindShadow(const std::string &strName);
    // Users with a user id of FIRST_LOCAL_UID or more.
    int LocalUsers() const;
};

// The accounts lock: shared for readers, exclusive for writers.
class AccountsLock : public StateLock {
public:
    explicit AccountsLock(bool blExclusive) : StateLock(MHOST_ACCOUNTS_DIR, MHOST_ACCOUNTS_LOCK, blExclusive) {}
};

// Reads the three files (a box without them has its factory accounts: root,
// admin, guest; groups root, users, administrators with admin).  0 on
// success; negative with the last error recorded (MLIBC_ERR_FORMAT for a line
// that does not parse: such files are never written over).
int Load(Accounts &accounts);
// Load under the shared accounts lock, released again: one consistent read.
int LoadShared(Accounts &accounts);
// Replaces the three files; 0 on success.
int Save(const Accounts &accounts);

// A name an account or group may have: 1 to 63 of A-Z a-z 0-9 . _ -, not
// beginning with '.' or '-'.
bool ValidName(const char *szName);
// A text field of a record: no ':' and no line break.
bool ValidField(const char *szText);
// Days since 1970-01-01, as the shadow file counts.
long Today();
// The box's limit of local accounts (MHOST_ACCOUNTS_CONF).
int MaxLocalAccounts();

}  // namespace accounts
}  // namespace merohost

#endif
