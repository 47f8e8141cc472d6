// Inside the platform: this process's connection to the credential store
// (SQLite at MHOST_CRED_DB), and prepared statements with bound values.
#ifndef MERO_PLATFORM_CRED_DB_H
#define MERO_PLATFORM_CRED_DB_H

#include <stdint.h>

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace merohost {

// Holds the store's in-process lock for one call and gives the connection,
// opened on first use and opened again in a forked child or when the
// database file was removed or replaced.  Handle() is null when the store
// cannot be opened; the last error is then recorded.
class CredDb {
public:
    CredDb();
    ~CredDb();
    CredDb(const CredDb &) = delete;
    CredDb &operator=(const CredDb &) = delete;

    sqlite3 *Handle() const { return m_pDb; }
    // SQLite's message about the last failure ("not open" without a
    // connection), for the log line of a failed store call.
    const char *ErrorText() const;

private:
    sqlite3 *m_pDb = nullptr;
};

// One statement; values are only ever bound, never written into the SQL.
// On the store's connection it is the connection's kept statement, reset
// when done; szSql must then stay valid as long as the process (a literal).
class CredStmt {
public:
    CredStmt(sqlite3 *pDb, const char *szSql);
    ~CredStmt();
    CredStmt(const CredStmt &) = delete;
    CredStmt &operator=(const CredStmt &) = delete;

    bool Ok() const { return m_pStmt != nullptr; }
    bool Bind(int iIndex, const std::string &strValue);
    bool Bind(int iIndex, const char *szValue);
    bool Bind(int iIndex, int64_t lValue);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    std::string Text(int iColumn) const;
    int64_t Int(int iColumn) const;
    bool IsNull(int iColumn) const;
    bool TextIs(int iColumn, const char *szExpected) const;

private:
    sqlite3_stmt *m_pStmt = nullptr;
    sqlite3_stmt *m_pKept = nullptr;  // the connection's, not finalized here
};

}  // namespace merohost

#endif
