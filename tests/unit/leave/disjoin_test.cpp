// Leaving the HUB server: the whole leave of a joined box in its three forms,
// the edge cases of the stored server facts, and every failure on the way.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mero_cred.h"
#include "host/mlibc.h"
#include "leave_fixture.h"
#include "merohost_fault.h"
#include "merohubclient.h"

namespace leavetest {
namespace {

// Drives MEROHUBClientDeleteServer against a joined box and compares what remains afterwards:
// logged lines, plugin runs, credentials, sessions, account, daemons, configuration flags,
// notifications and extra administrators. Each case calls Restart() first, because a leave uses up
// the joined state. Where needed it then upsets the box (drops the credential, rewrites its extra
// information or arms a fault), leaves, and reads the outcome through the fixture. Together the
// expectations pin the order: server facts, plugin action 4, daemons, flags, credential, sessions,
// account, notification, plugin action 5.
const std::string STR_FROM_ADMIN = "MERO.PANE.AdminCenter.Application";
// The complete log of an undisturbed final leave, compared for equality, so an added or reworded
// progress line breaks the test. The notification must stay last: the rejoin case drops it with
// pop_back().
const std::vector<std::string> RG_FINAL_LEAVE_LINES = {
    "get sn=SRV-9", "stop cache daemon", "stop gpo daemon", "delete cred",
    "delete session", "delete server user", "send disjoin notify"};

// The flags and extra administrators are not part of ExpectAllRemoved(), because their expected
// values depend on the form of the leave. The helpers use EXPECT, so one leftover does not hide
// the others.
class DisjoinTest : public JoinedBoxTest {
protected:
    // Nothing of the joined state is left, apart from what a rejoin keeps.
    void ExpectAllRemoved()
    {
        EXPECT_FALSE(HasCredential("MERO.HUB"));
        EXPECT_FALSE(HasCredential("MERO.NotificationCenter"));
        EXPECT_FALSE(HasSession("MERO.HUB.Client"));
        EXPECT_FALSE(HasSession("MERO.HUB.Client.Machine"));
        EXPECT_FALSE(HasAccount());
        ExpectDaemonsStopped();
    }
    void ExpectDaemonsStopped()
    {
        // Both states count: a daemon that is stopped but still enabled would come back at the
        // next boot.
        for (const char *szDaemon : {"merocacheclient", "merogpoclient"}) {
            EXPECT_FALSE(DaemonActive(szDaemon)) << szDaemon;
            EXPECT_FALSE(DaemonEnabled(szDaemon)) << szDaemon;
        }
    }
    // The tests meet three values here: "yes" while joined, "no" after a final leave and "rejoin"
    // after a leave made to join again.
    static std::string JoinedFlag() { return KeyValue("/etc/meroinfo.conf", "join_ark_hub"); }
    static std::string SelfJoinFlag() { return KeyValue("/etc/meroinfo.conf", "ark_hub_self_join"); }
};

// ---- the whole leave -----------------------------------------------------------

struct FormCase {
    const char *szName;
    // A callable rather than stored arguments, so that the shorter calls really go through the
    // default arguments.
    std::function<bool()> fnLeave;
    bool blRejoin;
    // Expected seventh plugin argument, not an input: "1" only where the caller's text equals
    // STR_FROM_ADMIN. szClearGluster is likewise the expected eighth.
    const char *szFrom;
    const char *szClearGluster;
};

TEST_F(DisjoinTest, WholeLeaveInEachFormRunsBothPluginRunsAndRemovesEverything)
{
    // The first three rows must give the same result, which pins the defaults to false, "" and
    // false. The ".Other" row expects "0", so the caller's text has to match as a whole and not as
    // a prefix.
    const FormCase cases[] = {
        {"no arguments", [] { return MEROHUBClientDeleteServer(); }, false, "0", "0"},
        {"two arguments", [] { return MEROHUBClientDeleteServer(false, ""); }, false, "0", "0"},
        {"three arguments", [] { return MEROHUBClientDeleteServer(false, "", false); }, false, "0", "0"},
        {"asked by the administration desktop, clearing gluster",
         [] { return MEROHUBClientDeleteServer(false, STR_FROM_ADMIN, true); }, false, "1", "1"},
        {"a text that only begins with the desktop's name",
         [] { return MEROHUBClientDeleteServer(false, STR_FROM_ADMIN + ".Other"); }, false, "0", "0"},
        {"in order to join again", [] { return MEROHUBClientDeleteServer(true, STR_FROM_ADMIN); }, true, "1", "0"},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.szName);
        Restart();
        EXPECT_TRUE(c.fnLeave());

        const std::vector<PluginRun> runs = PluginRuns();
        // ASSERT, because runs[0] and runs[1] are indexed next.
        ASSERT_EQ(2u, runs.size()) << AllMessages();
        EXPECT_EQ("4", runs[0].strAction);
        EXPECT_EQ("5", runs[1].strAction);
        // Both runs must get identical arguments, although the stored credential is already
        // deleted when action 5 runs. The facts read at the start therefore have to be kept until
        // the end.
        for (const PluginRun &run : runs) {
            EXPECT_EQ(EightArgs("0", SZ_HUB_HOST, "https", "5001", SZ_SERVER_SN, c.blRejoin ? "1" : "0", c.szFrom,
                                c.szClearGluster),
                      run.args);
        }
        EXPECT_EQ(c.blRejoin ? "rejoin" : "no", JoinedFlag());
        EXPECT_EQ("no", SelfJoinFlag());
        ExpectAllRemoved();
        if (c.blRejoin) {
            EXPECT_TRUE(DetachNotifications().empty());
            EXPECT_EQ("administrators", ExtraAdmins());
            std::vector<std::string> lines = RG_FINAL_LEAVE_LINES;
            // A rejoin logs the same steps but sends no notification, and the extra administrators
            // stay.
            lines.pop_back();
            EXPECT_EQ(lines, UnitLines());
        } else {
            EXPECT_EQ((std::vector<std::string>{"{\"%HUB_SERVER%\":\"hub.example.com\"}"}), DetachNotifications());
            EXPECT_EQ("(absent)", ExtraAdmins());
            EXPECT_EQ(RG_FINAL_LEAVE_LINES, UnitLines());
        }
    }
}

// ---- the stored server facts ---------------------------------------------------------

TEST_F(DisjoinTest, BoxWithoutHubCredentialStillLeaves)
{
    for (bool blRejoin : {false, true}) {
        SCOPED_TRACE(blRejoin ? "rejoin" : "final");
        Restart();
        ASSERT_TRUE(MEROHUBClientDeleteServerCredential());
        // Drops whatever the preparation logged, since UnitLines() is compared as a whole below.
        Log().Clear();
        EXPECT_TRUE(MEROHUBClientDeleteServer(blRejoin, ""));

        std::vector<std::string> expected = {"Get server cred failed",
                                             "Get server info failed, skip to call disjoin plugin",
                                             "stop cache daemon", "stop gpo daemon", "delete cred",
                                             "delete session", "delete server user"};
        // The last line differs because a final leave comes to the notification first and ends
        // there without a host, before trying action 5. A rejoin has no notification, so it goes
        // on to action 5 and is refused.
        expected.push_back(blRejoin ? "Fail to execute disjoin plugin (POST)"
                                    : "no server info, cannot send disjoin notify");
        EXPECT_EQ(expected, UnitLines());
        EXPECT_TRUE(PluginRuns().empty()) << "a plugin ran without server facts";
        EXPECT_EQ(blRejoin ? "rejoin" : "no", JoinedFlag());
        EXPECT_EQ("no", SelfJoinFlag());
        ExpectAllRemoved();
        EXPECT_TRUE(DetachNotifications().empty());
        // Kept even in the final form: clearing them follows a sent notification, and none was
        // sent.
        EXPECT_EQ("administrators", ExtraAdmins());
    }
}

// Replaces the stored "MERO.HUB" record's extra information by a text.
void SetHubExtraInfo(const char *szExtraInfo)
{
    // Loads, changes and saves the existing record, so host, protocol and port survive; the cases
    // below still expect them among the plugin arguments.
    MERO_CRED *pCred = MEROCredAlloc();
    ASSERT_NE(nullptr, pCred);
    ASSERT_EQ(0, MEROCredLoad(MEROCredIDGetByApplication("MERO.HUB"), pCred));
    ASSERT_EQ(0, MEROCredItemSetExtraInfo(pCred, szExtraInfo));
    ASSERT_EQ(0, MEROCredSave(pCred));
    MEROCredFree(pCred);
}

struct ExtraInfoCase {
    std::string strExtraInfo;
    bool blPluginsRun;
    const char *szSn;
    // The full list, not a selection: an extra line before the marker fails the case too.
    std::vector<std::string> firstLines;  // before "stop cache daemon"
};

TEST_F(DisjoinTest, ExtraInformationGivesTheSerialOrSkipsTheFirstRun)
{
    // Nested deeper than the JSON reader goes: it cannot be parsed, and the
    // leave goes on as for any text that is no JSON.
    const std::string strDeep = std::string(1200, '[') + std::string(1200, ']');
    // Text that parses but holds no usable "sn" gives an empty serial, and both plugin runs still
    // happen; the number 12345 is passed on as the text "12345". An empty text is accepted as
    // well, but without a "get sn=" line. Only text that cannot be parsed makes reading the facts
    // fail.
    const ExtraInfoCase cases[] = {
        {"", true, "", {}},
        {"null", true, "", {"get sn="}},
        {"{\"other\":1}", true, "", {"get sn="}},
        {"{\"sn\":12345}", true, "12345", {"get sn=12345"}},
        {"{\"sn\":[\"a\"]}", true, "", {"get sn="}},
        {"[1,2]", true, "", {"get sn="}},
        {"{\"sn\":", false, "",
         {"load extra info failed, extra info string={\"sn\":",
          "Get server info failed, skip to call disjoin plugin"}},
        {strDeep, false, "",
         {"load extra info failed, extra info string=" + strDeep,
          "Get server info failed, skip to call disjoin plugin"}},
    };
    for (const ExtraInfoCase &c : cases) {
        // Shortened because the deeply nested text is 2400 characters long.
        SCOPED_TRACE(c.strExtraInfo.substr(0, 40));
        Restart();
        SetHubExtraInfo(c.strExtraInfo.c_str());
        Log().Clear();
        EXPECT_TRUE(MEROHUBClientDeleteServer());
        const std::vector<std::string> lines = UnitLines();
        std::vector<std::string> before;
        // If the marker is missing, all lines are collected and the comparison below fails.
        for (const std::string &strLine : lines) {
            if (strLine == "stop cache daemon") {
                break;
            }
            before.push_back(strLine);
        }
        EXPECT_EQ(c.firstLines, before);
        const std::vector<PluginRun> runs = PluginRuns();
        if (c.blPluginsRun) {
            ASSERT_EQ(2u, runs.size());
            for (const PluginRun &run : runs) {
                EXPECT_EQ(EightArgs("0", SZ_HUB_HOST, "https", "5001", c.szSn, "0", "0", "0"), run.args);
            }
        } else {
            // The second run is refused: the set was never opened.
            EXPECT_TRUE(runs.empty());
            EXPECT_EQ("Fail to execute disjoin plugin (POST)", lines.back());
        }
        ExpectAllRemoved();
        EXPECT_EQ("no", JoinedFlag());
    }
}

// ---- failures on the way ----------------------------------------------------------

enum class Left { kAll, kCredentialOn, kSessionsOn, kAccountOn };

struct FailureCase {
    const char *szCall;
    // Counts from 1: the call of szCall that is made to fail.
    int iNth;
    bool blRejoin;
    std::vector<std::string> messages;  // logged, in this order
    bool blResult;
    int nPluginRuns;   // runs of the probe: action 4 and/or 5
    // kAll means that everything was removed; the other values name the first item still in place.
    Left left;         // what the leave left in place
    bool blNotified;   // the notification was sent and the extra administrators cleared
};

TEST_F(DisjoinTest, EveryFailureEndsOrGoesOnAsItShould)
{
    // Only a failed flag write makes the leave return false, and it stops before anything is
    // deleted. Failing to read the port still notifies, because the host is already known, while
    // failing to read the host does not. One plugin run means that either run failed, or that the
    // leave ended between them.
    const FailureCase cases[] = {
        {"MEROCredIDGetByApplication", 1, false,
         {"Get server cred failed", "Get server info failed, skip to call disjoin plugin",
          "no server info, cannot send disjoin notify"}, true, 0, Left::kAll, false},
        {"MEROCredAlloc", 1, false,
         {"alloc cred failed", "Get server info failed, skip to call disjoin plugin"}, true, 0, Left::kAll, false},
        {"MEROCredLoad", 1, false,
         {"load cred failed", "Get server info failed, skip to call disjoin plugin"}, true, 0, Left::kAll, false},
        {"MEROCredItemGetHost", 1, false,
         {"get host failed", "Get server info failed, skip to call disjoin plugin",
          "no server info, cannot send disjoin notify"}, true, 0, Left::kAll, false},
        {"MEROCredItemGetProtocol", 1, true,
         {"get protocol failed", "Get server info failed, skip to call disjoin plugin",
          "Fail to execute disjoin plugin (POST)"}, true, 0, Left::kAll, false},
        {"MEROCredItemGetExtraInfo", 1, false,
         {"get extra info failed", "Get server info failed, skip to call disjoin plugin"}, true, 0, Left::kAll, true},
        {"MEROCredItemGetPort", 1, false,
         {"get port failed", "Get server info failed, skip to call disjoin plugin"}, true, 0, Left::kAll, true},
        {"MLIBPluginSDKInit", 1, false,
         {"Plugin init failed.", "Fail to execute disjoin plugin (PRE)", "Fail to execute disjoin plugin (POST)"},
         true, 0, Left::kAll, true},
        {"MLIBPluginAction", 1, false, {"Fail to execute disjoin plugin (PRE)"}, true, 1, Left::kAll, true},
        {"MLIBPluginAction", 2, false, {"Fail to execute disjoin plugin (POST)"}, true, 1, Left::kAll, true},
        {"MEROCSystemdStop", 1, false, {"stop cache daemon", "Stop cache daemon fail"}, true, 2, Left::kAll, true},
        {"MEROCSystemdStop", 2, false, {"stop gpo daemon", "Stop gpo daemon fail"}, true, 2, Left::kAll, true},
        {"MEROSystemdDisable", 1, false, {"Disable cache daemon fail", "stop gpo daemon"}, true, 2, Left::kAll, true},
        {"MEROSystemdDisable", 2, false, {"Disable gpo daemon fail", "delete cred"}, true, 2, Left::kAll, true},
        {"MLIBCINFOSetKeyValue", 1, false, {"Set meroinfo fail, SZK_JOIN_ARK_HUB => no"}, false, 1,
         Left::kCredentialOn, false},
        {"MLIBCINFOSetKeyValue", 1, true, {"Set meroinfo fail: SZK_JOIN_ARK_HUB => rejoin"}, false, 1,
         Left::kCredentialOn, false},
        {"MLIBCINFOSetKeyValue", 2, false, {"Set meroinfo fail: SZK_ARK_HUB_SELF => no"}, false, 1,
         Left::kCredentialOn, false},
        {"MEROCredRemoveByID", 1, false, {"delete cred", "Remove merocredential fail"}, true, 1,
         Left::kCredentialOn, false},
        {"MeroCgiInit", 1, false, {"delete session", "MeroCgiInit fail", "Remove session fail"}, true, 1,
         Left::kSessionsOn, false},
        {"MeroCgiRemoveSessionByIndex", 1, false, {"Remove HUB session fail.", "Remove session fail"}, true, 1,
         Left::kSessionsOn, false},
        {"MeroCgiRemoveSessionByIndex", 2, false, {"Remove HUB session fail.", "Remove session fail"}, true, 1,
         Left::kSessionsOn, false},
        {"MEROLocalAccountUserDelete", 1, false, {"delete server user", "Remove User fail"}, true, 1,
         Left::kAccountOn, false},
        {"MLIBCSzHashAlloc", 1, false, {"malloc failed, cannot send disjoin notify"}, true, 1, Left::kAll, false},
        {"MLIBCSzHashSetValue", 1, false,
         {"Failed to execute MLIBCSzHash operations, cannot send disjoin notify"}, true, 1, Left::kAll, false},
        {"MEROLocalAccountGroupExtraAdminSet", 1, false,
         {"send disjoin notify", "Call MEROLocalAccountGroupExtraAdminSet() failed."}, true, 2, Left::kAll, true},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(std::string(c.szCall) + " #" + std::to_string(c.iNth) + (c.blRejoin ? " rejoin" : ""));
        Restart();
        // Armed after Restart(), so that calls made while setting up cannot use up the failure.
        Fault(c.szCall, c.iNth);
        EXPECT_EQ(c.blResult, MEROHUBClientDeleteServer(c.blRejoin, ""));
        // Without this, a row whose call is no longer made would quietly test an ordinary leave.
        EXPECT_EQ(1, MHostFaultInjected()) << "the fault was not reached";
        // Cleared before the checks, which look up credentials and sessions themselves.
        MHostFaultClear();

        // The messages come in this order (other progress lines around them).
        const std::vector<std::string> lines = UnitLines();
        size_t pos = 0;
        for (const std::string &strMessage : c.messages) {
            // pos never moves back, which enforces the order; after one missing message it stands
            // at the end, so the later ones fail as well.
            while (pos < lines.size() && lines[pos] != strMessage) {
                ++pos;
            }
            EXPECT_LT(pos, lines.size()) << "missing or out of order: " << strMessage << "\n" << AllMessages();
        }
        EXPECT_EQ(static_cast<size_t>(c.nPluginRuns), PluginRuns().size());

        // Removal goes in order: credential, sessions, account; a failure keeps what follows.
        const bool blCredentialOn = c.left == Left::kCredentialOn;
        // Each flag includes the one before it: kSessionsOn gives credential gone, sessions and
        // account kept.
        const bool blSessionsOn = blCredentialOn || c.left == Left::kSessionsOn;
        const bool blAccountOn = blSessionsOn || c.left == Left::kAccountOn;
        EXPECT_EQ(blCredentialOn, HasCredential("MERO.HUB"));
        // The machine session is the one to check, as it must remain whether the first or the
        // second session removal fails.
        EXPECT_EQ(blSessionsOn, HasSession("MERO.HUB.Client.Machine"));
        EXPECT_EQ(blAccountOn, HasAccount());
        // A failed "ark_hub_self_join" comes after "join_ark_hub" was written.
        const bool blFlagWritten = c.blResult || c.iNth == 2;
        // With a false result, iNth 1 leaves "yes" and iNth 2 leaves "no".
        EXPECT_EQ(blFlagWritten ? (c.blRejoin ? "rejoin" : "no") : "yes", JoinedFlag());
        // Those rows make stopping or disabling itself fail, so the daemons' end state is not
        // checked. The std::string makes this compare text, not pointers.
        if (c.szCall != std::string("MEROCSystemdStop") && c.szCall != std::string("MEROSystemdDisable")) {
            ExpectDaemonsStopped();
        }
        EXPECT_EQ(c.blNotified ? 1u : 0u, DetachNotifications().size());
        // In the excepted row the notification has gone out before clearing fails, so the
        // administrators remain.
        const bool blExtraCleared = c.blNotified && c.szCall != std::string("MEROLocalAccountGroupExtraAdminSet");
        EXPECT_EQ(blExtraCleared ? "(absent)" : "administrators", ExtraAdmins());
    }
}

}  // namespace
}  // namespace leavetest
