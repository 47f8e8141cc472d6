// The request class keeps the trusted CA store and the settings it read for
// later requests: a CA file or settings file changed under a running process
// is still seen by the next request, also once the old one had long settled.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/mero_cred_request.h"
#include "request_helpers.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

using boxtest::MakeRequest;

const char SZ_TOKEN[] = "tok-files-5d21";

class RequestFilesTest : public boxtest::BoxTest {
protected:
    // Longer than the time within which a just-changed file is read again anyway.
    static void LetFilesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

    // The error of one query on a new connection to that TLS port (0: answered).
    static int QueryOnNewConnection(int iPort)
    {
        auto pRequest = MakeRequest("https", iPort, SZ_TOKEN, "MERO.API.Info", "query");
        if (!pRequest) return -1;
        return pRequest->Process(false, 3) ? 0 : pRequest->GetError();
    }
};

TEST_F(RequestFilesTest, ReplacedCaFileIsTrustedInsteadOfTheOldOne)
{
    boxtest::HubSim first;
    ASSERT_TRUE(first.Running());
    LetFilesSettle();
    ASSERT_EQ(0, QueryOnNewConnection(first.HttpsPort()));

    boxtest::HubSim second;  // installs its own CA in place of the first one's
    ASSERT_TRUE(second.Running());
    EXPECT_EQ(0, QueryOnNewConnection(second.HttpsPort()));
    EXPECT_EQ(5, QueryOnNewConnection(first.HttpsPort())) << "the replaced CA is no longer trusted";
}

// A ca_file that names no regular file, or one too large, is not read: the
// request goes on at once with the system store alone (so the test CA is not
// trusted), never waiting on a FIFO or reading a device for ever.  Sent by
// merohubctl, so that a hang is bounded.
TEST_F(RequestFilesTest, CaFileThatIsNoRegularFileIsSkippedAtOnce)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    boxtest::StoreHubCredential("https", "127.0.0.1", hub.HttpsPort(), SZ_TOKEN);
    ASSERT_EQ(0, mkfifo("/tmp/ca_fifo", 0644));
    ASSERT_EQ(0, symlink("/dev/zero", "/tmp/ca_zero"));
    ASSERT_EQ(0, mkdir("/tmp/ca_folder", 0755));
    const int fdLarge = open("/tmp/ca_large", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fdLarge, 0);
    ASSERT_EQ(0, ftruncate(fdLarge, 5 << 20));  // past the cap
    close(fdLarge);
    boxtest::WriteFile("/tmp/ca_copy", boxtest::ReadFile(MHOST_CA_FILE));
    struct Case {
        const char *szCaFile;
        int iExit;  // of the request
    } const cases[] = {
        {"/tmp/ca_fifo", 1}, {"/tmp/ca_zero", 1}, {"/tmp/ca_folder", 1}, {"/tmp/ca_large", 1}, {"/tmp/ca_copy", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szCaFile);
        boxtest::WriteRequestConf({{"ca_file", c.szCaFile}, {"connect_timeout", "2"}, {"total_timeout", "5"}});
        Log().Clear();
        EXPECT_EQ(c.iExit, boxtest::RunProgram({MEROHUBCTL_BIN, "send", "MERO.API.Info", "1", "query"}, nullptr, 30));
        const std::string strWarning =
            std::string("Cannot load the CA file [") + c.szCaFile + "]; using the system store only";
        const int nWarnings = CountLines(LOG_WARNING, "tls_trust", strWarning);
        EXPECT_TRUE(c.iExit == 0 ? nWarnings == 0 : nWarnings > 0) << AllMessages();
    }
}

TEST_F(RequestFilesTest, SettingsFileRewrittenInPlaceTakesEffect)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    // Both texts have the same length: only the content tells them apart.
    boxtest::WriteRequestConf({{"max_answer_bytes", "00000010"}});
    LetFilesSettle();
    EXPECT_EQ(8, QueryOnNewConnection(hub.HttpsPort())) << "the answer exceeds 10 bytes";

    boxtest::WriteRequestConf({{"max_answer_bytes", "99999999"}});
    EXPECT_EQ(0, QueryOnNewConnection(hub.HttpsPort()));
    EXPECT_EQ(0, QueryOnNewConnection(hub.HttpsPort())) << "and stays in effect";
}

TEST_F(RequestFilesTest, RemovedSettingsFileGivesTheDefaults)
{
    boxtest::HubSim hub;
    ASSERT_TRUE(hub.Running());
    boxtest::WriteRequestConf({{"max_answer_bytes", "10"}});
    LetFilesSettle();
    EXPECT_EQ(8, QueryOnNewConnection(hub.HttpsPort()));

    // Removed behind the request class's back: seen within a second.
    ASSERT_EQ(0, unlink(MHOST_REQUEST_CONF));
    LetFilesSettle();
    EXPECT_EQ(0, QueryOnNewConnection(hub.HttpsPort()));
}

}  // namespace
