// The store's part of the log-on throttle: failed log-ons by key (a user,
// a client address), kept as digests of the keys with their times.
#include <openssl/sha.h>

#include "agent_store.h"

namespace qxagent {

namespace {

std::string sha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

int AgentStore::failedLogOns(const std::string& key, int period, time_t now, int* count) {
    if (period <= 0 || !count) return -1;
    const long long since = static_cast<long long>(now) - period;
    Statement forget(db(), "DELETE FROM logon_failures WHERE time <= ?");
    Statement s(db(), "SELECT count(*) FROM logon_failures WHERE key = ? AND time > ?");
    if (!forget.bind(1, since).run() || s.bindBlob(1, sha256(key)).bind(2, since).step() != SQLITE_ROW) return -1;
    *count = static_cast<int>(s.columnInt(0));
    return 0;
}

int AgentStore::addFailedLogOn(const std::vector<std::string>& keys, time_t now) {
    for (const std::string& key : keys) {
        Statement add(db(), "INSERT INTO logon_failures(key, time) VALUES(?, ?)");
        if (!add.bindBlob(1, sha256(key)).bind(2, static_cast<long long>(now)).run()) return -1;
    }
    return 0;
}

}  // namespace qxagent
