// The store's part of the password restore: the tokens of restore links
// (kept as digests only), the sessions such a link opens, the throttle's
// count of restore requests and the new password a link's session sets,
// which ends the user's other sessions and links.
#include <openssl/sha.h>

#include "agent_store.h"
#include "password_hash.h"

namespace qxagent {

namespace {

const size_t kRestoreTokenBytes = 32;

std::string sha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

int AgentStore::countRestoreRequest(const std::vector<std::string>& keys, int limit, int period, time_t now,
                                    bool* allowed) {
    if (keys.empty() || limit <= 0 || period <= 0 || !allowed) return -1;
    const long long since = static_cast<long long>(now) - period;
    Transaction t(db());
    Statement forget(db(), "DELETE FROM restore_attempts WHERE time <= ?");
    if (!t.ok() || !forget.bind(1, since).run()) return -1;
    bool under = true;
    for (const std::string& key : keys) {
        // Keys are user names, addresses and client addresses: only their
        // digests are kept.
        const std::string digest = sha256(key);
        Statement count(db(), "SELECT count(*) FROM restore_attempts WHERE key = ? AND time > ?");
        if (count.bindBlob(1, digest).bind(2, since).step() != SQLITE_ROW) return -1;
        if (count.columnInt(0) >= limit) under = false;
        Statement add(db(), "INSERT INTO restore_attempts(key, time) VALUES(?, ?)");
        if (!add.bindBlob(1, digest).bind(2, static_cast<long long>(now)).run()) return -1;
    }
    if (!t.commit()) return -1;
    *allowed = under;
    return 0;
}

int AgentStore::addRestoreToken(long long userId, const std::string& panel, int lifetime, time_t now,
                                std::string* token) {
    std::string bytes;
    if (lifetime <= 0 || !token || randomBytes(kRestoreTokenBytes, &bytes) != 0) return -1;
    const std::string made = hexOf(bytes);
    Statement forget(db(), "DELETE FROM restore_tokens WHERE expires <= ?");
    Statement s(db(), "INSERT INTO restore_tokens(digest, user_id, panel, expires) VALUES(?, ?, ?, ?)");
    const long long expires = static_cast<long long>(now) + lifetime;
    if (!forget.bind(1, static_cast<long long>(now)).run() ||
        !s.bindBlob(1, sha256(made)).bind(2, userId).bind(3, panel).bind(4, expires).run())
        return -1;
    *token = made;
    return 0;
}

int AgentStore::useRestoreToken(const std::string& token, const std::string& panel, time_t now, long long* userId,
                                time_t* expires) {
    if (token.empty()) return -1;
    Statement forget(db(), "DELETE FROM restore_tokens WHERE expires <= ?");
    if (!forget.bind(1, static_cast<long long>(now)).run()) return -1;
    const std::string digest = sha256(token);
    Statement s(db(), "SELECT user_id, expires FROM restore_tokens WHERE digest = ? AND panel = ?");
    if (s.bindBlob(1, digest).bind(2, panel).step() != SQLITE_ROW) return -1;
    const long long user = s.columnInt(0);
    const time_t until = static_cast<time_t>(s.columnInt(1));
    // Used once: whoever deletes it first has it.
    Statement use(db(), "DELETE FROM restore_tokens WHERE digest = ?");
    if (!use.bindBlob(1, digest).run() || sqlite3_changes(db()) != 1) return -1;
    if (userId) *userId = user;
    if (expires) *expires = until;
    return 0;
}

int AgentStore::createRestoreSession(long long userId, time_t expires, time_t now, std::string* ticket) {
    if (expires <= now || !ticket) return -1;
    Transaction t(db());
    std::string made;
    if (!t.ok() || createSession(userId, static_cast<int>(expires - now), now, &made) != 0) return -1;
    Statement s(db(), "INSERT INTO restore_sessions(ticket) VALUES(?)");
    if (!s.bind(1, made).run() || !t.commit()) return -1;
    *ticket = made;
    return 0;
}

int AgentStore::setUserPassword(long long userId, const std::string& password) {
    PasswordHash hash;
    if (hashPassword(password, &hash, m_iterations) != 0) return -1;
    Statement s(db(), "UPDATE users SET salt = ?, hash = ?, iterations = ? WHERE id = ?");
    if (!s.bindBlob(1, hash.salt).bindBlob(2, hash.hash).bind(3, hash.iterations).bind(4, userId).run()) return -1;
    return sqlite3_changes(db()) == 1 ? 0 : -1;
}

int AgentStore::endUserAccess(long long userId) {
    // Logged-out tickets are forgotten at once, as at a log-out; the
    // sessions' values, clients and restore marks go with them.
    Statement sessions(db(), "DELETE FROM sessions WHERE user_id = ?");
    Statement links(db(), "DELETE FROM restore_tokens WHERE user_id = ?");
    return sessions.bind(1, userId).run() && links.bind(1, userId).run() ? 0 : -1;
}

}  // namespace qxagent
