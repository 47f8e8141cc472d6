// The box components a leave meets, where a fault would not show through the
// leave itself: sessions told apart by index kind and name, plugins that hang
// or get hostile text, and unit names that are not names.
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
