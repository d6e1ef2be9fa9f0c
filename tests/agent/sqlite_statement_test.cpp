// Prepared statements are kept per database and text: a statement taken
// back from the cache starts with no bindings and no row of its last use, a
// statement of the same text used at the same time is a separate one, and
// closing a database finalizes what it kept. A request's transaction keeps
// its changes together, and steps aside when another process writes.
#include "sqlite_statement.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/temp_dir.h"

using qxagent::RequestTransaction;
using qxagent::Statement;

namespace {

qxagent::SqliteDb openDb(const std::string& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    qxagent::SqliteDb db(raw);
    EXPECT_TRUE(qxagent::execSql(db.get(),
                                 "CREATE TABLE IF NOT EXISTS t(k INTEGER PRIMARY KEY, v TEXT);"
                                 "INSERT OR IGNORE INTO t VALUES(1, 'one'), (2, 'two'), (3, 'three');"));
    return db;
}

const char kByKey[] = "SELECT v FROM t WHERE k = ?";

}  // namespace

TEST(SqliteStatementTest, CachedStatementsStartClean) {
    qxcp_test::TempDir dir;
    qxagent::SqliteDb db = openDb(dir.file("t.db"));
    {
        // Left in the middle of its rows.
        Statement all(db.get(), "SELECT v FROM t ORDER BY k");
        ASSERT_EQ(SQLITE_ROW, all.step());
        EXPECT_EQ("one", all.columnText(0));
        Statement s(db.get(), kByKey);
        ASSERT_EQ(SQLITE_ROW, s.bind(1, 2LL).step());
        EXPECT_EQ("two", s.columnText(0));
    }
    {
        Statement all(db.get(), "SELECT v FROM t ORDER BY k");
        ASSERT_EQ(SQLITE_ROW, all.step());
        EXPECT_EQ("one", all.columnText(0));
        // Without a binding of its own the parameter is NULL, not 2.
        Statement unbound(db.get(), kByKey);
        EXPECT_EQ(SQLITE_DONE, unbound.step());
    }
    // A write between two uses is seen by the second.
    ASSERT_TRUE(Statement(db.get(), "UPDATE t SET v = 'deux' WHERE k = 2").run());
    Statement again(db.get(), kByKey);
    ASSERT_EQ(SQLITE_ROW, again.bind(1, 2LL).step());
    EXPECT_EQ("deux", again.columnText(0));
}

TEST(SqliteStatementTest, SameTextAtTheSameTimeIsTwoStatements) {
    qxcp_test::TempDir dir;
    qxagent::SqliteDb db = openDb(dir.file("t.db"));
    for (int use = 0; use < 2; ++use) {
        Statement outer(db.get(), kByKey);
        Statement inner(db.get(), kByKey);
        ASSERT_EQ(SQLITE_ROW, outer.bind(1, 1LL).step());
        ASSERT_EQ(SQLITE_ROW, inner.bind(1, 3LL).step());
        EXPECT_EQ("one", outer.columnText(0));
        EXPECT_EQ("three", inner.columnText(0));
    }
}

TEST(SqliteStatementTest, ClosingADatabaseFinalizesWhatItKept) {
    qxcp_test::TempDir dir;
    const std::string path = dir.file("t.db");
    sqlite3_int64 afterFirst = 0;
    for (int open = 0; open < 4; ++open) {
        qxagent::SqliteDb db = openDb(path);
        {
            Statement s(db.get(), kByKey);
            ASSERT_EQ(SQLITE_ROW, s.bind(1, 1LL).step());
            EXPECT_EQ("one", s.columnText(0));
        }
        // Kept prepared after its use...
        EXPECT_NE(nullptr, sqlite3_next_stmt(db.get(), nullptr));
        // ...and finalized with the database: a close that found it would
        // fail, and every round would leave a connection behind.
        db.reset();
        if (open == 0) afterFirst = sqlite3_memory_used();
    }
    EXPECT_LE(sqlite3_memory_used(), afterFirst);
}

namespace {

std::string valueOf(sqlite3* db, long long key) {
    Statement s(db, kByKey);
    return s.bind(1, key).step() == SQLITE_ROW ? s.columnText(0) : "<none>";
}

bool setValue(sqlite3* db, long long key, const std::string& value) {
    return Statement(db, "UPDATE t SET v = ? WHERE k = ?").bind(1, value).bind(2, key).run();
}

// The agent's database in WAL mode, as the agent keeps it, and a second
// connection to the same file: another agent process.
struct TwoProcesses {
    qxcp_test::TempDir dir;
    qxagent::SqliteDb db;
    qxagent::SqliteDb other;
    TwoProcesses() {
        const std::string path = dir.file("t.db");
        db = openDb(path);
        if (!qxagent::execSql(db.get(), "PRAGMA journal_mode = WAL")) db.reset();
        other = openDb(path);
    }
};

}  // namespace

TEST(SqliteStatementTest, ARequestsChangesAreSeenByOthersAllAtOnceOrNotAtAll) {
    TwoProcesses agents;
    ASSERT_TRUE(agents.db);
    qxagent::SqliteDb& db = agents.db;
    qxagent::SqliteDb& other = agents.other;
    {
        RequestTransaction request(db.get(), 5000);
        ASSERT_TRUE(setValue(db.get(), 1, "uno"));
        ASSERT_TRUE(setValue(db.get(), 2, "dos"));
        EXPECT_EQ("uno", valueOf(db.get(), 1));
        EXPECT_EQ("one", valueOf(other.get(), 1));
        EXPECT_TRUE(request.commit());
    }
    EXPECT_EQ("uno", valueOf(other.get(), 1));
    EXPECT_EQ("dos", valueOf(other.get(), 2));
    {
        // Left without a commit (the request threw): nothing stays.
        RequestTransaction request(db.get(), 5000);
        ASSERT_TRUE(setValue(db.get(), 3, "tres"));
    }
    EXPECT_EQ("three", valueOf(db.get(), 3));
    EXPECT_EQ("three", valueOf(other.get(), 3));
    EXPECT_TRUE(sqlite3_get_autocommit(db.get()));
}

TEST(SqliteStatementTest, ARequestWhileAnotherProcessWritesRunsStatementByStatement) {
    TwoProcesses agents;
    ASSERT_TRUE(agents.db);
    qxagent::SqliteDb& db = agents.db;
    qxagent::SqliteDb& other = agents.other;
    ASSERT_TRUE(qxagent::execSql(other.get(), "BEGIN IMMEDIATE; UPDATE t SET v = 'eins' WHERE k = 1"));
    {
        // The other process's write lock does not hold up the reads: the
        // request begins nothing and reads what was committed.
        RequestTransaction request(db.get(), 5000);
        EXPECT_TRUE(sqlite3_get_autocommit(db.get()));
        EXPECT_EQ("one", valueOf(db.get(), 1));
        EXPECT_TRUE(request.commit());
    }
    ASSERT_TRUE(qxagent::execSql(other.get(), "COMMIT"));
    {
        // A write of a request inside a transaction of the caller's is part
        // of that one: the request neither commits nor rolls it back.
        ASSERT_TRUE(qxagent::execSql(db.get(), "BEGIN"));
        {
            RequestTransaction request(db.get(), 5000);
            ASSERT_TRUE(setValue(db.get(), 2, "zwei"));
            EXPECT_TRUE(request.commit());
        }
        EXPECT_FALSE(sqlite3_get_autocommit(db.get()));
        EXPECT_EQ("two", valueOf(other.get(), 2));
        ASSERT_TRUE(qxagent::execSql(db.get(), "COMMIT"));
    }
    EXPECT_EQ("eins", valueOf(db.get(), 1));
    EXPECT_EQ("zwei", valueOf(other.get(), 2));
}
