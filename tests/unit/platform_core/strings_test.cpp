// String lists, hashes and string helpers.
#include <string.h>

#include <string>
#include <vector>

#include "support/box_fixture.h"
#include "host/mlibc.h"

namespace {

// Checks the list, hash, replace, trim and token helpers through their results, the text they
// leave in the caller's buffers and the last error. Table rows cover the ordinary and boundary
// cases, and separate calls cover null, empty and negative arguments. Lists and hashes are passed
// by the address of their pointer when they grow, so each test goes on with the pointer the call
// left and frees that one at the end.
class StringsTest : public boxtest::BoxTest {};

// Copies the entries into strings, so lists compare by text and order rather than by pointer.
std::vector<std::string> Items(const MLIBSZLIST *pList)
{
    std::vector<std::string> items;
    for (int i = 0; i < pList->nItem; ++i) {
        items.emplace_back(MLIBCSzListGet(pList, i));
    }
    return items;
}

TEST_F(StringsTest, ReplaceNeverWritesPastItsSize)
{
    struct Case {
        const char *szText;
        // The size counts the terminator: "xx" in 4 bytes becomes "yyx" (3 + 1), while "yyyy"
        // would need 5.
        size_t cbBuf;
        const char *szPattern;
        const char *szReplacement;
        const char *szExpected;
        int iCount;
    } cases[] = {
        {"Hello %NAME%, bye %NAME%", 64, "%NAME%", "Ann", "Hello Ann, bye Ann", 2},
        {"%A%%A%", 64, "%A%", "", "", 2},
        {"aaa", 64, "a", "aa", "aaaaaa", 3},  // the replacement is not searched again
        {"xx", 4, "x", "yy", "yyx", 1},       // the second would not fit
        {"x", 2, "x", "yy", "x", 0},          // not even the first fits
        {"abc", 4, "abc", "xyz", "xyz", 1},   // exactly fills the buffer
        {"no match", 16, "zz", "y", "no match", 0},
        {"end%S%", 16, "%S%", "[server]", "end[server]", 1},
    };
    // These extra bytes belong to the vector but lie beyond the size passed on, so an overrun
    // shows as a changed '#' instead of corrupting memory.
    const size_t cbGuard = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szText + std::string(" / ") + c.szPattern);
        // Past the text the buffer holds no NUL: only the size says where it ends.
        std::vector<char> buf(c.cbBuf + cbGuard, '#');
        strcpy(buf.data(), c.szText);
        std::vector<char> before(buf.begin() + static_cast<long>(c.cbBuf), buf.end());
        EXPECT_EQ(c.iCount, MLIBCStrReplace(buf.data(), c.szPattern, c.szReplacement, 0, c.cbBuf));
        EXPECT_STREQ(c.szExpected, buf.data());
        EXPECT_EQ(before, std::vector<char>(buf.begin() + static_cast<long>(c.cbBuf), buf.end()))
            << "written past the size";
    }
    char szText[8] = "abc";
    EXPECT_LT(MLIBCStrReplace(szText, "", "x", 0, sizeof(szText)), 0);
    EXPECT_LT(MLIBCStrReplace(nullptr, "a", "x", 0, 8), 0);
    EXPECT_LT(MLIBCStrReplace(szText, "a", nullptr, 0, sizeof(szText)), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    // Three characters fill all three bytes, so the call has to give up at the size instead of
    // searching on for a terminator.
    char szUnterminated[3] = {'a', 'b', 'c'};
    EXPECT_LT(MLIBCStrReplace(szUnterminated, "a", "x", 0, sizeof(szUnterminated)), 0)
        << "no NUL within the size";
}

TEST_F(StringsTest, TokensTrimAndCursor)
{
    MLIBSZLIST *pList = MLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, pList);
    ASSERT_EQ(0, MLIBCSzListPush(&pList, "first"));
    // The second argument is a set of characters, not one separator, and empty pieces are dropped.
    // The result counts only the three tokens added, not the four entries now in the list.
    EXPECT_EQ(3, MLIBCStrTok("  a, b,,c ,", ", ", &pList));
    EXPECT_EQ((std::vector<std::string>{"first", "a", "b", "c"}), Items(pList)) << "appended in order";
    // Text without a token gives 0, which is distinct from the -1 for a null source.
    EXPECT_EQ(0, MLIBCStrTok(",,,", ",", &pList));
    EXPECT_EQ(-1, MLIBCStrTok(nullptr, ",", &pList));
    MLIBCSzListFree(pList);

    struct TrimCase {
        const char *szSrc;
        const char *szChars;
        const char *szExpected;
        // Length of the trimmed text, without the terminator.
        int iResult;
    } trims[] = {
        {"  text \n", " \n", "text", 4},
        {"\"quoted\"", "\"", "quoted", 6},
        {"   ", " ", "", 0},
        {"", " ", "", 0},
        {"keep", "", "keep", 4},
    };
    for (const TrimCase &t : trims) {
        SCOPED_TRACE(t.szSrc);
        char szDst[32];
        EXPECT_EQ(t.iResult, MLIBCStrTrim(t.szSrc, szDst, t.szChars));
        EXPECT_STREQ(t.szExpected, szDst);
    }
    // Source and destination may be the same buffer. Four of the 12 characters go, and the inner
    // space stays because only the ends are trimmed.
    char szSame[] = "--in place--";
    EXPECT_EQ(8, MLIBCStrTrim(szSame, szSame, "-"));
    EXPECT_STREQ("in place", szSame);
    EXPECT_LT(MLIBCStrTrim(nullptr, szSame, " "), 0);

    char szLine[] = "a,,b;c";
    char *pCursor = szLine;
    std::vector<std::string> fields;
    // Unlike MLIBCStrTok, this keeps empty fields: the two commas in "a,,b;c" give an empty string
    // between a and b. Only a null pointer ends the loop.
    while (char *szField = MLIBCStrTokIndex(&pCursor, ",;")) {
        fields.emplace_back(szField);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "", "b", "c"}), fields);
    EXPECT_EQ(nullptr, MLIBCStrTokIndex(&pCursor, ","));
    EXPECT_EQ(nullptr, MLIBCStrTokIndex(nullptr, ","));
}

TEST_F(StringsTest, ListsAndHashesGrowAndKeepTheirLayout)
{
    // Both start with room for one entry, so 1500 insertions force them to grow many items past
    // the requested size.
    MLIBSZLIST *pList = MLIBCSzListAlloc(1);
    MLIBSZHASH *pHash = MLIBCSzHashAlloc(1);
    ASSERT_NE(nullptr, pList);
    ASSERT_NE(nullptr, pHash);
    for (int i = 0; i < 1500; ++i) {
        std::string str = "item" + std::to_string(i);
        ASSERT_EQ(0, MLIBCSzListPush(&pList, str.c_str()));
        ASSERT_EQ(0, MLIBCSzHashSetValue(&pHash, str.c_str(), std::to_string(i).c_str()));
    }
    // Setting a key that exists replaces its value and adds no pair, so the walk below must still
    // count 1500, with item7 in its old place.
    ASSERT_EQ(0, MLIBCSzHashSetValue(&pHash, "item7", "replaced"));
    EXPECT_EQ(1500, pList->nItem);
    EXPECT_STREQ("item1499", MLIBCSzListGet(pList, 1499));
    EXPECT_EQ(nullptr, MLIBCSzListGet(pList, 1500));
    EXPECT_EQ(nullptr, MLIBCSzListGet(pList, -1));
    EXPECT_STREQ("replaced", MLIBCSzHashGetValue(pHash, "item7"));
    EXPECT_STREQ("1499", MLIBCSzHashGetValue(pHash, "item1499"));
    EXPECT_EQ(nullptr, MLIBCSzHashGetValue(pHash, "absent"));

    // Walking the places directly, as callers do, sees every pair once in order.
    int nSeen = 0;
    for (int i = 0; i < pHash->nItem; ++i) {
        const MLIBSZHASH_PAIR &pair = pHash->pPairs[i];
        // A place without a key is skipped, so nItem bounds the walk and need not equal the number
        // of pairs.
        if (pair.szKey == nullptr) {
            continue;
        }
        EXPECT_EQ("item" + std::to_string(nSeen), pair.szKey);
        ++nSeen;
    }
    EXPECT_EQ(1500, nSeen);
    EXPECT_LE(pHash->nItem, pHash->nAlloc);
    EXPECT_LE(pList->nItem, pList->nAlloc);

    EXPECT_LT(MLIBCSzListPush(&pList, nullptr), 0);
    EXPECT_LT(MLIBCSzHashSetValue(&pHash, nullptr, "v"), 0);
    EXPECT_EQ(MLIBC_ERR_BAD_PARAMETER, MLIBCErrGet());
    EXPECT_EQ(nullptr, MLIBCSzListAlloc(-1));
    MLIBCSzListFree(pList);
    MLIBCSzHashFree(pHash);
    MLIBCSzListFree(nullptr);
    MLIBCSzHashFree(nullptr);
}

}  // namespace
