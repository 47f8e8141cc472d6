// The command-line tool's exit statuses and output: 0 when the operation
// succeeded, 1 when it ran and failed, 2 for a wrong command line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "base/spawn.h"
#include "support/box_fixture.h"
#include "flow_support.h"
#include "support/hubsim_fixture.h"
#include "merohubclient.h"

namespace {

// Adds nothing to BoxTest but a name for the tool's tests. Most of them run the binary through
// flow::RunCtl and judge it by its exit status and output; only the last one needs a simulator to
// talk to.
class CtlTest : public boxtest::BoxTest {};

struct ExitCase {
    // The words after the program name; an empty list runs the bare tool, which counts as a wrong
    // command line.
    std::vector<std::string> args;
    int iExit;
    const char *szOutPart;  // standard output contains it ("" for anything)
};

// On a box that has not joined: usage errors, failed operations and the
// operations that succeed without a server.
TEST_F(CtlTest, ExitStatusOnUnjoinedBox)
{
    // The rows share one box and run in order, so none may leave a credential behind: each
    // "create" row is refused, which keeps the later 1 statuses true. Status 1 against 2 is
    // decided by the form of the command line: "credential get" is well formed but finds nothing
    // stored, "credential get extra" has a word too many. Deleting a credential that is not there
    // still counts as success.
    const ExitCase cases[] = {
        {{}, 2, ""},
        {{"--help"}, 0, "Usage: merohubctl"},
        {{"--version"}, 0, "merohubctl 7.0.0"},
        {{"frobnicate"}, 2, ""},
        {{"credential"}, 2, ""},
        {{"credential", "rename"}, 2, ""},
        {{"credential", "get"}, 1, ""},
        {{"credential", "get-with-token"}, 1, ""},
        {{"credential", "get-with-token", "--help"}, 0, "SECRETS"},
        {{"credential", "get", "extra"}, 2, ""},
        {{"credential", "create", "{bad"}, 2, ""},
        {{"credential", "create", "[1]"}, 2, ""},
        {{"credential", "create", R"({"host":"h"})"}, 2, ""},
        {{"credential", "create",
          R"({"protocol":"https","host":"h","port":"443","application":"MERO.HUB","access_token":"t"})"}, 2, ""},
        {{"credential", "update", R"({"application":"MERO.HUB","host":"h"})"}, 1, ""},
        {{"credential", "delete"}, 0, "removed"},
        {{"info"}, 2, ""},
        {{"info", "set", "key"}, 2, ""},
        {{"badge"}, 2, ""},
        {{"badge", "three"}, 2, ""},
        {{"badge", "-1"}, 0, ""},
        {{"notify"}, 2, ""},
        {{"notify", "HUBClientConnectFailed", "novalue"}, 2, ""},
        {{"send", "MERO.HUB.RPC.Test", "1"}, 2, ""},
        {{"send", "MERO.HUB.RPC.Test", "one", "ping"}, 2, ""},
        {{"send", "MERO.HUB.RPC.Test", "1", "ping", "{bad"}, 2, ""},
        // Nested deeper than the JSON reader goes: a usage error like any text that is no JSON.
        {{"send", "MERO.HUB.RPC.Test", "1", "ping", std::string(1200, '[') + std::string(1200, ']')}, 2, ""},
        {{"send", "MERO.HUB.RPC.Test", "1", "ping"}, 1, ""},
        {{"send", "MERO.HUB.RPC.Test", "1", "ping", "--cache"}, 1, ""},
        {{"set-client"}, 1, ""},
        {{"set-client", "--host"}, 2, ""},
        {{"join", "--server", "127.0.0.1"}, 2, ""},
        {{"join", "--server", "127.0.0.1", "--http-port", "abc", "--https-port", "1", "--token", "t"}, 2, ""},
        {{"join", "--server", "127.0.0.1", "--http-port", "1", "--https-port", "2", "--token", "t", "--conn", "[x"},
         2, ""},
    };
    for (const ExitCase &c : cases) {
        // Built only for the failure messages, so that a failing row can be told from the others.
        std::string strArgs;
        for (const std::string &strArg : c.args) {
            strArgs += " " + strArg;
        }
        std::string strOut;
        EXPECT_EQ(c.iExit, flow::RunCtl(c.args, &strOut)) << "merohubctl" << strArgs << "\n" << strOut;
        // Searching for "" finds a match at position 0 even in empty output, so rows without an
        // expected text pass here.
        EXPECT_NE(std::string::npos, strOut.find(c.szOutPart)) << "merohubctl" << strArgs << "\n" << strOut;
    }
}

// idle run passes the command's exit status on as the shell gives it, and
// restores the disks' idle timer whatever the command did.
TEST_F(CtlTest, IdleRunPassesTheCommandsStatusOn)
{
    // The file exists but mode 0644 gives no right to execute it, which sets it apart from a
    // command that is not found: 126 against 127.
    boxtest::WriteFile("/tmp/not-executable", "#!/bin/sh\n", 0644);
    // The last row's shell kills itself, so no exit code of its own exists and the status is made
    // from the signal: 128 + 15 = 143.
    const struct {
        std::vector<std::string> command;
        int iExit;
    } cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"no-such-command-here"}, 127},
        {{"/tmp/not-executable"}, 126},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    std::string strBefore;
    ASSERT_EQ(0, flow::RunCtl({"idle", "get"}, &strBefore));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command[0]);
        // The "--" ends the tool's own arguments, so that a command's options such as "-c" go to
        // the command.
        std::vector<std::string> args = {"idle", "run", "7", "--"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        std::string strOut, strErr;
        EXPECT_EQ(c.iExit, flow::RunCtl(args, &strOut, &strErr)) << strOut << strErr;
        // These two statuses could also come from a command that did run; the message on standard
        // error shows that the tool could not start it.
        if (c.iExit == 127 || c.iExit == 126) {
            EXPECT_NE(std::string::npos, strErr.find("merohubctl: cannot run '" + c.command[0] + "': ")) << strErr;
        }
        // Compared after every command with the text taken before the first one, so the test needs
        // no knowledge of the timer's value.
        std::string strAfter;
        ASSERT_EQ(0, flow::RunCtl({"idle", "get"}, &strAfter));
        EXPECT_EQ(strBefore, strAfter) << "the idle timer was not restored";
    }
}

// A Ctrl-C at the terminal (SIGINT to the whole process group) or a SIGTERM
// sent to merohubctl while the command runs ends the command, not the run:
// the timer is restored and the status is the command's.
TEST_F(CtlTest, IdleRunRestoresTheTimerWhenItsCommandIsStopped)
{
    std::string strBefore;
    ASSERT_EQ(0, flow::RunCtl({"idle", "get"}, &strBefore));
    const struct {
        int iSignal;
        bool blToGroup;  // as the terminal sends it; else to merohubctl alone
    } cases[] = {{SIGINT, true}, {SIGTERM, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(strsignal(c.iSignal));
        // A file left by the previous round would end the wait below at once, and the signal could
        // arrive before the command runs. In the first round there may be none, so the result is
        // not looked at.
        unlink("/tmp/ready");
        // The test needs the process id while the tool is still running, so it forks by itself
        // here instead of calling flow::RunCtl.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A group of its own lets the signal reach the tool and its command without hitting
            // the test process.
            setpgid(0, 0);
            // Left alone, the sleep would end with status 0, so a status of 128 plus the signal
            // can only come from the command being stopped.
            execl(MEROHUBCTL_BIN, MEROHUBCTL_BIN, "idle", "run", "7", "--", "sh", "-c",
                  "echo > /tmp/ready; exec sleep 30", static_cast<char *>(nullptr));
            // Reached only when execl fails; _exit leaves without running the test program's exit
            // handlers in the forked copy.
            _exit(127);
        }
        // Set in the parent as well as in the child, so the group exists whichever runs first. The
        // call may fail once the child has executed the tool, but by then the child has done it
        // itself.
        setpgid(pid, pid);
        // Waits up to about 10 seconds (1000 times 10 ms) for the command's sign that it is
        // running.
        for (int i = 0; i < 1000 && !boxtest::FileExists("/tmp/ready"); ++i) {
            usleep(10000);
        }
        ASSERT_TRUE(boxtest::FileExists("/tmp/ready"));
        // A negative id addresses the whole process group. With the plain id only merohubctl gets
        // the signal, and it has to end the command itself.
        ASSERT_EQ(0, kill(c.blToGroup ? -pid : pid, c.iSignal));
        int iStatus = 0;
        ASSERT_EQ(0, merobase::WaitChildWithin(pid, &iStatus, 20000));
        // Must come before the status is read: WEXITSTATUS means something only for a process that
        // exited, and a tool killed by the signal would have skipped restoring the timer.
        ASSERT_TRUE(WIFEXITED(iStatus)) << "merohubctl itself was ended by signal " << WTERMSIG(iStatus);
        // 130 for SIGINT (2), 143 for SIGTERM (15).
        EXPECT_EQ(128 + c.iSignal, WEXITSTATUS(iStatus));
        std::string strAfter;
        ASSERT_EQ(0, flow::RunCtl({"idle", "get"}, &strAfter));
        EXPECT_EQ(strBefore, strAfter) << "the idle timer was not restored";
    }
}

// The credential, info, badge and notification subcommands on a box with a
// stored credential; "get" never shows the tokens.
TEST_F(CtlTest, LocalSubcommandsRoundTrip)
{
    const std::string strToken = "tok-SECRET-4711";
    std::string strOut;
    // The port is a JSON number here; the unjoined test shows that a port given as text is
    // refused.
    ASSERT_EQ(0, flow::RunCtl({"credential", "create",
                               R"({"protocol":"https","host":"hub.example","port":443,"application":"MERO.HUB",)"
                               R"("access_token":")" + strToken + R"(","extra_info":{"sn":"SN1"}})"},
                              &strOut))
        << strOut;
    ASSERT_EQ(0, flow::RunCtl({"credential", "get"}, &strOut));
    Json::Value jsOut = Json::Value();
    std::istringstream(strOut) >> jsOut;
    EXPECT_EQ("hub.example", jsOut["host"].asString()) << strOut;
    EXPECT_EQ(443, jsOut["port"].asInt()) << strOut;
    // Stored under "extra_info", but "get" prints it at the top level.
    EXPECT_EQ("SN1", jsOut["sn"].asString()) << strOut;
    // The token carries the word SECRET, so this also catches a token printed only in part.
    EXPECT_EQ(std::string::npos, strOut.find("SECRET")) << strOut;
    ASSERT_EQ(0, flow::RunCtl({"credential", "get-with-token"}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find(strToken)) << strOut;

    // Only the port changes; the host stays as created, which the notification below relies on.
    ASSERT_EQ(0, flow::RunCtl({"credential", "update", R"({"application":"MERO.HUB","port":8443})"}, &strOut));
    ASSERT_EQ(0, flow::RunCtl({"credential", "get"}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("8443")) << strOut;

    ASSERT_EQ(0, flow::RunCtl({"info", "set", "greeting", "hello world"}));
    ASSERT_EQ(0, flow::RunCtl({"info", "get", "greeting"}, &strOut));
    // RunCtl replaces what strOut held, so the whole output can be compared: the value and one
    // line end.
    EXPECT_EQ("hello world\n", strOut);

    // Set to 3 first, so that the 0 afterwards proves a change and not just the starting value.
    ASSERT_EQ(0, flow::RunCtl({"badge", "3"}));
    EXPECT_EQ(3, flow::HubBadge());
    ASSERT_EQ(0, flow::RunCtl({"badge", "0"}));
    EXPECT_EQ(0, flow::HubBadge());

    // Without a HUB_SERVER argument the placeholder takes the host of the stored credential, so
    // this has to run before the credential is deleted. An argument of the form name=value fills
    // %name% instead, as the next call shows.
    ASSERT_EQ(0, flow::RunCtl({"notify", "HUBClientConnectFailed"}, &strOut)) << strOut;
    ASSERT_EQ(0, flow::RunCtl({"notify", "HUBClientDetachSuccess", "HUB_SERVER=other.example"}, &strOut)) << strOut;
    std::vector<Json::Value> failed = flow::Notifications("HUBClientConnectFailed");
    std::vector<Json::Value> detached = flow::Notifications("HUBClientDetachSuccess");
    // Exactly one each, which also makes the index 0 below valid.
    ASSERT_EQ(1u, failed.size());
    ASSERT_EQ(1u, detached.size());
    EXPECT_EQ("hub.example", failed[0]["placeholders"]["%HUB_SERVER%"].asString());
    EXPECT_EQ("other.example", detached[0]["placeholders"]["%HUB_SERVER%"].asString());

    ASSERT_EQ(0, flow::RunCtl({"credential", "delete"}));
    EXPECT_EQ(1, flow::RunCtl({"credential", "get"}));
}

// send exits 0 whenever the server answered, also with "success" false, and 1
// when the transport gave no usable answer (here the server's code 102).
TEST_F(CtlTest, SendExitFollowsTransport)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    // The join stores the credential that the "send" calls below work with.
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value()));
    ASSERT_TRUE(sim.RegisterApi("MERO.HUB.RPC.Test", "ping", Json::Value("pong")));
    std::string strOut;

    ASSERT_EQ(0, flow::RunCtl({"send", "MERO.HUB.RPC.Test", "1", "ping", R"({"n":1})"}, &strOut)) << strOut;
    Json::Value jsOut;
    std::istringstream(strOut) >> jsOut;
    EXPECT_TRUE(jsOut["success"].asBool()) << strOut;
    EXPECT_EQ("pong", jsOut["data"].asString()) << strOut;

    // Makes the simulator answer this API with an error code. That is still an answer from the
    // server, so "send" prints it and exits 0.
    Json::Value jsFault(Json::objectValue);
    jsFault["api"] = "MERO.HUB.RPC.Test";
    jsFault["kind"] = "error";
    jsFault["code"] = 106;
    ASSERT_TRUE(sim.SetFault(jsFault));
    ASSERT_EQ(0, flow::RunCtl({"send", "MERO.HUB.RPC.Test", "1", "ping"}, &strOut)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("106")) << strOut;
    ASSERT_TRUE(sim.ClearFaults());

    // No API of this name was registered with the simulator.
    EXPECT_EQ(1, flow::RunCtl({"send", "MERO.HUB.RPC.Unknown", "1", "ping"}, &strOut)) << strOut;
    // strOut still held the previous answer before this call, so an empty text shows that the
    // failed call printed nothing to standard output.
    EXPECT_TRUE(strOut.empty()) << strOut;
}

}  // namespace
