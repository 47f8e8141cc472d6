// What every merohubctl command shares: the --json object, the library's log
// lines mirrored on standard error with -v, the help of each command and its
// shell completion; the doctor's view of the box; a request sent with the
// credential pair of a named application.
#include <stdio.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "flow_support.h"
#include "merohubclient.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

constexpr const char *SZ_ERR_FILE = "/tmp/ctl.stderr";

class CtlOutputTest : public boxtest::BoxTest {
protected:
    // merohubctl with the arguments; standard output in *pOut, standard error in *pErr.
    int Ctl(const std::vector<std::string> &args, std::string *pOut, std::string *pErr = nullptr)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" 2>") + SZ_ERR_FILE,
                                         MEROHUBCTL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        int iExit = boxtest::RunProgram(argv, pOut, 60);
        if (pErr != nullptr) {
            *pErr = boxtest::ReadFile(SZ_ERR_FILE);
        }
        return iExit;
    }
    static Json::Value Parse(const std::string &strText) { return flow::ParseJsonText(strText); }
    // doctor --json's result.
    Json::Value Doctor()
    {
        std::string strOut;
        EXPECT_EQ(0, Ctl({"doctor", "--json"}, &strOut));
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
    EXPECT_NE(std::string::npos, strErr.find("merohubctl: no usable answer")) << strErr;

    Log().Clear();
    ASSERT_EQ(1, Ctl({"send", "MERO.HUB.RPC.Test", "1", "ping"}, &strOut, &strErr));
    EXPECT_EQ(std::string::npos, strErr.find("merohubctl[")) << strErr;
    EXPECT_NE(std::string::npos, strErr.find("see the box's syslog")) << strErr;
}

// Every command and subcommand has its own help, and the bash completion
// offers them.
TEST_F(CtlOutputTest, HelpAndCompletionOfEveryCommand)
{
    std::string strWords;
    ASSERT_EQ(0, Ctl({"--complete-words"}, &strWords));
    int nCommands = 0;
    for (const std::string &strCommand : Lines(strWords)) {
        if (strCommand[0] == '-') {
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

    // The completion script, as bash runs it for "merohubctl cre<TAB>",
    // "merohubctl -v credential g<TAB>" and "merohubctl join --s<TAB>".
    const std::string strScript = std::string("source ") + SOURCE_DIR +
        "/tools/merohubctl/merohubctl.bash-completion\n"
        "complete() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _merohubctl; echo \"${COMPREPLY[*]}\"; }\n"
        "complete \"$0\" cre\n"
        "complete \"$0\" -v credential g\n"
        "complete \"$0\" join --s\n";
    std::string strOut;
    ASSERT_EQ(0, boxtest::RunProgram({"/bin/bash", "-c", strScript, MEROHUBCTL_BIN}, &strOut));
    EXPECT_EQ("credential\nget get-with-token\n--server --sn\n", strOut);
}

// The doctor on a fresh box, then on a joined one whose first candidate is
// dead, then when no candidate answers any more.
TEST_F(CtlOutputTest, DoctorShowsTheBoxState)
{
    Json::Value jsDoc = Doctor();
    EXPECT_FALSE(jsDoc["joined"].asBool());
    EXPECT_TRUE(jsDoc["connection"].isNull());
    EXPECT_TRUE(jsDoc["candidates"]["error"].isString());
    EXPECT_FALSE(jsDoc["failure_marker"]["present"].asBool());
    EXPECT_TRUE(jsDoc["last_notification"].isNull());

    boxtest::HubSim sim;
    ASSERT_TRUE(sim.Running());
    const int iDead = boxtest::DeadPort();
    Json::Value jsConn(Json::arrayValue);
    jsConn.append(flow::Candidate("https", iDead));
    ASSERT_EQ(0, flow::JoinWithCtl(sim, jsConn));
    jsDoc = Doctor();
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

    ASSERT_TRUE(sim.CloseListener("https0"));
    ASSERT_TRUE(sim.CloseListener("http0"));
    std::string strOut;
    ASSERT_EQ(1, flow::RunCtl({"send", "MERO.API.Info", "1", "query"}));
    jsDoc = Doctor();
    EXPECT_EQ("no_connection", jsDoc["status"].asString());
    EXPECT_TRUE(jsDoc["failure_marker"]["present"].asBool());
    EXPECT_EQ("HUBClientConnectFailed", jsDoc["last_notification"]["tag"].asString());
    for (const Json::Value &jsOne : jsDoc["candidates"]["list"]) {
        for (const Json::Value &jsEnd : jsOne["endpoints"]) {
            EXPECT_FALSE(jsEnd["answers"].asBool());
        }
    }
    // The screen form says the same.
    ASSERT_EQ(0, Ctl({"doctor"}, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("joined:             yes")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("client info status: \"no_connection\"")) << strOut;
    EXPECT_EQ(std::string::npos, strOut.find(" answers (")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("last notification:  HUBClientConnectFailed")) << strOut;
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
