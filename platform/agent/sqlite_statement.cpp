#include "sqlite_statement.h"

namespace qxagent {

Statement::Statement(sqlite3* db, const std::string& sql) : m_stmt(nullptr), m_bindFailed(false) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &m_stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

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

Transaction::Transaction(sqlite3* db) : m_db(db), m_open(execSql(db, "SAVEPOINT qxagent")) {}

Transaction::~Transaction() {
    if (m_open) execSql(m_db, "ROLLBACK TO qxagent; RELEASE qxagent");
}

bool Transaction::commit() {
    if (!m_open || !execSql(m_db, "RELEASE qxagent")) return false;
    m_open = false;
    return true;
}

}  // namespace qxagent
