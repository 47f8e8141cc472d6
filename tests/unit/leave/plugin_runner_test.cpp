// The HUB client's plugin runner with the box's plugin framework: what a real
// plugin receives, arguments the framework refuses, the action's result, and
// the calls' answers to missing arguments.
#include <string.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mlib_plugin.h"
#include "host/mlibc.h"
#include "leave_fixture.h"
#include "merohost_fault.h"
#include "merohubclient.h"

namespace leavetest {
namespace {

constexpr const char *SZ_UNIT = "hub_plugin";
constexpr const char *SZ_SET = "hub_client/probe";

// Holds one environment and the server facts it is opened with. The environment keeps a pointer to
// m_info, so tests change the facts in place and both live as long as the fixture.
class PluginRunnerTest : public boxtest::BoxTest {
protected:
    PluginRunnerTest()
    {
        // Cleared here because TearDown closes the environment even when a test never opened it;
        // the close must find a null handle, not leftover memory.
        memset(&m_env, 0, sizeof(m_env));
        memset(&m_info, 0, sizeof(m_info));
    }
    void TearDown() override
    {
        // Also runs after tests that have closed the environment themselves, so closing twice has
        // to be harmless. It comes before the base class takes the box down.
        MEROHUBClientPluginExit(&m_env);
        boxtest::BoxTest::TearDown();
    }
    void Open()
    {
        // The assertion returns from this helper alone; the calling test goes on after a failed
        // opening.
        ASSERT_EQ(0, MEROHUBClientPluginInit(&m_env, SZ_SET, &m_info)) << AllMessages();
    }
    // The unit's lines, without "unit:line ".
    std::vector<std::string> UnitLines()
    {
        std::vector<std::string> lines;
        for (const boxtest::LogLine &line : Log().Lines()) {
            // The colon keeps out units whose names merely begin with "hub_plugin". Lines of the
            // framework itself, under "plugin_framework", are left out too.
            if (line.message.compare(0, strlen(SZ_UNIT) + 1, std::string(SZ_UNIT) + ":") == 0) {
                lines.push_back(line.message.substr(line.message.find(' ') + 1));
            }
        }
        return lines;
    }

    __tag_hubclient_plugin_env__ m_env;
    __tag_MERO_HUB_SERVER_INFO__ m_info;
};

// ---- what a plugin receives ----------------------------------------------------

struct ArgsCase {
    const char *szName;
    int32_t iResult;
    std::string strHost;
    const char *szProtocol;
    // 64 bits wide, because one case passes a port beyond the 32-bit range.
    int64_t lPort;
    const char *szSn;
    int32_t iRejoin;
    int32_t iFrom;
    bool blClearGluster;
    std::vector<std::string> expected;
};

TEST_F(PluginRunnerTest, EveryPluginReceivesTheEightArgumentsInOrder)
{
    // With its terminating null this needs 1024 bytes. snprintf below cuts what does not fit, so a
    // smaller szHost would show as a shortened HOST argument.
    const std::string strLongHost(1023, 'h');
    // The numbers sit at edges: -7 checks the sign, 2147483647 is the largest 32-bit result, and
    // 8589934592 is 2 to the power of 33, which would arrive as 0 if the port were cut to 32 bits.
    // Empty texts must still arrive as "PROTOCOL=" and "SN=", not be left out.
    const ArgsCase cases[] = {
        {"usual", 0, "hub.example.com", "https", 5001, "SN-1", 0, 1, false,
         EightArgs("0", "hub.example.com", "https", "5001", "SN-1", "0", "1", "0")},
        {"long host, port 0, empty texts", -7, strLongHost, "", 0, "", 1, 0, true,
         EightArgs("-7", strLongHost, "", "0", "", "1", "0", "1")},
        {"wide port", 2147483647, "10.0.0.1", "http", 8589934592LL, "X", 0, 0, false,
         EightArgs("2147483647", "10.0.0.1", "http", "8589934592", "X", "0", "0", "0")},
    };
    InstallProbe("probe", "10-first");
    InstallProbe("probe", "20-second");
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.szName);
        // Each case expects exactly two runs, so the record of the case before has to go.
        unlink("/tmp/plugin-seen.txt");
        memset(&m_info, 0, sizeof(m_info));
        snprintf(m_info.szHost, sizeof(m_info.szHost), "%s", c.strHost.c_str());
        snprintf(m_info.szProtocol, sizeof(m_info.szProtocol), "%s", c.szProtocol);
        snprintf(m_info.szSN, sizeof(m_info.szSN), "%s", c.szSn);
        m_info.lPort = c.lPort;
        m_info.iRejoin = c.iRejoin;
        m_info.iFrom = c.iFrom;
        m_info.blClearGluster = c.blClearGluster;
        Open();
        EXPECT_EQ(0, m_env.iResult);
        // Set after opening, since a newly opened environment is expected to start with result 0.
        // The runner must read it when the action runs, not when the set is opened.
        m_env.iResult = c.iResult;
        EXPECT_EQ(0, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, &m_env));
        EXPECT_EQ(0, MEROHUBClientPluginExit(&m_env));

        const std::vector<PluginRun> runs = PluginRuns();
        ASSERT_EQ(2u, runs.size());
        EXPECT_EQ("10-first", runs[0].strPlugin);
        EXPECT_EQ("20-second", runs[1].strPlugin);
        for (const PluginRun &run : runs) {
            EXPECT_EQ("4", run.strAction);
            // Compares the whole list, so a missing, extra or reordered argument fails, for the
            // second plugin as well as the first.
            EXPECT_EQ(c.expected, run.args);
        }
    }
    EXPECT_TRUE(UnitLines().empty()) << AllMessages();
}

// ---- an argument the framework refuses -------------------------------------------

struct RefusedCase {
    const char *szCall;   // the framework call that refuses
    // Counted from 1 and per framework function: text and integer arguments have separate counts.
    int iNth;             // its use that does
    // What the framework holds when the refusal comes, which shows where the runner stopped.
    std::vector<std::string> setBefore;
};

TEST_F(PluginRunnerTest, RefusedArgumentStopsTheRestAndTheAction)
{
    snprintf(m_info.szHost, sizeof(m_info.szHost), "hub");
    snprintf(m_info.szProtocol, sizeof(m_info.szProtocol), "https");
    snprintf(m_info.szSN, sizeof(m_info.szSN), "SN");
    m_info.lPort = 443;
    // RESULT goes through the integer call and the other seven through the text call. The third
    // text argument is therefore PORT, after HOST and PROTOCOL, and the seventh is CLEAR_GLUSTER,
    // which leaves seven arguments set before it. A new or moved argument shifts these counts.
    const RefusedCase cases[] = {
        {"MLIBPluginSetArgByInt", 1, {}},
        {"MLIBPluginSetArg", 1, {"RESULT=0"}},
        {"MLIBPluginSetArg", 3, {"RESULT=0", "HOST=hub", "PROTOCOL=https"}},
        {"MLIBPluginSetArg", 7, {"RESULT=0", "HOST=hub", "PROTOCOL=https", "PORT=443", "SN=SN", "REJOIN=0", "FROM=0"}},
    };
    InstallProbe("probe", "10-only");
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(std::string(c.szCall) + " #" + std::to_string(c.iNth));
        unlink("/tmp/plugin-seen.txt");
        Open();
        Log().Clear();
        // Set after Open, so the uses counted are those of the run itself.
        Fault(c.szCall, c.iNth);
        EXPECT_EQ(-1, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_POST, &m_env));
        // Cleared before the framework is called directly below, so that call is not disturbed.
        MHostFaultClear();
        EXPECT_TRUE(PluginRuns().empty()) << "the action ran";
        EXPECT_TRUE(UnitLines().empty()) << AllMessages();

        // What was set before the refusal is still set: the framework runs with it.
        ASSERT_EQ(0, MLIBPluginAction(SDK_PLUGIN_ACTION_POST, m_env.pPluginHandle));
        const std::vector<PluginRun> runs = PluginRuns();
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ(c.setBefore, runs[0].args);
        EXPECT_EQ(0, MEROHUBClientPluginExit(&m_env));
    }
}

// ---- the action's result ---------------------------------------------------------

struct ResultCase {
    const char *szName;
    std::vector<std::string> plugins;
    const char *szFault;  // a fault of MLIBPluginAction itself, or null
    // 0 or minus the number of plugins that failed; a failure of the framework call itself also
    // gives -1.
    int iExpected;
};

TEST_F(PluginRunnerTest, TheFrameworksResultComesBackUnchanged)
{
    // The third and the last case both expect -1 and differ in the runs: three plugins ran in the
    // one, none in the other.
    const ResultCase cases[] = {
        {"no plugin installed", {}, nullptr, 0},
        {"every plugin succeeds", {"a-ok", "b-ok"}, nullptr, 0},
        {"one of three fails", {"a-ok", "b-fail", "c-ok"}, nullptr, -1},
        {"two fail", {"a-fail", "b-ok", "c-fail"}, nullptr, -2},
        {"the framework fails", {"a-ok"}, "MLIBPluginAction", -1},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.szName);
        // Takes away the plugins and the record of the case before; a leftover "a-ok" would change
        // both the count and the order of runs.
        boxtest::ResetBox();
        for (const std::string &strPlugin : c.plugins) {
            InstallProbe("probe", strPlugin);
        }
        Open();
        Log().Clear();
        if (c.szFault != nullptr) {
            Fault(c.szFault);
        }
        // The action number 9 has to pass through the runner as it is; each probe records it as
        // its argument.
        EXPECT_EQ(c.iExpected, MEROHUBClientPlugin(static_cast<_tag_sdk_plugin_action_>(9), &m_env));
        MHostFaultClear();
        // A failed action is handed back without a message from the runner's own unit.
        EXPECT_TRUE(UnitLines().empty()) << AllMessages();
        // Every plugin ran, in name order, also after one failed.
        const std::vector<PluginRun> runs = PluginRuns();
        ASSERT_EQ(c.szFault ? 0u : c.plugins.size(), runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(c.plugins[i], runs[i].strPlugin);
            EXPECT_EQ("9", runs[i].strAction);
        }
        EXPECT_EQ(0, MEROHUBClientPluginExit(&m_env));
    }
}

// ---- opening, closing, and missing arguments ---------------------------------------

TEST_F(PluginRunnerTest, MissingArgumentsAreReportedAndLeaveTheEnvironmentAlone)
{
    struct Case {
        const char *szCondition;
        // One signature for both calls, so opening and closing share a table. The lambdas capture
        // nothing, which lets them convert to this pointer type.
        int (*fnCall)(__tag_hubclient_plugin_env__ *pEnv, const __tag_MERO_HUB_SERVER_INFO__ *pInfo);
    };
    const Case cases[] = {
        {"__null != pstEnvVar",
         [](__tag_hubclient_plugin_env__ *, const __tag_MERO_HUB_SERVER_INFO__ *pInfo) {
             return MEROHUBClientPluginInit(nullptr, SZ_SET, pInfo);
         }},
        {"__null != szPlugin",
         [](__tag_hubclient_plugin_env__ *pEnv, const __tag_MERO_HUB_SERVER_INFO__ *pInfo) {
             return MEROHUBClientPluginInit(pEnv, nullptr, pInfo);
         }},
        {"NULL != pServerInfo",
         [](__tag_hubclient_plugin_env__ *pEnv, const __tag_MERO_HUB_SERVER_INFO__ *) {
             return MEROHUBClientPluginInit(pEnv, SZ_SET, nullptr);
         }},
        {"__null != pstEnvVar",
         [](__tag_hubclient_plugin_env__ *, const __tag_MERO_HUB_SERVER_INFO__ *) {
             return MEROHUBClientPluginExit(nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szCondition);
        Log().Clear();
        // Clears the last error, so that the one checked below must come from this case.
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        __tag_hubclient_plugin_env__ env;
        // A pattern other than zero makes visible even a write that would only clear a field.
        memset(&env, 0x5A, sizeof(env));
        const __tag_hubclient_plugin_env__ before = env;
        EXPECT_EQ(-1, c.fnCall(&env, &m_info));
        EXPECT_EQ(0, memcmp(&before, &env, sizeof(env)));
        // The text is compared whole, with the condition as the runner spells it and the line
        // break at its end.
        EXPECT_EQ((std::vector<std::string>{std::string("Invaild Argument (") + c.szCondition + ")=[0]\n"}),
                  UnitLines());
        EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
        EXPECT_STREQ(SZ_UNIT, MLIBCErrorGetFile());
    }

    // A run without server facts.
    Open();
    Log().Clear();
    // The handle stays open, so the missing facts alone cause the refusal; TearDown closes it.
    m_env.pServerInfo = nullptr;
    EXPECT_EQ(-1, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, &m_env));
    EXPECT_EQ((std::vector<std::string>{"Invaild Argument (NULL != pstEnvVar->pServerInfo)=[0]\n"}), UnitLines());
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
}

TEST_F(PluginRunnerTest, NeverOpenedEnvironmentIsRefusedQuietlyAndStillClosed)
{
    InstallProbe("probe", "10-only");
    // A null environment, and one its owner cleared and never opened.
    EXPECT_EQ(-1, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, nullptr));
    // With the facts present, the refusal below comes from the null handle and not from the check
    // for missing facts, which would log a line.
    m_env.pServerInfo = &m_info;
    Fault("MLIBPluginHasInit", 1);  // counts that the framework is asked about the null handle
    EXPECT_EQ(-1, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, &m_env));
    EXPECT_EQ(1, MHostFaultInjected());
    MHostFaultClear();
    Fault("MLIBPluginExit", 1);  // the close is still asked for, with the null handle
    // The close answers 0 even though the framework's own exit was made to fail.
    EXPECT_EQ(0, MEROHUBClientPluginExit(&m_env));
    EXPECT_EQ(1, MHostFaultInjected());
    EXPECT_TRUE(UnitLines().empty()) << AllMessages();
    EXPECT_TRUE(PluginRuns().empty());

    // A closed environment cannot run any more.
    Open();
    EXPECT_EQ(0, MEROHUBClientPluginExit(&m_env));
    // Closing has to leave the environment in a state the runner recognises as not open; the probe
    // is still installed and would show a run.
    EXPECT_EQ(-1, MEROHUBClientPlugin(SDK_PLUGIN_ACTION_PRE, &m_env));
    EXPECT_TRUE(PluginRuns().empty());
}

TEST_F(PluginRunnerTest, SetThatCannotBeOpenedIsLoggedWithTheFrameworksError)
{
    Fault("MLIBPluginSDKInit");
    EXPECT_EQ(-1, MEROHUBClientPluginInit(&m_env, SZ_SET, &m_info));
    // The line carries the framework's error code, function and line, so the runner must log
    // before anything else changes the last error.
    EXPECT_EQ((std::vector<std::string>{"Fail to do plugin init[0x0F00 MLIBPluginSDKInit:0]"}), UnitLines());
    // The facts are stored even though opening failed, but the handle stays null, so a later close
    // has nothing to release.
    EXPECT_EQ(nullptr, m_env.pPluginHandle);
    EXPECT_EQ(&m_info, m_env.pServerInfo);

    // Names the framework does not take: another owner's set, a path out of the folder.
    for (const char *szPlugin : {"other_owner/disjoin", "hub_client/../x", ""}) {
        SCOPED_TRACE(szPlugin);
        EXPECT_EQ(-1, MEROHUBClientPluginInit(&m_env, szPlugin, &m_info));
        EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    }
}

}  // namespace
}  // namespace leavetest
