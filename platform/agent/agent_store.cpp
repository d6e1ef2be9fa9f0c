/*
 * Keeps the agent's lasting state in one SQLite database: nodes and their details, realms, users,
 * sessions, one-time credentials, operation reports and event subscriptions. open() prepares the
 * file, the connection, the name collation and the tables in that order and hands out the store;
 * every other method then works on that one connection, preparing a statement, binding its values
 * and turning the result into 0 or -1, a bool, or the rows read. The ways to find a user (by name,
 * SID or password) come down to a row id that userById() turns into the full record. Sessions move
 * from the sessions table to expired_sessions when they run out, and useSession() answers from
 * both. The time is handed in by the callers as `now`, and none of these methods reads a clock.
 */
#include "agent_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "natural_order.h"
#include "password_hash.h"
#include "qxl/handle.h"

namespace qxagent {

namespace {

const char kSchema[] =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nodes(eid TEXT PRIMARY KEY, parent TEXT NOT NULL, name TEXT NOT NULL,"
    " type TEXT NOT NULL, status INTEGER NOT NULL, transition INTEGER NOT NULL, os TEXT NOT NULL);"
    // A list page selects one type by name (as a person reads names,
    // natural_order.h) a page at a time: the index gives its rows in order
    // and its total without reading or sorting the table. It replaces the
    // index by the names' bytes that earlier stores have.
    "DROP INDEX IF EXISTS nodes_by_type_name;"
    "CREATE INDEX IF NOT EXISTS nodes_by_type_natural_name ON nodes(type, name COLLATE qx_natural);"
    // The hardware node (no parent) and a node's containers, without a scan.
    "CREATE INDEX IF NOT EXISTS nodes_by_parent ON nodes(parent, eid);"
    "CREATE TABLE IF NOT EXISTS realms(guid TEXT PRIMARY KEY, name TEXT NOT NULL, type INTEGER NOT NULL,"
    " directory INTEGER NOT NULL, base_dn TEXT NOT NULL, builtin INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT NOT NULL, realm TEXT NOT NULL,"
    " domain TEXT NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL,"
    " sid BLOB NOT NULL, UNIQUE(name, realm, domain));"
    "CREATE TABLE IF NOT EXISTS user_roles(user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " role TEXT NOT NULL, PRIMARY KEY(user_id, role));"
    "CREATE TABLE IF NOT EXISTS sessions(ticket TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " timeout INTEGER NOT NULL, expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_values(ticket TEXT NOT NULL REFERENCES sessions(ticket) ON DELETE CASCADE,"
    " name TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY(ticket, name));"
    "CREATE TABLE IF NOT EXISTS session_clients(ticket TEXT NOT NULL REFERENCES sessions(ticket) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, PRIMARY KEY(ticket, kind));"
    "CREATE TABLE IF NOT EXISTS private_values(eid TEXT NOT NULL, name TEXT NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(eid, name));"
    "CREATE TABLE IF NOT EXISTS vocabularies(id INTEGER PRIMARY KEY, node TEXT NOT NULL, name TEXT NOT NULL,"
    " version TEXT NOT NULL, UNIQUE(node, name, version));"
    "CREATE TABLE IF NOT EXISTS vocabulary_params(vocabulary INTEGER NOT NULL"
    " REFERENCES vocabularies(id) ON DELETE CASCADE, seq INTEGER NOT NULL, category TEXT NOT NULL,"
    " id TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(vocabulary, seq));"
    "CREATE TABLE IF NOT EXISTS op_log(seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT NOT NULL,"
    " operation TEXT NOT NULL, status INTEGER NOT NULL, progress INTEGER NOT NULL, code INTEGER NOT NULL,"
    " message TEXT NOT NULL, origin TEXT NOT NULL, time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS op_log_by_id ON op_log(op_id, seq);"
    "CREATE TABLE IF NOT EXISTS subscriptions(connection TEXT NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY(connection, name));"
    "CREATE TABLE IF NOT EXISTS user_groups(user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " sid BLOB NOT NULL, PRIMARY KEY(user_id, sid));"
    "CREATE TABLE IF NOT EXISTS user_attributes(user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL, seq INTEGER NOT NULL, value TEXT NOT NULL, PRIMARY KEY(user_id, name, seq));"
    "CREATE TABLE IF NOT EXISTS permissions(operation TEXT NOT NULL, role TEXT NOT NULL,"
    " PRIMARY KEY(operation, role));"
    "CREATE TABLE IF NOT EXISTS operation_ids(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS vocabulary_param_children(vocabulary INTEGER NOT NULL"
    " REFERENCES vocabularies(id) ON DELETE CASCADE, seq INTEGER NOT NULL, child INTEGER NOT NULL,"
    " name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(vocabulary, seq, child));"
    "CREATE TABLE IF NOT EXISTS redirect_services(seq INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
    " port INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS env_addresses(address TEXT PRIMARY KEY, eid TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS env_units(eid TEXT PRIMARY KEY, dn TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS env_partitions(seq INTEGER PRIMARY KEY AUTOINCREMENT, eid TEXT NOT NULL,"
    " disk TEXT NOT NULL, device TEXT NOT NULL, mount_point TEXT NOT NULL, fs_type TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS env_addresses_by_eid ON env_addresses(eid);"
    "CREATE TABLE IF NOT EXISTS env_details(eid TEXT PRIMARY KEY, platform TEXT NOT NULL, kernel TEXT NOT NULL,"
    " os_version TEXT NOT NULL, alert INTEGER NOT NULL, child_types TEXT NOT NULL, veid INTEGER,"
    " memory_mode TEXT NOT NULL, private_area TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS env_limits(eid TEXT NOT NULL, name TEXT NOT NULL, soft INTEGER NOT NULL,"
    " hard INTEGER NOT NULL, enforced INTEGER NOT NULL, PRIMARY KEY(eid, name));"
    "CREATE TABLE IF NOT EXISTS sso_providers(eid TEXT PRIMARY KEY, name TEXT NOT NULL, enabled INTEGER NOT NULL,"
    " provider_id TEXT NOT NULL, acs_url TEXT NOT NULL, logout_url TEXT NOT NULL, certificate TEXT NOT NULL,"
    " idp_entity_id TEXT NOT NULL, idp_sso_url TEXT NOT NULL, idp_certificate TEXT NOT NULL,"
    " name_id_format TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS expired_sessions(ticket TEXT PRIMARY KEY, told INTEGER NOT NULL,"
    " forget INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS system_passes(digest BLOB PRIMARY KEY, expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS used_assertions(digest BLOB PRIMARY KEY, expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS dir_values(seq INTEGER PRIMARY KEY AUTOINCREMENT, dn TEXT NOT NULL,"
    " name TEXT NOT NULL, value TEXT NOT NULL);"
    // Password restore: the digests of the links' tokens, the sessions a
    // link opened (each limited to setting its user's password) and the
    // restore requests counted for throttling.
    "CREATE TABLE IF NOT EXISTS restore_tokens(digest BLOB PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, panel TEXT NOT NULL,"
    " expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS restore_sessions(ticket TEXT PRIMARY KEY"
    " REFERENCES sessions(ticket) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS restore_attempts(seq INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB NOT NULL,"
    " time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS restore_attempts_by_key ON restore_attempts(key, time);"
    // Failed log-ons counted for their throttle, by digests of their keys.
    "CREATE TABLE IF NOT EXISTS logon_failures(seq INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB NOT NULL,"
    " time INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS logon_failures_by_key ON logon_failures(key, time);"
    "DELETE FROM subscriptions;";

// The database holds password hashes and live session tickets: only the
// agent's own user may read it. SQLite gives its journal the same mode.
bool createPrivateFile(const std::string& path, std::string* error) {
    // Made ahead of SQLite because SQLite would create a missing file with its own, wider default
    // mode. O_CREAT without O_EXCL also accepts a database that is already there, to which the
    // mode 0600 is not applied; O_NOFOLLOW makes the call fail when the last part of the path is a
    // symbolic link.
    QXL::QXLHandle created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!created.isValid()) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// How long the ticket of an expired session is still told apart from one
// that never was.
const long long kExpiredTicketMemory = 86400;

// The node's system account: the user of the one-time credentials of
// generateSystemPass. Its password is random and never told.
const char kSystemAccount[] = "qxagent-system";
// The role systemAccount() gives the account; permissions for it are looked up under this name
// like those of any other role.
const char kSystemAccountRole[] = "system";
// The setting that holds the account's row id as decimal text; systemAccount() finds the account
// by it and not by its name.
const char kSystemAccountSetting[] = "system_account";
// The realm the agent marks (kept as a setting: one at most).
const char kMarkedRealmSetting[] = "marked_realm";

// The SHA-256 of the text as 32 raw bytes, not hex. The bytes may include zeros, hence the
// explicit length here and bindBlob() at the callers. The tables keep this digest in place of a
// one-time name or an assertion's key, so a look into the database does not give the text back.
std::string digestOf(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

// The iteration count applies to passwords hashed from now on and to the substitute hash for
// unknown users in authenticate(). Users already stored are verified with the count in their own
// row, so the constant can change without locking them out.
AgentStore::AgentStore(sqlite3* db) : m_db(db), m_iterations(PASSWORD_ITERATIONS) {}

// Returns null on failure, with the reason in `error` when that is not null. The order of the
// steps matters: file mode before SQLite touches the file, busy timeout before the first
// statement, collation before the schema.
std::unique_ptr<AgentStore> AgentStore::open(const std::string& path, std::string* error) {
    // ":memory:" is SQLite's name for a database without a file; creating a file for it would
    // leave one of that literal name in the working directory.
    if (path != ":memory:" && !createPrivateFile(path, error)) return nullptr;
    sqlite3* raw = nullptr;
    // A store serves one thread (the agent's event loop): without the
    // connection's own mutex, each of the few hundred calls a request makes
    // into SQLite no longer locks and unlocks it.
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // The store takes the connection before rc is looked at: SQLite usually hands one back even
    // when opening fails, and that one has to be closed too. It also keeps `raw` usable for the
    // error message below.
    std::unique_ptr<AgentStore> store(new AgentStore(raw));
    if (rc != SQLITE_OK) {
        // SQLite leaves `raw` null only when it had no memory for a connection; the message then
        // has to come from the result code, as there is no connection to ask.
        if (error) *error = "cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kStoreBusyTimeoutMs);
    // Before the schema, whose index of names sorts by it.
    if (registerNaturalCollation(raw) != 0) {
        if (error) *error = "cannot set up " + path + ": " + sqlite3_errmsg(raw);
        return nullptr;
    }
    // With a write-ahead log a statement needs no lock of the database file
    // and no look for a left-over journal, which cost more system calls
    // than the statement itself; the agents serving remote connections over
    // ssh still share the file.
    if (path != ":memory:") execSql(raw, "PRAGMA journal_mode = WAL");
    // With the log, a commit no longer waits for the disk: the database
    // stays whole after a crash of the machine and lacks at most its last
    // commits then. Waiting held every request queued behind a session's
    // renewal (once a second for each session in use) for tens of
    // milliseconds.
    execSql(raw, "PRAGMA synchronous = NORMAL");
    // Fails as a whole when any one statement of the schema fails; the caller then gets no store,
    // rather than one that lacks tables.
    if (!store->createSchema()) {
        if (error) *error = "cannot set up " + path + ": " + sqlite3_errmsg(raw);
        return nullptr;
    }
    return store;
}

bool AgentStore::createSchema() { return execSql(db(), kSchema); }

// Inserts the key or overwrites its value. ?2 in the update part names the value already bound for
// the insert, so two binds serve three places.
int AgentStore::setSetting(const std::string& key, const std::string& value) {
    Statement s(db(), "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = ?2");
    return s.bind(1, key).bind(2, value).run() ? 0 : -1;
}

// The fallback stands in for a missing key and also for a failed read. A key stored with an empty
// value is found and gives the empty string, not the fallback.
std::string AgentStore::setting(const std::string& key, const std::string& fallback) const {
    Statement s(db(), "SELECT value FROM settings WHERE key = ?");
    if (s.bind(1, key).step() != SQLITE_ROW) return fallback;
    return s.columnText(0);
}

// A plain INSERT: an eid that is already stored breaks the primary key and gives -1, and the
// existing node stays as it was. The parent is not checked against the table, so nodes may be
// added in any order.
int AgentStore::addNode(const NodeRecord& n) {
    Statement s(db(), "INSERT INTO nodes(eid, parent, name, type, status, transition, os) VALUES(?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, n.eid).bind(2, n.parent).bind(3, n.name).bind(4, n.type);
    return s.bind(5, n.status).bind(6, n.transition).bind(7, n.os).run() ? 0 : -1;
}

namespace {

// Reads by position, in the order kNodeColumns selects. A column added or moved there has to be
// moved here as well, or values land in the wrong fields without an error.
NodeRecord readNode(const Statement& s) {
    NodeRecord n;
    n.eid = s.columnText(0);
    n.parent = s.columnText(1);
    n.name = s.columnText(2);
    n.type = s.columnText(3);
    n.status = static_cast<int>(s.columnInt(4));
    n.transition = static_cast<int>(s.columnInt(5));
    n.os = s.columnText(6);
    return n;
}

// Ends before any WHERE or ORDER BY so that findNode() and nodes() can append their own; what they
// append must begin with a space.
const char kNodeColumns[] = "SELECT eid, parent, name, type, status, transition, os FROM nodes";

}  // namespace

// `node` may be null when only the existence of the eid matters; it is left untouched when nothing
// is found.
bool AgentStore::findNode(const std::string& eid, NodeRecord* node) const {
    Statement s(db(), std::string(kNodeColumns) + " WHERE eid = ?");
    if (s.bind(1, eid).step() != SQLITE_ROW) return false;
    if (node) *node = readNode(s);
    return true;
}

std::vector<NodeRecord> AgentStore::nodes() const {
    std::vector<NodeRecord> list;
    // The comparison parent <> '' gives 0 for a node without a parent and 1 for the others, so
    // hardware nodes come first. The names after that sort by their bytes, since the natural
    // collation is not asked for here: "ct10" comes before "ct2".
    Statement s(db(), std::string(kNodeColumns) + " ORDER BY parent <> '', name, eid");
    while (s.step() == SQLITE_ROW) list.push_back(readNode(s));
    return list;
}

// An UPDATE that matches no row is a success to SQLite, so the count of changed rows is what tells
// an unknown eid (-1). SQLite counts matched rows even when the values stay the same: setting a
// node to the status it already has still returns 0.
int AgentStore::setNodeStatus(const std::string& eid, int status, int transition) {
    Statement s(db(), "UPDATE nodes SET status = ?, transition = ? WHERE eid = ?");
    if (!s.bind(1, status).bind(2, transition).bind(3, eid).run()) return -1;
    return sqlite3_changes(db()) == 1 ? 0 : -1;
}

// One dn per environment: a second call for the same eid replaces the first. The eid is not
// checked against the nodes.
int AgentStore::setEnvUnit(const std::string& eid, const std::string& dn) {
    Statement s(db(), "INSERT OR REPLACE INTO env_units(eid, dn) VALUES(?, ?)");
    return s.bind(1, eid).bind(2, dn).run() ? 0 : -1;
}

// The hardware node is the one with an empty parent. Should several exist, the lowest eid is
// taken, so that each call gives the same answer; the result is empty when there is none.
std::string AgentStore::hardwareNode() const {
    Statement s(db(), "SELECT eid FROM nodes WHERE parent = '' ORDER BY eid LIMIT 1");
    return s.step() == SQLITE_ROW ? s.columnText(0) : std::string();
}

// The mark is not a column of the realm but the one setting that names its guid. Adding a second
// marked realm therefore takes the mark away from the first.
int AgentStore::addRealm(const RealmRecord& r) {
    Statement s(db(), "INSERT INTO realms(guid, name, type, directory, base_dn, builtin) VALUES(?, ?, ?, ?, ?, ?)");
    s.bind(1, r.guid).bind(2, r.name).bind(3, r.type).bind(4, r.directory ? 1 : 0).bind(5, r.baseDn);
    if (!s.bind(6, r.builtin ? 1 : 0).run()) return -1;
    return r.marked ? setSetting(kMarkedRealmSetting, r.guid) : 0;
}

// The built-in realm comes first, the rest by guid. The subquery yields the marked guid in each
// row, and COALESCE turns a missing setting into an empty string, which matches no realm with a
// guid.
std::vector<RealmRecord> AgentStore::realms() const {
    std::vector<RealmRecord> list;
    // The marked realm's setting in the same statement: one read of the
    // database (each takes and drops the file's locks) per list.
    Statement s(db(),
                "SELECT guid, name, type, directory, base_dn, builtin,"
                " COALESCE((SELECT value FROM settings WHERE key = ?), '') FROM realms ORDER BY builtin DESC, guid");
    s.bind(1, std::string(kMarkedRealmSetting));
    while (s.step() == SQLITE_ROW) {
        RealmRecord r;
        r.guid = s.columnText(0);
        r.name = s.columnText(1);
        r.type = static_cast<int>(s.columnInt(2));
        r.directory = s.columnInt(3) != 0;
        r.baseDn = s.columnText(4);
        r.builtin = s.columnInt(5) != 0;
        r.marked = r.guid == s.columnText(6);
        list.push_back(r);
    }
    return list;
}

// Gives the lowest guid when several realms are built in, and an empty string when none is. Passed
// on as the realm to findUser() or authenticate(), that empty string means any realm.
std::string AgentStore::builtinRealm() const {
    Statement s(db(), "SELECT guid FROM realms WHERE builtin <> 0 ORDER BY guid LIMIT 1");
    return s.step() == SQLITE_ROW ? s.columnText(0) : std::string();
}

// Stores the user with a random 16-byte SID and the roles of the record; the SID, id and groups
// the caller put there are not used. `user` gets its id and SID only after the commit, so a failed
// call leaves the caller's record as it was. A second user of the same name, realm and domain is
// refused by the table's UNIQUE rule.
int AgentStore::addUser(UserRecord* user, const std::string& password) {
    PasswordHash hash;
    std::string sid;
    // Hashing is slow on purpose, so it is done before the transaction begins; inside it, other
    // users of the database would wait for the write lock all that time.
    if (hashPassword(password, &hash, m_iterations) != 0 || randomBytes(16, &sid) != 0) return -1;
    Transaction t(db());
    if (!t.ok()) return -1;
    Statement s(db(), "INSERT INTO users(name, realm, domain, salt, hash, iterations, sid) VALUES(?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, user->name).bind(2, user->realm).bind(3, user->domain).bindBlob(4, hash.salt).bindBlob(5, hash.hash);
    if (!s.bind(6, hash.iterations).bindBlob(7, sid).run()) return -1;
    // Has to be read before the roles are inserted: each row added to user_roles changes what
    // SQLite reports as the last row id.
    long long id = sqlite3_last_insert_rowid(db());
    for (const std::string& role : user->roles) {
        // OR IGNORE lets a role listed twice count once instead of failing the whole user.
        Statement r(db(), "INSERT OR IGNORE INTO user_roles(user_id, role) VALUES(?, ?)");
        if (!r.bind(1, id).bind(2, role).run()) return -1;
    }
    if (!t.commit()) return -1;
    user->id = id;
    user->sid = sid;
    return 0;
}

// Three reads make up the record: the user's row, the roles and the groups, both in sorted order.
// It is built aside and copied at the end, so an unknown id leaves `user` unchanged; a null `user`
// makes this a test for existence. The password columns are not read.
bool AgentStore::userById(long long id, UserRecord* user) const {
    Statement s(db(), "SELECT id, name, realm, domain, sid FROM users WHERE id = ?");
    if (s.bind(1, id).step() != SQLITE_ROW) return false;
    UserRecord u;
    u.id = s.columnInt(0);
    u.name = s.columnText(1);
    u.realm = s.columnText(2);
    u.domain = s.columnText(3);
    u.sid = s.columnBlob(4);
    Statement r(db(), "SELECT role FROM user_roles WHERE user_id = ? ORDER BY role");
    r.bind(1, id);
    while (r.step() == SQLITE_ROW) u.roles.push_back(r.columnText(0));
    Statement g(db(), "SELECT sid FROM user_groups WHERE user_id = ? ORDER BY sid");
    g.bind(1, id);
    while (g.step() == SQLITE_ROW) u.groups.push_back(g.columnBlob(0));
    if (user) *user = u;
    return true;
}

// The SID has to be bound as a blob, as it was stored: SQLite never treats a text and a blob as
// equal, even when their bytes agree.
bool AgentStore::userBySid(const std::string& sid, UserRecord* user) const {
    Statement s(db(), "SELECT id FROM users WHERE sid = ?");
    if (s.bindBlob(1, sid).step() != SQLITE_ROW) return false;
    return userById(s.columnInt(0), user);
}

// An empty realm matches every realm. Among several matches the built-in realm wins, then the
// lowest id: with "admin" as id 3 in a directory realm and id 7 in the built-in one, an empty
// realm gives 7. Without a built-in realm the comparison is NULL in each row and the id alone
// decides. authenticate() chooses by the same clauses; the two have to change together, or a
// log-on and a lookup of one name could mean different users.
bool AgentStore::findUser(const std::string& name, const std::string& domain, const std::string& realm,
                          UserRecord* user) const {
    Statement s(db(),
                "SELECT id FROM users WHERE name = ?1 AND domain = ?2 AND (?3 = '' OR realm = ?3)"
                " ORDER BY realm = (SELECT guid FROM realms WHERE builtin <> 0 LIMIT 1) DESC, id LIMIT 1");
    if (s.bind(1, name).bind(2, domain).bind(3, realm).step() != SQLITE_ROW) return false;
    return userById(s.columnInt(0), user);
}

// A group the user is already in counts as success. OR IGNORE does not cover foreign keys, so an
// unknown user id still fails with -1.
int AgentStore::addUserGroup(long long userId, const std::string& sid) {
    Statement s(db(), "INSERT OR IGNORE INTO user_groups(user_id, sid) VALUES(?, ?)");
    return s.bind(1, userId).bindBlob(2, sid).run() ? 0 : -1;
}

// Replaces the random SID that addUser() made. No changed row means no such user, which gives -1.
int AgentStore::setUserSid(long long userId, const std::string& sid) {
    Statement s(db(), "UPDATE users SET sid = ? WHERE id = ?");
    if (!s.bindBlob(1, sid).bind(2, userId).run()) return -1;
    return sqlite3_changes(db()) == 1 ? 0 : -1;
}

// Replaces the whole set of values: the old ones are deleted and the new ones numbered from 0,
// which is the order userAttribute() gives them back in. An empty list thus removes the attribute.
int AgentStore::setUserAttribute(long long userId, const std::string& name, const std::vector<std::string>& values) {
    Statement d(db(), "DELETE FROM user_attributes WHERE user_id = ? AND name = ?");
    if (!d.bind(1, userId).bind(2, name).run()) return -1;
    long long seq = 0;
    for (const std::string& v : values) {
        Statement s(db(), "INSERT INTO user_attributes(user_id, name, seq, value) VALUES(?, ?, ?, ?)");
        if (!s.bind(1, userId).bind(2, name).bind(3, seq++).bind(4, v).run()) return -1;
    }
    return 0;
}

bool AgentStore::userAttribute(long long userId, const std::string& name, std::vector<std::string>* values) const {
    Statement s(db(), "SELECT value FROM user_attributes WHERE user_id = ? AND name = ? ORDER BY seq");
    s.bind(1, userId).bind(2, name);
    std::vector<std::string> read;
    while (s.step() == SQLITE_ROW) read.push_back(s.columnText(0));
    // An attribute without values is not stored at all, so no rows means the user does not have
    // it; `values` is then left alone.
    if (read.empty()) return false;
    if (values) *values = read;
    return true;
}

// Grants an operation to a role. Granting the same pair again succeeds and changes nothing.
int AgentStore::addPermission(const std::string& operation, const std::string& role) {
    Statement s(db(), "INSERT OR IGNORE INTO permissions(operation, role) VALUES(?, ?)");
    return s.bind(1, operation).bind(2, role).run() ? 0 : -1;
}

// Looks for exactly this pair, with no patterns and no roles that include others. A failed read
// gives no row and so counts as not permitted.
bool AgentStore::permitted(const std::string& operation, const std::string& role) const {
    Statement s(db(), "SELECT 1 FROM permissions WHERE operation = ? AND role = ?");
    return s.bind(1, operation).bind(2, role).step() == SQLITE_ROW;
}

// Binds an id to a name, one to one: both columns are unique. Once 5 is bound to "a", a call with
// (5, "a") returns 0 again, while (5, "b") or (6, "a") is ignored by the insert, not found by the
// check below, and returns -1.
int AgentStore::nameOperation(long long id, const std::string& name) {
    Statement s(db(), "INSERT OR IGNORE INTO operation_ids(id, name) VALUES(?, ?)");
    if (!s.bind(1, id).bind(2, name).run()) return -1;
    // Kept only when it is the binding already made (or none was).
    Statement check(db(), "SELECT 1 FROM operation_ids WHERE id = ? AND name = ?");
    return check.bind(1, id).bind(2, name).step() == SQLITE_ROW ? 0 : -1;
}

// An id without a name gives an empty string.
std::string AgentStore::operationName(long long id) const {
    Statement s(db(), "SELECT name FROM operation_ids WHERE id = ?");
    return s.bind(1, id).step() == SQLITE_ROW ? s.columnText(0) : std::string();
}

// Each call appends a row, even for a name and port already there; redirectServices() lists them
// in the order they were added.
int AgentStore::addRedirectService(const std::string& name, int port) {
    Statement s(db(), "INSERT INTO redirect_services(name, port) VALUES(?, ?)");
    return s.bind(1, name).bind(2, port).run() ? 0 : -1;
}

// Appends to the environment's partitions without looking for an equal one, so a repeated call
// makes partitions() list it twice.
int AgentStore::addPartition(const std::string& eid, const EnvPartition& p) {
    Statement s(db(), "INSERT INTO env_partitions(eid, disk, device, mount_point, fs_type) VALUES(?, ?, ?, ?, ?)");
    return s.bind(1, eid).bind(2, p.disk).bind(3, p.device).bind(4, p.mountPoint).bind(5, p.fsType).run() ? 0 : -1;
}

std::vector<EnvPartition> AgentStore::partitions(const std::string& eid) const {
    std::vector<EnvPartition> list;
    Statement s(db(), "SELECT disk, device, mount_point, fs_type FROM env_partitions WHERE eid = ? ORDER BY seq");
    s.bind(1, eid);
    while (s.step() == SQLITE_ROW) {
        EnvPartition p;
        p.disk = s.columnText(0);
        p.device = s.columnText(1);
        p.mountPoint = s.columnText(2);
        p.fsType = s.columnText(3);
        list.push_back(p);
    }
    return list;
}

std::vector<std::pair<std::string, int> > AgentStore::redirectServices() const {
    std::vector<std::pair<std::string, int> > list;
    Statement s(db(), "SELECT name, port FROM redirect_services ORDER BY seq");
    while (s.step() == SQLITE_ROW) list.push_back(std::make_pair(s.columnText(0), static_cast<int>(s.columnInt(1))));
    return list;
}

// For an address nobody has yet: one already given to an environment breaks the primary key and
// returns -1. moveEnvAddress() is the call that takes an address over.
int AgentStore::addEnvAddress(const std::string& address, const std::string& eid) {
    Statement s(db(), "INSERT INTO env_addresses(address, eid) VALUES(?, ?)");
    return s.bind(1, address).bind(2, eid).run() ? 0 : -1;
}

// Gives the address to `eid`, whoever had it before; an empty eid frees it. Freeing an address
// that no environment has succeeds as well.
int AgentStore::moveEnvAddress(const std::string& address, const std::string& eid) {
    if (eid.empty()) {
        Statement s(db(), "DELETE FROM env_addresses WHERE address = ?");
        return s.bind(1, address).run() ? 0 : -1;
    }
    Statement s(db(), "INSERT OR REPLACE INTO env_addresses(address, eid) VALUES(?, ?)");
    return s.bind(1, address).bind(2, eid).run() ? 0 : -1;
}

std::vector<std::string> AgentStore::envAddresses(const std::string& eid) const {
    std::vector<std::string> list;
    // The row id follows the order of insertion. A replaced row is deleted and inserted anew, so
    // an address that was moved comes last in the list of its new environment.
    Statement s(db(), "SELECT address FROM env_addresses WHERE eid = ? ORDER BY rowid");
    s.bind(1, eid);
    while (s.step() == SQLITE_ROW) list.push_back(s.columnText(0));
    return list;
}

// Writes the environment's details and limits as a whole: what an earlier call stored and `d` does
// not carry is gone afterwards.
int AgentStore::setEnvDetails(const std::string& eid, const EnvDetails& d) {
    std::string childTypes;
    // Joined with single spaces into one column, {"a", "b"} becoming "a b". envDetails() splits at
    // white space again, so a type must neither be empty nor contain a space.
    for (const std::string& type : d.childTypes) childTypes += (childTypes.empty() ? "" : " ") + type;
    Statement s(db(),
                "INSERT OR REPLACE INTO env_details(eid, platform, kernel, os_version, alert, child_types, veid,"
                " memory_mode, private_area) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, eid).bind(2, d.platform).bind(3, d.kernel).bind(4, d.osVersion).bind(5, d.alert).bind(6, childTypes);
    // A negative veid means none: parameter 7 stays unbound, which SQLite stores as NULL.
    // envDetails() reads the NULL back as the field's default.
    if (d.veid >= 0) s.bind(7, d.veid);
    if (!s.bind(8, d.memoryMode).bind(9, d.privateArea).run()) return -1;
    // The old limits go first, as a limit that is no longer in the list would otherwise stay, and
    // one still in it would break the key of eid and name. For the same reason a name may occur
    // only once in d.limits.
    Statement clear(db(), "DELETE FROM env_limits WHERE eid = ?");
    if (!clear.bind(1, eid).run()) return -1;
    for (const EnvLimit& limit : d.limits) {
        Statement add(db(), "INSERT INTO env_limits(eid, name, soft, hard, enforced) VALUES(?, ?, ?, ?, ?)");
        add.bind(1, eid).bind(2, limit.name).bind(3, limit.soft).bind(4, limit.hard);
        if (!add.bind(5, limit.enforced ? 1 : 0).run()) return -1;
    }
    return 0;
}

// An environment without a row gives the defaults of EnvDetails and no error. The limits have a
// table of their own and are read either way, sorted by name and not in the order they were set.
EnvDetails AgentStore::envDetails(const std::string& eid) const {
    EnvDetails d;
    Statement s(db(),
                "SELECT platform, kernel, os_version, alert, child_types, veid, memory_mode, private_area"
                " FROM env_details WHERE eid = ?");
    if (s.bind(1, eid).step() == SQLITE_ROW) {
        d.platform = s.columnText(0);
        d.kernel = s.columnText(1);
        d.osVersion = s.columnText(2);
        d.alert = static_cast<int>(s.columnInt(3));
        std::istringstream types(s.columnText(4));
        for (std::string type; types >> type;) d.childTypes.push_back(type);
        if (!s.columnIsNull(5)) d.veid = s.columnInt(5);
        d.memoryMode = s.columnText(6);
        d.privateArea = s.columnText(7);
    }
    Statement limits(db(), "SELECT name, soft, hard, enforced FROM env_limits WHERE eid = ? ORDER BY name");
    limits.bind(1, eid);
    while (limits.step() == SQLITE_ROW) {
        EnvLimit limit;
        limit.name = limits.columnText(0);
        limit.soft = limits.columnInt(1);
        limit.hard = limits.columnInt(2);
        limit.enforced = limits.columnInt(3) != 0;
        d.limits.push_back(limit);
    }
    return d;
}

// The address is compared as text, so it has to be written just as it was stored. It is the
// table's primary key, hence one environment at most; an address of none gives an empty string.
std::string AgentStore::envOfAddress(const std::string& address) const {
    Statement s(db(), "SELECT eid FROM env_addresses WHERE address = ?");
    return s.bind(1, address).step() == SQLITE_ROW ? s.columnText(0) : std::string();
}

// One provider per environment: storing again replaces the whole row, so the caller has to fill in
// each field and not just the changed ones. The bind numbers follow the column list of the
// statement.
int AgentStore::setSsoProvider(const SsoProviderRecord& p) {
    Statement s(db(),
                "INSERT OR REPLACE INTO sso_providers(eid, name, enabled, provider_id, acs_url, logout_url,"
                " certificate, idp_entity_id, idp_sso_url, idp_certificate, name_id_format)"
                " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(1, p.eid).bind(2, p.name).bind(3, p.enabled ? 1 : 0).bind(4, p.providerId).bind(5, p.acsUrl);
    s.bind(6, p.logoutUrl).bind(7, p.certificate).bind(8, p.idpEntityId).bind(9, p.idpSsoUrl);
    return s.bind(10, p.idpCertificate).bind(11, p.nameIdFormat).run() ? 0 : -1;
}

// A null `p` asks only whether the environment has settings. The provider is found whether or not
// it is enabled; callers have to look at `enabled` themselves.
bool AgentStore::ssoProvider(const std::string& eid, SsoProviderRecord* p) const {
    Statement s(db(),
                "SELECT eid, name, enabled, provider_id, acs_url, logout_url, certificate, idp_entity_id,"
                " idp_sso_url, idp_certificate, name_id_format FROM sso_providers WHERE eid = ?");
    if (s.bind(1, eid).step() != SQLITE_ROW) return false;
    if (!p) return true;
    p->eid = s.columnText(0);
    p->name = s.columnText(1);
    p->enabled = s.columnInt(2) != 0;
    p->providerId = s.columnText(3);
    p->acsUrl = s.columnText(4);
    p->logoutUrl = s.columnText(5);
    p->certificate = s.columnText(6);
    p->idpEntityId = s.columnText(7);
    p->idpSsoUrl = s.columnText(8);
    p->idpCertificate = s.columnText(9);
    p->nameIdFormat = s.columnText(10);
    return true;
}

// Picks one user as findUser() does and checks the password against that one alone: the same name
// in another realm is not tried after a mismatch. `known` is set before the check, to the id of
// the user found or to 0, so the caller can count a wrong password against a user even though the
// result is -1 in both cases.
int AgentStore::authenticate(const std::string& name, const std::string& domain, const std::string& realm,
                             const std::string& password, UserRecord* user, long long* known) const {
    Statement s(db(),
                "SELECT id, salt, hash, iterations FROM users WHERE name = ?1 AND domain = ?2"
                " AND (?3 = '' OR realm = ?3)"
                " ORDER BY realm = (SELECT guid FROM realms WHERE builtin <> 0 LIMIT 1) DESC, id LIMIT 1");
    PasswordHash stored;
    long long id = 0;
    if (s.bind(1, name).bind(2, domain).bind(3, realm).step() == SQLITE_ROW) {
        id = s.columnInt(0);
        stored.salt = s.columnBlob(1);
        stored.hash = s.columnBlob(2);
        stored.iterations = static_cast<int>(s.columnInt(3));
    } else {
        // An unknown user costs the same hashing as a wrong password.
        stored.salt = std::string(PASSWORD_SALT_BYTES, '\0');
        stored.hash = std::string(PASSWORD_HASH_BYTES, '\0');
        stored.iterations = m_iterations;
    }
    if (known) *known = id;
    // The password is verified first on purpose. With the id tested first, an unknown user would
    // skip the hashing and be answered sooner than a known one. The id then refuses the substitute
    // hash whatever the verification says; 0 can serve as "none" because SQLite numbers the rows
    // from 1.
    if (!verifyPassword(password, stored) || id == 0) return -1;
    return userById(id, user) ? 0 : -1;
}

// The first expiry is now plus timeout: a session made at 1000 with 1800 seconds expires at 2800.
// A timeout of 0 or less is refused, as is an unknown user id, by the foreign key. `ticket` is
// written only on success.
int AgentStore::createSession(long long userId, int timeout, time_t now, std::string* ticket) {
    std::string made = randomTicket();
    if (made.empty() || timeout <= 0) return -1;
    Statement s(db(), "INSERT INTO sessions(ticket, user_id, timeout, expires) VALUES(?, ?, ?, ?)");
    if (!s.bind(1, made).bind(2, userId).bind(3, timeout).bind(4, static_cast<long long>(now) + timeout).run())
        return -1;
    *ticket = made;
    return 0;
}

// Answers for a ticket and renews it in passing. A live session gives SESSION_OK and moves its
// expiry; one found run out is moved to expired_sessions and answered by expiredTicket(), like a
// ticket that has no session row. Database errors give SESSION_FAILED, so that callers do not
// mistake them for an ended session. `session` may be null and is filled only for SESSION_OK.
SessionState AgentStore::useSession(const std::string& ticket, time_t now, SessionRecord* session) {
    Statement s(db(),
                "SELECT s.user_id, s.timeout, s.expires, r.ticket IS NOT NULL FROM sessions s"
                " LEFT JOIN restore_sessions r ON r.ticket = s.ticket WHERE s.ticket = ?");
    int rc = s.bind(1, ticket).step();
    if (rc == SQLITE_DONE) return expiredTicket(ticket, now);
    if (rc != SQLITE_ROW) return SESSION_FAILED;
    SessionRecord found;
    found.ticket = ticket;
    found.userId = s.columnInt(0);
    found.timeout = static_cast<int>(s.columnInt(1));
    found.expires = static_cast<time_t>(s.columnInt(2));
    found.restoreOnly = s.columnInt(3) != 0;
    // The second of expiry itself is already too late: a session expiring at 2800 is good at 2799
    // and gone at 2800. The purge has to come before expiredTicket(), which finds the ticket only
    // once the purge has recorded it; it then reports SESSION_EXPIRED this first time.
    if (now >= found.expires) {
        if (purgeExpiredSessions(now) < 0) return SESSION_FAILED;
        return expiredTicket(ticket, now);
    }
    // A page asks about its session several times within one second: only
    // the first use of a second moves the expiry, the others would write the
    // same value again, each a commit of its own. A restore link's session
    // ends with its link, however busy.
    const time_t renewed = now + found.timeout;
    if (!found.restoreOnly && renewed != found.expires) {
        Statement u(db(), "UPDATE sessions SET expires = ? WHERE ticket = ?");
        if (!u.bind(1, static_cast<long long>(renewed)).bind(2, ticket).run()) return SESSION_FAILED;
        found.expires = renewed;
    }
    if (session) *session = found;
    return SESSION_OK;
}

// Tells SESSION_EXPIRED once and SESSION_ENDED from then on, by the `told` mark. A record whose
// time to forget has come counts as unknown even when no purge has removed it yet. With an expiry
// at 2800 the ticket is remembered until 2800 + 86400 = 89200, and unknown from that second.
SessionState AgentStore::expiredTicket(const std::string& ticket, time_t now) {
    Statement s(db(), "SELECT told FROM expired_sessions WHERE ticket = ? AND forget > ?");
    int rc = s.bind(1, ticket).bind(2, static_cast<long long>(now)).step();
    if (rc == SQLITE_DONE) return SESSION_UNKNOWN;
    if (rc != SQLITE_ROW) return SESSION_FAILED;
    if (s.columnInt(0) != 0) return SESSION_ENDED;
    Statement u(db(), "UPDATE expired_sessions SET told = 1 WHERE ticket = ?");
    // The expiry is reported only when the mark could be written; otherwise the next call would
    // report it a second time.
    return u.bind(1, ticket).run() ? SESSION_EXPIRED : SESSION_FAILED;
}

// Ends a session at once, its values, clients and restore mark going with it through the foreign
// keys. Nothing is put into expired_sessions, so the ticket is unknown afterwards, not expired. A
// ticket without a session gives -1.
int AgentStore::endSession(const std::string& ticket) {
    Statement s(db(), "DELETE FROM sessions WHERE ticket = ?");
    if (!s.bind(1, ticket).run()) return -1;
    return sqlite3_changes(db()) > 0 ? 0 : -1;
}

// Moves the sessions that have run out to expired_sessions and returns how many there were, or -1.
// The time to forget counts from the expiry, not from this call: a session that ran out more than
// a day ago gets a time already past, so expiredTicket() calls it unknown and the next purge drops
// its record.
int AgentStore::purgeExpiredSessions(time_t now) {
    const long long at = static_cast<long long>(now);
    Transaction t(db());
    Statement forget(db(), "DELETE FROM expired_sessions WHERE forget <= ?");
    Statement keep(db(),
                   "INSERT OR REPLACE INTO expired_sessions(ticket, told, forget)"
                   " SELECT ticket, 0, expires + ? FROM sessions WHERE expires <= ?");
    Statement drop(db(), "DELETE FROM sessions WHERE expires <= ?");
    // The order is needed: `keep` reads the rows that `drop` deletes. One transaction holds all
    // three, so that a ticket cannot vanish from sessions without being remembered.
    if (!t.ok() || !forget.bind(1, at).run() || !keep.bind(1, kExpiredTicketMemory).bind(2, at).run() ||
        !drop.bind(1, at).run())
        return -1;
    // Counts the rows of the last statement, the sessions dropped; SQLite leaves out the rows that
    // went by cascade.
    int purged = sqlite3_changes(db());
    return t.commit() ? purged : -1;
}

// Sets or overwrites one value. It is bound as a blob, so it may hold any bytes, zeros included.
// The ticket has to name a stored session, or the foreign key refuses the value.
int AgentStore::setSessionValue(const std::string& ticket, const std::string& name, const std::string& bytes) {
    Statement s(db(),
                "INSERT INTO session_values(ticket, name, value) VALUES(?, ?, ?)"
                " ON CONFLICT(ticket, name) DO UPDATE SET value = ?3");
    return s.bind(1, ticket).bind(2, name).bindBlob(3, bytes).run() ? 0 : -1;
}

std::vector<std::pair<std::string, std::string> > AgentStore::sessionValues(const std::string& ticket) const {
    std::vector<std::pair<std::string, std::string> > values;
    Statement s(db(), "SELECT name, value FROM session_values WHERE ticket = ? ORDER BY name");
    s.bind(1, ticket);
    while (s.step() == SQLITE_ROW) values.push_back(std::make_pair(s.columnText(0), s.columnBlob(1)));
    return values;
}

// Registering the same kind twice succeeds and keeps one row; a ticket without a session gives -1
// through the foreign key.
int AgentStore::addSessionClient(const std::string& ticket, const std::string& kind) {
    Statement s(db(), "INSERT OR IGNORE INTO session_clients(ticket, kind) VALUES(?, ?)");
    return s.bind(1, ticket).bind(2, kind).run() ? 0 : -1;
}

std::vector<std::string> AgentStore::sessionClients(const std::string& ticket) const {
    std::vector<std::string> kinds;
    Statement s(db(), "SELECT kind FROM session_clients WHERE ticket = ? ORDER BY kind");
    s.bind(1, ticket);
    while (s.step() == SQLITE_ROW) kinds.push_back(s.columnText(0));
    return kinds;
}

// Makes a one-time name, valid for `lifetime` seconds from `now`. The name itself goes only to the
// caller, the table keeps its digest, so a lost name cannot be looked up again. Passes that have
// run out are cleared here, which keeps the table from growing.
int AgentStore::generateSystemPass(time_t now, int lifetime, std::string* name) {
    std::string made = randomTicket();
    if (made.empty() || lifetime <= 0 || !name) return -1;
    // The prefix is part of what is digested, so useSystemPass() needs the name whole. It also
    // lets that method refuse an ordinary user name without a query.
    made = kSystemPassPrefix + made;
    Statement forget(db(), "DELETE FROM system_passes WHERE expires <= ?");
    Statement s(db(), "INSERT INTO system_passes(digest, expires) VALUES(?, ?)");
    if (!forget.bind(1, static_cast<long long>(now)).run() ||
        !s.bindBlob(1, digestOf(made)).bind(2, static_cast<long long>(now) + lifetime).run())
        return -1;
    *name = made;
    return 0;
}

// Trades a name of generateSystemPass() for the system account. Check and use are a single DELETE:
// of two processes that present the same name to the shared file, only one sees a changed row and
// goes on. A name that matches no live pass changes nothing and gives -1.
int AgentStore::useSystemPass(const std::string& name, time_t now, UserRecord* user) {
    if (name.compare(0, sizeof kSystemPassPrefix - 1, kSystemPassPrefix) != 0) return -1;
    // Used once: the credential is gone whether or not it was still valid.
    Statement s(db(), "DELETE FROM system_passes WHERE digest = ? AND expires > ?");
    if (!s.bindBlob(1, digestOf(name)).bind(2, static_cast<long long>(now)).run() || sqlite3_changes(db()) != 1)
        return -1;
    return systemAccount(user);
}

// Returns 0 for the first use of `key`, 1 for a repeat and -1 for a database error; callers have
// to tell all three apart. `expires` must reach as far as the assertion would be accepted, because
// a record past it is deleted and the same key then counts as new.
int AgentStore::useSamlAssertion(const std::string& key, time_t expires, time_t now) {
    Statement forget(db(), "DELETE FROM used_assertions WHERE expires <= ?");
    if (!forget.bind(1, static_cast<long long>(now)).run()) return -1;
    // The primary key refuses a second use of the same assertion.
    Statement s(db(), "INSERT OR IGNORE INTO used_assertions(digest, expires) VALUES(?, ?)");
    if (!s.bindBlob(1, digestOf(key)).bind(2, static_cast<long long>(expires)).run()) return -1;
    // An insert that OR IGNORE skipped changes no row, which is how a repeat shows.
    return sqlite3_changes(db()) == 1 ? 0 : 1;
}

// Gives the system account and creates it on first use, in the built-in realm with the system
// role.
int AgentStore::systemAccount(UserRecord* user) {
    // A missing setting is read as an empty string, which atoll() turns into 0, so the first call
    // goes on to create the account. So does one whose stored id no longer names a user.
    long long id = std::atoll(setting(kSystemAccountSetting).c_str());
    if (id > 0 && userById(id, user)) return 0;
    std::string password;
    if (randomBytes(32, &password) != 0) return -1;
    UserRecord account;
    account.name = kSystemAccount;
    account.realm = builtinRealm();
    account.roles.push_back(kSystemAccountRole);
    if (addUser(&account, password) != 0 || setSetting(kSystemAccountSetting, std::to_string(account.id)) != 0)
        return -1;
    // Read back from the store, so that the caller gets the same kind of record, roles and SID
    // included, as on later calls.
    return userById(account.id, user) ? 0 : -1;
}

// One row per value: an attribute with several values takes several calls with the same dn and
// name.
int AgentStore::addDirValue(const std::string& dn, const std::string& name, const std::string& value) {
    Statement s(db(), "INSERT INTO dir_values(dn, name, value) VALUES(?, ?, ?)");
    return s.bind(1, dn).bind(2, name).bind(3, value).run() ? 0 : -1;
}

// Gathers the rows into one entry per dn, in the order the dns first appear; the values of each
// keep the order they were added in. Rows (A, x), (B, y), (A, z) become A with x and z, then B
// with y. The dn is compared byte for byte, so another spelling makes another entry.
std::vector<std::pair<std::string, DirAttributes> > AgentStore::dirEntries() const {
    std::vector<std::pair<std::string, DirAttributes> > entries;
    Statement s(db(), "SELECT dn, name, value FROM dir_values ORDER BY seq");
    while (s.step() == SQLITE_ROW) {
        const std::string dn = s.columnText(0);
        auto entry = entries.begin();
        while (entry != entries.end() && entry->first != dn) ++entry;
        // insert() may move the vector's contents, which makes older iterators invalid; the one it
        // returns is taken over for the line below.
        if (entry == entries.end()) entry = entries.insert(entries.end(), std::make_pair(dn, DirAttributes()));
        entry->second.push_back(std::make_pair(s.columnText(1), s.columnText(2)));
    }
    return entries;
}

// Sets or overwrites the value under eid and name, as raw bytes. The eid is not checked against
// the nodes.
int AgentStore::setPrivate(const std::string& eid, const std::string& name, const std::string& bytes) {
    Statement s(db(),
                "INSERT INTO private_values(eid, name, value) VALUES(?, ?, ?)"
                " ON CONFLICT(eid, name) DO UPDATE SET value = ?3");
    return s.bind(1, eid).bind(2, name).bindBlob(3, bytes).run() ? 0 : -1;
}

// `bytes` must not be null and stays unchanged on -1, which stands for a missing value and for a
// failed read alike. A value stored empty returns 0.
int AgentStore::getPrivate(const std::string& eid, const std::string& name, std::string* bytes) const {
    Statement s(db(), "SELECT value FROM private_values WHERE eid = ? AND name = ?");
    if (s.bind(1, eid).bind(2, name).step() != SQLITE_ROW) return -1;
    *bytes = s.columnBlob(0);
    return 0;
}

// Stores a vocabulary with its parameters and their children in one transaction, so that no reader
// sees part of it. `seq` and `child` number them from 0 and keep their order. A node can have
// several versions of a name, but the same version a second time is refused, not replaced.
int AgentStore::addVocabulary(const std::string& node, const Vocabulary& v) {
    Transaction t(db());
    if (!t.ok()) return -1;
    Statement s(db(), "INSERT INTO vocabularies(node, name, version) VALUES(?, ?, ?)");
    if (!s.bind(1, node).bind(2, v.name).bind(3, v.version).run()) return -1;
    // Taken before the parameters are inserted, as rows added to the other tables change the last
    // row id.
    long long id = sqlite3_last_insert_rowid(db());
    long long seq = 0;
    for (const VocabularyParam& p : v.params) {
        Statement ps(db(), "INSERT INTO vocabulary_params(vocabulary, seq, category, id, value) VALUES(?, ?, ?, ?, ?)");
        if (!ps.bind(1, id).bind(2, seq).bind(3, p.category).bind(4, p.id).bind(5, p.value).run()) return -1;
        long long child = 0;
        for (const std::pair<std::string, std::string>& c : p.children) {
            Statement cs(db(),
                         "INSERT INTO vocabulary_param_children(vocabulary, seq, child, name, value)"
                         " VALUES(?, ?, ?, ?, ?)");
            if (!cs.bind(1, id).bind(2, seq).bind(3, child++).bind(4, c.first).bind(5, c.second).run()) return -1;
        }
        // Advanced only after the children are written: they find their parameter by the
        // vocabulary's id and this number.
        ++seq;
    }
    return t.commit() ? 0 : -1;
}

// Reads in three levels: the vocabularies, the parameters of each, the children of each parameter.
// Versions sort as text, so "10" comes before "9". A node without any gives an empty list.
std::vector<Vocabulary> AgentStore::vocabularies(const std::string& node) const {
    std::vector<Vocabulary> list;
    Statement s(db(), "SELECT id, name, version FROM vocabularies WHERE node = ? ORDER BY name, version");
    s.bind(1, node);
    while (s.step() == SQLITE_ROW) {
        Vocabulary v;
        v.name = s.columnText(1);
        v.version = s.columnText(2);
        // seq is selected last for the sake of the children's query below, which needs it as its
        // key; it does not go into the result.
        Statement ps(db(),
                     "SELECT category, id, value, seq FROM vocabulary_params WHERE vocabulary = ? ORDER BY seq");
        ps.bind(1, s.columnInt(0));
        while (ps.step() == SQLITE_ROW) {
            VocabularyParam p;
            p.category = ps.columnText(0);
            p.id = ps.columnText(1);
            p.value = ps.columnText(2);
            Statement cs(db(),
                         "SELECT name, value FROM vocabulary_param_children WHERE vocabulary = ? AND seq = ?"
                         " ORDER BY child");
            cs.bind(1, s.columnInt(0)).bind(2, ps.columnInt(3));
            while (cs.step() == SQLITE_ROW) p.children.emplace_back(cs.columnText(0), cs.columnText(1));
            v.params.push_back(p);
        }
        list.push_back(v);
    }
    return list;
}

// Adds one report to the log; earlier ones are never changed. A report with an empty name does not
// settle the name: after "" and then "create", the first row stays empty, and the second and each
// later one reads "create", even if a later report says "stop".
int AgentStore::appendOp(const OpRecord& op) {
    // An op id names one operation: its first report gives the name, later
    // reports of the same id (the closing of a stale operation among them)
    // keep it, whatever name they carry.
    Statement s(db(),
                "INSERT INTO op_log(op_id, operation, status, progress, code, message, origin, time)"
                " VALUES(?1, COALESCE((SELECT operation FROM op_log WHERE op_id = ?1 AND operation <> ''"
                " ORDER BY seq LIMIT 1), ?2),"
                " ?3, ?4, ?5, ?6, ?7, ?8)");
    s.bind(1, op.opId).bind(2, op.operation).bind(3, op.status).bind(4, op.progress).bind(5, op.code);
    return s.bind(6, op.message).bind(7, op.origin).bind(8, static_cast<long long>(op.time)).run() ? 0 : -1;
}

namespace {

// Already holds the WHERE clause, so callers add only an order and bind the op id as parameter 1.
// The columns are in the order readOp() takes them.
const char kOpColumns[] = "SELECT operation, status, progress, code, message, origin, time FROM op_log WHERE op_id = ?";

// The op id is not among the columns, since all rows read share the one asked for; it is handed in
// instead.
OpRecord readOp(const Statement& s, const std::string& opId) {
    OpRecord op;
    op.opId = opId;
    op.operation = s.columnText(0);
    op.status = static_cast<int>(s.columnInt(1));
    op.progress = static_cast<int>(s.columnInt(2));
    op.code = static_cast<int>(s.columnInt(3));
    op.message = s.columnText(4);
    op.origin = s.columnText(5);
    op.time = static_cast<time_t>(s.columnInt(6));
    return op;
}

}  // namespace

// All reports of the operation, oldest first; an unknown id gives an empty list.
std::vector<OpRecord> AgentStore::operationReports(const std::string& opId) const {
    std::vector<OpRecord> reports;
    Statement s(db(), std::string(kOpColumns) + " ORDER BY seq");
    s.bind(1, opId);
    while (s.step() == SQLITE_ROW) reports.push_back(readOp(s, opId));
    return reports;
}

// The newest report is the one logged last, by seq and not by time: times are in whole seconds, so
// several reports can share one. `op` must not be null and is left alone when there is no report.
bool AgentStore::latestOp(const std::string& opId, OpRecord* op) const {
    Statement s(db(), std::string(kOpColumns) + " ORDER BY seq DESC LIMIT 1");
    if (s.bind(1, opId).step() != SQLITE_ROW) return false;
    *op = readOp(s, opId);
    return true;
}

// Subscribing twice succeeds and keeps one row, so an event is not delivered twice to the same
// connection.
int AgentStore::subscribe(const std::string& connection, const std::string& name) {
    Statement s(db(), "INSERT OR IGNORE INTO subscriptions(connection, name) VALUES(?, ?)");
    return s.bind(1, connection).bind(2, name).run() ? 0 : -1;
}

// Succeeds also when there was no such subscription; only a database error gives -1.
int AgentStore::unsubscribe(const std::string& connection, const std::string& name) {
    Statement s(db(), "DELETE FROM subscriptions WHERE connection = ? AND name = ?");
    return s.bind(1, connection).bind(2, name).run() ? 0 : -1;
}

// The connections subscribed to exactly this name, sorted by id so that the order is the same each
// time.
std::vector<std::string> AgentStore::subscribers(const std::string& name) const {
    std::vector<std::string> list;
    Statement s(db(), "SELECT connection FROM subscriptions WHERE name = ? ORDER BY connection");
    s.bind(1, name);
    while (s.step() == SQLITE_ROW) list.push_back(s.columnText(0));
    return list;
}

// Removes all subscriptions of a connection, whatever their names. A connection without any is a
// success too.
int AgentStore::dropConnection(const std::string& connection) {
    Statement s(db(), "DELETE FROM subscriptions WHERE connection = ?");
    return s.bind(1, connection).run() ? 0 : -1;
}

}  // namespace qxagent
