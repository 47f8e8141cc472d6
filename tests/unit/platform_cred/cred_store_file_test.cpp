// The credential store's database file: its mode, its folder, a store
// removed or replaced under an open connection, an unusable file, and many
// processes using the store at once.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/box_fixture.h"
#include "cred_test_util.h"
#include "host/mlibc.h"
#include "base/box_names.h"

namespace {

using credtest::CredPtr;
using credtest::Id;
using credtest::MakeCred;
using credtest::SessPtr;
using credtest::Text;

// Drives the store through the ordinary save, load, lookup and list calls while the tests change
// the files beneath it: they unlink them, move the folder away, put garbage in their place or fork
// processes that write to them. RemoveStore, ModeOf and CountAll are the shared tools for clearing
// the files, checking permissions and counting the records. ChildWork is the body of the forked
// children in the last test and reports through its exit status. Connections stay open between
// calls, so each save before a file change also sets up the open connection being tested.
class CredStoreFile : public boxtest::BoxTest {};

void RemoveStore()
{
    // The results are ignored because some of the files may not exist. All three go together,
    // since a journal left behind is a case of its own, tested below.
    unlink(MHOST_CRED_DB);
    unlink(MHOST_CRED_DB "-wal");
    unlink(MHOST_CRED_DB "-shm");
}

int ModeOf(const char *szPath)
{
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A missing
    // file gives -1, which equals no mode.
    struct stat st;
    return stat(szPath, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int CountAll()
{
    // The filter accepts each record, so the result is the size of the whole store. The list is
    // freed here and only the number leaves.
    MERO_CRED *pList = nullptr;
    int nAll = MEROCredListGet(
        &pList, [](const MERO_CRED *, const void *) { return 1; }, nullptr);
    MEROCredListFree(&pList);
    return nAll;
}

TEST_F(CredStoreFile, TheDatabaseIsCreatedWithMode0600WhateverTheUmask)
{
    // Mask 0000 removes nothing, so a file created too open would show. Mask 0277 would turn a
    // requested 0600 into 0400, so the mode has to be set apart from the creation.
    for (mode_t mask : {0000, 0277}) {
        RemoveStore();
        mode_t oldMask = umask(mask);
        CredPtr pCred = MakeCred("MERO.HUB", "h");
        int iSaved = MEROCredSave(pCred.get());
        // The umask belongs to the whole process, so it is put back before an ASSERT can leave the
        // test.
        umask(oldMask);
        ASSERT_EQ(iSaved, 0) << std::oct << mask;
        EXPECT_EQ(ModeOf(MHOST_CRED_DB), 0600) << std::oct << mask;
        // The journal files carry the secrets too.
        for (const char *szPath : {MHOST_CRED_DB "-wal", MHOST_CRED_DB "-shm"}) {
            if (boxtest::FileExists(szPath)) {
                EXPECT_EQ(ModeOf(szPath), 0600) << szPath << " " << std::oct << mask;
            }
        }
    }
}

TEST_F(CredStoreFile, AMissingFolderIsCreated)
{
    // From here until the folder is moved back, results are only collected in variables. An
    // assertion that returned early would leave later tests without their folder.
    ASSERT_EQ(rename(MHOST_DIR, MHOST_DIR ".saved"), 0);
    CredPtr pCred = MakeCred("MERO.HUB", "h");
    int iSaved = MEROCredSave(pCred.get());
    int iMode = ModeOf(MHOST_CRED_DB);
    CredPtr pLoaded(MEROCredAlloc());
    int iLoaded = MEROCredLoad(Id(pCred.get()), pLoaded.get());
    // The folder created by the save has to go first, because rename does not replace a directory
    // that has files in it.
    boxtest::RunProgram({"/bin/rm", "-rf", MHOST_DIR});
    rename(MHOST_DIR ".saved", MHOST_DIR);
    EXPECT_EQ(iSaved, 0);
    EXPECT_EQ(iMode, 0600);
    EXPECT_EQ(iLoaded, 0);
}

TEST_F(CredStoreFile, AStoreRemovedUnderAnOpenConnectionStartsAfreshAndKeepsWorking)
{
    CredPtr pOld = MakeCred("MERO.HUB", "old");
    ASSERT_EQ(MEROCredSave(pOld.get()), 0);
    int64_t lOld = Id(pOld.get());

    // An unlinked file lives on for whoever has it open, so a connection that did not notice the
    // removal would still find lOld.
    RemoveStore();
    CredPtr pLoaded(MEROCredAlloc());
    EXPECT_LT(MEROCredLoad(lOld, pLoaded.get()), 0);
    EXPECT_EQ(MLIBCErrGet(), MLIBC_ERR_NOT_FOUND);
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0);
    // Nothing has been saved since the removal, so the failed load and lookup alone must have
    // created the new file.
    ASSERT_TRUE(boxtest::FileExists(MHOST_CRED_DB));
    EXPECT_EQ(ModeOf(MHOST_CRED_DB), 0600);

    CredPtr pNew = MakeCred("MERO.HUB", "new");
    ASSERT_EQ(MEROCredSave(pNew.get()), 0);
    ASSERT_EQ(MEROCredLoad(Id(pNew.get()), pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "new");
    EXPECT_EQ(CountAll(), 1);
}

TEST_F(CredStoreFile, ARemovedDatabaseDoesNotComeBackFromItsLeftOverJournal)
{
    for (int i = 0; i < 3; ++i) {
        CredPtr pCred = MakeCred("MERO.HUB", "old" + std::to_string(i));
        ASSERT_EQ(MEROCredSave(pCred.get()), 0);
    }
    unlink(MHOST_CRED_DB);  // the journal files stay behind
    // A count above 0 here would mean that the old journal had been replayed into the new
    // database.
    EXPECT_EQ(CountAll(), 0);
    CredPtr pNew = MakeCred("MERO.HUB", "new");
    ASSERT_EQ(MEROCredSave(pNew.get()), 0);
    EXPECT_EQ(CountAll(), 1);
}

TEST_F(CredStoreFile, AStoreReplacedByAnotherProcessIsSeen)
{
    CredPtr pOld = MakeCred("MERO.HUB", "old");
    ASSERT_EQ(MEROCredSave(pOld.get()), 0);
    RemoveStore();

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child gives its record ID 900, so the parent can tell that it reads the new store
        // and not the removed one it had open.
        CredPtr pOther = MakeCred("MERO.Other", "other");
        MEROCredItemSetID(pOther.get(), 900);
        // _exit skips the exit handlers and test teardown inherited from the parent.
        _exit(MEROCredSave(pOther.get()) == 0 ? 0 : 1);
    }
    int iStatus = -1;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);

    EXPECT_EQ(MEROCredIDGetByApplication("MERO.Other"), 900);
    EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0);
    EXPECT_EQ(CountAll(), 1);
}

TEST_F(CredStoreFile, AnUnusableDatabaseFailsWithARealErrorAndRecoversWhenReplaced)
{
    const struct {
        const char *szCase;
        bool blDirectory;
        int iExpected;
    } cases[] = {
        {"not a database", false, MLIBC_ERR_DATABASE},
        {"a folder in its place", true, MLIBC_ERR_IO},
    };
    for (const auto &row : cases) {
        RemoveStore();
        if (row.blDirectory) {
            ASSERT_EQ(mkdir(MHOST_CRED_DB, 0700), 0);
        } else {
            // 8192 bytes of G can be opened and read but are no database, while a folder cannot be
            // opened as a file at all; hence the two different error codes.
            boxtest::WriteFile(MHOST_CRED_DB, std::string(8192, 'G'), 0600);
        }
        CredPtr pCred = MakeCred("MERO.HUB", "h");
        // Cleared so that the code checked below comes from this save and not from the row before.
        MLIBCErrSetEx(MLIBC_ERR_NONE, "", 0);
        EXPECT_LT(MEROCredSave(pCred.get()), 0) << row.szCase;
        EXPECT_EQ(MLIBCErrGet(), row.iExpected) << row.szCase;
        EXPECT_STRNE(MLIBCErrorGetFile(), "") << row.szCase;
        EXPECT_LT(MEROCredIDGetByApplication("MERO.HUB"), 0) << row.szCase;
        EXPECT_EQ(MLIBCErrGet(), row.iExpected) << row.szCase;
        // The defaults never need the file.
        EXPECT_EQ(MEROCredLoad(-1, pCred.get()), 0) << row.szCase;

        // unlink does not remove a directory, so the folder row needs rmdir.
        if (row.blDirectory) {
            rmdir(MHOST_CRED_DB);
        } else {
            RemoveStore();
        }
        CredPtr pAgain = MakeCred("MERO.HUB", "h");
        EXPECT_EQ(MEROCredSave(pAgain.get()), 0) << row.szCase;
    }
}

// Each child saves its records and sessions and reads every one back.
int ChildWork(int iChild, int nRecords, int fdStart)
{
    // Blocks until the last write end of the pipe is closed. That end of file makes read return 0,
    // so only a negative result is a failure. Each later step has its own exit code, 3 to 7, which
    // names the failing step in the parent's output.
    char c;
    if (read(fdStart, &c, 1) < 0) {
        return 2;
    }
    std::string strApp = "APP." + std::to_string(iChild);
    for (int i = 0; i < nRecords; ++i) {
        std::string strHost = "host-" + std::to_string(iChild) + "-" + std::to_string(i);
        CredPtr pCred = MakeCred(strApp, strHost, 1000 + i);
        if (!pCred || MEROCredSave(pCred.get()) != 0) {
            return 3;
        }
        int64_t lId = Id(pCred.get());
        // The session's token is the record's host, such as host-3-7, so a session stored under
        // the wrong ID shows up as a mismatch, here and in the parent.
        SessPtr pSess(MEROCredSessAlloc());
        if (!pSess || MEROCredSessItemSetID(pSess.get(), lId) != 0 ||
            MEROCredSessItemSetAccessToken(pSess.get(), strHost.c_str()) != 0 || MEROCredSessSave(pSess.get()) != 0) {
            return 4;
        }
        CredPtr pLoaded(MEROCredAlloc());
        SessPtr pSessLoaded(MEROCredSessAlloc());
        if (MEROCredLoad(lId, pLoaded.get()) != 0 || Text(MEROCredItemGetHost, pLoaded.get()) != strHost ||
            MEROCredSessLoad(lId, pSessLoaded.get()) != 0 ||
            Text(MEROCredSessItemGetAccessToken, pSessLoaded.get()) != strHost) {
            return 5;
        }
        if (MEROCredIDGetByApplication(strApp.c_str()) < 0) {
            return 6;
        }
    }
    MERO_CRED *pList = nullptr;
    int nKept = MEROCredListGet(&pList, MEROCredKeepByApplication, strApp.c_str());
    MEROCredListFree(&pList);
    // The application name is the child's own, so the other children's records do not count and
    // exactly nRecords must remain.
    return nKept == nRecords ? 0 : 7;
}

TEST_F(CredStoreFile, SixteenProcessesSaveAndLoadAtOnceWithoutErrorOrLoss)
{
    const int nChildren = 16;
    const int nRecords = 25;
    // The parent has a connection open before it forks: children must not share it.
    CredPtr pParent = MakeCred("MERO.HUB", "parent");
    ASSERT_EQ(MEROCredSave(pParent.get()), 0);

    int fdStart[2];
    ASSERT_EQ(pipe(fdStart), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < nChildren; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must close its own copy of the write end, or its read would never see the
            // end of file.
            close(fdStart[1]);
            _exit(ChildWork(i, nRecords, fdStart[0]));
        }
        children.push_back(pid);
    }
    close(fdStart[0]);
    close(fdStart[1]);  // all children start together
    for (size_t i = 0; i < children.size(); ++i) {
        int iStatus = -1;
        ASSERT_EQ(waitpid(children[i], &iStatus, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(iStatus)) << "child " << i;
        EXPECT_EQ(WEXITSTATUS(iStatus), 0) << "child " << i;
    }

    // Every record of every child is there once, under its own ID, with its session.
    MERO_CRED *pList = nullptr;
    int nAll = MEROCredListGet(
        &pList, [](const MERO_CRED *, const void *) { return 1; }, nullptr);
    // 16 children with 25 records each and the parent's one make 401.
    EXPECT_EQ(nAll, nChildren * nRecords + 1);
    // A set drops duplicates, so reaching 401 IDs proves that no two processes were given the same
    // one.
    std::set<int64_t> ids;
    std::set<std::string> hosts;
    for (MERO_CRED *p = pList; p != nullptr; p = MEROCredListNext(p)) {
        ids.insert(Id(p));
        hosts.insert(Text(MEROCredItemGetHost, p));
        SessPtr pSess(MEROCredSessAlloc());
        // The parent saved a record but no session, so its record is left out.
        if (Id(p) != Id(pParent.get())) {
            EXPECT_EQ(MEROCredSessLoad(Id(p), pSess.get()), 0);
            EXPECT_EQ(Text(MEROCredSessItemGetAccessToken, pSess.get()), Text(MEROCredItemGetHost, p));
        }
    }
    MEROCredListFree(&pList);
    EXPECT_EQ(ids.size(), static_cast<size_t>(nChildren * nRecords + 1));
    for (int i = 0; i < nChildren; ++i) {
        for (int j = 0; j < nRecords; ++j) {
            EXPECT_EQ(hosts.count("host-" + std::to_string(i) + "-" + std::to_string(j)), 1u) << i << " " << j;
        }
    }
    // The parent's own connection still works after its children used theirs.
    CredPtr pLoaded(MEROCredAlloc());
    EXPECT_EQ(MEROCredLoad(Id(pParent.get()), pLoaded.get()), 0);
    EXPECT_EQ(Text(MEROCredItemGetHost, pLoaded.get()), "parent");
}

}  // namespace
