#pragma once
// The small layer over SQLite that the certificate database uses: a
// prepared statement that binds every value (copied) and finalizes itself,
// an IMMEDIATE transaction that rolls back unless committed, and the
// table test. Statement texts are made only from this subsystem's own
// table names; no text from a file or a caller ever becomes SQL.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "certs/CertConstants.h"
#include "foundation/object/QzException.h"

class SqlStatement {
  public:
    SqlStatement(sqlite3* db, std::string const& text) {
        result = db ? sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) : SQLITE_MISUSE;
    }
    SqlStatement(SqlStatement const&) = delete;
    SqlStatement& operator=(SqlStatement const&) = delete;
    ~SqlStatement() { sqlite3_finalize(statement); }

    bool ok() const noexcept { return statement != nullptr; }
    int prepareResult() const noexcept { return result; }
    sqlite3_stmt* get() const noexcept { return statement; }

    // Each false when the statement or the bind failed.
    bool blob(int index, void const* data, uint64_t size) {
        return ok() && sqlite3_bind_blob64(statement, index, data ? data : "", size,
                                           SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool text(int index, char const* value) {
        if (!ok()) return false;
        return (value ? sqlite3_bind_text(statement, index, value, -1, SQLITE_TRANSIENT)
                      : sqlite3_bind_null(statement, index)) == SQLITE_OK;
    }
    bool integer(int index, int64_t value) {
        return ok() && sqlite3_bind_int64(statement, index, value) == SQLITE_OK;
    }
    int step() { return ok() ? sqlite3_step(statement) : SQLITE_MISUSE; }

  private:
    sqlite3_stmt* statement = nullptr;
    int result = SQLITE_OK;
};

// BEGIN IMMEDIATE takes the write lock at once, so that a writer waits
// (the busy timeout) rather than failing half way.
class SqlTransaction {
  public:
    explicit SqlTransaction(sqlite3* db) : connection(db) {
        begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    SqlTransaction(SqlTransaction const&) = delete;
    SqlTransaction& operator=(SqlTransaction const&) = delete;
    ~SqlTransaction() {
        if (begun && !done) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool ok() const noexcept { return begun; }
    bool commit() {
        if (!begun || done) return false;
        done = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return done;
    }

  private:
    sqlite3* connection;
    bool begun = false;
    bool done = false;
};

// A table name of this subsystem as an SQL identifier.
inline std::string sqlName(char const* table) {
    return std::string("\"") + table + "\"";
}

enum class TableState { Present, Missing, Unreadable };

inline TableState sqlTableState(sqlite3* db, char const* table) {
    SqlStatement test(db,
                      "SELECT tbl_name FROM sqlite_master WHERE type = 'table' AND tbl_name = ?");
    if (!test.text(1, table)) return TableState::Unreadable;
    int const result = test.step();
    if (result == SQLITE_ROW) return TableState::Present;
    return result == SQLITE_DONE ? TableState::Missing : TableState::Unreadable;
}

// The database's error of a store that cannot be read.
[[noreturn]] inline void sqlUnreadable() {
    throw QzException(QzCertErr::StoreUnreadable, L"the certificate database cannot be read");
}

// A statement of an iterator, prepared or 1600.
inline sqlite3_stmt* sqlPrepare(sqlite3* db, std::string const& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlUnreadable();
    }
    return statement;
}

// The next row of an iterator's statement: true for a row, false at the
// end; a read error is not the end, it is 1600.
inline bool sqlNextRow(sqlite3_stmt* statement) {
    int const result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    sqlUnreadable();
}
