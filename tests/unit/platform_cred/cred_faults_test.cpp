// Fault injection on the credential calls: the injected use fails with the
// call's failure value and the injected last error, and the next use works.
#include <string.h>

#include <functional>
#include <string>

#include "support/box_fixture.h"
#include "cred_test_util.h"
#include "host/mlibc.h"
#include "merohost_fault.h"

namespace {

using credtest::CredPtr;
using credtest::Id;
using credtest::MakeCred;
using credtest::SessPtr;

// Arms faults by call name and checks what the caller sees and what stays stored. The first test
// takes a table of credential and session calls through the same sequence: a use without a fault,
// a good first use, an injected failure on the second, and a good use after it. The second test
// fails saves and a removal, then reads the store back through a separate record. Both depend on
// real records saved beforehand, since a call that fails by itself would hide the injected
// failure.
class CredFaults : public boxtest::BoxTest {};

TEST_F(CredFaults, AnInjectedFaultGivesTheFailureValueAndTheInjectedError)
{
    // The setup makes each row able to succeed without a fault: a stored record and a session
    // saved under the same ID give the load and save rows something to work on.
    CredPtr pCred = MakeCred("MERO.HUB", "h");
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    int64_t lId = Id(pCred.get());
    SessPtr pSess(MEROCredSessAlloc());
    MEROCredSessItemSetID(pSess.get(), lId);
    ASSERT_EQ(MEROCredSessSave(pSess.get()), 0);
    // A second record with the same application gives the list head a successor, so
    // MEROCredListNext returns null only when its fault strikes.
    CredPtr pSecond = MakeCred("MERO.HUB", "second");
    ASSERT_EQ(MEROCredSave(pSecond.get()), 0);
    MERO_CRED *pListed = nullptr;
    ASSERT_EQ(MEROCredListGet(&pListed, MEROCredKeepByApplication, "MERO.HUB"), 2);
    CredPtr pList(pListed);  // released as a whole list
    // The rows share this record and session, so what one row sets is what later rows see. The
    // setters therefore write values that still suit the others, such as the same application and
    // the ID already stored.
    MERO_CRED *c = pCred.get();
    MERO_CRED_SESS *s = pSess.get();
    char szBuf[64];
    int64_t lValue = 0;

    // Each call as a "failed" test on its result.
    const struct {
        // Serves both as the name to arm and as the text expected from MLIBCErrorGetFile, so it
        // must match the called function's name exactly.
        const char *szCall;
        // Returns true when the call reports failure. It runs four times per row, so it has to be
        // repeatable: the removal rows, for instance, use the same ID each time and expect success
        // even when nothing is stored under it.
        std::function<bool()> fnFails;
    } calls[] = {
        {"MEROCredAlloc", [] { MERO_CRED *p = MEROCredAlloc(); MEROCredFree(p); return p == nullptr; }},
        {"MEROCredLoad", [&] { return MEROCredLoad(lId, c) < 0; }},
        {"MEROCredSave", [&] { return MEROCredSave(c) < 0; }},
        {"MEROCredIDGetByApplication", [] { return MEROCredIDGetByApplication("MERO.HUB") < 0; }},
        {"MEROCredRemoveByID", [] { return MEROCredRemoveByID(12345) < 0; }},
        {"MEROCredKeepByApplication", [&] { return MEROCredKeepByApplication(c, "MERO.HUB") == 0; }},
        {"MEROCredListGet", [] {
             MERO_CRED *pList = nullptr;
             int n = MEROCredListGet(&pList, MEROCredKeepByApplication, "MERO.HUB");
             // A failed listing must give both a negative count and a null list. The result is
             // taken before the free, which receives the address of the pointer.
             bool blFailed = n < 0 && pList == nullptr;
             MEROCredListFree(&pList);
             return blFailed;
         }},
        {"MEROCredListNext", [&] { return MEROCredListNext(pList.get()) == nullptr; }},
        {"MEROCredItemGetHost", [&] { return MEROCredItemGetHost(szBuf, sizeof(szBuf), c) < 0; }},
        {"MEROCredItemGetProtocol", [&] { return MEROCredItemGetProtocol(szBuf, sizeof(szBuf), c) < 0; }},
        {"MEROCredItemGetExtraInfo", [&] { return MEROCredItemGetExtraInfo(szBuf, sizeof(szBuf), c) < 0; }},
        {"MEROCredItemGetApplication", [&] { return MEROCredItemGetApplication(szBuf, sizeof(szBuf), c) < 0; }},
        {"MEROCredItemGetPort", [&] { return MEROCredItemGetPort(&lValue, c) < 0; }},
        {"MEROCredItemGetID", [&] { return MEROCredItemGetID(&lValue, c) < 0; }},
        {"MEROCredItemGetOwner", [&] { return MEROCredItemGetOwner(&lValue, c) < 0; }},
        {"MEROCredItemGetCreateTime", [&] { return MEROCredItemGetCreateTime(&lValue, c) < 0; }},
        {"MEROCredItemGetModifyTime", [&] { return MEROCredItemGetModifyTime(&lValue, c) < 0; }},
        {"MEROCredItemSetHost", [&] { return MEROCredItemSetHost(c, "h") < 0; }},
        {"MEROCredItemSetProtocol", [&] { return MEROCredItemSetProtocol(c, "https") < 0; }},
        {"MEROCredItemSetApplication", [&] { return MEROCredItemSetApplication(c, "MERO.HUB") < 0; }},
        {"MEROCredItemSetExtraInfo", [&] { return MEROCredItemSetExtraInfo(c, "{}") < 0; }},
        {"MEROCredItemSetPort", [&] { return MEROCredItemSetPort(c, 5001) < 0; }},
        {"MEROCredItemSetID", [&] { return MEROCredItemSetID(c, lId) < 0; }},
        {"MEROCredItemSetOwner", [&] { return MEROCredItemSetOwner(c, 1024) < 0; }},
        {"MEROCredItemSetCreateTime", [&] { return MEROCredItemSetCreateTime(c, 1) < 0; }},
        {"MEROCredItemSetModifyTime", [&] { return MEROCredItemSetModifyTime(c, 1) < 0; }},
        {"MEROCredSessAlloc", [] { MERO_CRED_SESS *p = MEROCredSessAlloc(); MEROCredSessFree(p); return p == nullptr; }},
        {"MEROCredSessLoad", [&] { return MEROCredSessLoad(lId, s) < 0; }},
        {"MEROCredSessSave", [&] { return MEROCredSessSave(s) < 0; }},
        {"MEROCredSessRemoveByID", [] { return MEROCredSessRemoveByID(12345) < 0; }},
        {"MEROCredSessItemSetID", [&] { return MEROCredSessItemSetID(s, lId) < 0; }},
        {"MEROCredSessItemSetAccessToken", [&] { return MEROCredSessItemSetAccessToken(s, "t") < 0; }},
        {"MEROCredSessItemSetCsrfToken", [&] { return MEROCredSessItemSetCsrfToken(s, "") < 0; }},
        {"MEROCredSessItemGetID", [&] { return MEROCredSessItemGetID(&lValue, s) < 0; }},
        {"MEROCredSessItemGetAccessToken", [&] { return MEROCredSessItemGetAccessToken(szBuf, sizeof(szBuf), s) < 0; }},
        {"MEROCredSessItemGetCsrfToken", [&] { return MEROCredSessItemGetCsrfToken(szBuf, sizeof(szBuf), s) < 0; }},
    };
    for (const auto &row : calls) {
        // Starts the row without a fault left over from the previous one.
        MHostFaultClear();
        EXPECT_FALSE(row.fnFails()) << row.szCall << " fails without a fault";
        // The 2 picks the second use counted from here; the use just made without a fault does not
        // count.
        Fault(row.szCall, 2);
        EXPECT_FALSE(row.fnFails()) << row.szCall << " failed on its first use";
        // Clears the last error, so the injected code found below can only come from the failing
        // use.
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        EXPECT_TRUE(row.fnFails()) << row.szCall;
        EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_INJECTED) << row.szCall;
        // For an injected error the file slot carries the name of the call, which tells which one
        // was hit.
        EXPECT_STREQ(MLIBCErrorGetFile(), row.szCall);
        // Exactly one injection per row: the fault is spent once it has struck, which the last use
        // of the row confirms.
        EXPECT_EQ(MHostFaultInjected(), 1) << row.szCall;
        EXPECT_FALSE(row.fnFails()) << row.szCall << " still fails after its fault";
    }
}

// Each faulted call would change the store if it took effect: the first save would overwrite the
// host, the removal would delete the record and the last save would add one.
TEST_F(CredFaults, AFailedSaveOrRemoveChangesNothingStored)
{
    CredPtr pCred = MakeCred("MERO.HUB", "before");
    ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    int64_t lId = Id(pCred.get());

    MEROCredItemSetHost(pCred.get(), "after");
    // Without a count, the fault strikes the very next use.
    Fault("MEROCredSave");
    EXPECT_LT(MEROCredSave(pCred.get()), 0);
    Fault("MEROCredRemoveByID");
    EXPECT_LT(MEROCredRemoveByID(lId), 0);
    CredPtr pFresh = MakeCred("MERO.HUB", "fresh");
    Fault("MEROCredSave");
    EXPECT_LT(MEROCredSave(pFresh.get()), 0);
    int64_t lFreshId = 0;
    EXPECT_LT(MEROCredItemGetID(&lFreshId, pFresh.get()), 0);  // no ID handed out

    // Loads into a new record because pCred already holds "after" in memory; only a fresh load
    // shows that the store still has "before".
    CredPtr pLoaded(MEROCredAlloc());
    ASSERT_EQ(MEROCredLoad(lId, pLoaded.get()), 0);
    EXPECT_EQ(credtest::Text(MEROCredItemGetHost, pLoaded.get()), "before");
    // The application still leads to the first record, so neither the failed removal nor the
    // failed save of the fresh record disturbed the lookup.
    EXPECT_EQ(MEROCredIDGetByApplication("MERO.HUB"), lId);
}

}  // namespace
