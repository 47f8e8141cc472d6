// Creating the HUB service account: fixed attributes, a fresh password that
// only its hash keeps, membership of "administrators", and every way the
// platform can fail on the way.
#include <sys/stat.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include <json/json.h>

#include "account_fixture.h"
#include "base/box_names.h"
#include "merohubclient.h"
#include "util/json_text.h"

namespace accounttest {
namespace {

// Digits, the thirteen signs (the percent sign twice), A-Z, a-z.
const std::string STR_ALPHABET =
    "0123456789!@#$%%^&*()_+ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

class AccountCreateTest : public AccountTest {};

TEST_F(AccountCreateTest, NewAccountHasFixedAttributesAndOnlyTheHashOfItsPassword)
{
    ASSERT_EQ(75u, STR_ALPHABET.size());
    ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();

    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    ASSERT_EQ(1u, accountprobe::Passwords().size());
    const std::string strPassword = accountprobe::Passwords()[0];
    EXPECT_EQ(122u, strPassword.size());
    EXPECT_EQ(std::string::npos, strPassword.find_first_not_of(STR_ALPHABET)) << strPassword;

    const std::vector<std::string> shadow = Entry(MHOST_SHADOW_FILE, "MeroHUB");
    ASSERT_EQ(9u, shadow.size()) << Line(MHOST_SHADOW_FILE, "MeroHUB");
    EXPECT_EQ("$6$", shadow[1].substr(0, 3));
    EXPECT_TRUE(HashAccepts(shadow[1], strPassword));
    std::string strWrong = strPassword;
    strWrong[60] = strWrong[60] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(HashAccepts(shadow[1], strWrong));
    EXPECT_EQ("0", shadow[3]) << "the account may change its password";
    EXPECT_EQ("", shadow[7]) << "the account never expires";

    EXPECT_EQ((std::vector<std::string>{"admin", "MeroHUB"}), Members("administrators"));
    Json::Value jsSettings;
    ASSERT_TRUE(hubjson::FromFile(SZ_USER_SETTINGS, jsSettings));
    EXPECT_EQ(Json::Value(true), jsSettings["MERO.PANE.App.WelcomeApp.Instance"]["welcome_ark40_hide"]);
    EXPECT_EQ(Json::Value(true), jsSettings["MERO.PANE.App.WelcomeApp.Instance"]["welcome_ark50_hide"]);
    struct stat st;
    ASSERT_EQ(0, stat(SZ_HUB_CONF_DIR, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ(1, Reloads(SZ_FILE_PROTOCOL_TARGET));

    EXPECT_EQ("", WhereSecretShows(strPassword));
    EXPECT_EQ("", AllMessages()) << "a creation that works logs nothing";
}

// Every creation draws a new password: the old one no longer opens the
// account, and over many creations every character of the alphabet turns up.
TEST_F(AccountCreateTest, EveryCreationSetsAFreshPassword)
{
    std::set<char> seen;
    std::string strPreviousHash;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(MEROHUBClientCreateServerUser()) << "creation " << i << "\n" << AllMessages();
        ASSERT_EQ(static_cast<size_t>(i + 1), accountprobe::Passwords().size());
        const std::string strPassword = accountprobe::Passwords().back();
        ASSERT_EQ(122u, strPassword.size());
        seen.insert(strPassword.begin(), strPassword.end());
        const std::string strHash = Entry(MHOST_SHADOW_FILE, "MeroHUB").at(1);
        EXPECT_TRUE(HashAccepts(strHash, strPassword));
        if (i > 0) {
            EXPECT_NE(accountprobe::Passwords()[i - 1], strPassword);
            EXPECT_FALSE(HashAccepts(strHash, accountprobe::Passwords()[i - 1]));
            EXPECT_NE(strPreviousHash, strHash);
        }
        strPreviousHash = strHash;
    }
    EXPECT_EQ(std::set<char>(STR_ALPHABET.begin(), STR_ALPHABET.end()), seen);
    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_EQ((std::vector<std::string>{"admin", "MeroHUB"}), Members("administrators"));
}

// An account of that name with other attributes is forced back to the fixed
// ones; the shadow settings the creation does not set stay as they were.
TEST_F(AccountCreateTest, ExistingAccountIsForcedBackToItsFixedForm)
{
    WriteFactoryAccountsWith("MeroHUB:x:1234:101:Someone else:/home/other:/bin/sh\n", "admin",
                             "MeroHUB:$6$oldsalt$notahash:19000:5:90:14:3:20000:\n");
    ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();

    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    const std::vector<std::string> shadow = Entry(MHOST_SHADOW_FILE, "MeroHUB");
    ASSERT_EQ(9u, shadow.size());
    EXPECT_TRUE(HashAccepts(shadow[1], accountprobe::Passwords().at(0)));
    EXPECT_EQ("0", shadow[3]);
    EXPECT_EQ("90", shadow[4]);
    EXPECT_EQ("14", shadow[5]);
    EXPECT_EQ("", shadow[7]);
    EXPECT_EQ((std::vector<std::string>{"admin", "MeroHUB"}), Members("administrators"));
    EXPECT_EQ(1, Reloads(SZ_FILE_PROTOCOL_TARGET));
}

// Already an administrator: password and attributes renewed, and nothing else.
TEST_F(AccountCreateTest, AccountAlreadyAdministratorGetsOnlyANewPassword)
{
    WriteFactoryAccountsWith("MeroHUB:x:50001:100:old:/old:/bin/sh\n", "admin,MeroHUB,zed",
                             "MeroHUB:$6$oldsalt$notahash:19000:0:99999:7:::\n");
    const std::string strGroupBefore = boxtest::ReadFile(MHOST_GROUP_FILE);
    ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();

    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_TRUE(HashAccepts(Entry(MHOST_SHADOW_FILE, "MeroHUB").at(1), accountprobe::Passwords().at(0)));
    EXPECT_EQ(strGroupBefore, boxtest::ReadFile(MHOST_GROUP_FILE));
    EXPECT_FALSE(boxtest::FileExists(SZ_USER_SETTINGS));
    EXPECT_FALSE(boxtest::FileExists(SZ_HUB_CONF_DIR));
    EXPECT_EQ(0, Reloads(SZ_FILE_PROTOCOL_TARGET));
}

TEST_F(AccountCreateTest, AccountJoinsAdministratorsLastKeepingTheOrder)
{
    const struct {
        const char *szMembers;
        std::vector<std::string> expected;
    } kCases[] = {
        {"", {"MeroHUB"}},
        {"admin", {"admin", "MeroHUB"}},
        {"zed,admin,bob", {"zed", "admin", "bob", "MeroHUB"}},
        {"MeroHUBx,xMeroHUB", {"MeroHUBx", "xMeroHUB", "MeroHUB"}},  // only the exact name counts
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szMembers);
        boxtest::ResetBox();
        WriteFactoryAccountsWith("", c.szMembers, "");
        ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();
        EXPECT_EQ(c.expected, Members("administrators"));
    }
}

TEST_F(AccountCreateTest, LocalAccountLimitStopsOnlyANewAccount)
{
    // The factory box has two local accounts (admin, guest).
    WriteFactoryAccountsWith("", "admin", "");
    boxtest::WriteFile(MHOST_ACCOUNTS_CONF, "max_local_accounts=\"2\"\n");
    EXPECT_FALSE(MEROHUBClientCreateServerUser());
    EXPECT_TRUE(Logged("The limit of local account has been reached.")) << AllMessages();
    EXPECT_EQ("", Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_EQ("", Line(MHOST_SHADOW_FILE, "MeroHUB"));
    EXPECT_EQ((std::vector<std::string>{"admin"}), Members("administrators"));

    // One place left: the account is made; then, at the limit, it is renewed.
    boxtest::WriteFile(MHOST_ACCOUNTS_CONF, "max_local_accounts=\"3\"\n");
    ASSERT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();
    ASSERT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    Log().Clear();
    Fault("MLIBUserNumRemained", 1, true);  // must not even be asked
    EXPECT_TRUE(MEROHUBClientCreateServerUser()) << AllMessages();
    EXPECT_EQ(0, MHostFaultInjected());
}

// The failure rows: the platform call failed, the line logged, the result,
// and whether the account is stored afterwards.
TEST_F(AccountCreateTest, PlatformFailuresAreLoggedWithTheirResult)
{
    const struct {
        const char *szCall;
        std::vector<std::string> lines;
        bool blResult;
        bool blStored;
    } kCases[] = {
        {"MERO::RANDOM::MERORandom::getString", {"Failed to generate random password"}, false, false},
        {"MEROUserAlloc", {"Failed to Alloc USER [MeroHUB] [0x0F00 MEROUserAlloc:0]"}, false, false},
        {"MLIBUserShadowAlloc", {"MLIBUserShadowAlloc failed"}, false, false},
        {"MLIBUserShadowPasswordSet", {"MLIBUserShadowPasswordSet failed"}, false, false},
        {"MLIBUserShadowExpiryDaySet", {"MLIBUserShadowExpiryDaySet failed"}, false, false},
        {"MLIBUserShadowAllowChPasswordSet", {"MLIBUserShadowAllowChPasswordSet failed"}, false, false},
        {"MLIBUserNumRemained", {"MLIBUserNumRemained failed (-1). [0x0F00 MLIBUserNumRemained:0]"}, false, false},
        {"MLIBCMResultAlloc", {"MLIBCMResultAlloc failed. [0x0F00 MLIBCMResultAlloc:0]"}, false, false},
        {"MEROLocalAccountUserSetOne",
         {"MEROLocalAccountUserSet [MeroHUB] failed. [0x0F00 MEROLocalAccountUserSetOne:0]"}, false, false},
        // After the account was stored nothing is undone.
        {"MEROGroupGet", {"MEROGroupGet [administrators] failed. [0x0F00 MEROGroupGet:0]"}, false, true},
        {"MEROLocalAccountGroupSet",
         {"MEROLocalAccountGroupSet failed. [administrators] [0x0F00 MEROLocalAccountGroupSet:0]"}, false, true},
        {"MEROUserPreferenceDirGet",
         {"Get preference dir failed. [MeroHUB] [0x0F00 MEROUserPreferenceDirGet:0]",
          "Failed to hid welcom page for MeroHUB. [MeroHUB] [0x0F00 MEROUserPreferenceDirGet:0]"},
         true, true},
        {"MEROCSystemdReload", {"Reload file-protocol.target target fail."}, true, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szCall);
        boxtest::ResetBox();
        Log().Clear();
        MHostFaultClear();
        Fault(c.szCall);
        EXPECT_EQ(c.blResult, MEROHUBClientCreateServerUser());
        EXPECT_EQ(1, MHostFaultInjected());
        for (const std::string &strLine : c.lines) {
            EXPECT_TRUE(Logged(strLine)) << strLine << "\n" << AllMessages();
        }
        EXPECT_EQ(c.blStored, Line(MHOST_PASSWD_FILE, "MeroHUB") == SZ_HUB_USER_LINE);
        if (!c.blStored) {
            EXPECT_EQ("", Line(MHOST_SHADOW_FILE, "MeroHUB"));
        }
        const bool blAdmin = Members("administrators").size() == 2;
        EXPECT_EQ(c.blResult, blAdmin);
    }
}

// The failure rows of an account that exists already: the same lines, false,
// and the account as it was (the limit of local accounts never asked).
TEST_F(AccountCreateTest, PlatformFailuresOfAnExistingAccountLeaveItAsItWas)
{
    const struct {
        const char *szCall;
        const char *szLine;
    } kCases[] = {
        {"MLIBCMResultAlloc", "MLIBCMResultAlloc failed. [0x0F00 MLIBCMResultAlloc:0]"},
        {"MLIBUserShadowAlloc", "MLIBUserShadowAlloc failed"},
        {"MLIBUserShadowPasswordSet", "MLIBUserShadowPasswordSet failed"},
        {"MEROLocalAccountUserSetOne", "MEROLocalAccountUserSet [MeroHUB] failed. [0x0F00 MEROLocalAccountUserSetOne:0]"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szCall);
        boxtest::ResetBox();
        MHostFaultClear();
        ASSERT_TRUE(MEROHUBClientCreateServerUser());
        const std::string strShadow = Line(MHOST_SHADOW_FILE, "MeroHUB");
        Log().Clear();
        Fault(c.szCall);
        Fault("MLIBUserNumRemained", 1, true);
        EXPECT_FALSE(MEROHUBClientCreateServerUser());
        EXPECT_EQ(1, MHostFaultInjected());
        EXPECT_TRUE(Logged(c.szLine)) << c.szLine << "\n" << AllMessages();
        EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
        EXPECT_EQ(strShadow, Line(MHOST_SHADOW_FILE, "MeroHUB")) << "the password was not renewed";
    }
}

// Creations that start at once in a process whose first creation this is
// (the account exists: the creation takes no lock, so concurrent first
// creations of a new account would race for its name): each draws its
// password from the one alphabet, and the account ends whole.
TEST_F(AccountCreateTest, ConcurrentFirstCreationsEndWithOneWholeAccount)
{
    WriteFactoryAccountsWith(std::string(SZ_HUB_USER_LINE) + "\n", "admin,MeroHUB",
                             "MeroHUB:!:19000:0:99999:7:::\n");
    std::vector<std::thread> threads;
    bool rgblResult[4] = {false, false, false, false};
    for (bool &blResult : rgblResult) {
        threads.emplace_back([&blResult] { blResult = MEROHUBClientCreateServerUser(); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (bool blResult : rgblResult) {
        EXPECT_TRUE(blResult) << AllMessages();
    }
    EXPECT_EQ(SZ_HUB_USER_LINE, Line(MHOST_PASSWD_FILE, "MeroHUB"));
    EXPECT_EQ((std::vector<std::string>{"admin", "MeroHUB"}), Members("administrators"));
    const std::string strHash = Entry(MHOST_SHADOW_FILE, "MeroHUB").at(1);
    int nAccepted = 0;
    ASSERT_EQ(4u, accountprobe::Passwords().size());
    for (const std::string &strPassword : accountprobe::Passwords()) {
        EXPECT_EQ(std::string::npos, strPassword.find_first_not_of(STR_ALPHABET));
        nAccepted += HashAccepts(strHash, strPassword) ? 1 : 0;
    }
    EXPECT_EQ(1, nAccepted) << "the last stored password, and only it, opens the account";
}

TEST_F(AccountCreateTest, ExistingHubFolderIsLoggedAndTheCreationGoesOn)
{
    ASSERT_EQ(0, mkdir(SZ_HUB_CONF_DIR, 0700));
    EXPECT_TRUE(MEROHUBClientCreateServerUser());
    EXPECT_TRUE(Logged("mkdir fail File exists")) << AllMessages();
    EXPECT_EQ(1, Reloads(SZ_FILE_PROTOCOL_TARGET));
}

}  // namespace
}  // namespace accounttest
