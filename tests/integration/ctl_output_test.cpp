// What every merohubctl command shares: the --json object, the library's log
// lines mirrored on standard error with -v, the help of each command and its
// shell completion; the doctor's view of the box; a request sent with the
// credential pair of a named application.
#include <stdio.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "flow_support.h"
#include "base/box_names.h"
#include "merohubclient.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

class CtlOutputTest : public boxtest::BoxTest {
protected:
    // merohubctl with the arguments; standard output in *pOut, standard error in *pErr.
    int Ctl(const std::vector<std::string> &args, std::string *pOut, std::string *pErr = nullptr)
    {
        return flow::RunCtl(args, pOut, pErr);
    }
    static Json::Value Parse(const std::string &strText) { return flow::ParseJsonText(strText); }
    // doctor --json's result; its exit status is iExit (1: a check failed).
    Json::Value Doctor(int iExit)
    {
        std::string strOut;
        EXPECT_EQ(iExit, Ctl({"doctor", "--json"}, &strOut)) << strOut;
        const Json::Value jsOut = Parse(strOut);
        EXPECT_TRUE(jsOut["result"].isObject()) << strOut;
        return jsOut["result"];
    }
    static std::vector<std::string> Lines(const std::string &strText)
    {
        std::vector<std::string> lines;
        std::istringstream in(strText);
        std::string strLine;
        while (std::getline(in, strLine)) {
            lines.push_back(strLine);
        }
        return lines;
    }
};

struct JsonCase {
    std::vector<std::string> args;
    int iExit;
    const char *szCommand;  // the object's "command"
    const char *szResult;   // the result's JSON text on one line, "" when it has none
};

// Every command prints exactly one JSON object whose "exit" and "success"
// agree with the exit status; failures carry "error", results "result".
TEST_F(CtlOutputTest, JsonObjectForEveryOutcome)
{
    const JsonCase cases[] = {
        {{"--json", "credential", "delete"}, 0, "credential delete", ""},
        {{"credential", "get", "--json"}, 1, "credential get", ""},
        {{"--json", "badge", "three"}, 2, "badge", ""},
        {{"--json", "frobnicate"}, 2, "frobnicate", ""},
        {{"--json"}, 2, "", ""},
        {{"--json", "info", "set", "--", "--json", "x"}, 0, "info set", ""},
        {{"info", "get", "--json", "--", "--json"}, 0, "info get", R"({"key":"--json","value":"x"})"},
        {{"-v", "--json", "send", "MERO.HUB.RPC.Test", "1", "ping"}, 1, "send", ""},
        // A command's value is its result; the notification's placeholders are the ones it sent.
        {{"--json", "idle", "get"}, 0, "idle get", R"({"idle_time":20})"},
        {{"--json", "notify", "HUBClientConnectFailed", "A=1"}, 0, "notify",
         R"({"tag":"HUBClientConnectFailed","placeholders":{"%A%":"1","%HUB_SERVER%":"Unknown"}})"},
        {{"--json", "idle", "run", "5", "--", "sh", "-c", "exit 3"}, 3, "idle run",
         R"({"idle_time_restored":20,"command_status":3})"},
    };
    for (const JsonCase &c : cases) {
        std::string strArgs;
        for (const std::string &strArg : c.args) {
            strArgs += " " + strArg;
        }
        SCOPED_TRACE("merohubctl" + strArgs);
        std::string strOut;
        ASSERT_EQ(c.iExit, Ctl(c.args, &strOut));
        const Json::Value jsOut = Parse(strOut);
        ASSERT_TRUE(jsOut.isObject()) << strOut;
        EXPECT_EQ(c.szCommand, jsOut["command"].asString());
        EXPECT_EQ(c.iExit, jsOut["exit"].asInt());
        EXPECT_EQ(c.iExit == 0, jsOut["success"].asBool());
        EXPECT_TRUE(jsOut["messages"].isArray());
        EXPECT_EQ(c.iExit != 0, jsOut["error"].isString() && !jsOut["error"].asString().empty()) << strOut;
        if (c.szResult[0] != '\0') {
            EXPECT_EQ(Parse(c.szResult), jsOut["result"]) << strOut;
        }
    }
}

// -v writes each line the command logs to standard error as well, unchanged
// after the program's tag; without it standard error has none of them.
TEST_F(CtlOutputTest, VerboseMirrorsTheLogLines)
{
    std::string strOut, strErr;
    ASSERT_EQ(1, Ctl({"-v", "send", "MERO.HUB.RPC.Test", "1", "ping"}, &strOut, &strErr));
    std::vector<std::string> logged;
    for (const boxtest::LogLine &line : Log().Lines()) {
        if (line.tag.compare(0, 10, "merohubctl") == 0) {
            logged.push_back(line.message);
        }
    }
    ASSERT_FALSE(logged.empty()) << AllMessages();
    std::vector<std::string> mirrored;
    for (const std::string &strLine : Lines(strErr)) {
        const size_t pos = strLine.find("]: ");
        if (strLine.compare(0, 11, "merohubctl[") == 0 && pos != std::string::npos) {
            mirrored.push_back(strLine.substr(pos + 3));
        }
    }
    EXPECT_EQ(logged, mirrored) << strErr;
    EXPECT_NE(std::string::npos, strErr.find("merohubctl: no MERO.HUB credential is stored")) << strErr;

    Log().Clear();
    ASSERT_EQ(1, Ctl({"send", "MERO.HUB.RPC.Test", "1", "ping"}, &strOut, &strErr));
    EXPECT_EQ(std::string::npos, strErr.find("merohubctl[")) << strErr;
}

// Every command and subcommand has its own help, and the bash completion
// offers them.
TEST_F(CtlOutputTest, HelpAndCompletionOfEveryCommand)
{
    std::string strWords;
    ASSERT_EQ(0, Ctl({"--complete-words"}, &strWords));
    int nCommands = 0;
    for (const std::string &strCommand : Lines(strWords)) {
        if (strCommand[0] == '-' || strCommand == "help") {
            continue;
        }
        ++nCommands;
        SCOPED_TRACE(strCommand);
        std::string strHelp;
        ASSERT_EQ(0, Ctl({strCommand, "--help"}, &strHelp));
        EXPECT_EQ(0u, strHelp.find("Usage:\n  " + strCommand)) << strHelp;
        std::string strSubs;
        ASSERT_EQ(0, Ctl({"--complete-words", strCommand}, &strSubs));
        for (const std::string &strSub : Lines(strSubs)) {
            if (strSub[0] == '-') {
                continue;
            }
            ASSERT_EQ(0, Ctl({strCommand, strSub, "--help"}, &strHelp));
            for (const std::string &strLine : Lines(strHelp)) {
                if (strLine.size() > 2 && strLine.compare(0, 2, "  ") == 0 && strLine[2] != ' ') {
                    EXPECT_EQ(0u, strLine.find("  " + strCommand + " " + strSub)) << strHelp;
                }
            }
        }
    }
    EXPECT_GT(nCommands, 0);

    // The completion script, as bash runs it: commands, subcommands and
    // options; the value after an option (a host name after "join --server",
    // nothing for a port); paths for "get-file"; level names for "log"; and
    // the command line after "idle run VALUE --", without and with the
    // bash-completion package loaded.
    const std::string strScript = std::string("source ") + SOURCE_DIR +
        "/tools/merohubctl/merohubctl.bash-completion\n"
        "complete() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=\"$*\";"
        " COMP_POINT=${#COMP_LINE}; _merohubctl 2>/dev/null; echo \"${COMPREPLY[*]}\"; }\n";
    const struct {
        const char *szWords;  // after "merohubctl", the last one being completed
        const char *szReply;
    } cases[] = {
        {"cre", "credential"},
        {"-v credential g", "get get-with-token"},
        {"join --s", "--server --sn"},
        {"join --server localh", "localhost"},
        {"join --server 127.0.0.1 --http-port ''", ""},
        {"get-file /usr/mero/ho", "/usr/mero/host"},
        {"log e", "emerg err"},
        {"idle run 5 ''", "-- --help --json --verbose"},
        {"idle run 5 -- slee", "sleep"},
        {"send --c", "--cache --cred"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.szWords);
        std::string strOut;
        ASSERT_EQ(0, boxtest::RunProgram({"/bin/bash", "-c", strScript + "complete \"$0\" " + c.szWords,
                                          MEROHUBCTL_BIN}, &strOut));
        EXPECT_EQ(std::string(c.szReply) + "\n", strOut);
    }
    std::string strOut;
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/bash", "-c", "source /usr/share/bash-completion/bash_completion\n" +
                                      strScript + "complete \"$0\" idle run 5 -- slee", MEROHUBCTL_BIN}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("sleep")) << strOut;
}

// Every folder and file of the box's own places, the files with their size
// and time of change: what a command that changes nothing leaves as it found.
std::string BoxFiles()
{
    std::string strOut;
    // (SQLite's shared-memory index and log of the credential store change
    // with every read; the store itself is listed.  The source and build
    // trees are the machine's, seen in the box below /tmp when they lie
    // there, and the test run writes them meanwhile.)
    const std::string strScript = std::string("find /usr/mero /tmp /etc/meroinfo.conf \\( -path '") + SOURCE_DIR +
                                  "' -o -path '" + BUILD_DIR + "' \\) -prune -o ! -name ctl.stderr "
                                  "! -name 'credential.db-*' \\( -type d -printf '%p\\n' -o "
                                  "-printf '%p %s %T@\\n' \\) 2>/dev/null | sort";
    boxtest::RunProgram({"/bin/sh", "-c", strScript}, &strOut);
    return strOut;
}

// The doctor on a fresh box, then on a joined one whose first candidate is
// dead, then when no candidate answers any more; its verdict, and that it
// changes nothing.
TEST_F(CtlOutputTest, DoctorShowsTheBoxStateAndAVerdict)
{
    std::string strFiles = BoxFiles();
    Json::Value jsDoc = Doctor(0);
    EXPECT_EQ(strFiles, BoxFiles()) << "the doctor changed the fresh box";
    EXPECT_FALSE(boxtest::FileExists(MHOST_CRED_DB));
    EXPECT_FALSE(jsDoc["joined"].asBool());
    EXPECT_TRUE(jsDoc["connection"].isNull());
    EXPECT_TRUE(jsDoc["candidates"]["error"].isString());
    EXPECT_FALSE(jsDoc["failure_marker"]["present"].asBool());
    EXPECT_TRUE(jsDoc["last_notification"].isNull());
    EXPECT_EQ("ok", jsDoc["verdict"].asString());

    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    const int iDead = boxtest::DeadPort();
    Json::Value jsConn(Json::arrayValue);
    jsConn.append(flow::Candidate("https", iDead));
    ASSERT_EQ(0, flow::JoinWithCtl(sim, jsConn));
    strFiles = BoxFiles();
    jsDoc = Doctor(0);
    EXPECT_EQ(strFiles, BoxFiles()) << "the doctor changed the joined box";
    EXPECT_TRUE(jsDoc["joined"].asBool());
    EXPECT_EQ("yes", jsDoc["join_ark_hub"].asString());
    EXPECT_EQ(sim.HttpsPort(), jsDoc["connection"]["port"].asInt());
    const Json::Value &jsList = jsDoc["candidates"]["list"];
    ASSERT_EQ(2u, jsList.size()) << jsDoc.toStyledString();
    ASSERT_EQ(1u, jsList[0]["endpoints"].size());
    EXPECT_EQ(iDead, jsList[0]["endpoints"][0]["port"].asInt());
    EXPECT_FALSE(jsList[0]["endpoints"][0]["answers"].asBool());
    EXPECT_TRUE(jsList[0]["endpoints"][0]["error"].isString());
    ASSERT_EQ(2u, jsList[1]["endpoints"].size());  // the join form: https, then http
    EXPECT_EQ(sim.HttpsPort(), jsList[1]["endpoints"][0]["port"].asInt());
    EXPECT_TRUE(jsList[1]["endpoints"][0]["answers"].asBool());
    EXPECT_EQ(sim.HttpPort(), jsList[1]["endpoints"][1]["port"].asInt());
    EXPECT_TRUE(jsList[1]["endpoints"][1]["answers"].asBool());
    for (const Json::Value &jsOne : jsList) {
        for (const Json::Value &jsEnd : jsOne["endpoints"]) {
            EXPECT_TRUE(jsEnd["ms"].isIntegral() && jsEnd["ms"].asInt64() >= 0);
        }
    }
    EXPECT_EQ("ok", jsDoc["verdict"].asString());

    // The server down: the request fails, and the doctor says what to do.
    ASSERT_TRUE(sim.CloseListener("https0"));
    ASSERT_TRUE(sim.CloseListener("http0"));
    std::string strOut;
    ASSERT_EQ(1, flow::RunCtl({"send", "MERO.API.Info", "1", "query"}));
    jsDoc = Doctor(1);
    EXPECT_EQ("no_connection", jsDoc["status"].asString());
    EXPECT_TRUE(jsDoc["failure_marker"]["present"].asBool());
    EXPECT_EQ("HUBClientConnectFailed", jsDoc["last_notification"]["tag"].asString());
    for (const Json::Value &jsOne : jsDoc["candidates"]["list"]) {
        for (const Json::Value &jsEnd : jsOne["endpoints"]) {
            EXPECT_FALSE(jsEnd["answers"].asBool());
        }
    }
    EXPECT_EQ("1 check(s) failed", jsDoc["verdict"].asString());
    // The screen form says the same, one line per check.
    ASSERT_EQ(1, Ctl({"doctor"}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("joined:             yes")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("client info status: \"no_connection\"")) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find(" answers (")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("last notification:  HUBClientConnectFailed")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\n  ok      settings file: 2 candidate(s)\n"
                                              "  ok      credential: MERO.HUB stored\n"
                                              "  FAILED  server: none of the 3 way(s) to the server answers; next: "
                                              "start the HUB server (hubsim) or open its listeners, then run "
                                              "merohubctl doctor again\n"
                                              "verdict:            1 check(s) failed\n"))
        << strOut;

    // Joined without a credential, and a settings file that does not parse.
    ASSERT_TRUE(sim.OpenListener("https0"));
    ASSERT_EQ(0, flow::RunCtl({"credential", "delete"}));
    boxtest::WriteFile(flow::SZ_SETTINGS_FILE, "[{\"host\":");
    jsDoc = Doctor(1);
    EXPECT_EQ("3 check(s) failed", jsDoc["verdict"].asString()) << jsDoc.toStyledString();
    std::vector<std::string> failed;
    for (const Json::Value &jsCheck : jsDoc["checks"]) {
        if (!jsCheck["ok"].asBool()) {
            failed.push_back(jsCheck["check"].asString());
            EXPECT_TRUE(jsCheck["next"].isString()) << jsCheck;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"settings file", "credential", "server"}), failed);
}

// send --cred APP: the pair of that application is loaded and used; an
// application without a credential fails without a request.
TEST_F(CtlOutputTest, SendWithTheCredentialOfAnApplication)
{
    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    ASSERT_EQ(0, flow::JoinWithCtl(sim, Json::Value()));
    const struct {
        std::vector<std::string> args;
        int iExit;
        size_t nRequests;  // that reached the server
    } cases[] = {
        {{"send", "--cred", "MERO.NotificationCenter", "MERO.API.Info", "1", "query"}, 0, 1},
        {{"send", "MERO.API.Info", "1", "query", "--cred", "MERO.HUB"}, 0, 1},
        {{"send", "--cred", "MERO.NoSuchApp", "MERO.API.Info", "1", "query"}, 1, 0},
        {{"send", "--cred", "MERO.HUB", "--cache", "MERO.API.Info", "1", "query"}, 2, 0},
        {{"send", "MERO.API.Info", "1", "query", "--cred"}, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        ASSERT_TRUE(sim.ClearRequests());
        std::string strOut;
        EXPECT_EQ(c.iExit, Ctl(c.args, &strOut));
        size_t nInfo = 0;
        for (const Json::Value &jsReq : sim.Requests()) {
            if (jsReq["form"]["api"].asString() == "MERO.API.Info") {
                ++nInfo;
            }
        }
        EXPECT_EQ(c.nRequests, nInfo);
        if (c.iExit == 0) {
            EXPECT_TRUE(flow::ParseJsonText(strOut)["success"].asBool()) << strOut;
        }
    }
}

}  // namespace
