// The request class keeps the trusted CA store and the settings it read for
// later requests: a CA file or settings file changed under a running process
// is still seen by the next request, also once the old one had long settled.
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

    ASSERT_EQ(0, unlink(MHOST_REQUEST_CONF));
    EXPECT_EQ(0, QueryOnNewConnection(hub.HttpsPort()));
}

}  // namespace
