// AgentService: the stand-in agent's request handling, apart from any
// transport. The transport greets each new connection with greet(), hands
// every message it reads to serve() (or handle()) and sends what comes back;
// events for subscribers come from publish().
//
// A request is a packet whose "data" holds one manager element and in it
// one command element; the command is named "manager/command" after them.
// Every answer is a reply to the request (its id, the requester as target,
// the agent as origin) that keeps the request's top-level "cookie"; an
// error answers "/data/error" with "code" and "message". Commands (element
// names of the element-id map; ids where the map has them):
//
//   system/logon        name, domain, realm, password (Base64)
//                       -> /data/system/token; 401 on a wrong log-on. The
//                       connection counts as logged on from then on.
//   system/get_config   -> /data/config/authm/settings: builtin_realm and
//                       realms/realm (typed qxa:realm or qxa:dir_realm);
//                       /data/config/node: eid, master (setting "master_node",
//                       else the node itself)
//   system/subscribe    name... -> ok; events of those names come to this connection
//   system/unsubscribe  name... -> ok
//   system/ping         -> ok
//   system/get_vocabulary  [eid] [name...] [category...] [id...]
//                       -> /data/system/vocabulary... of the node "/dst/host"
//                       (or the command's eid; the hardware node without
//                       either; 404 for an unknown one), in name and version
//                       order, only those of the names when names are given:
//                       name, then items of id, category and data, the first
//                       being vocversion/vocabulary/<version>, then those of
//                       the categories and ids when they are given
//   servergroupm/get_vocabulary  [name...] [category...] [id...]
//                       -> /data/servergroupm/vocabulary... of the node
//                       "/dst/host" ("master": the cluster's master), as
//                       system/get_vocabulary answers them
//   system/generate_pass  [eid] -> authname: a one-time log-on name of the
//                       node's system account, good for one sessionm/login
//                       with an empty password within 60 s
//   sessionm/login      name, domain, realm, password (Base64), [timeout]
//                       [item (name, value)...] -> ticket, token; an empty
//                       password logs on only a name of generate_pass
//   sessionm/duplicate  ticket -> ticket, token: a new session of the same user
//   sessionm/logout     ticket -> ok
//   sessionm/verify     ticket -> ok
//   sessionm/register_client  ticket, type -> ok
//   sessionm/get_values ticket [name...] -> item (name, value)... in name order
//   sessionm/set_values ticket, item (name, value)... -> ok
//                       A ticket element may be left out when the message's
//                       session header carries the ticket. A session expires
//                       after its timeout (the setting "session_timeout",
//                       1800 s by default) without use: 2702 once, then 2701
//                       (for a day); a ticket never issued or logged out: 414.
//   authm/authenticate  name, domain, realm, password (Base64) -> token
//   authm/get_auth_name sid (Base64) -> authname (name, domain, realm), kind
//   authm/get_realm     -> realms/realm... (typed as in get_config)
//   authm/get_user      authname, attribute... -> user (authname,
//                       property (name, value...)...) with the attributes it has
//   authm/edit_user     authname, user (property...) -> ok: replaces those attributes
//   securitym/cluster_access_check  operation... or operation_id...,
//                       [token], scope... -> result (scope, value)...: 0 when
//                       the token's user (else the session header's) may
//                       perform every operation there, else 1; 401 for a
//                       token of no user (PROTOCOL.md, "Access checks")
//   sso/get_registered  eid -> sp_config: the environment's provider settings
//   sso/login           saml_response (the response's XML), eid, [provider_id]
//                       -> ticket, token: a session of the container user the
//                       signed response's NameID names (saml_response.h);
//                       2801-2806 and 401 for responses it refuses
//   qxaenvm/get_private eid, name -> value (Base64)
//   qxaenvm/get_vt_info -> vt_info (eid, type): the environment the panel
//                       runs in (setting "panel_environment", else the node)
//   qxaenvm/get_vt_settings -> vt_settings/redirect_services/service (name, port)...
//   qxaenvm/determine_env  link (remote_address, remote_port, server_address,
//                       server_port) -> eid of the container serving the
//                       server address; 3804 when none does (the hardware
//                       node's own addresses included)
//   qxaenvm/start_env, qxaenvm/stop_env  eid -> ok: the container runs or is
//                       stopped, in the store and the environment cache, and
//                       its status event goes to "qxaevents"; 403 without a
//                       session allowed to, 404 for an unknown environment
//   op_log/put_ops      progress records... -> ok; what is logged goes to
//                       "qxaprogress" (a repeat of an operation's newest
//                       report is neither logged nor pushed)
//   pager/select        field..., [where (Base64)], [sort (field..., [descending])],
//                       [limit (count, offset)]; fields and clause: pager_query.h
//                       -> /data/pager/row_set: param (name)... and
//                       row (param (value, Base64)...)...
//   filer/download      packet_mode, [cwd (Base64)], file (path (Base64),
//                       offset, size) -> /data/filer/file/body (Base64): at
//                       most `size` bytes from `offset` of the file of the
//                       environment "/dst/host" (the hardware node without
//                       one), read below its directory in environmentsDir();
//                       403 for a path that leaves it
//   filer/upload        options, file (source, path (Base64), size, offset,
//                       body (Base64)) -> ok: the chunk written into the
//                       file of the environment "/dst/host" below its
//                       directory in environmentsDir(), offset -2 making
//                       the file anew; 403 for a path that leaves it
//   agent_control/...   fault (a fault statement, see faults.h), clear,
//                       push (name, data), push_config, push_progress
//                       (progress records), push_event (typed agent
//                       events), advance_clock (seconds): test controls -> ok
//
// Any other command answers 501, a request without a command 400. A
// connection marked by requireLogon (a remote one) is answered 401 for every
// command until it logged on with system/logon.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_errors.h"
#include "agent_store.h"
#include "faults.h"
#include "message_log.h"
#include "sdk/message.h"
#include "value_trees.h"

namespace qxagent {

struct CommandContext;

// A message for one connection.
struct Delivery {
    std::string connectionId;
    QXL::QXLMessage* message;  // owned by whoever holds the delivery
};

// What to do on a connection after one request.
struct Outcome {
    std::vector<QXL::QXLMessage*> replies;  // for the requesting connection, in order
    std::vector<Delivery> pushes;           // events for subscribed connections
    int delayMs = 0;                        // send the replies this much later
    bool close = false;                     // close the requesting connection instead of answering
                                            // (and tell the service: disconnected())
};

// Frees every message of an outcome (what a caller does with what it does
// not send).
void destroyAll(Outcome& outcome);
void destroyAll(std::vector<QXL::QXLMessage*>& messages);
void destroyAll(std::vector<Delivery>& deliveries);

class AgentService {
public:
    // The store, the faults and the log (may be null) must outlive the service.
    AgentService(AgentStore& store, Faults& faults, MessageLog* log = nullptr);

    // The greeting for a new connection (target the connection's id), or
    // null when the faults withhold it. The caller owns it.
    QXL::QXLMessage* greet(const std::string& connectionId);

    // Takes the request over and answers what to send.
    Outcome serve(QXL::QXLMessage* request, const std::string& connectionId);

    // For callers without an event loop: serve(), waiting out a delay in
    // place. Events for other connections are dropped, and a request that
    // closes the connection answers nothing.
    std::vector<QXL::QXLMessage*> handle(QXL::QXLMessage* request, const std::string& connectionId);

    // An event of `name` for every connection subscribed to it: copies of
    // `event` with the name as target and the agent as origin.
    std::vector<Delivery> publish(const std::string& name, const QXL::QXLMessage& event);

    // The connection must log on (system/logon) before any other command:
    // remote clients are not trusted the way local ones are.
    void requireLogon(const std::string& connectionId);

    // The connection went away: its log-on and subscriptions are forgotten.
    void disconnected(const std::string& connectionId);

    // The user a connection logged on as through system/logon; 0 when none.
    long long connectionUser(const std::string& connectionId) const;
    void setConnectionUser(const std::string& connectionId, long long userId);

    const std::string& agentId() const { return m_agentId; }
    // The directory that holds one directory per environment, named by its
    // EID, whose files the filer serves: "env" in the agent's directory
    // unless set otherwise.
    std::string environmentsDir() const;
    void setEnvironmentsDir(const std::string& dir) { m_environmentsDir = dir; }
    // The environment cache file the agent keeps true: rewritten whenever a
    // command changes an environment; "" (the default): none.
    const std::string& envCachePath() const { return m_envCachePath; }
    void setEnvCachePath(const std::string& path) { m_envCachePath = path; }
    // The clock of session expiry (the system's by default).
    void setClock(std::function<time_t()> clock) { m_clock = clock; }
    // Moves that clock ahead for good (agent_control/advance_clock).
    void advanceClock(long seconds) { m_clockOffset += seconds; }
    // The parsed session values that get_values copies into its answers.
    ValueTrees& valueTrees() { return m_valueTrees; }

private:
    AgentError dispatch(QXL::QXLMessage& request, const std::string& connectionId, const std::string& key,
                        const QXL::QXLMessageIterator& command, QXL::QXLMessageIterator& answer, Outcome& outcome);

    AgentStore& m_store;
    Faults& m_faults;
    MessageLog* m_log;
    std::string m_agentId;
    std::string m_environmentsDir;
    std::string m_envCachePath;
    std::function<time_t()> m_clock;
    long m_clockOffset = 0;
    std::map<std::string, long long> m_connectionUsers;
    std::set<std::string> m_mustLogOn;
    std::map<std::string, AgentError (*)(CommandContext&)> m_commands;
    ValueTrees m_valueTrees;
};

}  // namespace qxagent
