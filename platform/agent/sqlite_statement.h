// A thin RAII layer over SQLite: the database handle and prepared
// statements whose values are always bound, never spliced into the SQL text.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace qxagent {

// Closes a database together with the statements kept prepared for it.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
typedef std::unique_ptr<sqlite3, SqliteCloser> SqliteDb;

// A value bound to a statement parameter.
struct SqlValue {
    enum Kind { NUL, INT, TEXT, BLOB };
    SqlValue() : kind(NUL), number(0) {}
    static SqlValue integer(long long n) {
        SqlValue v;
        v.kind = INT;
        v.number = n;
        return v;
    }
    static SqlValue text(const std::string& s) {
        SqlValue v;
        v.kind = TEXT;
        v.bytes = s;
        return v;
    }
    static SqlValue blob(const std::string& s) {
        SqlValue v;
        v.kind = BLOB;
        v.bytes = s;
        return v;
    }

    Kind kind;
    long long number;
    std::string bytes;
};

// Statements are kept prepared per database and SQL text: the agent runs
// the same few statements for every request, and parsing them again each
// time cost more than running them. A statement in use is not shared; a
// second one of the same text is prepared beside it.
class Statement {
public:
    // Prepares `sql` (a constant of the program, or SQL assembled only from
    // such constants), or takes a prepared one back from the cache; ok()
    // tells whether that worked.
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }

    // Parameters are numbered from 1; each bind answers *this so that binds
    // chain. A failed bind makes step() fail.
    Statement& bind(int index, long long value);
    Statement& bind(int index, const std::string& text);
    Statement& bindBlob(int index, const std::string& bytes);
    Statement& bind(int index, const SqlValue& value);
    Statement& bindAll(const std::vector<SqlValue>& values, int first = 1);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps once; true when the statement ran to the end without error.
    bool run();

    long long columnInt(int column) const;
    std::string columnText(int column) const;
    std::string columnBlob(int column) const;
    bool columnIsNull(int column) const;

private:
    sqlite3* m_db;
    std::string m_sql;
    sqlite3_stmt* m_stmt;
    bool m_bindFailed;
};

// Runs SQL without parameters (the schema: several statements); true on
// success.
bool execSql(sqlite3* db, const char* sql);
// Runs one statement without parameters kept prepared like a Statement:
// the transactions each request begins and ends, which parsed anew cost
// more than the reads between them. True on success.
bool runSql(sqlite3* db, const char* sql);

// A savepoint, so that transactions nest (a fixture load wraps the store's
// own multi-statement changes): rolled back on destruction unless commit()
// succeeded.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return m_open; }
    bool commit();

private:
    sqlite3* m_db;
    bool m_open;
};

// One request of a client as one transaction: its reads take the
// database's locks once rather than once per statement, and its writes
// commit together (a Transaction inside it is a savepoint as ever). It
// takes the write lock at once, so that another agent process writing the
// same file between the request's reads and its writes cannot make a write
// fail. When that lock is held elsewhere right now, or a transaction is
// open already, nothing is begun and every statement runs on its own, as
// without it, waiting as long as the database's busy time-out allows.
class RequestTransaction {
public:
    // `busyTimeoutMs`: the busy time-out the database keeps otherwise.
    RequestTransaction(sqlite3* db, int busyTimeoutMs);
    // Rolls back what commit() did not reach.
    ~RequestTransaction();
    RequestTransaction(const RequestTransaction&) = delete;
    RequestTransaction& operator=(const RequestTransaction&) = delete;
    // True when nothing was begun or the commit succeeded; after a failed
    // commit the transaction is rolled back.
    bool commit();

private:
    sqlite3* m_db;
    bool m_open;
};

}  // namespace qxagent
