// A box joins a live HUB server simulator with the command-line tool and
// leaves it again: by hand (merohubctl leave), and on its own when the
// server forgets it, through the box's local disjoin handler.
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "flow_support.h"
#include "merohubclient.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"
#include "support/joined_box.h"

namespace {

class LeaveFlowTest : public boxtest::BoxTest {
protected:
    // merohubctl status as JSON.
    Json::Value CtlStatus()
    {
        std::string strOut;
        EXPECT_EQ(0, flow::RunCtl({"status"}, &strOut));
        const Json::Value js = flow::ParseJsonText(strOut);
        EXPECT_TRUE(js.isObject()) << strOut;
        return js;
    }
    // The whole status expected when nothing is wrong, for example
    // {"joined":false,"status_errors":[]} after a leave. Tests compare it for equality, so one
    // status error or one additional member makes them fail.
    static Json::Value Clean(bool blJoined)
    {
        Json::Value js(Json::objectValue);
        js["joined"] = blJoined;
        js["status_errors"] = Json::Value(Json::arrayValue);
        return js;
    }
    // Polls because the leave is carried out outside the test's own call. Both the flag in the
    // file and the library's status must show it, since either could change before the other. A
    // limit of 10000 gives 200 tries with 50 ms between them, plus the time of the checks; a limit
    // under 50 gives no try at all and returns false.
    static bool WaitUntilLeft(int iTimeoutMs)
    {
        for (int i = 0; i < iTimeoutMs / 50; ++i) {
            if (boxtest::ReadFile("/etc/meroinfo.conf").find("join_ark_hub=\"no\"") != std::string::npos &&
                MEROHUBClientStatus() == false) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// Takes one box through join, leave and a second join, comparing the full status after each step.
// The last join shows that the leave kept nothing that would make the tool refuse a new one.
TEST_F(LeaveFlowTest, JoinStatusLeaveStatus)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    std::string strOut;
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value(), nullptr, &strOut)) << strOut;
    EXPECT_EQ(Clean(true), CtlStatus()) << AllMessages();
    EXPECT_EQ(0, CountLines(LOG_ERR, "hub_delete_server", "Status Error: [TRUE == blJoined && false == blSessionExist]"));

    // The probe must be in place before the leave starts, as its record is the only evidence here
    // of what the plugins were given.
    ASSERT_TRUE(boxtest::InstallProbePlugin("disjoin", "10-probe"));
    ASSERT_EQ(0, flow::RunCtl({"leave", "--from", "MERO.PANE.AdminCenter.Application", "--clear-gluster"}, &strOut))
        << strOut << AllMessages();
    EXPECT_EQ(Clean(false), CtlStatus()) << AllMessages();

    // Both plugin runs saw the server the box had joined.
    const std::string strRuns = boxtest::ReadFile(boxtest::SZ_PROBE_RECORD);
    // One unbroken block in the probe's order, so a missing, additional or reordered variable
    // fails the search. The join was given no candidate list, so https and its port come from the
    // join form. FROM and CLEAR_GLUSTER are 1 because the leave above was given both options.
    const std::string strServer = "HOST=127.0.0.1\nPROTOCOL=https\nPORT=" + std::to_string(sim.HttpsPort()) +
                                  "\nSN=" + flow::SZ_BOX_SN + "\nREJOIN=0\nFROM=1\nCLEAR_GLUSTER=1\n";
    EXPECT_NE(std::string::npos, strRuns.find("action=4\nPATH=/usr/mero/bin:/usr/sbin:/usr/bin:/sbin:/bin\nRESULT=0\n" + strServer)) << strRuns;
    EXPECT_NE(std::string::npos, strRuns.find("action=5\nPATH=/usr/mero/bin:/usr/sbin:/usr/bin:/sbin:/bin\nRESULT=0\n" + strServer)) << strRuns;
    const std::vector<Json::Value> notes = flow::Notifications("HUBClientDetachSuccess");
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ("This box has left the HUB server 127.0.0.1.", notes[0]["text"].asString());

    // The box can join again.
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value(), nullptr, &strOut)) << strOut;
    EXPECT_EQ(Clean(true), CtlStatus());
}

// Here no leave command is run: a failed request alone has to set the leave off.
TEST_F(LeaveFlowTest, ServerThatForgetsTheBoxMakesItLeaveOnItsOwn)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    std::string strOut;
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value(), nullptr, &strOut)) << strOut;
    ASSERT_TRUE(sim.ForgetBox(flow::SZ_BOX_SN));

    // The next request gets 1101; the box's own disjoin handler carries out the leave.
    EXPECT_EQ(1, flow::RunCtl({"set-client"}, &strOut));
    // The request can return before the leave is over, so the status is read only after this wait.
    // It is an ASSERT because the checks below mean nothing on a box that is still joined.
    ASSERT_TRUE(WaitUntilLeft(10000)) << AllMessages();
    EXPECT_EQ(Clean(false), CtlStatus()) << AllMessages();
    EXPECT_TRUE(Log().WaitFor("core_hub_disjoin:"));
    EXPECT_EQ(0, CountLines(LOG_ERR, "hub_send_webapi",
                            "HUB host not existed. Client can not disjoint when receive error code : (no such api)."));
    // Exactly one, as with a leave by hand.
    EXPECT_EQ(1u, flow::Notifications("HUBClientDetachSuccess").size());
}

}  // namespace
