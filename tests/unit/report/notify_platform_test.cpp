// The box's notification service and badge program themselves: unknown tags,
// faults, placeholder filling and the badge program's arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include "base/box_names.h"
#include "support/box_fixture.h"
#include "host/mero_notify.h"
#include "host/mlibc.h"
#include "util/json_text.h"

namespace {

// Tag texts of the test's own; the box's own texts come back afterwards.
class NotifyServiceTest : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        boxtest::BoxTest::SetUp();
        // Read after the base set-up, so the copy is the file as that step leaves it.
        m_strTags = boxtest::ReadFile(MHOST_NOTIFY_TAGS);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when a failed ASSERT ended the test early, so the replaced
        // tags do not reach the next test.
        boxtest::WriteFile(MHOST_NOTIFY_TAGS, m_strTags);
        boxtest::BoxTest::TearDown();
    }

    std::string m_strTags;
};

TEST_F(NotifyServiceTest, FillsEveryPlaceholderInTitleAndTextOnce)
{
    // "Other" comes first so that a lookup ignoring the tag would be noticed: it would deliver
    // "x".
    boxtest::WriteFile(MHOST_NOTIFY_TAGS,
                       "[Other]\ntext=\"x\"\n[Twice]\ntitle=\"%A% on %B%\"\ntext=\"%A%, %A% and %C%\"\n");
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(512);
    ASSERT_NE(nullptr, pHash);
    ASSERT_GE(MLIBCSzHashSetValue(&pHash, "%A%", "a%A%"), 0);  // not expanded again
    // Quotes and a line break inside a value test the escaping in the log.
    ASSERT_GE(MLIBCSzHashSetValue(&pHash, "%B%", "b \"quoted\"\n"), 0);
    EXPECT_EQ(0, MEROSysNotifySendNotifiction("Twice", &pHash));
    MLIBCSzHashFree(pHash);

    const std::string strLog = boxtest::ReadFile(MHOST_NOTIFY_LOG);
    // One line break in the file means the one inside %B% was written escaped; a raw one would
    // split the record in two.
    ASSERT_EQ(1, std::count(strLog.begin(), strLog.end(), '\n')) << strLog;
    Json::Value jsLine;
    ASSERT_TRUE(hubjson::FromString(strLog, jsLine)) << strLog;
    EXPECT_EQ("Twice", jsLine["tag"].asString());
    EXPECT_EQ("a%A% on b \"quoted\"\n", jsLine["title"].asString());
    // Both %A% in the text are filled, each with "a%A%", whose inner %A% is left alone. %C% has no
    // value and stays as written.
    EXPECT_EQ("a%A%, a%A% and %C%", jsLine["text"].asString());
    EXPECT_EQ("b \"quoted\"\n", jsLine["placeholders"]["%B%"].asString());
}

TEST_F(NotifyServiceTest, AnUnknownTagOrAFaultSendsNothing)
{
    EXPECT_LT(MEROSysNotifySendNotifiction("NoSuchTag", nullptr), 0);
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_LT(MEROSysNotifySendNotifiction(nullptr, nullptr), 0);
    // The fault is used up by one call: the same tag is sent successfully further down.
    Fault("MEROSysNotifySendNotifiction");
    EXPECT_LT(MEROSysNotifySendNotifiction("HUBClientConnectFailed", nullptr), 0);
    EXPECT_EQ(MLIBC_ERR_INJECTED, MLIBCErrGet());
    // Covers all three refused calls above; none may even create the log.
    EXPECT_FALSE(boxtest::FileExists(MHOST_NOTIFY_LOG));
    // Without a hash the placeholders stay as the text has them.
    EXPECT_EQ(0, MEROSysNotifySendNotifiction("HUBClientConnectFailed", nullptr));
    Json::Value jsLine;
    // The whole file can be parsed as one document because just one notification has been written
    // by now.
    ASSERT_TRUE(hubjson::FromFile(MHOST_NOTIFY_LOG, jsLine));
    EXPECT_EQ("Cannot connect to the HUB server %HUB_SERVER%.", jsLine["text"].asString());
    EXPECT_TRUE(jsLine["placeholders"].isObject() && jsLine["placeholders"].empty());
}

// A badge state that cannot be read (not JSON, nested too deep, no object,
// larger than the program reads, a folder) is a failure of the program and
// is left as it is.
TEST_F(NotifyServiceTest, BadgeStateThatCannotBeReadIsLeftAsItIs)
{
    // In order: 1200 nested arrays, a string of 5 * 1024 * 1024 = 5242880 characters, a document
    // that breaks off, and valid JSON whose top level is an array.
    const std::vector<std::string> states = {
        "{\"badges\":" + std::string(1200, '[') + std::string(1200, ']') + "}",
        "{\"pad\":\"" + std::string(5 * 1024 * 1024, 'p') + "\"}",
        "{\"badges\":",
        "[1]",
    };
    for (const std::string &strState : states) {
        SCOPED_TRACE(strState.substr(0, 20));
        boxtest::WriteFile(MHOST_BADGE_STATE, strState);
        // The arguments are valid here, so the exit code is 1 for the unreadable state, not the 2
        // that stands for wrong usage.
        EXPECT_EQ(1, boxtest::RunProgram({SZ_MERO_APP_NOTIFY_BIN, "-c", "A", "-f", "F", "-u", "3", "@administrators"}));
        // EXPECT_EQ would print both strings on a mismatch, and one of the states is over 5 MB
        // long.
        EXPECT_TRUE(strState == boxtest::ReadFile(MHOST_BADGE_STATE));
    }
    // The file from the last round has to go first, since mkdir fails on a path that exists.
    unlink(MHOST_BADGE_STATE);
    ASSERT_EQ(0, mkdir(MHOST_BADGE_STATE, 0755));
    EXPECT_EQ(1, boxtest::RunProgram({SZ_MERO_APP_NOTIFY_BIN, "-c", "A", "-f", "F", "-r", "@administrators"}));
    // rmdir removes only an empty folder, which it still is if the program wrote nothing into it.
    rmdir(MHOST_BADGE_STATE);
}

// Argument vectors the badge program refuses: usage and a non-zero exit, state untouched.
struct BadBadgeArgsCase {
    const char *szName;
    // Without the program's path, which the test puts in front.
    std::vector<std::string> args;
};

void PrintTo(const BadBadgeArgsCase &c, std::ostream *pOut) { *pOut << c.szName; }

class BadgeProgramArgsTest : public boxtest::BoxTest, public ::testing::WithParamInterface<BadBadgeArgsCase> {};

TEST_P(BadgeProgramArgsTest, RefusesWithUsage)
{
    std::vector<std::string> argv = {SZ_MERO_APP_NOTIFY_BIN};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(2, boxtest::RunProgram(argv));
    EXPECT_FALSE(boxtest::FileExists(MHOST_BADGE_STATE));
}

// Near misses of the two accepted forms: "3x" starts as a number, 99999999999 is beyond the 32-bit
// maximum of 2147483647, "-r" takes no count, and "-c" has to come before "-f".
INSTANTIATE_TEST_SUITE_P(
    Vectors, BadgeProgramArgsTest,
    ::testing::Values(BadBadgeArgsCase{"None", {}},
                      BadBadgeArgsCase{"NoAction", {"-c", "A", "-f", "F"}},
                      BadBadgeArgsCase{"CountZero", {"-c", "A", "-f", "F", "-u", "0", "@administrators"}},
                      BadBadgeArgsCase{"CountNegative", {"-c", "A", "-f", "F", "-u", "-2", "@administrators"}},
                      BadBadgeArgsCase{"CountNotANumber", {"-c", "A", "-f", "F", "-u", "3x", "@administrators"}},
                      BadBadgeArgsCase{"CountTooLarge", {"-c", "A", "-f", "F", "-u", "99999999999", "@a"}},
                      BadBadgeArgsCase{"NoTarget", {"-c", "A", "-f", "F", "-u", "3"}},
                      BadBadgeArgsCase{"RemoveWithCount", {"-c", "A", "-f", "F", "-r", "3", "@administrators"}},
                      BadBadgeArgsCase{"OptionsSwapped", {"-f", "F", "-c", "A", "-r", "@administrators"}},
                      BadBadgeArgsCase{"UnknownAction", {"-c", "A", "-f", "F", "-x", "@administrators"}},
                      BadBadgeArgsCase{"EmptyApp", {"-c", "", "-f", "F", "-r", "@administrators"}}),
    [](const ::testing::TestParamInfo<BadBadgeArgsCase> &info) { return std::string(info.param.szName); });

}  // namespace
