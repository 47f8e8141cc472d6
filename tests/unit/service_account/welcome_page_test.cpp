// The welcome-page flags in a user's desktop preference file.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "account_fixture.h"
#include "base/box_names.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "util/json_text.h"

namespace accounttest {
namespace {

// File calls of this test program seen by the tests: renames made to fail,
// and what was written through to the disk.
std::atomic<int> g_iRenameErrno{0};  // a rename onto a "usersettings" fails with it
std::atomic<bool> g_blRecordSyncs{false};
std::mutex g_syncLock;
std::vector<std::string> g_syncedPaths;

template <typename Fn>
Fn Real(const char *szName)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, szName));
}

std::vector<std::string> SyncedPaths()
{
    std::lock_guard<std::mutex> guard(g_syncLock);
    return g_syncedPaths;
}

}  // namespace
}  // namespace accounttest

extern "C" int rename(const char *szOld, const char *szNew) noexcept
{
    const int iErr = accounttest::g_iRenameErrno.load();
    if (iErr != 0 && szNew != nullptr && strstr(szNew, "/usersettings") != nullptr) {
        errno = iErr;
        return -1;
    }
    static auto fnReal = accounttest::Real<int (*)(const char *, const char *)>("rename");
    return fnReal(szOld, szNew);
}

extern "C" int fsync(int fd)
{
    if (accounttest::g_blRecordSyncs.load()) {
        char szPath[PATH_MAX] = "";
        const ssize_t cb = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), szPath, sizeof(szPath) - 1);
        std::lock_guard<std::mutex> guard(accounttest::g_syncLock);
        accounttest::g_syncedPaths.push_back(cb > 0 ? std::string(szPath, static_cast<size_t>(cb)) : "?");
    }
    static auto fnReal = accounttest::Real<int (*)(int)>("fsync");
    return fnReal(fd);
}

namespace accounttest {
namespace {

// The factory account "admin" and its preference file.

constexpr const char *SZ_PREF_DIR = "/var/services/homes/@preference/admin";
constexpr const char *SZ_SETTINGS = "/var/services/homes/@preference/admin/usersettings";

class WelcomePageTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        mkdir("/var/services/homes/@preference", 0755);
        mkdir(SZ_PREF_DIR, 0755);
    }
    Json::Value Settings()
    {
        Json::Value js;
        const std::string strText = boxtest::ReadFile(SZ_SETTINGS);
        EXPECT_TRUE(hubjson::FromString(strText, js)) << strText.substr(0, 200);
        return js;
    }
    static Json::Value Flags(bool blHide)
    {
        Json::Value js(Json::objectValue);
        js["welcome_ark40_hide"] = blHide;
        js["welcome_ark50_hide"] = blHide;
        return js;
    }
    // Names in the preference folder other than the settings file.
    static std::vector<std::string> OtherFiles();
};

std::vector<std::string> WelcomePageTest::OtherFiles()
{
    std::vector<std::string> names;
    boxtest::RunProgram({"/bin/ls", "-A", SZ_PREF_DIR}, nullptr);
    std::string strOut;
    boxtest::RunProgram({"/bin/ls", "-A", SZ_PREF_DIR}, &strOut);
    size_t iStart = 0;
    while (iStart < strOut.size()) {
        const size_t iEnd = strOut.find('\n', iStart);
        const std::string strName = strOut.substr(iStart, iEnd - iStart);
        if (!strName.empty() && strName != "usersettings") {
            names.push_back(strName);
        }
        iStart = iEnd == std::string::npos ? strOut.size() : iEnd + 1;
    }
    return names;
}

TEST_F(WelcomePageTest, MissingFileGetsOnlyTheTwoFlags)
{
    rmdir(SZ_PREF_DIR);  // the preference service makes the folder
    ASSERT_TRUE(MEROHUBUserWelcomPage("admin", false)) << AllMessages();
    Json::Value jsExpected(Json::objectValue);
    jsExpected["MERO.PANE.App.WelcomeApp.Instance"] = Flags(true);
    EXPECT_EQ(jsExpected, Settings());
    EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(WelcomePageTest, ExistingSettingsAreKeptAndShowClearsTheFlags)
{
    boxtest::WriteFile(SZ_SETTINGS, "{\"theme\":\"dark\",\"MERO.PANE.App.WelcomeApp.Instance\":"
                                    "{\"welcome_ark40_hide\":true,\"position\":[1,2]},\"desk\":{\"icons\":3}}");
    ASSERT_TRUE(MEROHUBUserWelcomPage("admin", true)) << AllMessages();
    const Json::Value js = Settings();
    EXPECT_EQ("dark", js["theme"].asString());
    EXPECT_EQ(3, js["desk"]["icons"].asInt());
    Json::Value jsApp = Flags(false);
    jsApp["position"].append(1);
    jsApp["position"].append(2);
    EXPECT_EQ(jsApp, js["MERO.PANE.App.WelcomeApp.Instance"]);
}

// Settings that cannot hold the flags start again as an object; what else an
// object held stays.
TEST_F(WelcomePageTest, SettingsThatAreNoObjectBecomeOne)
{
    const std::string strDeep = "{\"theme\":" + std::string(1200, '[') + std::string(1200, ']') + "}";
    const struct {
        const char *szText;
        const char *szKeptMember;  // a member that must survive, or null
    } kCases[] = {
        {strDeep.c_str(), nullptr},  // nested too deep: no JSON to keep
        {"[1,2,3]", nullptr},
        {"\"text\"", nullptr},
        {"42", nullptr},
        {"null", nullptr},
        {"{not json", nullptr},
        {"{\"theme\":\"dark\",\"MERO.PANE.App.WelcomeApp.Instance\":5}", "theme"},
        {"{\"theme\":\"dark\",\"MERO.PANE.App.WelcomeApp.Instance\":[true]}", "theme"},
        {"{\"theme\":\"dark\",\"MERO.PANE.App.WelcomeApp.Instance\":\"x\"}", "theme"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.szText).substr(0, 60));
        boxtest::WriteFile(SZ_SETTINGS, c.szText);
        ASSERT_TRUE(MEROHUBUserWelcomPage("admin", false)) << AllMessages();
        const Json::Value js = Settings();
        ASSERT_TRUE(js.isObject());
        EXPECT_EQ(Flags(true), js["MERO.PANE.App.WelcomeApp.Instance"]);
        EXPECT_EQ(c.szKeptMember != nullptr ? 2u : 1u, js.size());
    }
}

// A link or a file that someone placed where a temporary file could go is
// neither followed nor reused.
TEST_F(WelcomePageTest, PlacedTemporaryFilesAreNotUsed)
{
    boxtest::WriteFile("/tmp/victim", "keep me\n");
    ASSERT_EQ(0, symlink("/tmp/victim", (std::string(SZ_SETTINGS) + ".tmp").c_str()));
    boxtest::WriteFile(std::string(SZ_SETTINGS) + ".tmpXXXXXX", "planted\n");
    ASSERT_TRUE(MEROHUBUserWelcomPage("admin", false)) << AllMessages();

    EXPECT_EQ("keep me\n", boxtest::ReadFile("/tmp/victim"));
    EXPECT_EQ("planted\n", boxtest::ReadFile(std::string(SZ_SETTINGS) + ".tmpXXXXXX"));
    struct stat st;
    ASSERT_EQ(0, lstat(SZ_SETTINGS, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Flags(true), Settings()["MERO.PANE.App.WelcomeApp.Instance"]);
    EXPECT_EQ((std::vector<std::string>{"usersettings.tmp", "usersettings.tmpXXXXXX"}), OtherFiles());
}

TEST_F(WelcomePageTest, UnknownAccountHasNoPreferenceFolder)
{
    EXPECT_FALSE(MEROHUBUserWelcomPage("nobody", false));
    const std::vector<std::string> lines = LinesStartingWith("Get preference dir failed. [nobody] [0x0200 ");
    EXPECT_EQ(1u, lines.size()) << AllMessages();
    EXPECT_FALSE(boxtest::FileExists("/var/services/homes/@preference/nobody"));
}

TEST_F(WelcomePageTest, NullNameIsAnInvalidArgument)
{
    EXPECT_FALSE(MEROHUBUserWelcomPage(nullptr, false));
    EXPECT_TRUE(Logged("Invaild Argument (__null != szUserName)=[0]\n")) << AllMessages();
    EXPECT_EQ(0x0D00, MLIBCErrGet());
    EXPECT_EQ(std::string(SZ_UNIT), MLIBCErrorGetFile());
}

// A write that cannot be finished leaves the old file and no temporary file.
TEST_F(WelcomePageTest, FailedWriteKeepsTheOldFile)
{
    const std::string strOld = "{\"theme\":\"dark\"}";
    boxtest::WriteFile(SZ_SETTINGS, strOld);
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit small = saved;
    small.rlim_cur = 8;
    void (*fnOld)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const bool blResult = MEROHUBUserWelcomPage("admin", false);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, fnOld);

    EXPECT_FALSE(blResult);
    const std::vector<std::string> lines = LinesStartingWith(
        "Failed to write usersettins [{\"MERO.PANE.App.WelcomeApp.Instance\":{\"welcome_ark40_hide\":true,"
        "\"welcome_ark50_hide\":true},\"theme\":\"dark\"}] to [" +
        std::string(SZ_SETTINGS) + ".tmp");
    EXPECT_EQ(1u, lines.size()) << AllMessages();
    EXPECT_EQ(strOld, boxtest::ReadFile(SZ_SETTINGS));
    EXPECT_TRUE(OtherFiles().empty());
}

TEST_F(WelcomePageTest, FailedRenameKeepsWhatIsThere)
{
    const std::string strOld = "{\"theme\":\"dark\"}";
    boxtest::WriteFile(SZ_SETTINGS, strOld);
    g_iRenameErrno = EBUSY;
    const bool blResult = MEROHUBUserWelcomPage("admin", false);
    g_iRenameErrno = 0;

    EXPECT_FALSE(blResult);
    const std::vector<std::string> lines = LinesStartingWith("Failed to rename [" + std::string(SZ_SETTINGS) + ".tmp");
    ASSERT_EQ(1u, lines.size()) << AllMessages();
    EXPECT_NE(std::string::npos, lines[0].find("] -> [" + std::string(SZ_SETTINGS) + "] Device or resource busy"))
        << lines[0];
    EXPECT_EQ(strOld, boxtest::ReadFile(SZ_SETTINGS));
    EXPECT_TRUE(OtherFiles().empty());
}

// The new file is on the disk before it takes the old one's place, and so is
// the folder that names it afterwards, as for every file the box replaces.
TEST_F(WelcomePageTest, NewFileAndItsFolderAreWrittenThrough)
{
    boxtest::WriteFile(SZ_SETTINGS, "{\"theme\":\"dark\"}");
    g_blRecordSyncs = true;
    const bool blResult = MEROHUBUserWelcomPage("admin", false);
    g_blRecordSyncs = false;

    ASSERT_TRUE(blResult) << AllMessages();
    const std::vector<std::string> synced = SyncedPaths();
    ASSERT_EQ(2u, synced.size());
    EXPECT_EQ(std::string(SZ_SETTINGS) + ".tmp", synced[0].substr(0, strlen(SZ_SETTINGS) + 4));
    EXPECT_EQ(SZ_PREF_DIR, synced[1]);
}

// A settings file of any real size keeps every member; what the read refuses
// (larger than it takes, a link, no regular file) fails the call with its
// line and is left as it is, never replaced by the two flags alone.
TEST_F(WelcomePageTest, SettingsTheReadRefusesAreNeverReplaced)
{
    // Far above any desktop's settings, and above what a small cap would take.
    Json::Value jsLarge(Json::objectValue);
    for (int i = 0; i < 30000; ++i) {
        jsLarge["widget" + std::to_string(i)] = std::string(60, 'w');
    }
    boxtest::WriteFile(SZ_SETTINGS, hubjson::ToString(jsLarge));
    ASSERT_GT(boxtest::ReadFile(SZ_SETTINGS).size(), 1536u * 1024);
    ASSERT_TRUE(MEROHUBUserWelcomPage("admin", false)) << AllMessages();
    Json::Value jsExpected = jsLarge;
    jsExpected["MERO.PANE.App.WelcomeApp.Instance"] = Flags(true);
    EXPECT_TRUE(jsExpected == Settings());

    boxtest::WriteFile("/tmp/root-only", "{\"secret\":\"s3cr3t\"}", 0600);
    const struct {
        const char *szName;
        std::function<void()> fnPlace;
    } kCases[] = {
        {"larger than the cap",
         [] { boxtest::WriteFile(SZ_SETTINGS, "{\"pad\":\"" + std::string(17 * 1024 * 1024, 'p') + "\"}"); }},
        {"a link to another file", [] { ASSERT_EQ(0, symlink("/tmp/root-only", SZ_SETTINGS)); }},
        {"a folder", [] { ASSERT_EQ(0, mkdir(SZ_SETTINGS, 0755)); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.szName);
        boxtest::RunProgram({"/bin/rm", "-rf", SZ_SETTINGS}, nullptr);
        c.fnPlace();
        struct stat stBefore;
        ASSERT_EQ(0, lstat(SZ_SETTINGS, &stBefore));
        Log().Clear();

        EXPECT_FALSE(MEROHUBUserWelcomPage("admin", false));
        EXPECT_EQ(1u, LinesStartingWith("Failed to read usersettings [" + std::string(SZ_SETTINGS) + "]: ").size())
            << AllMessages();
        struct stat stAfter;
        ASSERT_EQ(0, lstat(SZ_SETTINGS, &stAfter));
        EXPECT_EQ(stBefore.st_ino, stAfter.st_ino) << "replaced";
        EXPECT_EQ(stBefore.st_size, stAfter.st_size);
        EXPECT_TRUE(OtherFiles().empty());
    }
    EXPECT_EQ("{\"secret\":\"s3cr3t\"}", boxtest::ReadFile("/tmp/root-only"));
}

}  // namespace
}  // namespace accounttest
