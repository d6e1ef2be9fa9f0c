// The stand-in agent's state, kept in one SQLite database: environments,
// realms, users (passwords as salted hashes only), sessions with their
// values and expiry, private values of environments, vocabularies per node,
// the operation log and the subscriptions of live connections.
//
// Every statement binds its values; no outside text is ever part of SQL.
// Results: 0 success, -1 failure (the database refused, or the thing asked
// for does not exist), unless a function says otherwise.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dir_filter.h"
#include "sqlite_statement.h"

namespace qxagent {

// Environment states the agent itself moves environments to (the status
// codes the demo's vocabulary "states" names in words).
enum EnvState { ENV_STATE_RUNNING = 6, ENV_STATE_STOPPED = 7 };

struct NodeRecord {
    std::string eid;     // GUID text
    std::string parent;  // "" for the hardware node
    std::string name;
    std::string type;    // "hn" for the hardware node, the container type otherwise
    int status = 0;
    int transition = 0;
    std::string os;
};

// What the agent tells of an environment beyond its node row: the rest of
// its OS, its alert, a node's child types and a container's VEID, memory
// mode, private area and resource limits.
struct EnvLimit {
    std::string name;
    long long soft = 0;  // kEnvUnlimited: no limit
    long long hard = 0;
    bool enforced = false;
};
inline const long long kEnvUnlimited = 0x7fffffffffffffffLL;

struct EnvDetails {
    std::string platform;
    std::string kernel;
    std::string osVersion;
    int alert = 0;  // 0: none
    std::vector<std::string> childTypes;
    long long veid = -1;  // -1: none
    std::string memoryMode;
    std::string privateArea;
    std::vector<EnvLimit> limits;  // by name
};

// One partition of a node's disk: the disk's name, the device, where it is
// mounted ("" when it is not) and its file system.
struct EnvPartition {
    std::string disk;
    std::string device;
    std::string mountPoint;
    std::string fsType;
};

struct RealmRecord {
    std::string guid;
    std::string name;
    int type = 0;            // 0 and 1: the node's realms; 1000: container users
    bool directory = false;  // a directory realm, with a base DN
    std::string baseDn;
    bool builtin = false;    // the node's builtin realm (at most one)
    bool marked = false;     // the agent's mark on one directory realm of type 1 (at most one)
};

struct UserRecord {
    long long id = 0;
    std::string name;
    std::string realm;   // the realm's GUID text
    std::string domain;  // a container user's container EID; "" for the node's users
    std::string sid;     // the user's own security id (raw bytes, made when the user is added)
    std::vector<std::string> roles;
    std::vector<std::string> groups;  // SIDs (raw bytes) of the groups the user is in
};

// The single-sign-on settings of one environment as a service provider.
struct SsoProviderRecord {
    std::string eid;
    std::string name;
    bool enabled = false;
    std::string providerId;
    std::string acsUrl;
    std::string logoutUrl;
    std::string certificate;
    std::string idpEntityId;
    std::string idpSsoUrl;
    std::string idpCertificate;  // PEM: the identity provider's signing certificate
    std::string nameIdFormat;
};

struct SessionRecord {
    std::string ticket;
    long long userId = 0;
    int timeout = 0;  // seconds of idleness after which the session expires
    time_t expires = 0;
    bool restoreOnly = false;  // opened by a restore link: it may only set its user's password
};

// SESSION_UNKNOWN: no such ticket (never issued, or logged out);
// SESSION_EXPIRED: its time ran out, told at the first use after that;
// SESSION_ENDED: an expired session already told so.
// The prefix of every one-time name of the system account.
inline const char kSystemPassPrefix[] = "qxsys-";

enum SessionState { SESSION_OK, SESSION_UNKNOWN, SESSION_EXPIRED, SESSION_ENDED, SESSION_FAILED };

struct VocabularyParam {
    std::string category;
    std::string id;
    std::string value;
    // Child elements of the item, in order: (name, text); an empty text
    // makes an empty element (a flag).
    std::vector<std::pair<std::string, std::string> > children;
};

struct Vocabulary {
    std::string name;
    std::string version;
    std::vector<VocabularyParam> params;
};

// One entry of the operation log: a progress report of an operation.
struct OpRecord {
    std::string opId;
    std::string operation;  // empty: the operation of the op id's previous entry
    std::string origin;
    std::string message;
    int status = 0;
    int progress = 0;
    int code = 0;
    time_t time = 0;
};

// How long a statement waits for a lock another agent process sharing the
// database file holds.
inline const int kStoreBusyTimeoutMs = 5000;

// A store is used by one thread at a time: its connection has no mutex of
// its own.
class AgentStore {
public:
    // Opens the database at `path`, creating it (mode 0600) and its tables
    // when missing; ":memory:" makes a private in-memory one. Subscriptions
    // of an earlier run are dropped: connections do not outlive the process.
    static std::unique_ptr<AgentStore> open(const std::string& path, std::string* error);

    sqlite3* db() const { return m_db.get(); }

    int setSetting(const std::string& key, const std::string& value);
    std::string setting(const std::string& key, const std::string& fallback = std::string()) const;

    int addNode(const NodeRecord& node);
    bool findNode(const std::string& eid, NodeRecord* node) const;
    std::vector<NodeRecord> nodes() const;
    // Replaces the node's status pair; -1 also for a node the store lacks.
    int setNodeStatus(const std::string& eid, int status, int transition);
    // The EID of the node without parent; "" when there is none.
    std::string hardwareNode() const;
    // The directory unit (its DN) the environment belongs to; the pager
    // selects by unit.
    int setEnvUnit(const std::string& eid, const std::string& dn);

    int addRealm(const RealmRecord& realm);
    std::vector<RealmRecord> realms() const;
    // The builtin realm's GUID; "" when there is none.
    std::string builtinRealm() const;

    // The PBKDF2 work factor of users added from now on (each user keeps
    // the one it was hashed with). Tests lower it: they make many users.
    void setPasswordIterations(int iterations) { m_iterations = iterations; }

    // Adds a user with the password hashed; fills the user's id and SID.
    int addUser(UserRecord* user, const std::string& password);
    // The user `name` of `domain` ("" for the node's users), in `realm` when
    // it is not empty; without a realm the builtin realm's user is preferred.
    // Answers 0 only when the password is right; the reason of a refusal is
    // not told apart, so that a caller cannot probe for user names. *known
    // (when not null) is the id of the user the name picks, right password
    // or not, 0 for none: the log-on throttle counts by it.
    int authenticate(const std::string& name, const std::string& domain, const std::string& realm,
                     const std::string& password, UserRecord* user, long long* known = nullptr) const;
    bool userById(long long id, UserRecord* user) const;
    bool userBySid(const std::string& sid, UserRecord* user) const;
    // As authenticate picks the user, without a password.
    bool findUser(const std::string& name, const std::string& domain, const std::string& realm,
                  UserRecord* user) const;
    int addUserGroup(long long userId, const std::string& sid);
    // Gives the user another own SID (a local principal's, say).
    int setUserSid(long long userId, const std::string& sid);
    // A directory attribute of the user: its values in order; setting
    // replaces them all.
    int setUserAttribute(long long userId, const std::string& name, const std::vector<std::string>& values);
    bool userAttribute(long long userId, const std::string& name, std::vector<std::string>* values) const;

    // Operations a role may perform (the security manager's checks; the
    // role "administrator" may perform every operation).
    int addPermission(const std::string& operation, const std::string& role);
    bool permitted(const std::string& operation, const std::string& role) const;
    // Operations are also named by number: binds id and name for good. -1
    // when either is bound to another already.
    int nameOperation(long long id, const std::string& name);
    // The operation an id names; "" for an id nobody bound.
    std::string operationName(long long id) const;

    // The node's redirect services (name, port) in the order they were added.
    int addRedirectService(const std::string& name, int port);
    std::vector<std::pair<std::string, int> > redirectServices() const;

    // A node's disk partitions, in the order they were added.
    int addPartition(const std::string& eid, const EnvPartition& partition);
    std::vector<EnvPartition> partitions(const std::string& eid) const;

    // The environment that serves an IP address; "" when none does.
    int addEnvAddress(const std::string& address, const std::string& eid);
    // The address moves to the environment `eid` (from any other), or
    // belongs to none when `eid` is empty.
    int moveEnvAddress(const std::string& address, const std::string& eid);
    // The environment's addresses in the order they were added.
    std::vector<std::string> envAddresses(const std::string& eid) const;
    // Replaces the environment's details (limits included).
    int setEnvDetails(const std::string& eid, const EnvDetails& details);
    // The environment's details; defaults when none were set.
    EnvDetails envDetails(const std::string& eid) const;
    std::string envOfAddress(const std::string& address) const;

    int setSsoProvider(const SsoProviderRecord& provider);
    bool ssoProvider(const std::string& eid, SsoProviderRecord* provider) const;

    // A new session of the user, expiring `timeout` seconds after its last use.
    int createSession(long long userId, int timeout, time_t now, std::string* ticket);
    // Looks a session up and, when it is alive, renews its expiry. An expired
    // session is removed with its values and reported once as
    // SESSION_EXPIRED, then as SESSION_ENDED for a day; after that, like a
    // ticket never issued or logged out, it is SESSION_UNKNOWN.
    SessionState useSession(const std::string& ticket, time_t now, SessionRecord* session);
    // Ends a session (log-out): its ticket is forgotten at once.
    int endSession(const std::string& ticket);
    // Removes every session whose time is up (keeping its ticket as expired);
    // answers how many.
    int purgeExpiredSessions(time_t now);

    // A one-time credential of the node's system account: a user name that
    // logs on once with an empty password within `lifetime` seconds.
    int generateSystemPass(time_t now, int lifetime, std::string* name);
    // Consumes a credential made by generateSystemPass: 0 and the system
    // account when it is known and not expired, else -1.
    int useSystemPass(const std::string& name, time_t now, UserRecord* user);
    // Marks a single-sign-on assertion (its key) as used until `expires`:
    // 0 the first time, 1 when it was used before and has not expired, -1
    // on a store failure.
    int useSamlAssertion(const std::string& key, time_t expires, time_t now);
    int setSessionValue(const std::string& ticket, const std::string& name, const std::string& bytes);
    // The session's values in name order.
    std::vector<std::pair<std::string, std::string> > sessionValues(const std::string& ticket) const;
    int addSessionClient(const std::string& ticket, const std::string& kind);
    std::vector<std::string> sessionClients(const std::string& ticket) const;

    // Password restore (restore_store.cpp).
    // Counts one restore request under each key at `now`; *allowed tells
    // whether every key had fewer than `limit` requests in the `period`
    // seconds before this one. Requests older than that are forgotten.
    int countRestoreRequest(const std::vector<std::string>& keys, int limit, int period, time_t now, bool* allowed);
    // A new restore link's token for the user on the panel (an EID text),
    // valid `lifetime` seconds: random, 64 hex digits; only its digest is
    // kept.
    int addRestoreToken(long long userId, const std::string& panel, int lifetime, time_t now, std::string* token);
    // Consumes a token on the panel: 0 with its user and expiry when it is
    // known, alive and the panel's; -1 otherwise. A token shown to another
    // panel stays for its own; an expired one goes.
    int useRestoreToken(const std::string& token, const std::string& panel, time_t now, long long* userId,
                        time_t* expires);
    // A session of the user limited to setting its password, ending at
    // `expires` however it is used.
    int createRestoreSession(long long userId, time_t expires, time_t now, std::string* ticket);
    // Replaces the user's password (a new salt and hash).
    int setUserPassword(long long userId, const std::string& password);
    // Ends every session of the user and forgets the user's pending restore
    // links: what the old password or a mailed link opened ends with a new
    // password.
    int endUserAccess(long long userId);

    // Failed log-ons (logon_store.cpp), counted by key.
    // The failures under the key within the `period` seconds before `now`;
    // older ones are forgotten.
    int failedLogOns(const std::string& key, int period, time_t now, int* count);
    // Counts one failed log-on under each key at `now`.
    int addFailedLogOn(const std::vector<std::string>& keys, time_t now);

    int setPrivate(const std::string& eid, const std::string& name, const std::string& bytes);
    // Entries of the directory (the restore profiles and the like): one
    // value of an attribute of the entry `dn`; entries keep the order of
    // their first value.
    int addDirValue(const std::string& dn, const std::string& name, const std::string& value);
    std::vector<std::pair<std::string, DirAttributes> > dirEntries() const;
    int getPrivate(const std::string& eid, const std::string& name, std::string* bytes) const;

    int addVocabulary(const std::string& node, const Vocabulary& vocabulary);
    // The node's vocabularies by name and version, parameters in the order
    // they were added.
    std::vector<Vocabulary> vocabularies(const std::string& node) const;

    int appendOp(const OpRecord& op);
    // The reports of one operation, oldest first.
    std::vector<OpRecord> operationReports(const std::string& opId) const;
    // The operation's newest report; false when it has none.
    bool latestOp(const std::string& opId, OpRecord* op) const;

    int subscribe(const std::string& connection, const std::string& name);
    int unsubscribe(const std::string& connection, const std::string& name);
    // The connections subscribed to `name`, in connection order.
    std::vector<std::string> subscribers(const std::string& name) const;
    // Everything the store keeps for a connection that went away.
    int dropConnection(const std::string& connection);

private:
    explicit AgentStore(sqlite3* db);
    bool createSchema();
    SessionState expiredTicket(const std::string& ticket, time_t now);
    // The node's system account, made on first use.
    int systemAccount(UserRecord* user);

    SqliteDb m_db;
    int m_iterations;
};

}  // namespace qxagent
