#include "sqlite_statement.h"

#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace qxagent {

namespace {

// Beyond this many idle statements a finished one is finalized instead.
constexpr size_t kMaxIdle = 256;

// Idle prepared statements by database and SQL text. A statement in use
// keeps the text of its key, moved out of the cache and back, so that
// taking and giving back copy no SQL text.
class StatementCache {
public:
    // The statement of `sql` kept for `db`, its key's text moved to `key`;
    // nullptr when none is idle.
    sqlite3_stmt* take(sqlite3* db, const std::string& sql, std::string& key) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_idle.find(KeyView{db, sql});
        if (it == m_idle.end()) return nullptr;
        auto node = m_idle.extract(it);
        key = std::move(node.key().second);
        return node.mapped();
    }

    void give(sqlite3* db, std::string&& sql, sqlite3_stmt* stmt) {
        // Reset, the statement holds no lock and no row of the database.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_idle.size() < kMaxIdle) {
                m_idle.emplace(Key(db, std::move(sql)), stmt);
                return;
            }
        }
        sqlite3_finalize(stmt);
    }

    void forget(sqlite3* db) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_idle.lower_bound(KeyView{db, std::string_view()}); it != m_idle.end() && it->first.first == db;) {
            sqlite3_finalize(it->second);
            it = m_idle.erase(it);
        }
    }

private:
    typedef std::pair<sqlite3*, std::string> Key;
    struct KeyView {
        sqlite3* db;
        std::string_view sql;
    };
    // Orders by database, then text; looks keys up by a view of the text.
    struct KeyLess {
        typedef void is_transparent;
        static bool less(sqlite3* a, std::string_view as, sqlite3* b, std::string_view bs) {
            if (a != b) return std::less<sqlite3*>()(a, b);
            return as < bs;
        }
        bool operator()(const Key& a, const Key& b) const { return less(a.first, a.second, b.first, b.second); }
        bool operator()(const Key& a, const KeyView& b) const { return less(a.first, a.second, b.db, b.sql); }
        bool operator()(const KeyView& a, const Key& b) const { return less(a.db, a.sql, b.first, b.second); }
    };
    std::mutex m_lock;
    std::multimap<Key, sqlite3_stmt*, KeyLess> m_idle;
};

StatementCache& cache() {
    // Never destroyed: databases closed at exit still reach it.
    static StatementCache* instance = new StatementCache;
    return *instance;
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const {
    cache().forget(db);
    sqlite3_close(db);
}

Statement::Statement(sqlite3* db, const std::string& sql)
    : m_db(db), m_stmt(cache().take(db, sql, m_sql)), m_bindFailed(false) {
    if (m_stmt) return;
    m_sql = sql;
    if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT, &m_stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement::~Statement() {
    if (m_stmt) cache().give(m_db, std::move(m_sql), m_stmt);
}

Statement& Statement::bind(int index, long long value) {
    if (!m_stmt || sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_bindFailed = true;
    return *this;
}

Statement& Statement::bind(int index, const std::string& text) {
    if (!m_stmt || sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
                       SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

Statement& Statement::bindBlob(int index, const std::string& bytes) {
    if (!m_stmt || sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) !=
                       SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

Statement& Statement::bind(int index, const SqlValue& value) {
    switch (value.kind) {
    case SqlValue::INT:
        return bind(index, value.number);
    case SqlValue::TEXT:
        return bind(index, value.bytes);
    case SqlValue::BLOB:
        return bindBlob(index, value.bytes);
    case SqlValue::NUL:
        break;
    }
    if (!m_stmt || sqlite3_bind_null(m_stmt, index) != SQLITE_OK) m_bindFailed = true;
    return *this;
}

Statement& Statement::bindAll(const std::vector<SqlValue>& values, int first) {
    for (size_t i = 0; i < values.size(); ++i) bind(first + static_cast<int>(i), values[i]);
    return *this;
}

int Statement::step() {
    if (!m_stmt || m_bindFailed) return SQLITE_MISUSE;
    return sqlite3_step(m_stmt);
}

bool Statement::run() { return step() == SQLITE_DONE; }

long long Statement::columnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string Statement::columnText(int column) const {
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::string Statement::columnBlob(int column) const {
    const void* data = sqlite3_column_blob(m_stmt, column);
    if (!data) return std::string();
    return std::string(static_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

bool Statement::columnIsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

bool execSql(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool runSql(sqlite3* db, const char* sql) {
    Statement s(db, sql);
    return s.run();
}

Transaction::Transaction(sqlite3* db) : m_db(db), m_open(runSql(db, "SAVEPOINT qxagent")) {}

Transaction::~Transaction() {
    if (m_open && runSql(m_db, "ROLLBACK TO qxagent")) runSql(m_db, "RELEASE qxagent");
}

bool Transaction::commit() {
    if (!m_open || !runSql(m_db, "RELEASE qxagent")) return false;
    m_open = false;
    return true;
}

RequestTransaction::RequestTransaction(sqlite3* db, int busyTimeoutMs) : m_db(db), m_open(false) {
    if (!sqlite3_get_autocommit(db)) return;
    // Not waiting for the lock: a request of another process that holds it
    // must not hold up this one's reads, which need no lock of their own.
    sqlite3_busy_timeout(db, 0);
    m_open = runSql(db, "BEGIN IMMEDIATE");
    sqlite3_busy_timeout(db, busyTimeoutMs);
    if (!m_open && !sqlite3_get_autocommit(db)) runSql(db, "ROLLBACK");
}

RequestTransaction::~RequestTransaction() {
    if (m_open) runSql(m_db, "ROLLBACK");
}

bool RequestTransaction::commit() {
    if (!m_open) return true;
    m_open = false;
    if (runSql(m_db, "COMMIT")) return true;
    if (!sqlite3_get_autocommit(m_db)) runSql(m_db, "ROLLBACK");
    return false;
}

}  // namespace qxagent
