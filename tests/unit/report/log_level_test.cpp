// The severity table and its two conversions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merohubclient.h"

namespace {

// Checks the global severity table row by row and then the lookups in both directions, which fall
// back to "info" or 6 for input they do not know. The last row, -1 with an empty name, closes the
// table and is no severity.
TEST(LogLevelTable, HoldsTheNineRowsInOrder)
{
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "emerg"}, {1, "alert"}, {2, "crit"}, {3, "err"}, {4, "warning"},
        {5, "notice"}, {6, "info"}, {7, "debug"}, {-1, ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, gMEROHUBClientLogLevelTable[i].iLevel) << i;
        EXPECT_EQ(rows[i].second, gMEROHUBClientLogLevelTable[i].strName) << i;
    }
}

// The telling input is -1: it equals the level in the closing row, so a search that included that
// row would return an empty name instead of "info".
TEST(LogLevelTable, NumberToName)
{
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "emerg"}, {3, "err"}, {4, "warning"}, {7, "debug"},
        {8, "info"}, {100, "info"}, {-1, "info"}, {-2, "info"},  // the end row is never matched
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, MEROHUBClientLogLevelIntToStr(c.first)) << c.first;
    }
}

TEST(LogLevelTable, NameToNumber)
{
    // Names must match exactly, in case and in blanks. The length 5 keeps the NUL and the 'x' in
    // the string; without it the input would be plain "err", which is 3.
    const std::vector<std::pair<std::string, int>> cases = {
        {"warning", 4}, {"emerg", 0}, {"debug", 7}, {"info", 6},
        {"WARNING", 6}, {"warn", 6}, {" warning", 6}, {"warning ", 6}, {"", 6}, {"nothing", 6},
        {std::string("err\0x", 5), 6},  // same bytes up to a NUL are not the same name
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.second, MEROHUBClientLogLevelStrToInt(c.first)) << "'" << c.first << "'";
    }
}

}  // namespace
