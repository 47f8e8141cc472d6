// Deleting the server credential: the "MERO.HUB" pair, then the
// "MERO.NotificationCenter" pair, stopping at the first removal that fails.
#include "credential_fixture.h"

namespace credtest {
namespace {

// Which pairs the store holds before the deletion.
struct StoredPairsCase {
    const char *szName;
    bool blHub;
    bool blCenter;
};

void PrintTo(const StoredPairsCase &c, std::ostream *pOut) { *pOut << c.szName; }

class CredDeleteStoredPairsTest : public CredentialTest, public ::testing::WithParamInterface<StoredPairsCase> {};

TEST_P(CredDeleteStoredPairsTest, RemovesWhatExistsAndSucceeds)
{
    const StoredPairsCase &c = GetParam();
    // The IDs are kept because a deleted record can no longer lead to its session. -1 marks a pair
    // that was not stored, as real IDs are 0 or higher.
    const int64_t lHub = c.blHub ? AddPair("MERO.HUB", "hub.example.test", 5001) : -1;
    const int64_t lCenter = c.blCenter ? AddPair("MERO.NotificationCenter", "hub.example.test", 5001) : -1;
    const int64_t lOther = AddPair("MERO.Other", "other.example.test", 5001);
    ASSERT_GE(lOther, 0);

    EXPECT_TRUE(MEROHUBClientDeleteServerCredential());
    EXPECT_TRUE(RecordsOf("MERO.HUB").empty());
    EXPECT_TRUE(RecordsOf("MERO.NotificationCenter").empty());
    // Sessions are checked separately from records, since a session left behind would not show in
    // a search by application.
    for (int64_t lId : {lHub, lCenter}) {
        if (lId >= 0) {
            EXPECT_FALSE(SessionOf(lId).blFound) << lId;
        }
    }
    // Another application's pair is not touched.
    EXPECT_EQ(1u, RecordsOf("MERO.Other").size());
    EXPECT_TRUE(SessionOf(lOther).blFound);
    EXPECT_FALSE(UnitLogged()) << AllMessages();
}

// An empty store counts as success, so deleting is repeatable. "OnlyNotificationCenter" shows that
// finding no hub pair does not end the deletion before the second pair.
INSTANTIATE_TEST_SUITE_P(Stores, CredDeleteStoredPairsTest,
                         ::testing::Values(StoredPairsCase{"Neither", false, false},
                                           StoredPairsCase{"OnlyNotificationCenter", false, true},
                                           StoredPairsCase{"OnlyHub", true, false},
                                           StoredPairsCase{"Both", true, true}),
                         [](const ::testing::TestParamInfo<StoredPairsCase> &info) {
                             return std::string(info.param.szName);
                         });

// A removal that fails ends the deletion with false; what is left afterwards.
struct DeleteFaultCase {
    const char *szName;
    const char *szCall;
    // Counts the calls to szCall from 1. The hub pair is handled first, so 1 hits the hub's call
    // and 2 the notification center's.
    int iNth;
    // The four flags describe the store after the failure, record and session apart, because a
    // pair can be left half removed.
    bool blHubRecordLeft;
    bool blHubSessionLeft;
    bool blCenterRecordLeft;
    bool blCenterSessionLeft;
};

void PrintTo(const DeleteFaultCase &c, std::ostream *pOut) { *pOut << c.szName; }

class CredDeleteFaultTest : public CredentialTest, public ::testing::WithParamInterface<DeleteFaultCase> {};

TEST_P(CredDeleteFaultTest, StopsAtTheFailedRemoval)
{
    const DeleteFaultCase &c = GetParam();
    const int64_t lHub = AddPair("MERO.HUB", "hub.example.test", 5001);
    const int64_t lCenter = AddPair("MERO.NotificationCenter", "hub.example.test", 5001);
    ASSERT_GE(lHub, 0);
    ASSERT_GE(lCenter, 0);

    // Set only after both pairs are stored, so that storing them cannot meet the fault.
    Fault(c.szCall, c.iNth);
    EXPECT_FALSE(MEROHUBClientDeleteServerCredential());
    MHostFaultClear();

    // Comparing with the flag checks both directions: what should be left must exist, and what was
    // removed before the failure must be gone.
    EXPECT_EQ(c.blHubRecordLeft, !RecordsOf("MERO.HUB").empty());
    EXPECT_EQ(c.blHubSessionLeft, SessionOf(lHub).blFound);
    EXPECT_EQ(c.blCenterRecordLeft, !RecordsOf("MERO.NotificationCenter").empty());
    EXPECT_EQ(c.blCenterSessionLeft, SessionOf(lCenter).blFound);
    // The failure is reported by the result alone; the unit writes no line for it.
    EXPECT_FALSE(UnitLogged()) << AllMessages();
}

// The flags fix the order of removal: within a pair the session goes before the record, and
// nothing is put back. In "HubRecord" the hub session is already gone when removing the record
// fails, giving true, false, and the center pair is untouched. In "CenterRecord" the whole hub
// pair and the center session are gone, so only the center record is left. Changing the order of
// the removals would change these rows.
INSTANTIATE_TEST_SUITE_P(
    Removals, CredDeleteFaultTest,
    // A lookup that fails (rather than finding no record) is no success either.
    ::testing::Values(DeleteFaultCase{"HubLookup", "MEROCredIDGetByApplication", 1, true, true, true, true},
                      DeleteFaultCase{"CenterLookup", "MEROCredIDGetByApplication", 2, false, false, true, true},
                      DeleteFaultCase{"HubSession", "MEROCredSessRemoveByID", 1, true, true, true, true},
                      DeleteFaultCase{"HubRecord", "MEROCredRemoveByID", 1, true, false, true, true},
                      DeleteFaultCase{"CenterSession", "MEROCredSessRemoveByID", 2, false, false, true, true},
                      DeleteFaultCase{"CenterRecord", "MEROCredRemoveByID", 2, false, false, true, false}),
    [](const ::testing::TestParamInfo<DeleteFaultCase> &info) { return std::string(info.param.szName); });

}  // namespace
}  // namespace credtest
