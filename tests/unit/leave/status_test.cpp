// The status check: every inconsistency between the joined flag and the
// pieces of the joined state, logged in its order, and the result that
// follows the flag alone.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mero_account.h"
#include "host/mero_cgi.h"
#include "host/mero_cred.h"
#include "host/mero_service.h"
#include "host/mlibc.h"
#include "leave_fixture.h"
#include "merohubclient.h"

namespace leavetest {
namespace {

// The ten conditions as the status check logs them inside "Status Error: [...]". They are compared
// as whole text, so a reworded condition in the check needs the same change here. The numbers
// follow the order in which the check logs them.
const std::string STR_ROW_1 = "FALSE == blJoined && 0 <= CredIdHUB";
const std::string STR_ROW_2 = "TRUE == blJoined && 0 > CredIdHUB";
const std::string STR_ROW_3 = "FALSE == blJoined && 0 <= CredIdNC";
const std::string STR_ROW_4 = "TRUE == blJoined && 0 > CredIdNC";
const std::string STR_ROW_5 = "FALSE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE == cacheDStatus";
const std::string STR_ROW_6 = "TRUE == blJoined && MERO_SYSTEMD_ACTIVE_STATUS_ACTIVE != cacheDStatus";
const std::string STR_ROW_7 = "FALSE == blJoined && true == blSessionExist";
const std::string STR_ROW_8 = "TRUE == blJoined && false == blSessionExist";
const std::string STR_ROW_9 = "0 > MEROUserGet(SZ_HUB_USER, &pUser)";
const std::string STR_ROW_10 = "1 != MLIBGroupIsAdminGroupMem(pUser->szName, FALSE)";

// kUnreadable is a third state of its own: it matches neither the TRUE nor the FALSE conditions,
// so rows 1 to 8 stay silent.
enum class Flag { kYes, kNo, kUnreadable };
// Names the one index that keeps its session; kNone keeps neither.
enum class Session { kNone, kClient, kMachine };
enum class Account { kNone, kNotAdmin, kAdmin };

// The pieces of the joined state a case starts from.
struct Box {
    Flag flag;
    bool blHubCred;
    bool blNcCred;
    bool blCacheActive;
    Session session;
    Account account;
};

struct StatusCase {
    const char *szName;
    Box box;
    std::vector<std::string> rows;  // the conditions logged, in order
    bool blResult;
};

// Works by removal: Restart builds a whole joined box, Shape takes pieces away, and LoggedRows
// reads what the check said about the rest.
class StatusTest : public JoinedBoxTest {
protected:
    // Takes away from the joined box what the case does not have.
    void Shape(const Box &box)
    {
        if (box.flag == Flag::kNo) {
            ASSERT_EQ(0, MLIBCINFOSetKeyValue("join_ark_hub", "no"));
        } else if (box.flag == Flag::kUnreadable) {
            // Removes the whole configuration file, so the flag cannot be read at all, unlike a
            // flag that says "no".
            ASSERT_EQ(0, unlink("/etc/meroinfo.conf"));
        }
        if (!box.blHubCred) {
            ASSERT_EQ(0, MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.HUB")));
        }
        if (!box.blNcCred) {
            ASSERT_EQ(0, MEROCredRemoveByID(MEROCredIDGetByApplication("MERO.NotificationCenter")));
        }
        if (!box.blCacheActive) {
            ASSERT_TRUE(MEROCSystemdStop("merocacheclient"));
        }
        MEROCGI cgi;
        memset(&cgi, 0, sizeof(cgi));
        ASSERT_NE(0, MeroCgiInit("", &cgi));
        // The joined box has a session under both names, so whichever is not wanted is removed;
        // for kNone both conditions hold.
        if (box.session != Session::kClient) {
            ASSERT_NE(0, MeroCgiRemoveSessionByIndex(&cgi, 13, "MERO.HUB.Client"));
        }
        if (box.session != Session::kMachine) {
            ASSERT_NE(0, MeroCgiRemoveSessionByIndex(&cgi, 13, "MERO.HUB.Client.Machine"));
        }
        MeroCgiFree(&cgi);
        if (box.account == Account::kNone) {
            ASSERT_TRUE(MEROHUBClientDeleteServerUser());
        } else if (box.account == Account::kNotAdmin) {
            MERO_GROUP *pGroup = nullptr;
            ASSERT_EQ(0, MEROGroupGet("administrators", &pGroup));
            char **pszOwn = pGroup->pszMember;
            // An empty member list ends at its null entry. It lives on the stack and is lent to
            // the group just for the call that stores it.
            char *rgszNone[] = {nullptr};
            pGroup->pszMember = rgszNone;
            ASSERT_EQ(0, MEROLocalAccountGroupSet("administrators", pGroup));
            // The group's own list goes back before the group is freed; otherwise MEROGroupFree
            // would be given the stack array and the original list would be lost.
            pGroup->pszMember = pszOwn;
            MEROGroupFree(pGroup);
        }
        // Shaping calls may log too, and the test compares the lines of the status check alone.
        Log().Clear();
    }
    std::vector<std::string> LoggedRows()
    {
        std::vector<std::string> rows;
        for (const std::string &strLine : UnitLines()) {
            const std::string strHead = "Status Error: [";
            // "Status Error: [0 > x]" gives "0 > x": the head and the closing bracket are cut off.
            if (strLine.compare(0, strHead.size(), strHead) == 0 && strLine.back() == ']') {
                rows.push_back(strLine.substr(strHead.size(), strLine.size() - strHead.size() - 1));
            } else {
                // Other messages are kept with a mark, so an unexpected line fails the comparison
                // instead of going unseen.
                rows.push_back("(other) " + strLine);
            }
        }
        return rows;
    }
};

TEST_F(StatusTest, EveryRowIsLoggedInOrderAndTheResultFollowsTheFlag)
{
    // The result is true for a joined flag however much is missing, and false for both "no" and
    // unreadable. Row 10 needs an account to ask about, so a missing account gives row 9 alone.
    // With the flag at "no" neither account row appears, even where the account is no
    // administrator.
    const StatusCase cases[] = {
        {"joined and whole, session only under the machine index",
         {Flag::kYes, true, true, true, Session::kMachine, Account::kAdmin}, {}, true},
        {"joined and whole, session under the client index",
         {Flag::kYes, true, true, true, Session::kClient, Account::kAdmin}, {}, true},
        {"joined with nothing else", {Flag::kYes, false, false, false, Session::kNone, Account::kNone},
         {STR_ROW_2, STR_ROW_4, STR_ROW_6, STR_ROW_8, STR_ROW_9}, true},
        {"joined, account not an administrator",
         {Flag::kYes, true, true, true, Session::kClient, Account::kNotAdmin}, {STR_ROW_10}, true},
        {"joined, account deleted by hand", {Flag::kYes, true, true, true, Session::kClient, Account::kNone},
         {STR_ROW_9}, true},
        {"not joined with every piece left",
         {Flag::kNo, true, true, true, Session::kMachine, Account::kNotAdmin}, {STR_ROW_1, STR_ROW_3, STR_ROW_5, STR_ROW_7}, false},
        {"not joined, credential and session left",
         {Flag::kNo, true, false, false, Session::kClient, Account::kNone}, {STR_ROW_1, STR_ROW_7}, false},
        {"not joined, no session: the account is not looked at",
         {Flag::kNo, true, true, false, Session::kNone, Account::kNone}, {STR_ROW_1, STR_ROW_3}, false},
        {"flag unreadable: only the account rows can hold",
         {Flag::kUnreadable, true, true, true, Session::kClient, Account::kNone}, {STR_ROW_9}, false},
        {"flag unreadable, account not an administrator",
         {Flag::kUnreadable, false, false, false, Session::kNone, Account::kNotAdmin}, {STR_ROW_10}, false},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.szName);
        // Pieces removed for one case must be back before the next is shaped.
        Restart();
        Shape(c.box);
        EXPECT_EQ(c.blResult, MEROHUBClientStatus());
        EXPECT_EQ(c.rows, LoggedRows());
    }
}

TEST_F(StatusTest, NeverJoinedBoxGivesNoMessage)
{
    // SetUp has joined the box already; the reset takes it back to a state without any joined
    // piece.
    boxtest::ResetBox();
    EXPECT_FALSE(MEROHUBClientStatus());
    EXPECT_TRUE(UnitLines().empty()) << AllMessages();
}

TEST_F(StatusTest, BoxAfterACompleteLeaveGivesNoMessage)
{
    // Both kinds of leave must clear every piece that rows 1, 3, 5 and 7 look for.
    for (bool blRejoin : {false, true}) {
        SCOPED_TRACE(blRejoin ? "rejoin" : "final");
        Restart();
        ASSERT_TRUE(MEROHUBClientDeleteServer(blRejoin, ""));
        Log().Clear();
        EXPECT_FALSE(MEROHUBClientStatus());
        EXPECT_TRUE(UnitLines().empty()) << AllMessages();
    }
}

TEST_F(StatusTest, SessionsThatCannotBeAskedAboutCountAsNone)
{
    Fault("MeroCgiInit");
    // Both sessions exist, yet row 8 is logged: a context that cannot be opened counts as no
    // session. The result still follows the flag.
    EXPECT_TRUE(MEROHUBClientStatus());
    EXPECT_EQ((std::vector<std::string>{"(other) MeroCgiInit fail", STR_ROW_8}), LoggedRows());

    // Not joined: no session known, so the check ends without a message about it.
    ASSERT_EQ(0, MLIBCINFOSetKeyValue("join_ark_hub", "no"));
    // Stops the daemon so that row 5 stays out. Both credentials remain, which gives rows 1 and 3
    // ahead of the session message, as sessions are asked about after them.
    ASSERT_TRUE(MEROCSystemdStop("merocacheclient"));
    Log().Clear();
    // Set again for the second check, which must also meet the failure.
    Fault("MeroCgiInit");
    EXPECT_FALSE(MEROHUBClientStatus());
    EXPECT_EQ((std::vector<std::string>{STR_ROW_1, STR_ROW_3, "(other) MeroCgiInit fail"}), LoggedRows());
}

}  // namespace
}  // namespace leavetest
