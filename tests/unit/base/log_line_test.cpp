// Every log line, through the platform's BASE_LOG and the library's HUB_LOG:
// a line too long for syslog arrives cut with a visible mark, never inside a
// UTF-8 character, instead of vanishing.
#define HUB_LOG_UNIT "log_line_test"

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "base/failure.h"
#include "base/log_line.h"
#include "base/utf8_cut.h"
#include "host/hub_log.h"
#include "support/box_fixture.h"

BASE_LOG_UNIT("log_line_test");

namespace {

class LogLineTest : public boxtest::BoxTest {
protected:
    // The one line logged since the last call; its "unit:line " in strHead.
    std::string OnlyLine(std::string *pstrHead = nullptr)
    {
        const std::vector<boxtest::LogLine> lines = Log().Lines();
        Log().Clear();
        if (lines.size() != 1) {
            ADD_FAILURE() << lines.size() << " lines logged";
            return std::string();
        }
        const std::string &strMessage = lines[0].message;
        const size_t cbHead = strMessage.find(' ') + 1;
        if (pstrHead != nullptr) *pstrHead = strMessage.substr(0, cbHead);
        return strMessage.substr(cbHead);
    }
};

std::string Mark(size_t cbAll)
{
    return "...[cut, " + std::to_string(cbAll) + " bytes in all]";
}

// What a line of strText after a head of cbHead bytes becomes: whole when it
// fits, otherwise the text's first bytes (whole characters of cbChar bytes
// each) and the mark.
std::string Logged(const std::string &strText, size_t cbHead, size_t cbChar)
{
    const size_t cbLine = cbHead + strText.size();
    if (cbLine <= merobase::CB_LOG_TEXT_MAX) return strText;
    const std::string strMark = Mark(cbLine);
    const size_t cbRoom = merobase::CB_LOG_TEXT_MAX - strMark.size() - cbHead;
    return strText.substr(0, cbRoom - cbRoom % cbChar) + strMark;
}

TEST_F(LogLineTest, LongLinesArriveCutWithAMark)
{
    struct Row {
        const char *szWhat;
        std::string strText;
        size_t cbChar;  // bytes of each of its characters
    };
    // Two-byte characters from the first byte on: where the cut falls decides
    // whether it would split one.
    std::string strWide;
    while (strWide.size() < 20000) strWide += "\xC3\xA9";
    const size_t cbHead = strlen("log_line_test:NN ");  // the lines below log from two-digit lines
    const Row rows[] = {
        {"short line", "a line", 1},
        {"exactly the limit", std::string(merobase::CB_LOG_TEXT_MAX - cbHead, 'x'), 1},
        {"one byte more", std::string(merobase::CB_LOG_TEXT_MAX - cbHead + 1, 'x'), 1},
        {"a megabyte", std::string(1 << 20, 'h'), 1},
        {"cut between characters only", strWide, 2},
        {"cut between characters only, one byte on", "z" + strWide, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        std::string strHead;
        BASE_LOG(LOG_ERR, "%s", row.strText.c_str());
        std::string strLine = OnlyLine(&strHead);
        ASSERT_EQ(cbHead, strHead.size()) << "a head of another length: the rows need other lengths";
        EXPECT_EQ(Logged(row.strText, strHead.size(), row.cbChar), strLine);
        HUB_LOG(LOG_ERR, "%s", row.strText.c_str());
        strLine = OnlyLine(&strHead);
        EXPECT_EQ(Logged(row.strText, strHead.size(), row.cbChar), strLine);
    }
    // A line kept to be logged later is cut the same way.
    EXPECT_EQ(Logged(std::string(1 << 20, 'h'), 0, 1), merobase::FormatLogText("%s", std::string(1 << 20, 'h').c_str()));
}

TEST_F(LogLineTest, ErrnoNamedByTheLineSurvivesIt)
{
    errno = ENOENT;
    BASE_LOG(LOG_ERR, "open: %m");
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("open: No such file or directory", OnlyLine());
}

TEST(Utf8CutTest, NeverEndsInsideACharacter)
{
    struct Row {
        const char *szWhat;
        std::string strText;
        size_t cbMax;
        size_t cbExpected;
    };
    const Row rows[] = {
        {"fits", "abc", 3, 3},
        {"ascii", "abcdef", 4, 4},
        {"before a two-byte character", "ab\xC3\xA9", 3, 2},
        {"after a two-byte character", "a\xC3\xA9z", 3, 3},
        {"inside a three-byte character", "a\xE2\x82\xAC", 3, 1},
        {"inside a four-byte character", "\xF0\x9F\x98\x80!", 3, 0},
        {"a whole four-byte character", "\xF0\x9F\x98\x80!", 4, 4},
        {"stray continuation bytes stay", "\x80\x80\x80\x80\x80", 3, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szWhat);
        EXPECT_EQ(row.cbExpected, merobase::Utf8CutLength(row.strText.data(), row.strText.size(), row.cbMax));
    }
    char szBuf[] = "ab\xE2\x82";  // a text someone else cut inside its last character
    EXPECT_EQ(2u, merobase::Utf8DropIncompleteEnd(szBuf));
    EXPECT_STREQ("ab", szBuf);
}

TEST(EscapedForLogTest, ControlCharactersCannotStartALine)
{
    EXPECT_EQ("set\\nname\\r\\t\\x01\\x7F \xC3\xA9", merobase::EscapedForLog("set\nname\r\t\x01\x7F \xC3\xA9"));
}

}  // namespace
