// Pushing log records to a live hubsim with MEROHUBClientLog.
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mlibc.h"
#include "merohubclient.h"
#include "support/hubsim_fixture.h"
#include "texts_fixture.h"
#include "util/json_text.h"

namespace {

using reporttest::Languages;
using reporttest::ParamList;

// Each test starts its own hubsim, registers a box there and stores a matching credential before
// it pushes anything with MEROHUBClientLog. Successful pushes are checked through the records
// hubsim received. Failed ones return -1 and are checked through the error log, which holds the
// whole record when sending was tried and a short reason when it was not.
const char *const SZ_UNIT = "hub_send_log";
const char *const SZ_SN = "2150PDN123456";
const char *const SZ_TOKEN = "log-token-7d21";

class LogPushTest : public reporttest::TextsTest {
protected:
    // The order matters: hubsim must be running before it can take a box or name its port, and the
    // credential needs that port. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        TextsTest::SetUp();
        m_pSim.reset(new boxtest::HubSim);
        ASSERT_TRUE(m_pSim->Running());
        ASSERT_TRUE(m_pSim->AddBox(SZ_SN, SZ_TOKEN));
        boxtest::StoreHubCredential("https", "127.0.0.1", m_pSim->HttpsPort(), SZ_TOKEN);
    }
    // Undoes SetUp in reverse, so hubsim is gone before the base fixture cleans up.
    void TearDown() override
    {
        m_pSim.reset();
        TextsTest::TearDown();
    }
    // The records hubsim received, oldest first.
    std::vector<Json::Value> Records()
    {
        std::vector<Json::Value> records;
        for (const Json::Value &jsEntry : m_pSim->Logs()) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and so does not
            // compile in a function that returns the records.
            EXPECT_EQ(SZ_SN, jsEntry["sn"].asString());
            records.push_back(jsEntry["record"]);
        }
        return records;
    }
    static std::string HostName()
    {
        // The buffer starts zeroed and the call is given one byte less, so the name stays
        // terminated even if it is cut.
        char szName[256] = "";
        gethostname(szName, sizeof(szName) - 1);
        return szName;
    }
    // The JSON record of the single line of the unit that holds strPrefix.
    Json::Value RecordInLine(const std::string &strPrefix)
    {
        Json::Value jsRecord;
        int nLines = 0;
        for (const boxtest::LogLine &line : Log().Lines()) {
            const size_t iAt = line.message.find(strPrefix);
            // Compares the first 13 characters with "hub_send_log:", so lines of other units are
            // passed over even if they hold the same prefix text.
            if (line.priority == LOG_ERR && line.message.compare(0, strlen(SZ_UNIT) + 1, std::string(SZ_UNIT) + ":") == 0 &&
                iAt != std::string::npos) {
                ++nLines;
                EXPECT_TRUE(hubjson::FromString(line.message.substr(iAt + strPrefix.size()), jsRecord)) << line.message;
            }
        }
        // No match returns a null record, and several matches would leave the last one parsed, so
        // the count is checked before a caller relies on the result.
        EXPECT_EQ(1, nLines) << AllMessages();
        return jsRecord;
    }
    std::unique_ptr<boxtest::HubSim> m_pSim;
};

TEST_F(LogPushTest, RecordCarriesEveryMemberWithItsType)
{
    // The parameter is itself a text key and is translated for each language before it is filled
    // in: "Administrator" in the English and German texts, "管理员" in the Chinese one.
    merobase::SzListPtr psl = ParamList({"{common:admin}"});
    // The time is taken before and after the push, since the second may change in between; the
    // record has to fall within the two, ends included.
    const int64_t llBefore = time(nullptr);
    ASSERT_EQ(0, MEROHUBClientLog(3, "hub", "log_test", psl.get(), "disk 2")) << AllMessages();
    const int64_t llAfter = time(nullptr);

    const std::vector<Json::Value> records = Records();
    ASSERT_EQ(1u, records.size());
    const Json::Value &js = records[0];
    // JsonCpp returns member names sorted, so the expected list is alphabetical. Comparing the
    // whole list also catches an extra member.
    EXPECT_EQ((std::vector<std::string>{"extra_info", "happen_time", "level", "log", "username"}), js.getMemberNames());
    ASSERT_TRUE(js["happen_time"].isIntegral());
    EXPECT_GE(js["happen_time"].asInt64(), llBefore);
    EXPECT_LE(js["happen_time"].asInt64(), llAfter);
    EXPECT_EQ(Json::Value("err"), js["level"]);
    EXPECT_EQ(Json::Value("[" + HostName() + "]"), js["username"]);
    EXPECT_EQ(Json::Value("disk 2"), js["extra_info"]);
    ASSERT_TRUE(js["log"].isObject());
    EXPECT_EQ(Languages(), js["log"].getMemberNames());
    EXPECT_EQ(Json::Value("Test message from Administrator."), js["log"]["enu"]);
    EXPECT_EQ(Json::Value("Testnachricht von Administrator."), js["log"]["ger"]);
    EXPECT_EQ(Json::Value("来自 管理员 的测试消息。"), js["log"]["chs"]);
    EXPECT_TRUE(AllMessages().empty()) << AllMessages();
}

TEST_F(LogPushTest, ExtraInfoLevelAndParameterForms)
{
    struct Case {
        const char *szName;
        // A callable, because the cases use two forms of MEROHUBClientLog: one with a list and an
        // extra text, the other with three separate parameters.
        std::function<int()> fnPush;
        // An empty string is not the same as null here: it expects the member to be present and
        // empty.
        Json::Value jsExtra;  // null: no "extra_info"
        std::string strLevel;
        std::string strText;  // the English text
    };
    // Without a category the key itself serves as the text. Null parameters are dropped and the
    // rest close up: nullptr, "P1", nullptr fills {0} with P1 and leaves {1} as it stands, while
    // "P0", nullptr, "P2" puts P2 into {1}.
    const std::vector<Case> cases = {
        {"null extra", [] { return MEROHUBClientLog(6, nullptr, "A{0}", nullptr, nullptr); }, Json::Value(), "info",
         "A{0}"},
        {"empty extra", [] { return MEROHUBClientLog(4, nullptr, "B", nullptr, ""); }, Json::Value(""), "warning", "B"},
        {"unknown level", [] { return MEROHUBClientLog(42, nullptr, "C", nullptr, nullptr); }, Json::Value(), "info",
         "C"},
        {"only param1", [] { return MEROHUBClientLog(7, nullptr, "<{0}|{1}>", nullptr, "P1", nullptr); },
         Json::Value(), "debug", "<P1|{1}>"},
        {"param0 and param2", [] { return MEROHUBClientLog(0, nullptr, "<{0}|{1}>", "P0", nullptr, "P2"); },
         Json::Value(), "emerg", "<P0|P2>"},
        {"three parameters", [] { return MEROHUBClientLog(2, "hub", "log_share_created", "x", "{common:ok}", "z"); },
         Json::Value(), "crit", "Shared folder x was created by OK."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        // Starts each case without the records of the one before, so that exactly one is expected;
        // the box is then registered again for the push.
        ASSERT_TRUE(m_pSim->Control("POST", "/reset").isObject());
        ASSERT_TRUE(m_pSim->AddBox(SZ_SN, SZ_TOKEN));
        EXPECT_EQ(0, c.fnPush()) << AllMessages();
        const std::vector<Json::Value> records = Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.jsExtra.isNull(), !records[0].isMember("extra_info"));
        if (!c.jsExtra.isNull()) {
            EXPECT_EQ(c.jsExtra, records[0]["extra_info"]);
        }
        EXPECT_EQ(c.strLevel, records[0]["level"].asString());
        EXPECT_EQ(c.strText, records[0]["log"]["enu"].asString());
    }
}

TEST_F(LogPushTest, AnswerWithoutBooleanSuccessIsAFailureThatLogsTheRecord)
{
    // The number 1 and the string "true" would pass a loose truth test, yet neither counts as
    // success; nor does a missing member.
    for (const char *szAnswer : {R"({"success":1})", R"({"success":"true"})", R"({"data":{}})", R"({"success":false})"}) {
        SCOPED_TRACE(szAnswer);
        // RecordInLine accepts a single matching line, so the line of the previous answer has to
        // go first.
        Log().Clear();
        ASSERT_TRUE(m_pSim->ClearFaults());
        Json::Value jsFault;
        jsFault["api"] = "MERO.HUB.RPC.Log";
        jsFault["kind"] = "answer";
        ASSERT_TRUE(hubjson::FromString(szAnswer, jsFault["answer"]));
        ASSERT_TRUE(m_pSim->SetFault(jsFault));

        EXPECT_EQ(-1, MEROHUBClientLog(5, "hub", "log_test", nullptr, "x"));
        // A "success" that the transport cannot read already fails there
        // ("push log webapi failed"); the others fail here ("... response failed").
        const Json::Value jsRecord = RecordInLine(" jsReq=");
        EXPECT_EQ("notice", jsRecord["level"].asString());
        EXPECT_EQ("x", jsRecord["extra_info"].asString());
        // One text for each of the 20 languages. No parameters were given, so {0} stays in the
        // text unfilled.
        EXPECT_EQ(20u, jsRecord["log"].size());
        EXPECT_EQ("Test message from {0}.", jsRecord["log"]["enu"].asString());
    }
}

TEST_F(LogPushTest, UnreachableServerLogsTheWholeRecord)
{
    // The stored credential names https, but the http listener is closed too, so that the record
    // cannot arrive that way either.
    ASSERT_TRUE(m_pSim->CloseListener("https0"));
    ASSERT_TRUE(m_pSim->CloseListener("http0"));
    EXPECT_EQ(-1, MEROHUBClientLog(1, "hub", "log_quota", ParamList({"home"}).get(), nullptr));
    const Json::Value jsRecord = RecordInLine("push log webapi failed, jsReq=");
    EXPECT_EQ("alert", jsRecord["level"].asString());
    EXPECT_FALSE(jsRecord.isMember("extra_info"));
    EXPECT_EQ("The quota of \"home\" is reached.", jsRecord["log"]["enu"].asString());
}

TEST_F(LogPushTest, FailuresBeforeSendingSendNothing)
{
    struct Case {
        const char *szName;
        // Null in the rows where the arguments alone cause the failure.
        const char *szFault;  // platform call made to fail, or null
        const char *szKey;
        std::string strLine;
    };
    const std::vector<Case> cases = {
        {"null key", nullptr, nullptr, "Invaild Argument (__null != szKey)=[0]\n"},
        {"no host name", "MEROLnxGetHostname", "log_test", "get hostname failed "},
        {"unknown message", nullptr, "no_such_key", "conver hub:no_such_key string failed. "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szName);
        Log().Clear();
        if (c.szFault != nullptr) {
            Fault(c.szFault);
        }
        EXPECT_EQ(-1, MEROHUBClientLog(6, "hub", c.szKey, nullptr, nullptr));
        // A null key also sets the library's error state, code and file name, which is checked
        // before later calls can change it.
        if (c.szKey == nullptr) {
            EXPECT_EQ(0xD00, MLIBCErrGet());
            EXPECT_STREQ(SZ_UNIT, MLIBCErrorGetFile());
        }
        EXPECT_TRUE(HasLine(LOG_ERR, SZ_UNIT, c.strLine)) << AllMessages();
        // One line exactly: the failure is reported once, and no second message about a failed
        // push follows.
        EXPECT_EQ(1u, Log().Lines().size()) << AllMessages();
        EXPECT_TRUE(Records().empty());
        // Stricter than having no records: a request that hubsim refused would also be counted
        // here.
        EXPECT_EQ(0u, m_pSim->Requests().size());
    }
    // The three-parameter form reaches the same check.
    EXPECT_EQ(-1, MEROHUBClientLog(6, "hub", nullptr, "a", "b", "c"));
    EXPECT_EQ(0xD00, MLIBCErrGet());
}

}  // namespace
