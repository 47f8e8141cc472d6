// A credential loading (the ID of an application, then its record and its
// session) is one read of the store: the loads that follow the ID lookup on
// the thread take what it read, once each.  Whatever changed the store after
// that read is seen by the next read: a write of this process (any thread),
// a change of another process, a second load.  A forked child reads with a
// connection of its own.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/box_names.h"
#include "cred_test_util.h"
#include "host/mlibc.h"
#include "support/box_fixture.h"

namespace {

using credtest::CredPtr;
using credtest::Id;
using credtest::MakeCred;
using credtest::SessPtr;
using credtest::Text;

const char *const SZ_APP = "MERO.HUB";

class CredLoadingRead : public boxtest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        CredPtr pCred = MakeCred(SZ_APP, "old-host");
        ASSERT_EQ(0, MEROCredSave(pCred.get()));
        m_lId = Id(pCred.get());
        SaveToken("old-token");
    }
    void SaveToken(const std::string &strToken) const
    {
        SessPtr pSess(MEROCredSessAlloc());
        ASSERT_EQ(0, MEROCredSessItemSetID(pSess.get(), m_lId));
        ASSERT_EQ(0, MEROCredSessItemSetAccessToken(pSess.get(), strToken.c_str()));
        ASSERT_EQ(0, MEROCredSessSave(pSess.get()));
    }
    void SaveHost(const std::string &strHost) const
    {
        CredPtr pCred(MEROCredAlloc());
        ASSERT_EQ(0, MEROCredLoad(m_lId, pCred.get()));
        ASSERT_EQ(0, MEROCredItemSetHost(pCred.get(), strHost.c_str()));
        ASSERT_EQ(0, MEROCredSave(pCred.get()));
    }
    std::string LoadedHost() const
    {
        CredPtr pCred(MEROCredAlloc());
        return MEROCredLoad(m_lId, pCred.get()) == 0 ? Text(MEROCredItemGetHost, pCred.get()) : "<none>";
    }
    std::string LoadedToken() const
    {
        SessPtr pSess(MEROCredSessAlloc());
        return MEROCredSessLoad(m_lId, pSess.get()) == 0 ? Text(MEROCredSessItemGetAccessToken, pSess.get())
                                                          : "<none>";
    }
    int64_t m_lId = -1;
};

TEST_F(CredLoadingRead, TheLoadsAfterTheIdLookupGiveWhatItRead)
{
    ASSERT_EQ(m_lId, MEROCredIDGetByApplication(SZ_APP));
    CredPtr pDefaults(MEROCredAlloc());
    EXPECT_EQ(0, MEROCredLoad(-1, pDefaults.get()));  // the defaults between need no store
    EXPECT_EQ("old-host", LoadedHost());
    EXPECT_EQ("old-token", LoadedToken());
    // An application whose record has no session: the loading finds none.
    CredPtr pOther = MakeCred("MERO.NotificationCenter", "other-host");
    ASSERT_EQ(0, MEROCredSave(pOther.get()));
    ASSERT_EQ(Id(pOther.get()), MEROCredIDGetByApplication("MERO.NotificationCenter"));
    SessPtr pSess(MEROCredSessAlloc());
    EXPECT_GT(0, MEROCredSessLoad(Id(pOther.get()), pSess.get()));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
    EXPECT_GT(0, MEROCredIDGetByApplication("MERO.Nothing"));
    EXPECT_EQ(MLIBC_ERR_NOT_FOUND, MLIBCErrGet());
}

// Each row changes the store after the ID lookup, then loads.
TEST_F(CredLoadingRead, ALaterChangeIsSeenByTheNextRead)
{
    struct Case {
        const char *szCase;
        std::function<void()> fnBetween;  // after the ID lookup and the first loads
        const char *szHost;
        const char *szToken;
        // The loads before the change are checked too: the loading's own
        // loads give what its read found.
        bool blLoadsBefore;
    };
    const std::vector<Case> cases = {
        {"a write of this thread", [&] { SaveToken("this-thread"); }, "old-host", "this-thread", false},
        {"a write of another thread",
         [&] { std::thread([&] { SaveHost("other-thread"); }).join(); },
         "other-thread", "old-token", false},
        {"a change of another process",
         [&] {
             ASSERT_TRUE(boxtest::InAnotherProcess([&] {
                 SaveHost("other-process");
                 SaveToken("other-process");
                 return !HasFailure();
             }));
         },
         "other-process", "other-process", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szCase);
        SaveHost("old-host");
        SaveToken("old-token");
        ASSERT_EQ(m_lId, MEROCredIDGetByApplication(SZ_APP));
        if (c.blLoadsBefore) {
            // The loading's own loads come from its read; the next loads read again.
            EXPECT_EQ("old-host", LoadedHost());
            EXPECT_EQ("old-token", LoadedToken());
        }
        c.fnBetween();
        EXPECT_EQ(c.szHost, LoadedHost());
        EXPECT_EQ(c.szToken, LoadedToken());
    }
}

// The store's shared-memory file (write-ahead log index) locked by this
// process: a connection of this process's own has it open.
bool ThisProcessHoldsTheStore()
{
    struct stat st;
    if (stat(MHOST_CRED_DB "-shm", &st) != 0) {
        return false;
    }
    char szInode[64];
    snprintf(szInode, sizeof(szInode), ":%lu ", static_cast<unsigned long>(st.st_ino));
    const std::string strPid = " " + std::to_string(getpid()) + " ";
    std::ifstream locks("/proc/locks");
    std::string strLine;
    while (std::getline(locks, strLine)) {
        if (strLine.find(strPid) != std::string::npos && strLine.find(szInode) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(CredLoadingRead, AForkedChildReadsWithAConnectionOfItsOwn)
{
    ASSERT_EQ(m_lId, MEROCredIDGetByApplication(SZ_APP));
    ASSERT_TRUE(ThisProcessHoldsTheStore());
    // The child loads what another process changed after the parent's ID
    // lookup (the parent's read is not the child's), and holds the store itself.
    ASSERT_TRUE(boxtest::InAnotherProcess([&] {
        SaveToken("changed");
        return !HasFailure();
    }));
    EXPECT_TRUE(boxtest::InAnotherProcess([&] {
        const bool blNew = LoadedToken() == "changed";
        return blNew && ThisProcessHoldsTheStore() && MEROCredIDGetByApplication(SZ_APP) == m_lId;
    }));
    // The parent's next loading reads the store again.
    ASSERT_EQ(m_lId, MEROCredIDGetByApplication(SZ_APP));
    EXPECT_EQ("changed", LoadedToken());
}

}  // namespace
