// The stand-in account services: what they refuse to store, how they keep
// the account files whole, the group record's member list, the
// administrators test, the extra-administrator settings and the preference
// folders.
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "base/box_names.h"
#include "host/mero_account.h"
#include "host/mlibc.h"
#include "support/box_fixture.h"

namespace {

// Puts the account calls to work on real passwd, group, shadow and settings files, then reads
// those files back or asks the lookup calls what they now see. A test builds a record with
// MEROUserAlloc or fetches one with MEROUserGet, hands it to MEROLocalAccountUserSetOne and frees
// it itself. A null name in that store call adds an account, while a name replaces the record held
// under it. Refusals show as -1, often together with the code from MLIBCErrGet, so that code has
// to be read before another call can change it. The tests count on accounts and groups they do not
// make, such as admin, guest and administrators.
class AccountsTest : public boxtest::BoxTest {
protected:
    // A new local account "alice" (user id 2000) with no shadow record.
    static int AddAlice(uint32_t uid = 2000, uint32_t gid = 100)
    {
        MERO_USER *pUser = nullptr;
        // A refused allocation leaves pUser null, so this early return has nothing to free.
        if (MEROUserAlloc(&pUser, "alice", uid, gid, "Alice", "/var/services/homes/alice", "/bin/sh", 0) < 0) {
            return -1;
        }
        // The result is kept first because the record must be freed whether or not the store took
        // it.
        const int iRet = MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr);
        MEROUserFree(pUser);
        return iRet;
    }
    static std::string AccountFiles()
    {
        // Joining the three files into one text lets a single comparison notice a change in any of
        // them.
        return boxtest::ReadFile(MHOST_PASSWD_FILE) + "|" + boxtest::ReadFile(MHOST_GROUP_FILE) + "|" +
               boxtest::ReadFile(MHOST_SHADOW_FILE);
    }
};

// Text that would add or change lines of the account files never gets there.
TEST_F(AccountsTest, RecordTextThatWouldBreakTheFilesIsRefused)
{
    // Each row has one bad field. A description of "x:0:0" would give a passwd line nine fields
    // instead of seven, and the home with a newline would start a second line, a root account with
    // user id 0 and no password.
    const struct {
        const char *szName;
        const char *szDesc;
        const char *szHome;
        const char *szShell;
    } kCases[] = {
        {"a:b", "d", "/h", "/s"},   {"a\nroot", "d", "/h", "/s"}, {"", "d", "/h", "/s"},
        {".hidden", "d", "/h", "/s"}, {"-rf", "d", "/h", "/s"},     {"a/b", "d", "/h", "/s"},
        {"ok", "x:0:0", "/h", "/s"}, {"ok", "d", "/h\nroot::0:0::/:/bin/sh", "/s"}, {"ok", "d", "/h", "/s:"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.szName) + "|" + c.szDesc + "|" + c.szHome + "|" + c.szShell);
        // The pointer starts as a non-null value that is never followed, so finding null
        // afterwards proves that the refusing call cleared it.
        MERO_USER *pUser = reinterpret_cast<MERO_USER *>(1);
        EXPECT_EQ(-1, MEROUserAlloc(&pUser, c.szName, 2000, 100, c.szDesc, c.szHome, c.szShell, 0));
        EXPECT_EQ(nullptr, pUser);
        EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    }
    // A record whose fields a caller overwrote is checked when it is stored.
    ASSERT_EQ(0, AddAlice());
    const std::string strBefore = AccountFiles();
    MERO_USER *pUser = nullptr;
    ASSERT_EQ(0, MEROUserGet("alice", &pUser));
    // Writing straight into the record gets past the checks of MEROUserAlloc. Stored as it is,
    // this shell would end alice's line and add an account "mallory" with user id 0, so the store
    // has to check the fields again.
    snprintf(pUser->szShell, sizeof(pUser->szShell), "/bin/sh\nmallory:x:0:0::/:/bin/sh");
    EXPECT_EQ(-1, MEROLocalAccountUserSetOne("alice", pUser, nullptr, nullptr));
    MEROUserFree(pUser);
    EXPECT_EQ(strBefore, AccountFiles());
}

TEST_F(AccountsTest, StoringKeepsNamesAndIdsUniqueAndTheLimit)
{
    ASSERT_EQ(0, AddAlice());
    // The user id differs from the stored one, which leaves the name as the only clash.
    EXPECT_EQ(-1, AddAlice(2001)) << "the name is taken";
    MERO_USER *pUser = nullptr;
    // Here the name is new and only the id 2000 clashes. The same record is then used for the
    // later attempts with one thing changed at a time, so each refusal has a single cause.
    ASSERT_EQ(0, MEROUserAlloc(&pUser, "bob", 2000, 100, "", "/h", "/s", 0));
    EXPECT_EQ(-1, MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr)) << "the user id is taken";
    pUser->uid = 2001;
    pUser->gid = 4242;
    EXPECT_EQ(-1, MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr)) << "no such primary group";
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    pUser->gid = 100;
    boxtest::WriteFile(MHOST_ACCOUNTS_CONF, "max_local_accounts=\"3\"\n");  // admin, guest, alice
    // Three accounts exist, so a limit of 3 leaves 3 - 3 = 0 and the limit of 4 below leaves 4 - 3
    // = 1. The second answer also shows that a changed settings file counts within the same
    // process.
    EXPECT_EQ(0, MLIBUserNumRemained());
    EXPECT_EQ(-1, MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr)) << "the limit is reached";
    boxtest::WriteFile(MHOST_ACCOUNTS_CONF, "max_local_accounts=\"4\"\n");
    EXPECT_EQ(1, MLIBUserNumRemained());
    EXPECT_EQ(0, MEROLocalAccountUserSetOne(nullptr, pUser, nullptr, nullptr));
    MEROUserFree(pUser);
    struct stat st;
    ASSERT_EQ(0, stat(MHOST_SHADOW_FILE, &st));
    // The mask drops the file type and keeps the permission, set-id and sticky bits. Only the
    // owner may read or write the password hashes, also after the file was stored anew.
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(AccountsTest, RenamedAccountKeepsItsMembershipsAndDeletionRemovesThem)
{
    ASSERT_EQ(0, AddAlice());
    MERO_GROUP *pGroup = nullptr;
    ASSERT_EQ(0, MEROGroupGet("administrators", &pGroup));
    char szAdmin[] = "admin", szAlice[] = "alice";
    // The member list ends with a null pointer, which takes the place of a count.
    char *rgszMembers[] = {szAdmin, szAlice, nullptr};
    pGroup->pszMember = rgszMembers;  // the caller's own list
    ASSERT_EQ(0, MEROLocalAccountGroupSet("administrators", pGroup));
    MEROGroupFree(pGroup);  // releases only the list the lookup made
    // Reading the array after the group was freed shows that neither the store nor the free
    // touched the caller's strings.
    EXPECT_STREQ("alice", rgszMembers[1]);

    MERO_USER *pUser = nullptr;
    ASSERT_EQ(0, MEROUserGet("alice", &pUser));
    snprintf(pUser->szName, sizeof(pUser->szName), "alicia");
    // The first argument is the name the account is stored under so far, and the record carries
    // the new one.
    ASSERT_EQ(0, MEROLocalAccountUserSetOne("alice", pUser, nullptr, nullptr));
    MEROUserFree(pUser);
    // Flag 0 looks at the member list alone, so a 1 means that the rename also rewrote the list in
    // the group file.
    EXPECT_EQ(1, MLIBGroupIsAdminGroupMem("alicia", 0));
    EXPECT_EQ(0, MLIBGroupIsAdminGroupMem("alice", 0));
    // No shadow record was passed for this account, so its password field holds "!", which no
    // password can hash to.
    EXPECT_NE(std::string::npos, boxtest::ReadFile(MHOST_SHADOW_FILE).find("alicia:!:"));

    const char *rgszNames[] = {"alicia", "nobody"};
    // The first name exists and the second does not. The call has to check both before it removes
    // either, which the lookup of alicia below confirms.
    EXPECT_EQ(-1, MEROLocalAccountUserDelete(rgszNames, 2, nullptr)) << "all or none";
    EXPECT_EQ(0, MEROUserGet("alicia", &pUser));
    MEROUserFree(pUser);
    EXPECT_EQ(0, MEROLocalAccountUserDelete(rgszNames, 1, nullptr));
    EXPECT_EQ(-1, MEROUserGet("alicia", &pUser));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    // A name left in the list would make a later account called alicia an administrator.
    EXPECT_EQ(0, MLIBGroupIsAdminGroupMem("alicia", 0));
    EXPECT_EQ(std::string::npos, boxtest::ReadFile(MHOST_SHADOW_FILE).find("alicia"));
}

// A file that does not parse, or that the read refuses (no regular file,
// larger than it takes), is reported and never written over.
TEST_F(AccountsTest, DamagedAccountFileIsNeverWrittenOver)
{
    mkdir(MHOST_ACCOUNTS_DIR, 0755);
    boxtest::WriteFile(MHOST_PASSWD_FILE, "root:x:0:0:root:/root:/bin/sh\nthis line is no account\n");
    MERO_USER *pUser = nullptr;
    // The line for root is well formed, yet the lookup fails: one bad line makes the whole file
    // unusable rather than being skipped.
    EXPECT_EQ(-1, MEROUserGet("root", &pUser));
    EXPECT_EQ(MLIBC_ERR_FORMAT, MLIBCErrGet());
    EXPECT_EQ(-1, AddAlice());
    EXPECT_EQ("root:x:0:0:root:/root:/bin/sh\nthis line is no account\n", boxtest::ReadFile(MHOST_PASSWD_FILE));

    const std::string strRefused = std::string("Cannot read ") + MHOST_PASSWD_FILE + ": ";
    // The file has to go first, since mkdir fails on a name that is taken.
    unlink(MHOST_PASSWD_FILE);
    ASSERT_EQ(0, mkdir(MHOST_PASSWD_FILE, 0755));
    // Without clearing, a message from an earlier step could satisfy the check below.
    Log().Clear();
    EXPECT_EQ(-1, AddAlice());
    EXPECT_TRUE(HasLine(LOG_ERR, "account_store", strRefused + "a link or not a regular file")) << AllMessages();
    rmdir(MHOST_PASSWD_FILE);

    // The line parses as an account and its description alone fills 17 MiB, so size is the only
    // ground for refusing it.
    const std::string strLarge = "root:x:0:0:" + std::string(17 * 1024 * 1024, 'r') + ":/root:/bin/sh\n";
    boxtest::WriteFile(MHOST_PASSWD_FILE, strLarge);
    Log().Clear();
    EXPECT_EQ(-1, AddAlice());
    EXPECT_TRUE(HasLine(LOG_ERR, "account_store", strRefused + "larger than allowed")) << AllMessages();
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 17 MiB texts.
    EXPECT_TRUE(strLarge == boxtest::ReadFile(MHOST_PASSWD_FILE));
}

TEST_F(AccountsTest, AdministratorsTestCountsTheListOrWithTheFlagThePrimaryGroup)
{
    ASSERT_EQ(0, AddAlice(2000, 101));  // primary group "administrators", not listed
    EXPECT_EQ(1, MLIBGroupIsAdminGroupMem("admin", 0));
    EXPECT_EQ(0, MLIBGroupIsAdminGroupMem("alice", 0));
    // With flag 1 the primary group counts as well, so alice passes through group id 101 although
    // the list does not name her.
    EXPECT_EQ(1, MLIBGroupIsAdminGroupMem("alice", 1));
    EXPECT_EQ(0, MLIBGroupIsAdminGroupMem("guest", 1));
    EXPECT_EQ(0, MLIBGroupIsAdminGroupMem("nobody", 1));
}

TEST_F(AccountsTest, ExtraAdministratorGroupsPerApplication)
{
    char szValue[256] = {0};
    // The null between the two groups is skipped and leaves no empty entry in the stored list.
    ASSERT_EQ(0, MEROLocalAccountGroupExtraAdminSet("HUB", "administrators", nullptr, "users", nullptr));
    ASSERT_EQ(0, MEROLocalAccountGroupExtraAdminSet("Other", "users", nullptr, nullptr, nullptr));
    EXPECT_GT(MLIBCFileGetKeyValue(MHOST_EXTRA_ADMIN_CONF, "HUB", szValue, sizeof(szValue), 0), 0);
    EXPECT_STREQ("administrators,users", szValue);
    EXPECT_NE(0, MEROLocalAccountGroupExtraAdminSet("HUB", "nosuchgroup", nullptr, nullptr, nullptr));
    // The settings are key="value" lines, so an equals sign in the application name would move the
    // border between key and value.
    EXPECT_NE(0, MEROLocalAccountGroupExtraAdminSet("a=b", nullptr, nullptr, nullptr, nullptr));
    EXPECT_GT(MLIBCFileGetKeyValue(MHOST_EXTRA_ADMIN_CONF, "HUB", szValue, sizeof(szValue), 0), 0);
    EXPECT_STREQ("administrators,users", szValue);
    // With no group given, the application's setting is taken out. The read below then gives 0
    // rather than a negative value, and the setting of "Other" stays.
    ASSERT_EQ(0, MEROLocalAccountGroupExtraAdminSet("HUB", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, MLIBCFileGetKeyValue(MHOST_EXTRA_ADMIN_CONF, "HUB", szValue, sizeof(szValue), 0));
    EXPECT_GT(MLIBCFileGetKeyValue(MHOST_EXTRA_ADMIN_CONF, "Other", szValue, sizeof(szValue), 0), 0);
}

TEST_F(AccountsTest, PreferenceFolderOnlyForAnAccountAndOnlyAFolderOfItsOwn)
{
    char szDir[4096] = {0};
    ASSERT_EQ(0, MEROUserPreferenceDirGet("admin", szDir, sizeof(szDir)));
    EXPECT_STREQ(MHOST_PREFERENCE_DIR "/admin", szDir);
    struct stat st;
    // lstat does not follow links, so a link to a folder would not pass as a folder here.
    ASSERT_EQ(0, lstat(szDir, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_EQ(-1, MEROUserPreferenceDirGet("nobody", szDir, sizeof(szDir)));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    // This name is refused for its form before any account is looked up, hence the other error
    // code. Used as a path it would lead out of the preference folder.
    EXPECT_EQ(-1, MEROUserPreferenceDirGet("../admin", szDir, sizeof(szDir)));
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    // The buffer is too short for the path and starts uninitialised, so the empty string below
    // must come from the call, which gives no cut-off path.
    char szSmall[8];
    EXPECT_EQ(-1, MEROUserPreferenceDirGet("admin", szSmall, sizeof(szSmall)));
    EXPECT_STREQ("", szSmall);

    mkdir("/tmp/elsewhere", 0755);
    // The link takes the place of guest's folder before that folder is first asked for. Accepting
    // it would send guest's preferences to /tmp/elsewhere.
    ASSERT_EQ(0, symlink("/tmp/elsewhere", MHOST_PREFERENCE_DIR "/guest"));
    EXPECT_EQ(-1, MEROUserPreferenceDirGet("guest", szDir, sizeof(szDir)));
}

// The shadow record keeps only a salted hash: the same password twice gives
// two different hashes.
TEST_F(AccountsTest, ShadowRecordsHashWithAFreshSalt)
{
    EXPECT_EQ(-1, MLIBUserShadowPasswordSet(nullptr, "x"));
    MLIBUSERSHADOW *pShadow = nullptr;
    ASSERT_EQ(0, MLIBUserShadowAlloc(&pShadow, 0));
    EXPECT_EQ(-1, MLIBUserShadowPasswordSet(pShadow, ""));
    ASSERT_EQ(0, MLIBUserShadowPasswordSet(pShadow, "same password"));
    MERO_USER *pUser = nullptr;
    ASSERT_EQ(0, MEROUserAlloc(&pUser, "alice", 2000, 100, "", "/h", "/s", 0));
    ASSERT_EQ(0, MEROLocalAccountUserSetOne(nullptr, pUser, pShadow, nullptr));
    const std::string strFirst = boxtest::ReadFile(MHOST_SHADOW_FILE);
    // The same record gets the same password again, so the hash can differ only through a new
    // salt.
    ASSERT_EQ(0, MLIBUserShadowPasswordSet(pShadow, "same password"));
    ASSERT_EQ(0, MEROLocalAccountUserSetOne("alice", pUser, pShadow, nullptr));
    const std::string strSecond = boxtest::ReadFile(MHOST_SHADOW_FILE);
    MEROUserFree(pUser);
    MLIBUserShadowFree(pShadow);
    EXPECT_NE(strFirst, strSecond);
    EXPECT_EQ(std::string::npos, strSecond.find("same password"));
    // "$6$" is the crypt prefix for SHA-512, so this also shows that the second store replaced the
    // "!" form with a real hash.
    EXPECT_NE(std::string::npos, strSecond.find("alice:$6$"));
}

}  // namespace
