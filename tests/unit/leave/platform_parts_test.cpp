// The box components a leave meets, where a fault would not show through the
// leave itself: sessions told apart by index kind and name, plugins that hang
// or get hostile text, and unit names that are not names.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "host/mero_cgi.h"
#include "host/mero_service.h"
#include "host/mlib_plugin.h"
#include "host/mlibc.h"
#include "leave_fixture.h"
#include "plugin_framework.h"

namespace leavetest {
namespace {

class PlatformPartsTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        memset(&m_cgi, 0, sizeof(m_cgi));
        ASSERT_NE(0, MeroCgiInit("", &m_cgi));
    }
    void TearDown() override
    {
        MeroCgiFree(&m_cgi);
        merohost::PluginSetTimeout(0);
        boxtest::BoxTest::TearDown();
    }
    void Create(int iKind, const char *szName)
    {
        char szSid[MERO_CGI_SID_MAX];
        ASSERT_NE(0, MeroCgiSessionCreate(&m_cgi, "MeroHUB", iKind, szName, szSid, sizeof(szSid)));
        EXPECT_EQ(64u, strlen(szSid));
    }
    bool Exists(int iKind, const char *szName) { return MeroCgiSessionExistByIndex(&m_cgi, iKind, szName) != 0; }

    MEROCGI m_cgi;
};

TEST_F(PlatformPartsTest, SessionsAreFoundAndRemovedByKindAndName)
{
    Create(13, "MERO.HUB.Client");
    Create(13, "MERO.HUB.Client");
    Create(12, "MERO.HUB.Client");
    Create(13, "MERO.HUB.Client.Machine");
    boxtest::WriteFile(std::string(MHOST_SESSIONS_DIR) + "/" + std::string(64, 'a'), "not a session\n");

    ASSERT_NE(0, MeroCgiRemoveSessionByIndex(&m_cgi, 13, "MERO.HUB.Client"));
    EXPECT_FALSE(Exists(13, "MERO.HUB.Client"));
    EXPECT_TRUE(Exists(12, "MERO.HUB.Client"));
    EXPECT_TRUE(Exists(13, "MERO.HUB.Client.Machine"));
    EXPECT_FALSE(Exists(13, "MERO.HUB"));
    EXPECT_TRUE(boxtest::FileExists(std::string(MHOST_SESSIONS_DIR) + "/" + std::string(64, 'a')));
    // Removing what is not there succeeds; a name with a line break is refused.
    EXPECT_NE(0, MeroCgiRemoveSessionByIndex(&m_cgi, 13, "MERO.HUB.Client"));
    char szSid[MERO_CGI_SID_MAX];
    EXPECT_EQ(0, MeroCgiSessionCreate(&m_cgi, "MeroHUB", 13, "x\nindex_kind=\"13\"", szSid, sizeof(szSid)));
    EXPECT_EQ(0, MeroCgiRemoveSessionByIndex(&m_cgi, 13, "a\nb"));
    // A context that was never opened answers nothing.
    MEROCGI closed;
    memset(&closed, 0, sizeof(closed));
    EXPECT_EQ(0, MeroCgiSessionExistByIndex(&closed, 12, "MERO.HUB.Client"));
}

TEST_F(PlatformPartsTest, HangingPluginIsKilledAndCountsAsFailedWhileTheOthersRun)
{
    const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client/slow";
    InstallProbe("slow", "20-probe");
    boxtest::WriteFile(strDir + "/10-hang", "#!/bin/sh\nexec sleep 30\n", 0755);
    boxtest::WriteFile(strDir + "/.hidden", "#!/bin/sh\nexit 1\n", 0755);
    boxtest::WriteFile(strDir + "/30-not-executable", "#!/bin/sh\nexit 1\n", 0644);
    merohost::PluginSetTimeout(1);

    void *pHandle = nullptr;
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "slow", &pHandle));
    // Text reaches the plugin as it is: no shell ever sees it.
    ASSERT_EQ(0, MLIBPluginSetArg(pHandle, "HOST", "$(touch /tmp/owned); `id` \"'"));
    EXPECT_GT(0, MLIBPluginSetArg(pHandle, "PATH", "/tmp"));
    EXPECT_GT(0, MLIBPluginSetArg(pHandle, "BAD-NAME", "x"));
    EXPECT_EQ(-1, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework", "Plugin " + strDir + "/10-hang timed out and was killed"))
        << AllMessages();
    EXPECT_EQ(0, MLIBPluginExit(pHandle));

    const std::vector<PluginRun> runs = PluginRuns();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ("20-probe", runs[0].strPlugin);
    EXPECT_EQ((std::vector<std::string>{"HOST=$(touch /tmp/owned); `id` \"'"}), runs[0].args);
    EXPECT_FALSE(boxtest::FileExists("/tmp/owned"));
    EXPECT_NE(std::string::npos,
              boxtest::ReadFile(MHOST_PLUGINS_LOG).find("hub_client/slow action 4 plugin 10-hang"));
}

// A plugin that times out is ended with everything it started: its whole
// process group.
TEST_F(PlatformPartsTest, TimedOutPluginIsEndedWithItsChildren)
{
    const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client/spawner";
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/mkdir", "-p", strDir}));
    boxtest::WriteFile(strDir + "/10-spawner", "#!/bin/sh\nsleep 60 &\necho $! > /tmp/plugin_child.pid\nwait\n", 0755);
    merohost::PluginSetTimeout(1);
    void *pHandle = nullptr;
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "spawner", &pHandle));
    EXPECT_EQ(-1, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    const std::string strChild = boxtest::ReadFile("/tmp/plugin_child.pid");
    ASSERT_FALSE(strChild.empty());
    const pid_t pidChild = static_cast<pid_t>(std::stol(strChild));
    // Killed at once; it may take a moment to be reaped by the box's init.
    for (int i = 0; i < 500 && MLIBCProcAlive(pidChild) == 1; ++i) usleep(10000);
    EXPECT_NE(1, MLIBCProcAlive(pidChild)) << "the plugin's child lives on";
    kill(pidChild, SIGKILL);
}

// What a plugin writes reaches the plugin log up to a cap, then a mark.
TEST_F(PlatformPartsTest, PluginOutputIsCappedWithAMark)
{
    const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client/chatty";
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/mkdir", "-p", strDir}));
    // 1 MiB of "x" on standard output, then a line on standard error.
    boxtest::WriteFile(strDir + "/10-chatty",
                       "#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\000' x\necho done >&2\n", 0755);
    void *pHandle = nullptr;
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "chatty", &pHandle));
    EXPECT_EQ(0, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    const std::string strLog = boxtest::ReadFile(MHOST_PLUGINS_LOG);
    const std::string strHead = "action 4 plugin 10-chatty\n";
    const size_t iOutput = strLog.find(strHead);
    ASSERT_NE(std::string::npos, iOutput);
    EXPECT_EQ(std::string(64 * 1024, 'x') + "...[cut, 1048581 bytes in all]\n", strLog.substr(iOutput + strHead.size()));
}

// Names from outside reach the log escaped: a line break in a name never
// begins a line of its own, in syslog or in the plugin log.
TEST_F(PlatformPartsTest, NamesInLogLinesAreEscaped)
{
    const std::string strDir = std::string(MHOST_PLUGINS_DIR) + "/hub_client/named";
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/mkdir", "-p", strDir}));
    boxtest::WriteFile(strDir + "/10-a\nb", "#!/bin/sh\nexit 3\n", 0755);
    void *pHandle = nullptr;
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "named", &pHandle));
    EXPECT_EQ(-1, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework", "Plugin " + strDir + "/10-a\\nb failed with exit status 3"))
        << AllMessages();
    EXPECT_NE(std::string::npos, boxtest::ReadFile(MHOST_PLUGINS_LOG).find("action 4 plugin 10-a\\nb\n"));

    void *pRefused = nullptr;
    EXPECT_EQ(-1, MLIBPluginSDKInit("hub_client", "bad\nset", &pRefused));
    EXPECT_EQ(-1, MLIBPluginSDKInit("hub_client", "other\r/disjoin", &pRefused));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework", "Not a plugin set name: hub_client/bad\\nset")) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework", "Plugin set other\\r/disjoin is not one of hub_client"))
        << AllMessages();
    for (const boxtest::LogLine &line : Log().Lines()) {
        EXPECT_EQ(std::string::npos, line.message.find_first_of("\r\n")) << line.message;
    }
}

// A root-run runner runs nothing that someone else could have changed: no
// set folder that leads out of the plugin folder (also one replaced by such
// a link after it was opened), no plugin others than its owner may write.
TEST_F(PlatformPartsTest, PluginsOthersCouldChangeAreNotRun)
{
    const std::string strOwner = std::string(MHOST_PLUGINS_DIR) + "/hub_client";
    InstallProbe("inside", "10-probe");
    ASSERT_EQ(0, symlink((strOwner + "/inside").c_str(), (strOwner + "/alias").c_str()));  // stays inside
    ASSERT_EQ(0, mkdir("/tmp/elsewhere", 0777));
    boxtest::WriteFile("/tmp/elsewhere/10-planted", "#!/bin/sh\ntouch /tmp/planted_ran\n", 0755);
    ASSERT_EQ(0, symlink("/tmp/elsewhere", (strOwner + "/outside").c_str()));

    void *pHandle = nullptr;
    EXPECT_EQ(-1, MLIBPluginSDKInit("hub_client", "outside", &pHandle));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework",
                        "Plugin set " + strOwner + "/outside leads out of " MHOST_PLUGINS_DIR " to /tmp/elsewhere; not used"))
        << AllMessages();

    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "alias", &pHandle));
    EXPECT_EQ(0, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(1u, PluginRuns().size());
    // Replaced by a link out after it was opened: the action runs nothing.
    ASSERT_EQ(0, unlink((strOwner + "/alias").c_str()));
    ASSERT_EQ(0, symlink("/tmp/elsewhere", (strOwner + "/alias").c_str()));
    EXPECT_EQ(-1, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    EXPECT_FALSE(boxtest::FileExists("/tmp/planted_ran"));

    // Writable by the group or by anyone: refused and counted as failed.
    InstallProbe("modes", "10-probe");
    boxtest::WriteFile(strOwner + "/modes/20-group", "#!/bin/sh\ntouch /tmp/group_ran\n", 0775);
    boxtest::WriteFile("/tmp/elsewhere/anyone", "#!/bin/sh\ntouch /tmp/anyone_ran\n", 0777);
    ASSERT_EQ(0, symlink("/tmp/elsewhere/anyone", (strOwner + "/modes/30-link-to-anyone").c_str()));
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "modes", &pHandle));
    EXPECT_EQ(-2, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    EXPECT_EQ(2u, PluginRuns().size()) << "the owner-only probe still runs";
    EXPECT_FALSE(boxtest::FileExists("/tmp/group_ran"));
    EXPECT_FALSE(boxtest::FileExists("/tmp/anyone_ran"));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework",
                        "Plugin " + strOwner + "/modes/20-group is writable by others than its owner (mode 0775); not run"))
        << AllMessages();

    // A link to a plugin out of its folder: refused and counted as failed
    // however it is writable; a link that stays inside runs under its own name.
    InstallProbe("linked", "10-probe");
    boxtest::WriteFile("/tmp/elsewhere/owner-only", "#!/bin/sh\ntouch /tmp/owner_only_ran\n", 0755);
    ASSERT_EQ(0, symlink("/tmp/elsewhere/owner-only", (strOwner + "/linked/20-link-out").c_str()));
    ASSERT_EQ(0, symlink("10-probe", (strOwner + "/linked/30-link-in").c_str()));
    ASSERT_EQ(0, MLIBPluginSDKInit("hub_client", "linked", &pHandle));
    EXPECT_EQ(-1, MLIBPluginAction(SDK_PLUGIN_ACTION_PRE, pHandle));
    EXPECT_EQ(0, MLIBPluginExit(pHandle));
    const std::vector<PluginRun> runs = PluginRuns();
    ASSERT_EQ(4u, runs.size());
    EXPECT_EQ("10-probe", runs[2].strPlugin);
    EXPECT_EQ("30-link-in", runs[3].strPlugin);
    EXPECT_FALSE(boxtest::FileExists("/tmp/owner_only_ran"));
    EXPECT_TRUE(HasLine(LOG_ERR, "plugin_framework",
                        "Plugin " + strOwner + "/linked/20-link-out leads out of " + strOwner +
                            "/linked to /tmp/elsewhere/owner-only; not run"))
        << AllMessages();
}

TEST_F(PlatformPartsTest, UnitNamesThatAreNoNamesAreRefused)
{
    for (const char *szUnit : {"", "../accounts/passwd", ".lock", "a/b", "x y"}) {
        SCOPED_TRACE(szUnit);
        EXPECT_FALSE(MEROCSystemdStart(szUnit));
        EXPECT_FALSE(MEROSystemdDisable(szUnit));
        EXPECT_GT(0, MEROCSystemdActiveStatusGet(szUnit));
    }
    EXPECT_FALSE(MEROCSystemdStop(nullptr));
    EXPECT_EQ(MERO_SYSTEMD_ACTIVE_STATUS_INACTIVE, MEROCSystemdActiveStatusGet("never-started@1.service"));
}

}  // namespace
}  // namespace leavetest
