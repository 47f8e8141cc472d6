// What merohubctl says when it refuses a command line or an operation fails:
// unknown options and commands (with a "did you mean"), the next step to try,
// the member of a credential that is wrong, and a machine that is not a box.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/box_names.h"
#include "flow_support.h"
#include "host/mlibc.h"
#include "support/box_fixture.h"
#include "support/joined_box.h"

namespace {

class CtlMessagesTest : public boxtest::BoxTest {};

struct MessageCase {
    std::vector<std::string> args;
    int iExit;
    std::vector<std::string> errParts;  // standard error holds each
};

void ExpectMessages(const std::vector<MessageCase> &cases)
{
    for (const MessageCase &c : cases) {
        std::string strArgs;
        for (const std::string &strArg : c.args) {
            strArgs += " " + strArg;
        }
        SCOPED_TRACE("merohubctl" + strArgs);
        std::string strOut, strErr;
        EXPECT_EQ(c.iExit, flow::RunCtl(c.args, &strOut, &strErr)) << strOut << strErr;
        for (const std::string &strPart : c.errParts) {
            EXPECT_NE(std::string::npos, strErr.find(strPart)) << strErr;
        }
    }
}

// Options and commands: an unknown option is reported as one (also where a
// JSON argument could stand), a mistyped command or subcommand gets the one
// meant; what follows "--" is taken as it stands.
TEST_F(CtlMessagesTest, UnknownOptionsAndCommandsAreNamed)
{
    ExpectMessages({
        {{"send", "MERO.API.Info", "1", "query", "--frob"}, 2, {"unknown option '--frob' of send\n"}},
        {{"--jsonx"}, 2, {"unknown option '--jsonx'; did you mean '--json'?"}},
        {{"--jsonx", "send", "A", "1", "m"}, 2, {"unknown option '--jsonx'"}},
        {{"credentail", "get"}, 2, {"unknown command 'credentail'; did you mean 'credential'?"}},
        {{"credential", "gte"}, 2, {"unknown credential subcommand 'gte'; did you mean 'get'?"}},
        {{"leave", "--frm", "x"}, 2, {"unknown option '--frm' of leave; did you mean '--from'?"}},
        {{"idle", "run", "--vlaue", "5"}, 2, {"unknown option '--vlaue' of idle run"}},
        {{"frobnicate"}, 2, {"unknown command 'frobnicate'\n"}},
        {{"help", "credentail"}, 2, {"unknown command; did you mean 'credential'?"}},
        {{"info", "set", "--", "--frob", "x"}, 0, {}},
        {{"log-text", "--section", "--hub", "k"}, 1, {}},  // a value that looks like an option is a value
    });

    // "help COMMAND [SUBCOMMAND]" is "COMMAND [SUBCOMMAND] --help".
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{{"credential", "get"}, {"join"}}) {
        std::string strHelp, strAsked;
        std::vector<std::string> help = {"help"};
        help.insert(help.end(), words.begin(), words.end());
        std::vector<std::string> asked = words;
        asked.push_back("--help");
        ASSERT_EQ(0, flow::RunCtl(help, &strHelp));
        ASSERT_EQ(0, flow::RunCtl(asked, &strAsked));
        EXPECT_EQ(strAsked, strHelp);
        EXPECT_EQ(0u, strHelp.find("Usage:\n  " + words[0])) << strHelp;
    }
}

// A failure says what to try next: the command again with -v and the doctor,
// or the step that fits (leave first, join first, the member to fix).
TEST_F(CtlMessagesTest, FailuresSayTheNextStep)
{
    ExpectMessages({
        {{"send", "MERO.API.Info", "1", "query"}, 1,
         {"merohubctl: no MERO.HUB credential is stored on this box; nothing was sent\n",
          "Next: join a HUB server first (merohubctl join).\n"}},
        {{"send", "--cred", "MERO.NotificationCenter", "MERO.API.Info", "1", "query"}, 1,
         {"no credential of MERO.NotificationCenter is stored on this box; nothing was sent"}},
        {{"credential", "get"}, 1, {"Next: join a HUB server (merohubctl join) or store one"}},
        {{"set-client", "--host", "my box"}, 1,
         {"Next: merohubctl -v set-client --host 'my box'   (shows the library's log lines)\n"
          "      merohubctl doctor                          (checks the box's HUB state)\n"}},
        {{"-v", "set-client"}, 1,
         {"Next: merohubctl doctor   (checks the box's HUB state; the library's log lines are above)\n"}},
        {{"credential", "create",
          R"({"protocol":"https","host":"h","port":"443","application":"MERO.HUB","access_token":"t"})"}, 2,
         {"credential create: member \"port\" must be an integer, not a text\n"}},
        {{"credential", "create", R"({"protocol":"https","port":443,"application":"MERO.HUB","access_token":"t"})"}, 2,
         {"credential create: member \"host\" is missing\n"}},
        {{"credential", "create",
          R"({"protocol":"https","host":["h"],"port":443,"application":"MERO.HUB","access_token":"t"})"}, 2,
         {"member \"host\" must be a text, not an array"}},
        {{"credential", "create",
          R"({"protocol":"https","host":"h","port":443,"application":"MERO.HUB","access_token":"t","extra_info":"sn"})"},
         2, {"member \"extra_info\" must be an object, not a text"}},
        {{"credential", "update", R"({"port":1})"}, 2, {"credential update: member \"application\" is missing"}},
        {{"credential", "update", R"({"application":"MERO.HUB","sn":"SN\u0000x"})"}, 2,
         {"member \"sn\" must be a text without a NUL character"}},
        {{"credential", "update", R"({"application":"MERO.HUB","port":1.5})"}, 2,
         {"member \"port\" must be an integer, not a number with a fraction"}},
    });

    // A store that cannot be asked is no answer that there is no credential.
    boxtest::WriteFile(MHOST_FAULT_FILE, "MEROCredIDGetByApplication 1 sticky\n");
    ExpectMessages({
        {{"send", "--cred", "MERO.NotificationCenter", "MERO.API.Info", "1", "query"}, 1,
         {"merohubctl: the credential and session of MERO.NotificationCenter could not be loaded; nothing was sent\n"}},
    });
    unlink(MHOST_FAULT_FILE);

    // A joined box is not joined again: leave first.
    ASSERT_EQ("", boxtest::MakeJoinedBox("127.0.0.1", 2, "SN-1"));
    ExpectMessages({
        {{"join", "--server", "127.0.0.1", "--http-port", "1", "--https-port", "2", "--token", "t"}, 1,
         {"this box has already joined a HUB server (join_ark_hub is \"yes\")\n",
          "Next: leave it first (merohubctl leave), then join again.\n"}},
    });
}

// Outside a box (no /etc.defaults/VERSION) merohubctl refuses with one line
// before it touches anything; --outside-box lets it run; help and the
// completion work anywhere.
TEST_F(CtlMessagesTest, OutsideABoxItRefusesBeforeTouchingAnything)
{
    const std::string strVersion = boxtest::ReadFile(SZ_DEFAULTS_VERSION_FILE);
    ASSERT_FALSE(strVersion.empty());
    ASSERT_EQ(0, unlink(SZ_DEFAULTS_VERSION_FILE));
    unlink(MHOST_CRED_DB);
    const std::string strConf = boxtest::ReadFile(SZ_HOST_CONF);

    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"credential", "get"}, {"doctor"}, {"info", "set", "k", "v"}, {"--json", "leave"}}) {
        SCOPED_TRACE(args[0]);
        std::string strOut, strErr;
        EXPECT_EQ(2, flow::RunCtl(args, &strOut, &strErr)) << strOut << strErr;
        const std::string &strMessage = args[0] == "--json" ? strOut : strErr;
        EXPECT_NE(std::string::npos, strMessage.find("this machine is not a box (no /etc.defaults/VERSION): run it "
                                                     "inside one, scripts/in-box -- merohubctl "))
            << strMessage;
        if (args[0] != "--json") {
            EXPECT_EQ(1, std::count(strErr.begin(), strErr.end(), '\n')) << "one line: " << strErr;
        }
    }
    EXPECT_FALSE(boxtest::FileExists(MHOST_CRED_DB)) << "the credential store was made";
    EXPECT_FALSE(boxtest::FileExists(SZ_CLIENT_INFO_FILE));
    EXPECT_EQ(strConf, boxtest::ReadFile(SZ_HOST_CONF));

    std::string strOut;
    EXPECT_EQ(0, flow::RunCtl({"--outside-box", "info", "set", "k", "v"}, &strOut)) << strOut;
    EXPECT_TRUE(boxtest::FileExists(SZ_CLIENT_INFO_FILE));
    EXPECT_EQ(0, flow::RunCtl({"--help"}, &strOut));
    EXPECT_EQ(0, flow::RunCtl({"help", "info"}, &strOut));
    EXPECT_EQ(0, flow::RunCtl({"--complete-words"}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("credential\n")) << strOut;

    boxtest::WriteFile(SZ_DEFAULTS_VERSION_FILE, strVersion);
}

}  // namespace
