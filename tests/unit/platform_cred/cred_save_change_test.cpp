// Saving a stored record or session again: a change of any one field is
// stored, and a save that changes nothing succeeds and keeps what is stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cred_test_util.h"
#include "support/box_fixture.h"

namespace {

using credtest::CredPtr;
using credtest::MakeCred;
using credtest::SessPtr;
using credtest::Text;

// Stores a record or session, alters it in memory through a setter, stores it again and reads it
// back into a fresh object, so that nothing but the store can supply the compared values. Records
// are compared as one joined string built by Fields, with Number turning the integer getters into
// plain values. Sessions are compared token by token. A first row in both tables sets nothing new,
// which makes its second save the unchanged one.
class CredSaveChange : public boxtest::BoxTest {};

int64_t Number(int (*fnGet)(int64_t *, const MERO_CRED *), const MERO_CRED *pCred)
{
    // A failing getter gives -100, which none of the rows sets, so a failure on one side cannot
    // match a real value on the other.
    int64_t lValue = -100;
    return fnGet(&lValue, pCred) == 0 ? lValue : -100;
}

// Every field of a record, for comparing a loaded record with the saved one.
std::string Fields(const MERO_CRED *pCred)
{
    return std::to_string(credtest::Id(pCred)) + "|" + Text(MEROCredItemGetApplication, pCred) + "|" +
           Text(MEROCredItemGetHost, pCred) + "|" + std::to_string(Number(MEROCredItemGetPort, pCred)) + "|" +
           Text(MEROCredItemGetProtocol, pCred) + "|" + Text(MEROCredItemGetExtraInfo, pCred) + "|" +
           std::to_string(Number(MEROCredItemGetOwner, pCred)) + "|" +
           std::to_string(Number(MEROCredItemGetCreateTime, pCred)) + "|" +
           std::to_string(Number(MEROCredItemGetModifyTime, pCred));
}

TEST_F(CredSaveChange, EachFieldChangedAloneIsStoredAndAnUnchangedSaveKeepsTheRecord)
{
    const struct {
        const char *szField;
        std::function<void(MERO_CRED *)> fnChange;
    } cases[] = {
        {"nothing", [](MERO_CRED *) {}},
        {"application", [](MERO_CRED *p) { MEROCredItemSetApplication(p, "MERO.NotificationCenter"); }},
        {"host", [](MERO_CRED *p) { MEROCredItemSetHost(p, "other.host"); }},
        {"port", [](MERO_CRED *p) { MEROCredItemSetPort(p, 5002); }},
        {"protocol", [](MERO_CRED *p) { MEROCredItemSetProtocol(p, "http"); }},
        {"extra info", [](MERO_CRED *p) { MEROCredItemSetExtraInfo(p, "{\"sn\":\"x\"}"); }},
        {"owner", [](MERO_CRED *p) { MEROCredItemSetOwner(p, 0); }},
        {"create time", [](MERO_CRED *p) { MEROCredItemSetCreateTime(p, 1700000001); }},
        {"modify time", [](MERO_CRED *p) { MEROCredItemSetModifyTime(p, 1700000002); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.szField);
        CredPtr pCred = MakeCred("MERO.HUB", "first.host");
        ASSERT_TRUE(pCred);
        // Both times are fixed before the first save, so the rows that set 1700000001 or
        // 1700000002 really differ from what is stored.
        MEROCredItemSetCreateTime(pCred.get(), 1700000000);
        MEROCredItemSetModifyTime(pCred.get(), 1700000000);
        ASSERT_EQ(0, MEROCredSave(pCred.get()));
        // The change goes into the object that was just saved and now carries its ID, so the next
        // save meets the stored record instead of adding one.
        c.fnChange(pCred.get());
        ASSERT_EQ(0, MEROCredSave(pCred.get()));

        CredPtr pLoaded(MEROCredAlloc());
        ASSERT_EQ(0, MEROCredLoad(credtest::Id(pCred.get()), pLoaded.get()));
        // In the port row both sides must show 5002; a save that overlooked the port would load
        // the earlier number.
        EXPECT_EQ(Fields(pCred.get()), Fields(pLoaded.get()));
    }
}

TEST_F(CredSaveChange, EachSessionTokenChangedAloneIsStoredAndAnUnchangedSaveKeepsIt)
{
    const struct {
        const char *szAccess;
        const char *szCsrf;
    } cases[] = {{"access", "csrf"}, {"access-new", "csrf"}, {"access", "csrf-new"}, {"access", ""}};
    // Incremented before use, so the four rows work on sessions 11 to 14 and none sees tokens left
    // by another.
    int64_t lId = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.szAccess) + "/" + c.szCsrf);
        SessPtr pSess(MEROCredSessAlloc());
        ASSERT_TRUE(pSess);
        MEROCredSessItemSetID(pSess.get(), ++lId);
        MEROCredSessItemSetAccessToken(pSess.get(), "access");
        MEROCredSessItemSetCsrfToken(pSess.get(), "csrf");
        ASSERT_EQ(0, MEROCredSessSave(pSess.get()));
        MEROCredSessItemSetAccessToken(pSess.get(), c.szAccess);
        MEROCredSessItemSetCsrfToken(pSess.get(), c.szCsrf);
        ASSERT_EQ(0, MEROCredSessSave(pSess.get()));

        SessPtr pLoaded(MEROCredSessAlloc());
        ASSERT_EQ(0, MEROCredSessLoad(lId, pLoaded.get()));
        EXPECT_EQ(c.szAccess, Text(MEROCredSessItemGetAccessToken, pLoaded.get()));
        EXPECT_EQ(c.szCsrf, Text(MEROCredSessItemGetCsrfToken, pLoaded.get()));
    }
}

}  // namespace
