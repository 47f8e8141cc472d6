// The credential store: credential records and sessions kept in the box's
// SQLite database, shared safely by every process of the box.  The ID
// lookup of an application reads its record and session in the same
// statement, for the loads that follow it on the thread (cred_snapshot.h).
#include <sqlite3.h>
#include <string.h>

#include <new>

#include "cred_db.h"
#include "cred_record.h"
#include "cred_snapshot.h"
#include "fault.h"
#include "host/mlibc.h"
#include "base/failure.h"

// Every exported call tests for an injected fault, checks its arguments, then opens a CredDb and
// runs one prepared statement through CredStmt. Failures come back as -1 with an error set, and a
// missing row is reported as MLIBC_ERR_NOT_FOUND, apart from database errors. Calls that write
// hold a CredWriting for their whole length; the reads either drop this thread's snapshot or try
// to be served from it. MEROCredIDGetByApplication fills that snapshot, and MEROCredLoad and
// MEROCredSessLoad consume it before falling back to the database.
BASE_LOG_UNIT("cred_store");

namespace {


// FillRecord reads these columns by position, so their order is part of its contract. The ID
// lookup spells out the same list with a table prefix; a column added here must be added there
// too, and I_SESSION_COLUMN moves from 9 to 10. Callers append their clause with a leading space.
#define CRED_SELECT_RECORD \
    "SELECT id, application, host, port, protocol, extra_info, owner, create_time, modify_time FROM credential"

// The session columns after the record's in the ID lookup.
constexpr int I_SESSION_COLUMN = 9;

// Expects the record's nine columns at 0 to 8 of the current row, so Step must have returned
// SQLITE_ROW. Copying the texts may throw std::bad_alloc, which each caller has to catch.
void FillRecord(MERO_CRED *pCred, const merohost::CredStmt &stmt)
{
    pCred->lId = stmt.Int(0);
    pCred->strApplication = stmt.Text(1);
    pCred->strHost = stmt.Text(2);
    pCred->lPort = stmt.Int(3);
    pCred->strProtocol = stmt.Text(4);
    pCred->strExtraInfo = stmt.Text(5);
    pCred->lOwner = stmt.Int(6);
    pCred->lCreateTime = stmt.Int(7);
    pCred->lModifyTime = stmt.Int(8);
}

// A session from the statement's columns iFirst (its credential ID),
// iFirst + 1 (access token) and iFirst + 2 (CSRF token).
void FillSession(MERO_CRED_SESS *pSess, const merohost::CredStmt &stmt, int iFirst)
{
    // MEROCredSessLoad passes 0 and reads columns 0, 1 and 2; the ID lookup passes 9 and reads 9,
    // 10 and 11.
    pSess->lId = stmt.Int(iFirst);
    pSess->strAccessToken = stmt.Text(iFirst + 1);
    pSess->strCsrfToken = stmt.Text(iFirst + 2);
}

// Binds the record's fields to ?2 .. ?9 (?1 is the ID where one is used).
bool BindFields(merohost::CredStmt &stmt, const MERO_CRED *pCred)
{
    // The numbers are the same in both INSERT forms of MEROCredSave, so the one without an ID
    // simply leaves ?1 out. The chain stops at the first bind that fails.
    return stmt.Bind(2, pCred->strApplication) && stmt.Bind(3, pCred->strHost) && stmt.Bind(4, pCred->lPort) &&
           stmt.Bind(5, pCred->strProtocol) && stmt.Bind(6, pCred->strExtraInfo) && stmt.Bind(7, pCred->lOwner) &&
           stmt.Bind(8, pCred->lCreateTime) && stmt.Bind(9, pCred->lModifyTime);
}

// Runs a statement that writes, returns no rows and binds one ID.
int RunWithId(const char *szCall, const char *szSql, int64_t lId)
{
    // Declared before db and stmt so that it is destroyed after them: the write count rises only
    // once the statement and the database object are done with.
    const merohost::CredWriting writing;
    merohost::CredDb db;
    if (db.Handle() == nullptr) {
        return -1;
    }
    merohost::CredStmt stmt(db.Handle(), szSql);
    // A DELETE that matches no row also ends in SQLITE_DONE, so removing an ID that is not stored
    // succeeds.
    if (!stmt.Ok() || !stmt.Bind(1, lId) || stmt.Step() != SQLITE_DONE) {
        return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", szCall, db.ErrorText());
    }
    return 0;
}

}  // namespace

// ---- credential records -----------------------------------------------------

extern "C" int MEROCredLoad(int64_t id, MERO_CRED *pCred)
{
    if (merohost::FaultHit("MEROCredLoad")) {
        return -1;
    }
    BASE_CHECK_ARG(pCred != nullptr, -1);
    BASE_CHECK_ARG(id >= MERO_CRED_ID_NONE, -1);
    try {
        // Answered before the snapshot is asked, because a take with an ID that does not match
        // drops it. Loading the defaults between the ID lookup and its two loads therefore leaves
        // the snapshot usable.
        if (id == MERO_CRED_ID_NONE) {
            merohost::CredSetDefaults(pCred);
            return 0;
        }
        // A miss drops the whole snapshot, the session half included. Loading the same record
        // twice, or another ID first, thus sends the following session load to the store as well.
        if (merohost::CredSnapshotTakeRecord(id, pCred)) {
            return 0;
        }
        merohost::CredDb db;
        if (db.Handle() == nullptr) {
            return -1;
        }
        merohost::CredStmt stmt(db.Handle(), CRED_SELECT_RECORD " WHERE id = ?1");
        if (!stmt.Ok() || !stmt.Bind(1, static_cast<int64_t>(id))) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredLoad", db.ErrorText());
        }
        int iStep = stmt.Step();
        // Done without a row means that no such ID is stored. One step is enough otherwise, as the
        // ID is unique.
        if (iStep == SQLITE_DONE) {
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
        if (iStep != SQLITE_ROW) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredLoad", db.ErrorText());
        }
        FillRecord(pCred, stmt);
        return 0;
    } catch (const std::bad_alloc &) {
        // The exception must not leave a C function. If it came while the record was being filled,
        // pCred may hold a mix of old and new fields.
        return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
}

extern "C" int MEROCredSave(MERO_CRED *pCred)
{
    if (merohost::FaultHit("MEROCredSave")) {
        return -1;
    }
    BASE_CHECK_ARG(pCred != nullptr, -1);
    const merohost::CredWriting writing;
    merohost::CredDb db;
    if (db.Handle() == nullptr) {
        return -1;
    }
    // Any negative ID asks for a new record, and the database picks its ID.
    if (pCred->lId < 0) {
        merohost::CredStmt stmt(db.Handle(),
                                "INSERT INTO credential (application, host, port, protocol, extra_info, owner,"
                                " create_time, modify_time) VALUES (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        if (!stmt.Ok() || !BindFields(stmt, pCred) || stmt.Step() != SQLITE_DONE) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredSave", db.ErrorText());
        }
        // Read while db is still held, since a later insert on the same connection would replace
        // the value. The caller's record now carries its ID, so saving it again updates the row.
        pCred->lId = sqlite3_last_insert_rowid(db.Handle());
        return 0;
    }
    // A record with an ID is inserted under exactly that ID if the row is gone, and updated
    // otherwise. IS NOT compares NULL like any value; with <> a change from or to NULL would go
    // unnoticed.
    merohost::CredStmt stmt(db.Handle(),
                            "INSERT INTO credential (id, application, host, port, protocol, extra_info, owner,"
                            " create_time, modify_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                            " ON CONFLICT (id) DO UPDATE SET application = excluded.application,"
                            " host = excluded.host, port = excluded.port, protocol = excluded.protocol,"
                            " extra_info = excluded.extra_info, owner = excluded.owner,"
                            " create_time = excluded.create_time, modify_time = excluded.modify_time"
                            // A record saved unchanged writes nothing (and syncs nothing).
                            " WHERE application IS NOT excluded.application OR host IS NOT excluded.host"
                            " OR port IS NOT excluded.port OR protocol IS NOT excluded.protocol"
                            " OR extra_info IS NOT excluded.extra_info OR owner IS NOT excluded.owner"
                            " OR create_time IS NOT excluded.create_time OR modify_time IS NOT excluded.modify_time");
    if (!stmt.Ok() || !stmt.Bind(1, pCred->lId) || !BindFields(stmt, pCred) || stmt.Step() != SQLITE_DONE) {
        return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredSave", db.ErrorText());
    }
    return 0;
}

extern "C" int64_t MEROCredIDGetByApplication(const char *szApplication)
{
    if (merohost::FaultHit("MEROCredIDGetByApplication")) {
        return -1;
    }
    BASE_CHECK_ARG(szApplication != nullptr, -1);
    // Dropped up front, so that a lookup that fails leaves no older snapshot behind for the loads.
    merohost::CredSnapshotDrop();
    try {
        // Must be read before the statement runs. Say it is 4 and another thread's write ends
        // during the read, making it 5: the snapshot is kept with 4 and is refused. Read
        // afterwards, it would be stamped 5 and could serve the old row.
        const unsigned long nWritesBefore = merohost::CredSnapshotWrites();
        merohost::CredDb db;
        if (db.Handle() == nullptr) {
            return -1;
        }
        // The lowest ID of the application, with its record and session.
        merohost::CredStmt stmt(
            db.Handle(),
            "SELECT c.id, c.application, c.host, c.port, c.protocol, c.extra_info, c.owner, c.create_time,"
            " c.modify_time, s.cred_id, s.access_token, s.csrf_token FROM credential c"
            " LEFT JOIN session s ON s.cred_id = c.id"
            " WHERE c.id = (SELECT MIN(id) FROM credential WHERE application = ?1)");
        if (!stmt.Ok() || !stmt.Bind(1, szApplication)) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredIDGetByApplication", db.ErrorText());
        }
        const int iStep = stmt.Step();
        // For an unknown application MIN(id) is NULL, which equals no ID, so there is no row.
        if (iStep == SQLITE_DONE) {
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
        if (iStep != SQLITE_ROW) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredIDGetByApplication", db.ErrorText());
        }
        _tag_mero_cred_ cred;
        FillRecord(&cred, stmt);
        _tag_mero_cred_sess_ sess;
        // The left join returns the record even without a session and leaves cred_id NULL. The ID
        // decides this, not the tokens.
        const bool blSession = !stmt.IsNull(I_SESSION_COLUMN);
        if (blSession) {
            FillSession(&sess, stmt, I_SESSION_COLUMN);
        }
        // Passing null records that no session is stored, which lets MEROCredSessLoad report not
        // found without a query.
        merohost::CredSnapshotKeep(cred, blSession ? &sess : nullptr, nWritesBefore);
        return cred.lId;
    } catch (const std::bad_alloc &) {
        return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
}

extern "C" int MEROCredRemoveByID(int64_t id)
{
    if (merohost::FaultHit("MEROCredRemoveByID")) {
        return -1;
    }
    BASE_CHECK_ARG(id >= MERO_CRED_ID_NONE, -1);
    if (id == MERO_CRED_ID_NONE) {
        return 0;  // the built-in defaults are never stored
    }
    return RunWithId("MEROCredRemoveByID", "DELETE FROM credential WHERE id = ?1", id);
}

extern "C" int MEROCredListGet(MERO_CRED **ppList, MERO_CRED_KEEP_FN fnKeep, const void *pArg)
{
    if (merohost::FaultHit("MEROCredListGet")) {
        // The arguments are not checked yet, hence the null test. The caller gets an empty list on
        // this failure too.
        if (ppList != nullptr) {
            *ppList = nullptr;
        }
        return -1;
    }
    BASE_CHECK_ARG(ppList != nullptr, -1);
    *ppList = nullptr;
    BASE_CHECK_ARG(fnKeep != nullptr, -1);
    merohost::CredSnapshotDrop();

    // Every record is read first; the filter runs outside the store's lock,
    // so that it may itself use the store.
    MERO_CRED *pAll = nullptr;
    // Points at the link to fill next: first pAll, then the pNext of the last record. This keeps
    // ID order without walking the list.
    MERO_CRED **ppTail = &pAll;
    {
        merohost::CredDb db;
        if (db.Handle() == nullptr) {
            return -1;
        }
        merohost::CredStmt stmt(db.Handle(), CRED_SELECT_RECORD " ORDER BY id");
        if (!stmt.Ok()) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredListGet", db.ErrorText());
        }
        int iStep;
        while ((iStep = stmt.Step()) == SQLITE_ROW) {
            MERO_CRED *pCred = new (std::nothrow) _tag_mero_cred_;
            if (pCred == nullptr) {
                MEROCredListFree(&pAll);
                return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
            }
            *ppTail = pCred;
            // The record is linked before it is filled, so that MEROCredListFree also releases it
            // if filling fails. This relies on a new record starting with a null pNext.
            ppTail = &pCred->pNext;
            try {
                FillRecord(pCred, stmt);
            } catch (const std::bad_alloc &) {
                MEROCredListFree(&pAll);
                return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
            }
        }
        // An error midway discards the records already read; a partial list is never returned.
        if (iStep != SQLITE_DONE) {
            MEROCredListFree(&pAll);
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredListGet", db.ErrorText());
        }
    }

    int nKept = 0;
    MERO_CRED **ppKeptTail = ppList;
    while (pAll != nullptr) {
        MERO_CRED *pCred = pAll;
        pAll = pAll->pNext;
        // The filter sees a record on its own, and a kept one properly ends the list until another
        // follows.
        pCred->pNext = nullptr;
        // With records 3, 5 and 8 and a filter that returns 0 for 5, the list becomes 3, 8 and the
        // result is 2. Kept records pass to the caller; the others are deleted here.
        if (fnKeep(pCred, pArg) != 0) {
            *ppKeptTail = pCred;
            ppKeptTail = &pCred->pNext;
            ++nKept;
        } else {
            delete pCred;
        }
    }
    // Zero with a null list is a success: nothing was stored or nothing was kept.
    return nKept;
}

// ---- sessions ------------------------------------------------------------------

extern "C" int MEROCredSessLoad(int64_t id, MERO_CRED_SESS *pSess)
{
    if (merohost::FaultHit("MEROCredSessLoad")) {
        return -1;
    }
    BASE_CHECK_ARG(pSess != nullptr, -1);
    BASE_CHECK_ARG(id >= MERO_CRED_ID_NONE, -1);
    try {
        if (id == MERO_CRED_ID_NONE) {
            merohost::CredSessSetDefaults(pSess);
            return 0;
        }
        // Serving the session also clears it from the snapshot, so a second load of the same ID
        // reads the store.
        switch (merohost::CredSnapshotTakeSession(id, pSess)) {
        case 1:
            return 0;
        case 0:
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        default:
            break;  // the store is read
        }
        merohost::CredDb db;
        if (db.Handle() == nullptr) {
            return -1;
        }
        merohost::CredStmt stmt(db.Handle(), "SELECT cred_id, access_token, csrf_token FROM session WHERE cred_id = ?1");
        if (!stmt.Ok() || !stmt.Bind(1, static_cast<int64_t>(id))) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredSessLoad", db.ErrorText());
        }
        int iStep = stmt.Step();
        if (iStep == SQLITE_DONE) {
            return BASE_ERR(MLIBC_ERR_NOT_FOUND);
        }
        if (iStep != SQLITE_ROW) {
            return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredSessLoad", db.ErrorText());
        }
        FillSession(pSess, stmt, 0);
        return 0;
    } catch (const std::bad_alloc &) {
        return BASE_ERR_LOG(MLIBC_ERR_OUT_OF_MEMORY, LOG_ERR, "Out of memory");
    }
}

extern "C" int MEROCredSessSave(MERO_CRED_SESS *pSess)
{
    if (merohost::FaultHit("MEROCredSessSave")) {
        return -1;
    }
    BASE_CHECK_ARG(pSess != nullptr, -1);
    // Unlike MEROCredSave, a negative ID is refused: a session is stored under the ID of a
    // credential, which must be known by now.
    BASE_CHECK_ARG(pSess->lId >= 0, -1);
    const merohost::CredWriting writing;
    merohost::CredDb db;
    if (db.Handle() == nullptr) {
        return -1;
    }
    // One row per credential: a second save replaces both tokens, and saving equal tokens changes
    // nothing but still ends in SQLITE_DONE.
    merohost::CredStmt stmt(db.Handle(),
                            "INSERT INTO session (cred_id, access_token, csrf_token) VALUES (?1, ?2, ?3)"
                            " ON CONFLICT (cred_id) DO UPDATE SET access_token = excluded.access_token,"
                            " csrf_token = excluded.csrf_token"
                            " WHERE access_token IS NOT excluded.access_token OR csrf_token IS NOT excluded.csrf_token");
    if (!stmt.Ok() || !stmt.Bind(1, pSess->lId) || !stmt.Bind(2, pSess->strAccessToken) ||
        !stmt.Bind(3, pSess->strCsrfToken) || stmt.Step() != SQLITE_DONE) {
        return BASE_ERR_LOG(MLIBC_ERR_DATABASE, LOG_ERR, "%s: %s", "MEROCredSessSave", db.ErrorText());
    }
    return 0;
}

extern "C" int MEROCredSessRemoveByID(int64_t id)
{
    if (merohost::FaultHit("MEROCredSessRemoveByID")) {
        return -1;
    }
    BASE_CHECK_ARG(id >= MERO_CRED_ID_NONE, -1);
    if (id == MERO_CRED_ID_NONE) {
        return 0;  // the built-in default session is never stored
    }
    // Removes only the session row; the statement does not touch the credential record.
    return RunWithId("MEROCredSessRemoveByID", "DELETE FROM session WHERE cred_id = ?1", id);
}
