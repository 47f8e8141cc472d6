// Credential records and sessions in memory: every setter and getter, text
// cut to the buffer, and null arguments refused with the invalid-argument error.
#include <string.h>

#include <functional>

#include "support/box_fixture.h"
#include "cred_test_util.h"
#include "host/mlibc.h"

namespace {

using credtest::CredPtr;
using credtest::SessPtr;
using credtest::Text;

// Exercises credential records and sessions purely as objects in memory, with nothing saved
// successfully. Values go in through the setters and come back through the getters, which return a
// status and write the value to the caller's buffer or integer. The tests go from the defaults of
// a new record through round trips and text cut to small buffers to refused arguments. Calls that
// fail are also checked through the shared last error, which the refusal table resets before each
// row.
class CredItems : public boxtest::BoxTest {};

TEST_F(CredItems, NewRecordHoldsTheDefaultsAndNoId)
{
    CredPtr pCred(MEROCredAlloc());
    ASSERT_TRUE(pCred);
    EXPECT_EQ(Text(MEROCredItemGetProtocol, pCred.get()), "https");
    EXPECT_EQ(Text(MEROCredItemGetHost, pCred.get()), "");
    EXPECT_EQ(Text(MEROCredItemGetExtraInfo, pCred.get()), "{}");
    EXPECT_EQ(Text(MEROCredItemGetApplication, pCred.get()), "");
    // Any start value would do, since the getter must fail here rather than report an ID.
    int64_t lId = 7;
    EXPECT_LT(MEROCredItemGetID(&lId, pCred.get()), 0);
    // A missing ID is reported as not found, which sets it apart from the bad-parameter error that
    // a null argument gives.
    EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_NOT_FOUND);
    // A record that came from MEROCredAlloc is a list of one, so it has no successor.
    EXPECT_EQ(MEROCredListNext(pCred.get()), nullptr);
}

// All values are set before any is read, and the numbers all differ, so a setter that overwrote
// another field or a getter that read the wrong one would show up. The two times differ by just
// one second for the same reason.
TEST_F(CredItems, EverySetterIsReadBackByItsGetter)
{
    CredPtr pCred(MEROCredAlloc());
    ASSERT_TRUE(pCred);
    ASSERT_EQ(MEROCredItemSetHost(pCred.get(), "hub.example.test"), 0);
    ASSERT_EQ(MEROCredItemSetProtocol(pCred.get(), "http"), 0);
    ASSERT_EQ(MEROCredItemSetApplication(pCred.get(), "MERO.HUB"), 0);
    ASSERT_EQ(MEROCredItemSetExtraInfo(pCred.get(), "{\"sn\":\"X\"}"), 0);
    ASSERT_EQ(MEROCredItemSetPort(pCred.get(), 5000), 0);
    ASSERT_EQ(MEROCredItemSetID(pCred.get(), 42), 0);
    ASSERT_EQ(MEROCredItemSetOwner(pCred.get(), 1024), 0);
    ASSERT_EQ(MEROCredItemSetCreateTime(pCred.get(), 1700000000), 0);
    ASSERT_EQ(MEROCredItemSetModifyTime(pCred.get(), 1700000001), 0);

    EXPECT_EQ(Text(MEROCredItemGetHost, pCred.get()), "hub.example.test");
    EXPECT_EQ(Text(MEROCredItemGetProtocol, pCred.get()), "http");
    EXPECT_EQ(Text(MEROCredItemGetApplication, pCred.get()), "MERO.HUB");
    EXPECT_EQ(Text(MEROCredItemGetExtraInfo, pCred.get()), "{\"sn\":\"X\"}");
    const struct {
        const char *szName;
        // The numeric getters share this signature, whatever the field means, so one loop can
        // check them all.
        int (*fnGet)(int64_t *, const MERO_CRED *);
        int64_t lExpected;
    } numbers[] = {
        {"port", MEROCredItemGetPort, 5000},
        {"id", MEROCredItemGetID, 42},
        {"owner", MEROCredItemGetOwner, 1024},
        {"create time", MEROCredItemGetCreateTime, 1700000000},
        {"modify time", MEROCredItemGetModifyTime, 1700000001},
    };
    for (const auto &number : numbers) {
        // Matches none of the expected numbers, so a getter that returns 0 without writing
        // anything is caught.
        int64_t lValue = -5;
        EXPECT_EQ(number.fnGet(&lValue, pCred.get()), 0) << number.szName;
        EXPECT_EQ(lValue, number.lExpected) << number.szName;
    }

    // A negative ID takes the record back to "not stored yet".
    ASSERT_EQ(MEROCredItemSetID(pCred.get(), -1), 0);
    int64_t lId = 0;
    EXPECT_LT(MEROCredItemGetID(&lId, pCred.get()), 0);
}

// A new session reads as empty tokens, not as an error. An empty string is also accepted as a
// token value, whereas a null pointer is refused in the table of bad arguments below.
TEST_F(CredItems, SessionItemsRoundTripAndAnEmptyCsrfTokenIsKept)
{
    SessPtr pSess(MEROCredSessAlloc());
    ASSERT_TRUE(pSess);
    EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pSess.get()), "");
    EXPECT_EQ(Text(MEROCredSessItemGetCsrfToken, pSess.get()), "");
    ASSERT_EQ(MEROCredSessItemSetID(pSess.get(), 3), 0);
    ASSERT_EQ(MEROCredSessItemSetAccessToken(pSess.get(), "tok-123"), 0);
    ASSERT_EQ(MEROCredSessItemSetCsrfToken(pSess.get(), ""), 0);
    int64_t lId = 0;
    EXPECT_EQ(MEROCredSessItemGetID(&lId, pSess.get()), 0);
    EXPECT_EQ(lId, 3);
    EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pSess.get()), "tok-123");
    EXPECT_EQ(Text(MEROCredSessItemGetCsrfToken, pSess.get()), "");
}

// Cutting counts as success: the getters return 0 even when the text does not fit, so a caller
// cannot tell from the result that the end is missing.
TEST_F(CredItems, TextGettersCutToTheBufferAndAlwaysTerminate)
{
    CredPtr pCred(MEROCredAlloc());
    SessPtr pSess(MEROCredSessAlloc());
    ASSERT_TRUE(pCred && pSess);
    ASSERT_EQ(MEROCredItemSetHost(pCred.get(), "abcdef"), 0);
    ASSERT_EQ(MEROCredSessItemSetAccessToken(pSess.get(), "abcdef"), 0);
    const struct {
        // The size includes the terminator. For the six letters of "abcdef", 4 leaves "abc", 6
        // still loses the last letter, 7 is the first size that holds everything, and 1 leaves
        // room for the terminator alone.
        size_t cbBuf;
        const char *szExpected;
    } cases[] = {{1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {64, "abcdef"}};
    for (const auto &c : cases) {
        // Larger than the biggest size in the table (64), so the byte just past the stated size
        // always lies within the array and can be inspected.
        char szBuf[80];
        // With no zero byte beforehand, the terminator that the comparison finds must have been
        // written by the getter.
        memset(szBuf, 'x', sizeof(szBuf));
        EXPECT_EQ(MEROCredItemGetHost(szBuf, c.cbBuf, pCred.get()), 0) << c.cbBuf;
        EXPECT_STREQ(szBuf, c.szExpected) << c.cbBuf;
        EXPECT_EQ(szBuf[c.cbBuf], 'x') << "wrote past the buffer of " << c.cbBuf;
        // Filled again so that the session getter is not judged on text and a terminator left by
        // the record getter.
        memset(szBuf, 'x', sizeof(szBuf));
        EXPECT_EQ(MEROCredSessItemGetAccessToken(szBuf, c.cbBuf, pSess.get()), 0) << c.cbBuf;
        EXPECT_STREQ(szBuf, c.szExpected) << c.cbBuf;
        EXPECT_EQ(szBuf[c.cbBuf], 'x') << "wrote past the buffer of " << c.cbBuf;
    }
}

// Each row spoils one argument and keeps the others valid, so the refusal can be put down to that
// argument. Besides null pointers this covers buffers of size 0 and IDs below -1, and a session
// saved before it was given an ID.
TEST_F(CredItems, NullArgumentsAndEmptyBuffersFailWithTheInvalidArgumentError)
{
    CredPtr pCred(MEROCredAlloc());
    SessPtr pSess(MEROCredSessAlloc());
    ASSERT_TRUE(pCred && pSess);
    MERO_CRED *c = pCred.get();
    // No row may give this session an ID, because the "SessSave without ID" row relies on it
    // having none.
    MERO_CRED_SESS *s = pSess.get();
    char szBuf[16];
    int64_t lValue = 0;
    const struct {
        const char *szCase;
        std::function<int()> fnCall;
    } cases[] = {
        {"GetHost null record", [&] { return MEROCredItemGetHost(szBuf, sizeof(szBuf), nullptr); }},
        {"GetHost null buffer", [&] { return MEROCredItemGetHost(nullptr, sizeof(szBuf), c); }},
        {"GetHost size 0", [&] { return MEROCredItemGetHost(szBuf, 0, c); }},
        {"GetProtocol null record", [&] { return MEROCredItemGetProtocol(szBuf, sizeof(szBuf), nullptr); }},
        {"GetExtraInfo null buffer", [&] { return MEROCredItemGetExtraInfo(nullptr, 8, c); }},
        {"GetApplication null record", [&] { return MEROCredItemGetApplication(szBuf, sizeof(szBuf), nullptr); }},
        {"GetPort null out", [&] { return MEROCredItemGetPort(nullptr, c); }},
        {"GetPort null record", [&] { return MEROCredItemGetPort(&lValue, nullptr); }},
        {"GetID null out", [&] { return MEROCredItemGetID(nullptr, c); }},
        {"GetOwner null record", [&] { return MEROCredItemGetOwner(&lValue, nullptr); }},
        {"GetCreateTime null record", [&] { return MEROCredItemGetCreateTime(&lValue, nullptr); }},
        {"GetModifyTime null out", [&] { return MEROCredItemGetModifyTime(nullptr, c); }},
        {"SetHost null text", [&] { return MEROCredItemSetHost(c, nullptr); }},
        {"SetHost null record", [&] { return MEROCredItemSetHost(nullptr, "h"); }},
        {"SetProtocol null text", [&] { return MEROCredItemSetProtocol(c, nullptr); }},
        {"SetApplication null text", [&] { return MEROCredItemSetApplication(c, nullptr); }},
        {"SetExtraInfo null text", [&] { return MEROCredItemSetExtraInfo(c, nullptr); }},
        {"SetPort null record", [&] { return MEROCredItemSetPort(nullptr, 1); }},
        {"SetID null record", [&] { return MEROCredItemSetID(nullptr, 1); }},
        {"SetOwner null record", [&] { return MEROCredItemSetOwner(nullptr, 1); }},
        {"SetCreateTime null record", [&] { return MEROCredItemSetCreateTime(nullptr, 1); }},
        {"SetModifyTime null record", [&] { return MEROCredItemSetModifyTime(nullptr, 1); }},
        {"SessSetID null", [&] { return MEROCredSessItemSetID(nullptr, 1); }},
        {"SessSetAccessToken null text", [&] { return MEROCredSessItemSetAccessToken(s, nullptr); }},
        {"SessSetCsrfToken null session", [&] { return MEROCredSessItemSetCsrfToken(nullptr, "t"); }},
        {"SessGetID null out", [&] { return MEROCredSessItemGetID(nullptr, s); }},
        {"SessGetAccessToken size 0", [&] { return MEROCredSessItemGetAccessToken(szBuf, 0, s); }},
        {"SessGetCsrfToken null session", [&] { return MEROCredSessItemGetCsrfToken(szBuf, sizeof(szBuf), nullptr); }},
        {"Load null record", [&] { return MEROCredLoad(1, nullptr); }},
        {"Load ID below -1", [&] { return MEROCredLoad(-2, c); }},
        {"Save null record", [&] { return MEROCredSave(nullptr); }},
        {"IDGetByApplication null", [&] { return static_cast<int>(MEROCredIDGetByApplication(nullptr)); }},
        {"RemoveByID below -1", [&] { return MEROCredRemoveByID(-7); }},
        {"ListGet null list", [&] { return MEROCredListGet(nullptr, MEROCredKeepByApplication, "A"); }},
        {"SessLoad null session", [&] { return MEROCredSessLoad(1, nullptr); }},
        {"SessSave null session", [&] { return MEROCredSessSave(nullptr); }},
        {"SessSave without ID", [&] { return MEROCredSessSave(s); }},
        {"SessRemoveByID below -1", [&] { return MEROCredSessRemoveByID(-3); }},
    };
    for (const auto &row : cases) {
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        EXPECT_LT(row.fnCall(), 0) << row.szCase;
        EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_BAD_PARAMETER) << row.szCase;
        EXPECT_GT(MLIBCErrorGetLine(), 0) << row.szCase;
    }

    // Calls without an int result: no crash, a clear "nothing".
    MERO_CRED *pNone = reinterpret_cast<MERO_CRED *>(0x1);
    MERO_CRED **ppNone = &pNone;
    EXPECT_LT(MEROCredListGet(ppNone, nullptr, nullptr), 0);
    EXPECT_EQ(pNone, nullptr);
    EXPECT_EQ(MEROCredListNext(nullptr), nullptr);
    // The filter answers 0 for "do not keep", so a null record or null application simply matches
    // nothing.
    EXPECT_EQ(MEROCredKeepByApplication(nullptr, "A"), 0);
    EXPECT_EQ(MEROCredKeepByApplication(c, nullptr), 0);
    // Freeing null has no result to compare; getting past these calls is the check. It lets
    // callers release without testing the pointer first, as the allocation rows of the fault test
    // do.
    MEROCredFree(nullptr);
    MEROCredListFree(nullptr);
    MEROCredSessFree(nullptr);
}

}  // namespace
