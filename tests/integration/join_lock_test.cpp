// One join or leave at a time per box: joins started together with one
// token, and a join started while a leave runs, leave one whole joined box
// whose status, requests and leave all work; a join that finds the lock
// taken for longer than its wait gives up having changed nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "flow_support.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "support/joined_box.h"

namespace {

constexpr int N_JOINS_AT_ONCE = 6;
constexpr int N_ROUNDS = 3;

class JoinLockTest : public boxtest::BoxTest {
protected:
    static std::vector<std::string> JoinArgs(boxtest::HubSim &sim, const std::string &strToken)
    {
        return {"join", "--server", "127.0.0.1", "--http-port", std::to_string(sim.HttpPort()),
                "--https-port", std::to_string(sim.HttpsPort()), "--token", strToken};
    }

    static Json::Value Status()
    {
        std::string strOut;
        EXPECT_EQ(0, flow::RunCtl({"status"}, &strOut));
        return flow::ParseJsonText(strOut);
    }

    static Json::Value Clean(bool blJoined)
    {
        Json::Value js(Json::objectValue);
        js["joined"] = blJoined;
        js["status_errors"] = Json::Value(Json::arrayValue);
        return js;
    }

    // The box is joined once, wholly: both credentials once, with the
    // session, a clean status, and a request that the server answers.
    void ExpectOneWholeJoin(const std::string &strToken)
    {
        for (const char *szApp : {SZ_HUB_APPLICATION, SZ_NOTIFICATION_CENTER_APPLICATION}) {
            EXPECT_EQ(1, flow::CountStoredCreds(szApp)) << szApp;
            flow::StoredCred cred;
            EXPECT_TRUE(flow::LoadStoredCred(szApp, cred)) << szApp;
            EXPECT_EQ(strToken, cred.strToken) << szApp;
        }
        EXPECT_EQ(Clean(true), Status()) << AllMessages();
        std::string strOut;
        EXPECT_EQ(0, flow::RunCtl({"send", "MERO.API.Info", "1", "query", "{\"query\":\"ALL\"}"}, &strOut)) << strOut;
    }

    void ExpectLeaveWorks()
    {
        std::string strOut;
        EXPECT_EQ(0, flow::RunCtl({"leave"}, &strOut)) << strOut;
        EXPECT_EQ(Clean(false), Status()) << AllMessages();
        EXPECT_EQ(0, flow::CountStoredCreds(SZ_HUB_APPLICATION));
        EXPECT_EQ(0, flow::CountStoredCreds(SZ_NOTIFICATION_CENTER_APPLICATION));
    }
};

// Six joins with one token at once, three rounds (each ends with a leave):
// exactly one join succeeds, the others say why they did not join.
TEST_F(JoinLockTest, JoinsStartedTogetherJoinOnce)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    const std::string strToken = sim.CreateJoinToken();
    for (int iRound = 0; iRound < N_ROUNDS; ++iRound) {
        SCOPED_TRACE("round " + std::to_string(iRound + 1));
        std::vector<int> exits(N_JOINS_AT_ONCE, -1);
        std::vector<std::string> outputs(N_JOINS_AT_ONCE);
        std::vector<std::thread> joins;
        for (int i = 0; i < N_JOINS_AT_ONCE; ++i) {
            joins.emplace_back([&, i] {
                exits[i] = flow::RunCtl(JoinArgs(sim, strToken), &outputs[i]);
            });
        }
        for (std::thread &join : joins) {
            join.join();
        }
        int nJoined = 0;
        for (int i = 0; i < N_JOINS_AT_ONCE; ++i) {
            nJoined += exits[i] == 0 ? 1 : 0;
            EXPECT_TRUE(exits[i] == 0 || exits[i] == 1) << exits[i] << ": " << outputs[i];
        }
        EXPECT_EQ(1, nJoined);
        ExpectOneWholeJoin(strToken);
        ExpectLeaveWorks();
    }
}

// A join started while a leave runs (its disjoin plugin still at work) waits
// for the leave and then joins.
TEST_F(JoinLockTest, JoinDuringALeaveJoinsAfterIt)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    const std::string strToken = sim.CreateJoinToken();
    std::string strOut;
    ASSERT_EQ(0, flow::RunCtl(JoinArgs(sim, strToken), &strOut)) << strOut;
    const std::string strSet = std::string(MHOST_PLUGINS_DIR) + "/hub_client/disjoin";
    ASSERT_TRUE(boxtest::InstallProbePlugin("disjoin", "10-probe"));
    boxtest::WriteFile(strSet + "/20-slow", "#!/bin/sh\ntouch /tmp/leave-started\nsleep 1\n", 0755);

    int iLeave = -1;
    std::string strLeave;
    std::thread leave([&] { iLeave = flow::RunCtl({"leave"}, &strLeave); });
    bool blStarted = false;
    for (int i = 0; i < 200 && !blStarted; ++i) {
        blStarted = boxtest::FileExists("/tmp/leave-started");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(blStarted);
    const int iJoin = flow::RunCtl(JoinArgs(sim, strToken), &strOut);
    leave.join();
    EXPECT_EQ(0, iLeave) << strLeave;
    EXPECT_EQ(0, iJoin) << strOut;
    unlink((strSet + "/20-slow").c_str());
    ExpectOneWholeJoin(strToken);
    ExpectLeaveWorks();
}

// A lock that stays taken beyond the wait: the join gives up with a clear
// message, and the box is as it was.
TEST_F(JoinLockTest, JoinThatFindsTheLockTakenGivesUp)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    boxtest::WriteFile(MHOST_LOCK_CONF, "max_wait_seconds=\"0.2\"\n");
    const int fd = open(SZ_HUB_JOIN_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    std::string strOut;
    std::vector<std::string> args = JoinArgs(sim, sim.CreateJoinToken());
    args.insert(args.begin(), "--json");
    EXPECT_EQ(1, flow::RunCtl(args, &strOut));
    close(fd);
    EXPECT_NE(std::string::npos, flow::ParseJsonText(strOut)["error"].asString().find("another join is running"))
        << strOut;
    EXPECT_FALSE(boxtest::FileExists(flow::SZ_SETTINGS_FILE));
    EXPECT_EQ(0, flow::CountStoredCreds(SZ_HUB_APPLICATION));
    EXPECT_EQ(Clean(false), Status());
    unlink(MHOST_LOCK_CONF);
}

}  // namespace
