// The box's local WebAPI runner: handlers run as programs, their answer read back.
#include <unistd.h>

#include <string>

#include "api_runner.h"
#include "support/box_fixture.h"
#include "host/mero_api_runner.h"
#include "util/json_text.h"

namespace {

// Writes small shell scripts into the handler folder, has MERO::APIRunner::Exec run them, and
// checks the result, the answer and the files the scripts leave in /tmp. A script is named after
// API and method, so "MERO.Test.Echo" with "run" starts MERO.Test.Echo.run. When the runner gives
// up by itself, the result is negative and the answer carries its own error code, 100, 101 or 102
// in these cases. The script has to be in place before Exec is called.
const std::string STR_DIR = "/usr/mero/host/webapi/";

class ApiRunnerTest : public boxtest::BoxTest {
protected:
    // The time-out is set through a free function and outlives the fixture object, so the 1 from
    // the hanging handler's test would otherwise reach later tests.
    void TearDown() override
    {
        merohost::ApiRunnerSetTimeout(0);
        boxtest::BoxTest::TearDown();
    }
    void Handler(const std::string &strName, const std::string &strBody)
    {
        boxtest::WriteFile(STR_DIR + strName, "#!/bin/sh\n" + strBody, 0755);
    }
    // An answer without an "error" member reads as 0, because JsonCpp gives null for a missing
    // member and 0 for null as an int.
    static int ErrorCode(const Json::Value &jsResult) { return jsResult["error"]["code"].asInt(); }
};

TEST_F(ApiRunnerTest, RunsTheHandlerWithArgumentsAndInput)
{
    // One line per argument shows where each argument ends, and cat keeps the input exactly as it
    // arrived.
    Handler("MERO.Test.Echo.run",
            "printf '%s\\n' \"$@\" > /tmp/echo.args\n"
            "cat > /tmp/echo.input\n"
            "echo '{\"success\":true,\"data\":{\"seen\":1}}'\n");
    Json::Value jsParams;
    jsParams["uninstalled"] = true;
    jsParams["text"] = "a \"quoted\" $(text)";
    Json::Value jsResult;
    EXPECT_EQ(0, MERO::APIRunner::Exec(jsResult, "MERO.Test.Echo", 3, "run", jsParams, "admin"));
    EXPECT_TRUE(jsResult["success"].asBool());
    EXPECT_EQ(1, jsResult["data"]["seen"].asInt());
    EXPECT_EQ("--version\n3\n--user\nadmin\n", boxtest::ReadFile("/tmp/echo.args"));
    Json::Value jsInput;
    ASSERT_TRUE(hubjson::FromString(boxtest::ReadFile("/tmp/echo.input"), jsInput));
    EXPECT_EQ(jsParams, jsInput);
}

TEST_F(ApiRunnerTest, FailuresGiveAnErrorAnswerAndANegativeResult)
{
    struct Row {
        const char *szName;
        const char *szApi;
        const char *szMethod;
        const char *szUser;
        const char *szBody;  // handler "MERO.Test.Case.run", or null for none
        int iCode;           // error code of the answer; 0: the handler's own answer is kept
    };
    // Refused names give 101, a missing handler 102, and a handler whose output is not one
    // acceptable object 100. The 3000000 blanks before '{}' would still parse as an object, so
    // that row fails only through the size of the output.
    const Row rows[] = {
        {"no handler", "MERO.Test.Missing", "run", "admin", nullptr, 102},
        {"path in API name", "../../../bin/true", "run", "admin", nullptr, 101},
        {"slash in method", "MERO.Test.Case", "run/x", "admin", nullptr, 101},
        {"empty method", "MERO.Test.Case", "", "admin", nullptr, 101},
        {"space in user", "MERO.Test.Case", "run", "ad min", "echo '{}'\n", 101},
        {"not JSON", "MERO.Test.Case", "run", "admin", "echo 'not json'\n", 100},
        {"no object", "MERO.Test.Case", "run", "admin", "echo '[1,2]'\n", 100},
        {"nothing said", "MERO.Test.Case", "run", "admin", "exit 0\n", 100},
        {"too much said", "MERO.Test.Case", "run", "admin", "head -c 3000000 /dev/zero | tr '\\0' ' '\necho '{}'\n",
         100},
        {"non-zero exit", "MERO.Test.Case", "run", "admin", "echo '{\"success\":false,\"error\":{\"code\":7}}'\nexit 3\n",
         7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        // A handler left by the row before would otherwise answer for a row that has none.
        unlink((STR_DIR + "MERO.Test.Case.run").c_str());
        if (row.szBody) Handler("MERO.Test.Case.run", row.szBody);
        Json::Value jsResult;
        EXPECT_LT(MERO::APIRunner::Exec(jsResult, row.szApi, 1, row.szMethod, Json::Value(Json::objectValue),
                                        row.szUser),
                  0);
        EXPECT_FALSE(jsResult["success"].asBool());
        EXPECT_EQ(row.iCode, ErrorCode(jsResult));
    }
}

TEST_F(ApiRunnerTest, HandlerThatHangsIsKilledAtTheTimeOut)
{
    merohost::ApiRunnerSetTimeout(1);
    // exec puts sleep in the shell's place under the same process ID, so the ID written to the
    // file is that of the process that hangs.
    Handler("MERO.Test.Slow.run", "echo $$ > /tmp/slow.pid\nexec sleep 30\n");
    Json::Value jsResult;
    EXPECT_LT(MERO::APIRunner::Exec(jsResult, "MERO.Test.Slow", 1, "run", Json::Value(), "admin"), 0);
    EXPECT_EQ(100, ErrorCode(jsResult));
    const std::string strPid = boxtest::ReadFile("/tmp/slow.pid");
    ASSERT_FALSE(strPid.empty());
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still be found.
    EXPECT_NE(0, kill(std::stoi(strPid), 0)) << "the handler still runs";
}

TEST_F(ApiRunnerTest, HandlerThatIgnoresItsInputDoesNotHurtTheCaller)
{
    Handler("MERO.Test.Deaf.run", "echo '{\"success\":true}'\n");
    Json::Value jsParams;
    // 4 MiB is far more than a Linux pipe holds by default, so a caller writing into one is still
    // busy when the handler exits, and an unhandled SIGPIPE would end the test program.
    jsParams["blob"] = std::string(4 * 1024 * 1024, 'x');
    Json::Value jsResult;
    EXPECT_EQ(0, MERO::APIRunner::Exec(jsResult, "MERO.Test.Deaf", 1, "run", jsParams, "admin"));
    EXPECT_TRUE(jsResult["success"].asBool());
}

TEST_F(ApiRunnerTest, InjectedFaultFails)
{
    Handler("MERO.Test.Echo.run", "echo '{\"success\":true}'\n");
    Fault("MERO::APIRunner::Exec");
    Json::Value jsResult;
    EXPECT_LT(MERO::APIRunner::Exec(jsResult, "MERO.Test.Echo", 1, "run", Json::Value(), "admin"), 0);
    EXPECT_FALSE(jsResult["success"].asBool());
}

}  // namespace
