// The connection settings file as a careless administrator may leave it: not a
// regular file, far too large, or nested deeper than the reader accepts.  Each
// is a file that cannot be loaded; the request then ends as one without any
// substitute: "no_connection", the marker, the badge and one notification.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "transport_fixture.h"

namespace transporttest {
namespace {

// The largest settings file that is read.
const size_t CB_SETTINGS_CAP = 1024 * 1024;
const char *const SZ_LOAD_FAILED =
    "Failed to load server connection settings from [/usr/mero/etc/hubserverconnection.json]";

class SettingsFileTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        if (HasFatalFailure()) return;
        LoadPair();
        // The stored connection is dead, so every request needs the settings.
        ASSERT_TRUE(Sim().CloseListener("https0"));
    }
    void Reset()
    {
        unlink(SZ_MARKER);
        unlink(SZ_SETTINGS_PATH);
        rmdir(SZ_SETTINGS_PATH);
        unlink("/usr/mero/host/badge.json");
        unlink("/usr/mero/host/notifications.jsonl");
        ASSERT_TRUE(MEROHUBClientSetInfo("status", "before"));
        Log().Clear();
    }
};

std::string Nested(int iDepth)
{
    return std::string(iDepth, '[') + std::string(iDepth, ']');
}

// A live candidate padded with white space to exactly cb bytes.
std::string PaddedLiveList(int iPort, size_t cb)
{
    std::string strText = "[" + Text(Candidate("https", iPort)) + "]";
    strText.append(cb - strText.size(), ' ');
    return strText;
}

TEST_F(SettingsFileTest, FilesThatCannotBeLoadedTakeTheFailurePath)
{
    struct Row {
        const char *szName;
        std::function<void()> make;
    };
    const int iLive = Sim().HttpsPort(1);
    const Row rows[] = {
        {"FIFO", [] { ASSERT_EQ(0, mkfifo(SZ_SETTINGS_PATH, 0644)); }},
        {"link to /dev/zero", [] { ASSERT_EQ(0, symlink("/dev/zero", SZ_SETTINGS_PATH)); }},
        {"directory", [] { ASSERT_EQ(0, mkdir(SZ_SETTINGS_PATH, 0755)); }},
        {"one byte over 1 MiB",
         [iLive] { boxtest::WriteFile(SZ_SETTINGS_PATH, PaddedLiveList(iLive, CB_SETTINGS_CAP + 1)); }},
        {"nested too deep", [] { boxtest::WriteFile(SZ_SETTINGS_PATH, Nested(100000)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        Reset();
        row.make();
        Json::Value jsResp("untouched");
        EXPECT_EQ(-1, SendWithPair(jsResp));
        EXPECT_EQ(Json::Value("untouched"), jsResp);
        EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", SZ_LOAD_FAILED)) << AllMessages();
        EXPECT_FALSE(HasLine(LOG_INFO, "hub_send_webapi", "Start testing substituted connection method"));
        EXPECT_EQ("no_connection", Status());
        EXPECT_TRUE(MarkerExists());
        EXPECT_EQ(1, Badge());
        EXPECT_EQ(1, Notifications("HUBClientConnectFailed"));
    }
}

// The cap is the file's size, not its meaning: a list of exactly 1 MiB is
// loaded and its candidate used.
TEST_F(SettingsFileTest, ListOfExactlyTheCapIsUsed)
{
    Reset();
    boxtest::WriteFile(SZ_SETTINGS_PATH, PaddedLiveList(Sim().HttpsPort(1), CB_SETTINGS_CAP));
    Json::Value jsResp;
    EXPECT_EQ(0, SendWithPair(jsResp)) << AllMessages();
    EXPECT_EQ("success", Status());
    EXPECT_EQ(Sim().HttpsPort(1), ReadStoredCredential("MERO.HUB").llPort);
}

}  // namespace
}  // namespace transporttest
