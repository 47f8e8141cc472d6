// The credential store's connection: one per process, opened lazily, guarded
// by a mutex of its own (SQLite's per-call locking of the connection is then
// not needed), and opened again after a fork (known by the fork generation,
// without a system call) or when the database file was removed or replaced.
// The connection keeps its prepared statements, so that a call only binds
// and steps them.
#include "cred_db.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "cred_record.h"
#include "state_lock.h"
#include "host/mlibc.h"
#include "base/box_names.h"
#include "base/failure.h"
#include "base/file_identity.h"
#include "base/file_lock.h"
#include "base/fork_generation.h"

BASE_LOG_UNIT("cred_db");

namespace merohost {
namespace {

const int I_BUSY_TIMEOUT_MS = 10000;

const char *const SZ_SCHEMA =
    "CREATE TABLE IF NOT EXISTS credential ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " application TEXT NOT NULL DEFAULT '',"
    " host TEXT NOT NULL DEFAULT '',"
    " port INTEGER NOT NULL DEFAULT 0,"
    " protocol TEXT NOT NULL DEFAULT 'https',"
    " extra_info TEXT NOT NULL DEFAULT '{}',"
    " owner INTEGER NOT NULL DEFAULT 0,"
    " create_time INTEGER NOT NULL DEFAULT 0,"
    " modify_time INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS credential_by_application ON credential (application, id);"
    "CREATE TABLE IF NOT EXISTS session ("
    " cred_id INTEGER PRIMARY KEY,"
    " access_token TEXT NOT NULL DEFAULT '',"
    " csrf_token TEXT NOT NULL DEFAULT '');";

// A statement prepared once on the connection; in use while a call steps it.
struct KeptStmt {
    const char *szSql = nullptr;
    sqlite3_stmt *pStmt = nullptr;
    bool blInUse = false;
};

// This process's connection, the file it was opened on and its statements.
struct Connection {
    sqlite3 *pDb = nullptr;
    unsigned long nForkGeneration = 0;  // of the process that opened it
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<KeptStmt> stmts;
};

std::mutex &Lock()
{
    static std::mutex *pLock = new std::mutex;  // never destroyed: used until exit
    return *pLock;
}

Connection &Conn()
{
    static Connection *pConn = new Connection;
    return *pConn;
}

// A fork never happens in the middle of a call: the child starts with the
// lock free and finds the parent's connection by its fork generation.
void BeforeFork() { Lock().lock(); }
void AfterFork() { Lock().unlock(); }

// Closes the connection without ever deleting the WAL or shared-memory file
// by name: in a forked child they are still the parent's.  (For a database
// file that was removed or replaced SQLite itself skips the deletion.)
void CloseConnection(Connection &conn)
{
    if (conn.pDb == nullptr) {
        return;
    }
    for (KeptStmt &kept : conn.stmts) {
        sqlite3_finalize(kept.pStmt);
    }
    conn.stmts.clear();
    int iPersist = 1;
    sqlite3_file_control(conn.pDb, "main", SQLITE_FCNTL_PERSIST_WAL, &iPersist);
    sqlite3_close_v2(conn.pDb);
    conn.pDb = nullptr;
}

// True when the connection still serves this process and the file at the path.
bool StillCurrent(const Connection &conn)
{
    if (conn.pDb == nullptr || conn.nForkGeneration != merobase::ForkGeneration()) {
        return false;
    }
    // The same file (device and inode); its size and times change with every write.
    bool blSettled = false;
    const merobase::FileIdentity id = merobase::IdentityOf(MHOST_CRED_DB, false, blSettled);
    return id.blPresent && id.dev == conn.dev && id.ino == conn.ino;
}

int MakeDir(const char *szPath)
{
    if (mkdir(szPath, 0755) == 0 || errno == EEXIST) {
        return 0;
    }
    return -1;
}

// Makes sure the database file exists with mode 0600 whatever the umask
// (SQLite gives its WAL and shared-memory files the same mode).  A WAL left
// beside a new, empty file by a removed store is discarded by SQLite.
int PrepareFile()
{
    int fd = open(MHOST_CRED_DB, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int iResult = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        iResult = -1;
    } else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
        iResult = -1;
    }
    close(fd);
    return iResult;
}

// Opens the store on the file now at the path; the directory lock keeps other
// processes from creating the file or setting up its tables at the same time.
int OpenConnection(Connection &conn)
{
    if (MakeDir("/usr/mero") != 0 || MakeDir(MHOST_DIR) != 0) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot create the folder " MHOST_DIR);
    }
    merobase::LockOptions options = merohost::PlatformLockOptions(true);
    options.iOpenFlags = O_RDONLY | O_DIRECTORY;
    merobase::FileLock dirLock;
    const merobase::LockResult locked = dirLock.Lock(MHOST_DIR, options);
    if (locked == merobase::LockResult::kOpenFailed) {
        return BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot open the folder " MHOST_DIR);
    }
    if (locked != merobase::LockResult::kLocked) {
        return BASE_ERR(MLIBC_ERR_LOCK);
    }

    int iResult = -1;
    sqlite3 *pDb = nullptr;
    struct stat st;
    if (PrepareFile() != 0) {
        BASE_ERR_LOG(MLIBC_ERR_IO, LOG_ERR, "Cannot create the credential store " MHOST_CRED_DB);
    } else if (sqlite3_open_v2(MHOST_CRED_DB, &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
                   SQLITE_OK ||
               stat(MHOST_CRED_DB, &st) != 0) {
        BASE_LOG(LOG_ERR, "Cannot open the credential store: %s", pDb ? sqlite3_errmsg(pDb) : "out of memory");
        BASE_ERR(MLIBC_ERR_DATABASE);
    } else {
        sqlite3_busy_timeout(pDb, I_BUSY_TIMEOUT_MS);
        sqlite3_extended_result_codes(pDb, 1);
        CredStmt wal(pDb, "PRAGMA journal_mode=WAL");
        if (!wal.Ok() || wal.Step() != SQLITE_ROW || !wal.TextIs(0, "wal")) {
            BASE_LOG(LOG_ERR, "Cannot set the WAL journal of the credential store: %s", sqlite3_errmsg(pDb));
            BASE_ERR(MLIBC_ERR_DATABASE);
        } else if (sqlite3_exec(pDb, SZ_SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
            BASE_LOG(LOG_ERR, "Cannot create the tables of the credential store: %s", sqlite3_errmsg(pDb));
            BASE_ERR(MLIBC_ERR_DATABASE);
        } else {
            iResult = 0;
        }
    }
    if (iResult == 0) {
        conn.pDb = pDb;
        conn.nForkGeneration = merobase::ForkGeneration();
        conn.dev = st.st_dev;
        conn.ino = st.st_ino;
    } else if (pDb != nullptr) {
        Connection failed;
        failed.pDb = pDb;
        CloseConnection(failed);
    }
    return iResult;
}

// The connection's statement for szSql, prepared on first use; null when it
// cannot be prepared or is already being stepped by this call.  Only called
// with the store's lock held.
KeptStmt *KeptFor(Connection &conn, const char *szSql)
{
    for (KeptStmt &kept : conn.stmts) {
        if (kept.szSql == szSql || strcmp(kept.szSql, szSql) == 0) {
            return kept.blInUse ? nullptr : &kept;
        }
    }
    KeptStmt kept;
    kept.szSql = szSql;
    if (sqlite3_prepare_v3(conn.pDb, szSql, -1, SQLITE_PREPARE_PERSISTENT, &kept.pStmt, nullptr) != SQLITE_OK ||
        kept.pStmt == nullptr) {
        sqlite3_finalize(kept.pStmt);
        return nullptr;
    }
    try {
        conn.stmts.push_back(kept);
    } catch (const std::bad_alloc &) {
        sqlite3_finalize(kept.pStmt);
        return nullptr;
    }
    return &conn.stmts.back();
}

}  // namespace

CredDb::CredDb()
{
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { pthread_atfork(BeforeFork, AfterFork, AfterFork); });

    Lock().lock();
    Connection &conn = Conn();
    if (conn.pDb != nullptr && !StillCurrent(conn)) {
        CloseConnection(conn);
    }
    if (conn.pDb == nullptr && OpenConnection(conn) != 0) {
        return;
    }
    m_pDb = conn.pDb;
}

CredDb::~CredDb()
{
    Lock().unlock();
}

const char *CredDb::ErrorText() const
{
    return m_pDb ? sqlite3_errmsg(m_pDb) : "not open";
}

CredStmt::CredStmt(sqlite3 *pDb, const char *szSql)
{
    if (pDb == nullptr || szSql == nullptr) {
        return;
    }
    Connection &conn = Conn();
    if (pDb == conn.pDb) {
        KeptStmt *pKept = KeptFor(conn, szSql);
        if (pKept != nullptr) {
            pKept->blInUse = true;
            m_pStmt = pKept->pStmt;
            m_pKept = pKept->pStmt;
            return;
        }
    }
    // Setting up a connection, or the same statement twice in one call.
    if (sqlite3_prepare_v2(pDb, szSql, -1, &m_pStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_pStmt);
        m_pStmt = nullptr;
    }
}

CredStmt::~CredStmt()
{
    if (m_pKept == nullptr) {
        sqlite3_finalize(m_pStmt);
        return;
    }
    // Ends its read or write at once and forgets the values bound.
    sqlite3_reset(m_pKept);
    sqlite3_clear_bindings(m_pKept);
    for (KeptStmt &kept : Conn().stmts) {
        if (kept.pStmt == m_pKept) {
            kept.blInUse = false;
        }
    }
}

bool CredStmt::Bind(int iIndex, const std::string &strValue)
{
    return m_pStmt != nullptr &&
           sqlite3_bind_text(m_pStmt, iIndex, strValue.c_str(), static_cast<int>(strValue.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

bool CredStmt::Bind(int iIndex, const char *szValue)
{
    return m_pStmt != nullptr && sqlite3_bind_text(m_pStmt, iIndex, szValue, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool CredStmt::Bind(int iIndex, int64_t lValue)
{
    return m_pStmt != nullptr && sqlite3_bind_int64(m_pStmt, iIndex, lValue) == SQLITE_OK;
}

int CredStmt::Step()
{
    return m_pStmt != nullptr ? sqlite3_step(m_pStmt) : SQLITE_MISUSE;
}

std::string CredStmt::Text(int iColumn) const
{
    const unsigned char *pText = sqlite3_column_text(m_pStmt, iColumn);
    if (pText == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char *>(pText), static_cast<size_t>(sqlite3_column_bytes(m_pStmt, iColumn)));
}

int64_t CredStmt::Int(int iColumn) const
{
    return sqlite3_column_int64(m_pStmt, iColumn);
}

bool CredStmt::IsNull(int iColumn) const
{
    return sqlite3_column_type(m_pStmt, iColumn) == SQLITE_NULL;
}

bool CredStmt::TextIs(int iColumn, const char *szExpected) const
{
    const unsigned char *pText = sqlite3_column_text(m_pStmt, iColumn);
    return pText != nullptr && strcmp(reinterpret_cast<const char *>(pText), szExpected) == 0;
}

}  // namespace merohost
