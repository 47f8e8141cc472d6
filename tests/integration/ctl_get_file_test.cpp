// merohubctl get-file as a person sees it: one outcome line (downloaded N
// bytes, not modified, or failed with the reason), progress on a terminal
// and in -v lines but nothing otherwise, and no line of the digest program
// on the caller's terminal.
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow_support.h"
#include "support/box_fixture.h"
#include "support/hubsim_fixture.h"

namespace {

constexpr const char *SZ_TARGET = "/usr/mero/etc/HUB/box.json";
constexpr uint64_t CB_BIG = 32u << 20;

class CtlGetFileTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        m_pSim.reset(new boxtest::HubSim());
        ASSERT_TRUE(m_pSim->Running());
        ASSERT_EQ(0, flow::JoinWithCtl(*m_pSim, Json::Value()));
        ASSERT_TRUE(m_pSim->AddFile("/box.json", "{\"a\":1}"));
        ASSERT_TRUE(m_pSim->GenerateFile("/big.bin", CB_BIG, 7));
    }
    void TearDown() override
    {
        m_pSim.reset();
        boxtest::BoxTest::TearDown();
    }
    static std::vector<std::string> GetFile(const std::string &strPath, const std::string &strServerPath)
    {
        return {"get-file", strPath, "MERO.HUB.RPC.File", "1", "download", "{\"path\":\"" + strServerPath + "\"}"};
    }

    std::unique_ptr<boxtest::HubSim> m_pSim;
};

TEST_F(CtlGetFileTest, OneOutcomeLineAndNothingElseWhenNotATerminal)
{
    const struct {
        const char *szCase;
        std::vector<std::string> args;
        int iExit;
        std::string strOut;  // standard output begins with it
        std::string strErr;  // standard error holds it ("": is empty)
    } cases[] = {
        {"new file", GetFile(SZ_TARGET, "/box.json"), 0, std::string("downloaded 7 bytes into ") + SZ_TARGET + " (", ""},
        {"unchanged", GetFile(SZ_TARGET, "/box.json"), 0,
         std::string("not modified: ") + SZ_TARGET + " is the server's copy\n", ""},
        {"no such file", GetFile("/tmp/none.json", "/nope"), 1, "",
         "merohubctl: the file was not downloaded: HTTP status 404; /tmp/none.json is as it was\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.szCase);
        Log().Clear();
        std::string strOut, strErr;
        ASSERT_EQ(c.iExit, flow::RunCtl(c.args, &strOut, &strErr)) << strOut << strErr;
        EXPECT_EQ(0u, strOut.find(c.strOut)) << strOut;
        EXPECT_EQ(std::count(strOut.begin(), strOut.end(), '\n'), c.strOut.empty() ? 0 : 1) << strOut;
        if (c.strErr.empty()) {
            EXPECT_EQ("", strErr);
        } else {
            EXPECT_EQ(0u, strErr.find(c.strErr)) << strErr;
        }
    }
    // A missing local file is not handed to the digest program: the library
    // logs the line it gives for no local copy, and the program says nothing.
    std::string strJson;
    ASSERT_EQ(0, flow::RunCtl({"--json", "get-file", "/tmp/big.bin", "MERO.HUB.RPC.File", "1", "download",
                               R"({"path":"/big.bin"})"},
                              &strJson));
    const Json::Value jsOut = flow::ParseJsonText(strJson);
    EXPECT_EQ("downloaded", jsOut["result"]["outcome"].asString()) << strJson;
    EXPECT_EQ(static_cast<Json::Int64>(CB_BIG), jsOut["result"]["bytes"].asInt64()) << strJson;
    bool blDigestLine = false;
    for (const boxtest::LogLine &line : Log().Lines()) {
        blDigestLine = blDigestLine || (line.priority == LOG_WARNING &&
                                        line.message.find("core_process:") == 0 &&
                                        line.message.find(" /usr/bin/openssl wrote: ") != std::string::npos);
    }
    EXPECT_FALSE(blDigestLine) << AllMessages();
    EXPECT_TRUE(HasLine(LOG_ERR, "hub_send_webapi", "getline error.")) << AllMessages();
}

// With -v: a line now and then while it downloads and one when it ended; on
// a terminal: the bytes, a bar and the rate, drawn in place, then the outcome.
TEST_F(CtlGetFileTest, ProgressWithVerboseAndOnATerminal)
{
    std::string strOut, strErr;
    ASSERT_EQ(0, flow::RunCtl({"-v", "get-file", "/tmp/big.bin", "MERO.HUB.RPC.File", "1", "download",
                               R"({"path":"/big.bin"})"},
                              &strOut, &strErr));
    EXPECT_NE(std::string::npos, strErr.find("merohubctl: get-file: ")) << strErr;
    EXPECT_NE(std::string::npos, strErr.find("merohubctl: get-file: 32.0 MiB received in ")) << strErr;
    EXPECT_EQ(0u, strOut.find("downloaded 33554432 bytes into /tmp/big.bin (")) << strOut;

    // script(1) gives the command a terminal and prints what it wrote there.
    const std::string strCommand = std::string(MEROHUBCTL_BIN) +
                                   " get-file /tmp/big2.bin MERO.HUB.RPC.File 1 download '{\"path\":\"/big.bin\"}'";
    std::string strTerminal;
    ASSERT_EQ(0, boxtest::RunProgram({"/usr/bin/script", "-qec", strCommand, "/dev/null"}, &strTerminal, 60))
        << strTerminal;
    EXPECT_NE(std::string::npos, strTerminal.find("\r\033[K")) << strTerminal;
    EXPECT_NE(std::string::npos, strTerminal.find(" of 32.0 MiB [")) << strTerminal;
    EXPECT_NE(std::string::npos, strTerminal.find("%  ")) << strTerminal;
    EXPECT_NE(std::string::npos, strTerminal.find("MiB/s")) << strTerminal;
    EXPECT_NE(std::string::npos, strTerminal.find("\r\033[Kdownloaded 33554432 bytes into /tmp/big2.bin (")) << strTerminal;
}

}  // namespace
