// The crash sweep of every multi-step flow of the box, each killed right
// after each of its platform calls and then run again, and undone by its
// opposite flow (see crash_sweep.h).  The kill points of a flow are split
// over shards, each a test of its own in a box of its own, so that they run
// in parallel.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/box_names.h"
#include "base/json_preset.h"
#include "crash_box.h"
#include "crash_sweep.h"
#include "host/mero_disk.h"
#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/joined_box.h"

namespace crashtest {
namespace {

// Run as "unit_crash_sweep --welcome-page NAME show|hide": the welcome page
// flow in a process of its own; exit 0 when the preference file was written.
const bool g_blWelcomePageRan = [] {
    std::ifstream in("/proc/self/cmdline");
    std::vector<std::string> args;
    std::string strArg;
    while (std::getline(in, strArg, '\0')) {
        args.push_back(strArg);
    }
    if (args.size() == 4 && args[1] == "--welcome-page") {
        exit(MEROHUBUserWelcomPage(args[2].c_str(), args[3] == "show") ? 0 : 1);
    }
    return false;
}();

constexpr const char *SZ_WELCOME_USER = "admin";
constexpr const char *SZ_DOWNLOAD_TARGET = "/usr/mero/etc/dl/a.bin";
constexpr const char *SZ_DOWNLOAD_OLD = "the copy from before\n";
constexpr const char *SZ_DOWNLOAD_NEW = "the server's copy, newer\n";
constexpr uint64_t L_IDLE_BEFORE = 20;  // the box's default

std::string SelfPath()
{
    char szSelf[4096] = {0};
    const ssize_t cb = readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    return cb > 0 ? std::string(szSelf, static_cast<size_t>(cb)) : std::string();
}

std::string Expect(bool blOk, const std::string &strWhat)
{
    return blOk ? std::string() : strWhat + "; ";
}

std::string ExitedWell(int iExit, const std::string &strOut)
{
    return Expect(iExit == 0, "exit " + std::to_string(iExit) + " (" + strOut.substr(0, 200) + ")");
}

// ---- commands ----------------------------------------------------------------

std::vector<std::string> JoinArgs(CrashSweepTest &t)
{
    // --json: the refusal of a joined box is told on standard output.
    return {"--json", "join", "--server", "127.0.0.1", "--http-port", std::to_string(t.Sim().HttpPort()),
            "--https-port", std::to_string(t.Sim().HttpsPort()), "--token", t.JoinToken()};
}
std::vector<std::string> LeaveArgs(CrashSweepTest &) { return {"leave"}; }
std::vector<std::string> RejoinLeaveArgs(CrashSweepTest &) { return {"leave", "--rejoin"}; }
std::vector<std::string> UserCreateArgs(CrashSweepTest &) { return {"user", "create"}; }
std::vector<std::string> UserDeleteArgs(CrashSweepTest &) { return {"user", "delete"}; }
std::vector<std::string> HideWelcomeArgs(CrashSweepTest &) { return {SelfPath(), "--welcome-page", SZ_WELCOME_USER, "hide"}; }
std::vector<std::string> ShowWelcomeArgs(CrashSweepTest &) { return {SelfPath(), "--welcome-page", SZ_WELCOME_USER, "show"}; }
std::vector<std::string> SetClientArgs(CrashSweepTest &) { return {"set-client", "--host", "nas.example"}; }
std::vector<std::string> DownloadArgs(CrashSweepTest &)
{
    return {"get-file", SZ_DOWNLOAD_TARGET, "MERO.HUB.RPC.File", "1", "download", "{\"path\":\"/pkg/a.bin\"}"};
}
std::vector<std::string> IdleRunArgs(CrashSweepTest &) { return {"idle", "run", "5", "--", "/bin/true"}; }
std::vector<std::string> LogPushArgs(CrashSweepTest &) { return {"log", "info", "the box restarted"}; }

// ---- end states ----------------------------------------------------------------

std::string AccountCompleted(const HubPieces &pieces);

// Joined wholly, and the box's requests answered.  A join that finds the box
// wholly joined already (the run it follows was killed after its last step)
// refuses, having changed nothing.
std::string Joined(CrashSweepTest &t, int iExit, const std::string &strOut)
{
    const HubPieces pieces = ReadHubPieces();
    std::string strProblems = NotWhollyJoined(pieces) + AccountCompleted(pieces);
    strProblems += Expect(iExit == 0 || (iExit == 1 && strOut.find("already joined") != std::string::npos),
                          "exit " + std::to_string(iExit) + " (" + strOut.substr(0, 200) + ")");
    std::string strSend;
    strProblems += Expect(t.Run({"send", "MERO.API.Info", "1", "query", "{\"query\":\"ALL\"}"}, strSend) == 0,
                          "a request of the joined box failed: " + strSend.substr(0, 200));
    return strProblems;
}

std::string LeftFinally(CrashSweepTest &, int iExit, const std::string &strOut)
{
    const HubPieces pieces = ReadHubPieces();
    return ExitedWell(iExit, strOut) + NotWhollyLeft(pieces) +
           Expect(pieces.strJoinFlag == "no", "join_ark_hub is \"" + pieces.strJoinFlag + "\", not \"no\"");
}

std::string LeftToRejoin(CrashSweepTest &, int iExit, const std::string &strOut)
{
    const HubPieces pieces = ReadHubPieces();
    return ExitedWell(iExit, strOut) + NotWhollyLeft(pieces) +
           Expect(pieces.strJoinFlag == "rejoin", "join_ark_hub is \"" + pieces.strJoinFlag + "\", not \"rejoin\"");
}

// The welcome page's flags as the preference file of the user holds them;
// other members kept.
std::string WelcomeFlags(const std::string &strUser, bool blHidden, bool blOtherKept)
{
    Json::Value js;
    const std::string strPath = std::string(MHOST_PREFERENCE_DIR) + "/" + strUser + "/usersettings";
    if (!merobase::ParseJson(boxtest::ReadFile(strPath), js, merobase::JsonRead::kStrict) || !js.isObject()) {
        return strPath + " is no JSON object; ";
    }
    const Json::Value &jsApp = js["MERO.PANE.App.WelcomeApp.Instance"];
    std::string strProblems;
    for (const char *szFlag : {"welcome_ark40_hide", "welcome_ark50_hide"}) {
        strProblems += Expect(jsApp[szFlag].isBool() && jsApp[szFlag].asBool() == blHidden,
                              strPath + ": " + szFlag + " is not " + (blHidden ? "true" : "false"));
    }
    if (blOtherKept) {
        strProblems += Expect(js["keep"] == Json::Value(1) && jsApp["other"] == Json::Value(true),
                              strPath + " lost its other members");
    }
    return strProblems;
}

// What the creation does once the account is an administrator: the welcome
// page hidden for it, the HUB folder made.
std::string AccountCompleted(const HubPieces &pieces)
{
    return Expect(pieces.blHubConfDir, std::string(SZ_HUB_CONF_DIR) + " missing") +
           WelcomeFlags(SZ_HUB_USER, true, false);
}

std::string AccountMade(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + NotOneAccount(ReadHubPieces());
}

std::string AccountGone(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + AccountLeft(ReadHubPieces());
}

std::string WelcomeHidden(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + WelcomeFlags(SZ_WELCOME_USER, true, true);
}

std::string WelcomeShown(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + WelcomeFlags(SZ_WELCOME_USER, false, true);
}

std::string StillJoined(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + NotWhollyJoined(ReadHubPieces());
}

std::string Downloaded(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + Expect(boxtest::ReadFile(SZ_DOWNLOAD_TARGET) == SZ_DOWNLOAD_NEW,
                                              std::string(SZ_DOWNLOAD_TARGET) + " is not the server's copy");
}

std::string IdleRecords()
{
    return boxtest::FileExists(SZ_HUB_IDLE_TIME_FILE) ? boxtest::ReadFile(SZ_HUB_IDLE_TIME_FILE) : std::string();
}

std::string IdleRestored(CrashSweepTest &, int iExit, const std::string &strOut)
{
    return ExitedWell(iExit, strOut) + Expect(IdleRecords().empty(), "idle-time records left: " + IdleRecords());
}

// The disks' idle timer after the second run: a kill between the run's
// change of the timer and its restore leaves the changed value, which the
// next asker is handed as the value to restore (the recorded process has ended).
std::string IdleTimerNote(CrashSweepTest &)
{
    uint64_t ullTimer = 0;
    MERODiskAllIdleTimerGet(&ullTimer);
    return ullTimer == L_IDLE_BEFORE ? std::string() : "disks' idle timer left at " + std::to_string(ullTimer);
}

// The service account's pieces that a cut-off creation or deletion leaves and
// that the next one, as the account's operations are made, does not complete:
// a creation that finds the account an administrator already stops there
// (welcome page, HUB folder and reload not done); a deletion that finds no
// account removes nothing (the HUB folder stays).
std::string AccountNote(CrashSweepTest &)
{
    const HubPieces pieces = ReadHubPieces();
    if (pieces.nAccounts == 0) {
        return HubFolderWithoutAccount(pieces);
    }
    const std::string strMissing = AccountCompleted(pieces);
    return strMissing.empty() ? std::string() : "account without its completion: " + strMissing;
}

// ---- start states ----------------------------------------------------------------

void StartFresh(CrashSweepTest &) {}

void StartJoined(CrashSweepTest &t)
{
    std::string strOut;
    ASSERT_EQ(0, t.Run(JoinArgs(t), strOut)) << strOut;
}

// Joined, with a plugin in the disjoin set, so that the leave runs it.
void StartJoinedWithPlugin(CrashSweepTest &t)
{
    StartJoined(t);
    ASSERT_TRUE(boxtest::InstallProbePlugin("disjoin", "10-probe"));
}

void StartWithAccount(CrashSweepTest &t)
{
    std::string strOut;
    ASSERT_EQ(0, t.Run(UserCreateArgs(t), strOut)) << strOut;
}

// A preference file with members of its own besides the flags.
void StartWithSettings(CrashSweepTest &)
{
    const std::string strDir = std::string(MHOST_PREFERENCE_DIR) + "/" + SZ_WELCOME_USER;
    ASSERT_TRUE(boxtest::RunProgram({"/bin/mkdir", "-p", strDir}) == 0);
    boxtest::WriteFile(strDir + "/usersettings",
                       "{\"keep\":1,\"MERO.PANE.App.WelcomeApp.Instance\":{\"other\":true,"
                       "\"welcome_ark40_hide\":false}}\n");
}

void StartForDownload(CrashSweepTest &t)
{
    StartJoined(t);
    ASSERT_TRUE(t.Sim().AddFile("/pkg/a.bin", SZ_DOWNLOAD_NEW));
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/mkdir", "-p", "/usr/mero/etc/dl"}));
    boxtest::WriteFile(SZ_DOWNLOAD_TARGET, SZ_DOWNLOAD_OLD);
}

// ---- the flows -----------------------------------------------------------------

const Command NONE = {nullptr, nullptr};
const Command JOIN = {JoinArgs, Joined};

const Flow RG_FLOWS[] = {
    {"Join", 4, StartFresh, JOIN, {LeaveArgs, LeftFinally}, AccountNote},
    {"Leave", 4, StartJoinedWithPlugin, {LeaveArgs, LeftFinally}, JOIN, AccountNote},
    {"LeaveToRejoin", 4, StartJoinedWithPlugin, {RejoinLeaveArgs, LeftToRejoin}, JOIN, AccountNote},
    {"AccountCreation", 2, StartFresh, {UserCreateArgs, AccountMade}, {UserDeleteArgs, AccountGone}, AccountNote},
    {"AccountDeletion", 1, StartWithAccount, {UserDeleteArgs, AccountGone}, {UserCreateArgs, AccountMade},
     AccountNote},
    {"WelcomePage", 1, StartWithSettings, {HideWelcomeArgs, WelcomeHidden}, {ShowWelcomeArgs, WelcomeShown}, nullptr},
    {"SetClient", 2, StartJoined, {SetClientArgs, StillJoined}, NONE, nullptr},
    {"Download", 2, StartForDownload, {DownloadArgs, Downloaded}, NONE, nullptr},
    {"IdleTimeRun", 1, StartFresh, {IdleRunArgs, IdleRestored}, NONE, IdleTimerNote},
    {"LogPush", 2, StartJoined, {LogPushArgs, StillJoined}, NONE, nullptr},
};

std::vector<const Flow *> AllFlows()
{
    std::vector<const Flow *> flows;
    for (const Flow &flow : RG_FLOWS) {
        flows.push_back(&flow);
    }
    return flows;
}

TEST_P(CrashSweepTest, EveryKillPointRecovers)
{
    Sweep(*GetParam().pFlow, GetParam().iShard, GetParam().pFlow->nShards);
}

INSTANTIATE_TEST_SUITE_P(Flows, CrashSweepTest, ::testing::ValuesIn(CasesOf(AllFlows())), CaseName);

}  // namespace
}  // namespace crashtest
