// The credential store in one process: defaults, saving with and without ID,
// lookups and lists by application, removals, sessions, and missing IDs.
#include <string>
#include <vector>

#include "support/box_fixture.h"
#include "cred_test_util.h"
#include "host/mlibc.h"

namespace {

using credtest::CredPtr;
using credtest::Id;
using credtest::MakeCred;
using credtest::SessPtr;
using credtest::Text;

// Checks what callers may rely on from the store calls, mostly by saving through one object and
// loading into another. ListIds turns a list by application into plain IDs for comparison, and
// KeepWhenStillStored is a filter that goes back into the store. IDs link the tests' steps: a save
// without one writes the new ID into the object, and that ID then serves to load, replace, list
// and remove. Objects are often filled with other values before a load, to show what the load
// overwrites or leaves alone.
class CredStore : public boxtest::BoxTest {};

std::vector<int64_t> ListIds(const char *szApplication, int *pCount = nullptr)
{
    // Starts as null so that the walk below ends at once if the list call sets nothing. The IDs
    // are copied before the list is freed, in the order the store gave them.
    MERO_CRED *pList = nullptr;
    int nKept = MEROCredListGet(&pList, MEROCredKeepByApplication, szApplication);
    // The count is passed on as the call returned it, so a test can hold it against the number of
    // IDs actually found in the list.
    if (pCount != nullptr) {
        *pCount = nKept;
    }
    std::vector<int64_t> ids;
    for (MERO_CRED *p = pList; p != nullptr; p = MEROCredListNext(p)) {
        ids.push_back(Id(p));
    }
    MEROCredListFree(&pList);
    return ids;
}

TEST_F(CredStore, IdMinusOneGivesTheBuiltInDefaultsWithoutAStoredRow)
{
    CredPtr pCred = MakeCred("MERO.HUB", "somewhere", 99);
    ASSERT_TRUE(pCred);
    // Each field gets a value unlike its default first, so a load that skipped one would leave
    // http, 99 or 5 behind.
    MEROCredItemSetProtocol(pCred.get(), "http");
    MEROCredItemSetExtraInfo(pCred.get(), "{\"a\":1}");
    MEROCredItemSetCreateTime(pCred.get(), 5);
    MEROCredItemSetModifyTime(pCred.get(), 6);
    ASSERT_EQ(MEROCredLoad(-1, pCred.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetProtocol, pCred.get()), "https");
    EXPECT_EQ(Text(MEROCredItemGetHost, pCred.get()), "");
    EXPECT_EQ(Text(MEROCredItemGetExtraInfo, pCred.get()), "{}");
    EXPECT_EQ(Text(MEROCredItemGetApplication, pCred.get()), "");
    int64_t lValue = -5;
    EXPECT_EQ(MEROCredItemGetPort(&lValue, pCred.get()), 0);
    EXPECT_EQ(lValue, 0);
    EXPECT_EQ(MEROCredItemGetOwner(&lValue, pCred.get()), 0);
    EXPECT_EQ(lValue, 0);
    EXPECT_EQ(MEROCredItemGetCreateTime(&lValue, pCred.get()), 0);
    EXPECT_EQ(lValue, 0);
    EXPECT_EQ(MEROCredItemGetModifyTime(&lValue, pCred.get()), 0);
    EXPECT_EQ(lValue, 0);
    // The -1 asks for the defaults and does not become the record's ID; the getter must fail as
    // for a record never saved.
    EXPECT_LT(MEROCredItemGetID(&lValue, pCred.get()), 0);

    SessPtr pSess(MEROCredSessAlloc());
    ASSERT_TRUE(pSess);
    MEROCredSessItemSetAccessToken(pSess.get(), "old");
    MEROCredSessItemSetCsrfToken(pSess.get(), "old");
    ASSERT_EQ(MEROCredSessLoad(-1, pSess.get()), 0);
    EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pSess.get()), "");
    EXPECT_EQ(Text(MEROCredSessItemGetCsrfToken, pSess.get()), "");

    // Defaults first, then the real record into the same one.
    CredPtr pStored = MakeCred("MERO.HUB", "hub.test", 5001);
    ASSERT_EQ(MEROCredSave(pStored.get()), 0);
    ASSERT_EQ(MEROCredLoad(-1, pCred.get()), 0);
    // A default load must leave the object fit for a real one, as a caller may load the defaults
    // before it knows the ID.
    ASSERT_EQ(MEROCredLoad(Id(pStored.get()), pCred.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pCred.get()), "hub.test");
}

TEST_F(CredStore, SaveWithoutIdAddsWithNewIdsAndEveryFieldIsStored)
{
    CredPtr pFirst = MakeCred("MERO.HUB", "10.0.0.1", 5001);
    CredPtr pSecond = MakeCred("MERO.NotificationCenter", "10.0.0.2", 5000);
    ASSERT_TRUE(pFirst && pSecond);
    MEROCredItemSetProtocol(pSecond.get(), "http");
    // The quote, the backslash and the SQL text must come back unchanged, which fails if the value
    // is pasted into a statement.
    MEROCredItemSetExtraInfo(pSecond.get(), "{\"sn\":\"ab'c\\\"; DROP TABLE credential;--\"}");
    MEROCredItemSetCreateTime(pSecond.get(), 1700000000);
    MEROCredItemSetModifyTime(pSecond.get(), 1700000123);
    ASSERT_EQ(MEROCredSave(pFirst.get()), 0);
    ASSERT_EQ(MEROCredSave(pSecond.get()), 0);
    int64_t lFirst = Id(pFirst.get());
    int64_t lSecond = Id(pSecond.get());
    EXPECT_GE(lFirst, 0);
    EXPECT_GT(lSecond, lFirst);

    CredPtr pLoaded(MEROCredAlloc());
    ASSERT_EQ(MEROCredLoad(lSecond, pLoaded.get()), 0);
    EXPECT_EQ(Id(pLoaded.get()), lSecond);
    EXPECT_EQ(Text(MEROCredItemGetApplication, pLoaded.get()), "MERO.NotificationCenter");
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "10.0.0.2");
    EXPECT_EQ(Text(MEROCredItemGetProtocol, pLoaded.get()), "http");
    EXPECT_EQ(Text(MEROCredItemGetExtraInfo, pLoaded.get()), "{\"sn\":\"ab'c\\\"; DROP TABLE credential;--\"}");
    int64_t lValue = 0;
    MEROCredItemGetPort(&lValue, pLoaded.get());
    EXPECT_EQ(lValue, 5000);
    MEROCredItemGetOwner(&lValue, pLoaded.get());
    // The test sets no owner itself; 1024 comes with the record that MakeCred returns.
    EXPECT_EQ(lValue, 1024);
    MEROCredItemGetCreateTime(&lValue, pLoaded.get());
    EXPECT_EQ(lValue, 1700000000);
    MEROCredItemGetModifyTime(&lValue, pLoaded.get());
    EXPECT_EQ(lValue, 1700000123);

    // The first record is untouched by the second.
    ASSERT_EQ(MEROCredLoad(lFirst, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "10.0.0.1");
    EXPECT_EQ(Text(MEROCredItemGetProtocol, pLoaded.get()), "https");
}

TEST_F(CredStore, SaveWithIdReplacesThatRecordOrStoresUnderIt)
{
    CredPtr pCred = MakeCred("MERO.HUB", "old.host", 5001);
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    int64_t lId = Id(pCred.get());
    MEROCredItemSetHost(pCred.get(), "new.host");
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    EXPECT_EQ(Id(pCred.get()), lId);
    // One ID in the list shows that the second save replaced the row and did not add another.
    EXPECT_EQ(ListIds("MERO.HUB"), std::vector<int64_t>{lId});

    // A record built elsewhere with that ID replaces it too.
    CredPtr pOther = MakeCred("MERO.HUB", "third.host", 443);
    // Only the ID ties this object to the stored record; it was neither loaded nor saved before.
    MEROCredItemSetID(pOther.get(), lId);
    ASSERT_EQ(MEROCredSave(pOther.get()), 0);
    CredPtr pLoaded(MEROCredAlloc());
    ASSERT_EQ(MEROCredLoad(lId, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "third.host");

    // An ID that is not stored yet is taken as given; later adds go above it.
    CredPtr pChosen = MakeCred("MERO.NotificationCenter", "chosen.host");
    MEROCredItemSetID(pChosen.get(), 77);
    ASSERT_EQ(MEROCredSave(pChosen.get()), 0);
    ASSERT_EQ(MEROCredLoad(77, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "chosen.host");
    CredPtr pNext = MakeCred("MERO.HUB", "next.host");
    ASSERT_EQ(MEROCredSave(pNext.get()), 0);
    // The earlier record has a lower ID than 77, so the next one must be counted from the highest
    // ID and not fill a gap.
    EXPECT_GT(Id(pNext.get()), 77);
}

TEST_F(CredStore, LookupByApplicationGivesTheLowestIdOrNotFound)
{
    // Clears the error so that NOT_FOUND can only come from the lookup that follows.
    MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0);
    EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_NOT_FOUND);

    CredPtr pNotify = MakeCred("MERO.NotificationCenter", "n");
    CredPtr pHubA = MakeCred("MERO.HUB", "a");
    CredPtr pHubB = MakeCred("MERO.HUB", "b");
    ASSERT_EQ(MEROCredSave(pNotify.get()), 0);
    ASSERT_EQ(MEROCredSave(pHubA.get()), 0);
    ASSERT_EQ(MEROCredSave(pHubB.get()), 0);
    EXPECT_EQ(MEROCredIDGetByApplication("MERO.HUB"), Id(pHubA.get()));
    EXPECT_EQ(MEROCredIDGetByApplication("MERO.NotificationCenter"), Id(pNotify.get()));
    // The name has to match in full: a prefix, a name with SQL behind its quote and an empty name
    // find nothing.
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HU"), 0);
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB' OR '1'='1"), 0);
    EXPECT_LT(MEROCredIDGetByApplication(""), 0);

    ASSERT_EQ(MEROCredRemoveByID(Id(pHubA.get())), 0);
    // With the lowest ID gone, the lookup moves on to the next record of the same application.
    EXPECT_EQ(MEROCredIDGetByApplication("MERO.HUB"), Id(pHubB.get()));
}

TEST_F(CredStore, ListByApplicationKeepsOnlyThatApplicationInIdOrder)
{
    // -5 is no possible count, so the 0 expected below must have been written by the call.
    int nKept = -5;
    EXPECT_TRUE(ListIds("MERO.HUB", &nKept).empty());
    EXPECT_EQ(nKept, 0);

    CredPtr pHubHigh = MakeCred("MERO.HUB", "high");
    MEROCredItemSetID(pHubHigh.get(), 50);
    CredPtr pNotify = MakeCred("MERO.NotificationCenter", "n");
    CredPtr pHubLow = MakeCred("MERO.HUB", "low");
    MEROCredItemSetID(pHubLow.get(), 7);
    ASSERT_EQ(MEROCredSave(pHubHigh.get()), 0);  // saved first, listed last
    ASSERT_EQ(MEROCredSave(pNotify.get()), 0);
    ASSERT_EQ(MEROCredSave(pHubLow.get()), 0);

    // The records were saved as 50, then 7, so the order 7, 50 comes from the IDs and not from the
    // time of saving.
    EXPECT_EQ(ListIds("MERO.HUB", &nKept), (std::vector<int64_t>{7, 50}));
    EXPECT_EQ(nKept, 2);
    EXPECT_EQ(ListIds("MERO.NotificationCenter", &nKept), std::vector<int64_t>{Id(pNotify.get())});
    EXPECT_EQ(nKept, 1);
    EXPECT_TRUE(ListIds("MERO.Other", &nKept).empty());
    EXPECT_EQ(nKept, 0);

    // The first record of a list works with the item calls and with a save.
    MERO_CRED *pList = nullptr;
    ASSERT_EQ(MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB"), 2);
    EXPECT_EQ(Text(MEROCredItemGetHost, pList), "low");
    EXPECT_EQ(Text(MEROCredItemGetHost, MEROCredListNext(pList)), "high");
    EXPECT_EQ(MEROCredListNext(MEROCredListNext(pList)), nullptr);
    MEROCredItemSetHost(pList, "low.changed");
    // The saved record is still linked to the next one. The loads below check that only ID 7
    // changed and 50 kept its host.
    ASSERT_EQ(MEROCredSave(pList), 0);
    // Takes the address of the pointer and sets it to null, so the variable can be used for the
    // next list.
    MEROCredListFree(&pList);
    EXPECT_EQ(pList, nullptr);
    CredPtr pLoaded(MEROCredAlloc());
    ASSERT_EQ(MEROCredLoad(7, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "low.changed");
    ASSERT_EQ(MEROCredLoad(50, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "high");

    // MEROCredFree releases a whole list from its first record on.
    ASSERT_EQ(MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB"), 2);
    // Takes the pointer by value, so pList still holds the old address afterwards and must not be
    // used again.
    MEROCredFree(pList);
}

// A filter that uses the store itself must not dead-lock.
int KeepWhenStillStored(const MERO_CRED *pCred, const void *)
{
    int64_t lId = -1;
    MEROCredItemGetID(&lId, pCred);
    // Loads into an object of its own, as the record passed in is const and belongs to the list
    // being built.
    CredPtr pProbe(MEROCredAlloc());
    return MEROCredLoad(lId, pProbe.get()) == 0 ? 1 : 0;
}

TEST_F(CredStore, AFilterMayCallTheStore)
{
    CredPtr pCred = MakeCred("MERO.HUB", "h");
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    MERO_CRED *pList = nullptr;
    // The filter runs inside this call, so a lock held around it that cannot be taken twice would
    // hang the test here.
    EXPECT_EQ(MEROCredListGet(&pList, KeepWhenStillStored, nullptr), 1);
    MEROCredListFree(&pList);
}

TEST_F(CredStore, RemovalOfWhatIsGoneSucceedsAndALoadOfAMissingIdFails)
{
    CredPtr pCred = MakeCred("MERO.HUB", "h");
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    int64_t lId = Id(pCred.get());
    SessPtr pSess(MEROCredSessAlloc());
    // Record and session share an ID but are removed by separate calls, so both are stored and
    // both removals are checked.
    MEROCredSessItemSetID(pSess.get(), lId);
    MEROCredSessItemSetAccessToken(pSess.get(), "tok");
    ASSERT_EQ(MEROCredSessSave(pSess.get()), 0);

    for (int iRound = 0; iRound < 2; ++iRound) {  // the second round removes what is gone
        EXPECT_EQ(MEROCredRemoveByID(lId), 0) << iRound;
        EXPECT_EQ(MEROCredSessRemoveByID(lId), 0) << iRound;
    }
    EXPECT_EQ(MEROCredRemoveByID(123456), 0);
    EXPECT_EQ(MEROCredSessRemoveByID(123456), 0);
    // Loading -1 gives the defaults, but there is no row behind it, so removing it is like
    // removing any missing ID.
    EXPECT_EQ(MEROCredRemoveByID(-1), 0);
    EXPECT_EQ(MEROCredSessRemoveByID(-1), 0);

    // The host is filled in beforehand so that the failed load has something it could wrongly
    // clear.
    CredPtr pLoaded = MakeCred("MERO.HUB", "kept");
    MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
    EXPECT_LT(MEROCredLoad(lId, pLoaded.get()), 0);
    EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_NOT_FOUND);
    EXPECT_STRNE(MLIBCErrorGetFile(), "");
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "kept");  // a failed load changes nothing
    MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
    EXPECT_LT(MEROCredSessLoad(lId, pSess.get()), 0);
    EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_NOT_FOUND);
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0);

    // IDs of removed records are not handed out again, so that a stale
    // session can never belong to a new record.
    CredPtr pNew = MakeCred("MERO.HUB", "new");
    ASSERT_EQ(MEROCredSave(pNew.get()), 0);
    // The store holds no records by now. An ID worked out as the highest stored one plus one would
    // start over and could give lId again.
    EXPECT_GT(Id(pNew.get()), lId);
}

TEST_F(CredStore, SessionsAreStoredUnderTheirIdAndReplaced)
{
    // No records exist under IDs 1 and 2: a session can be saved without one. Row 1 has an empty
    // CSRF token to show that empty is stored as empty.
    const struct {
        int64_t lId;
        const char *szAccess;
        const char *szCsrf;
    } sessions[] = {{1, "access-one", ""}, {2, "access-two", "csrf-two"}};
    for (const auto &row : sessions) {
        SessPtr pSess(MEROCredSessAlloc());
        MEROCredSessItemSetID(pSess.get(), row.lId);
        MEROCredSessItemSetAccessToken(pSess.get(), row.szAccess);
        MEROCredSessItemSetCsrfToken(pSess.get(), row.szCsrf);
        ASSERT_EQ(MEROCredSessSave(pSess.get()), 0) << row.lId;
    }
    for (const auto &row : sessions) {
        SessPtr pSess(MEROCredSessAlloc());
        // For row 1 the load must replace this with the stored empty string, not skip it as if
        // there were no value.
        MEROCredSessItemSetCsrfToken(pSess.get(), "stale");
        ASSERT_EQ(MEROCredSessLoad(row.lId, pSess.get()), 0) << row.lId;
        int64_t lId = -5;
        MEROCredSessItemGetID(&lId, pSess.get());
        EXPECT_EQ(lId, row.lId);
        EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pSess.get()), row.szAccess);
        EXPECT_EQ(Text(MEROCredSessItemGetCsrfToken, pSess.get()), row.szCsrf);
    }

    SessPtr pSess(MEROCredSessAlloc());
    MEROCredSessItemSetID(pSess.get(), 2);
    // No CSRF token is set here. The save replaces the whole session, so csrf-two is gone
    // afterwards and an empty string is loaded.
    MEROCredSessItemSetAccessToken(pSess.get(), "access-renewed");
    ASSERT_EQ(MEROCredSessSave(pSess.get()), 0);
    SessPtr pLoaded(MEROCredSessAlloc());
    ASSERT_EQ(MEROCredSessLoad(2, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pLoaded.get()), "access-renewed");
    EXPECT_EQ(Text(MEROCredSessItemGetCsrfToken, pLoaded.get()), "");
    // Session 1 must still have its own token, as the renewal was for ID 2 alone.
    ASSERT_EQ(MEROCredSessLoad(1, pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pLoaded.get()), "access-one");
}

}  // namespace
