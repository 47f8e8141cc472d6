// Server text made fit for one log line: the box's token masked, control
// characters escaped, long texts cut visibly and never inside a character.
#include <gtest/gtest.h>

#include <string>

#include "util/log_text.h"

namespace {

const std::string STR_TOKEN = "tok+en/7";

TEST(ServerTextTest, MasksEscapesAndCuts)
{
    struct Row {
        const char *szName;
        std::string strIn;
        std::string strOut;
    };
    const std::string strLong(hublog::CB_SERVER_TEXT_MAX + 10, 'a');
    // Two-byte characters that do not end on the cap: the last one would be split.
    std::string strWide = std::string(1, 'a');
    while (strWide.size() < hublog::CB_SERVER_TEXT_MAX + 4) strWide += "\xC3\xA9";
    const Row rows[] = {
        {"plain text stays", "{\"success\":false}", "{\"success\":false}"},
        {"token masked everywhere", "a" + STR_TOKEN + "b" + STR_TOKEN, "a***b***"},
        {"URL-encoded token masked", "_token=tok%2Ben%2F7&x=1", "_token=***&x=1"},
        {"line breaks and controls escaped", "one\r\ntwo\tthree\x01\x7F", "one\\r\\ntwo\\tthree\\x01\\x7F"},
        {"long text cut with a mark", strLong,
         std::string(hublog::CB_SERVER_TEXT_MAX, 'a') + "...[cut, " + std::to_string(strLong.size()) + " bytes in all]"},
        {"cut never splits a character", strWide,
         strWide.substr(0, hublog::CB_SERVER_TEXT_MAX - 1) + "...[cut, " + std::to_string(strWide.size()) +
             " bytes in all]"},
        {"escapes count toward the cap", std::string(hublog::CB_SERVER_TEXT_MAX, '\n'),
         [] {
             std::string s;
             for (size_t i = 0; i < hublog::CB_SERVER_TEXT_MAX / 2; ++i) s += "\\n";
             return s + "...[cut, " + std::to_string(hublog::CB_SERVER_TEXT_MAX) + " bytes in all]";
         }()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.szName);
        EXPECT_EQ(row.strOut, hublog::ServerText(row.strIn, STR_TOKEN));
    }
    EXPECT_EQ("abc", hublog::ServerText("abc", "")) << "an empty token masks nothing";
}

}  // namespace
