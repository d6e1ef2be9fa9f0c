// The commands the agent serves, as AgentService dispatches them: each
// command is a function of one request that either fills the answer's
// "data" or answers an error. The groups register themselves into the
// command table by "manager/command".
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "agent_errors.h"
#include "agent_service.h"
#include "agent_store.h"
#include "faults.h"
#include "protocol/element_ids.h"
#include "sdk/info_records.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace qxagent {

// Element ids of the agent protocol that the commands read and write, by
// their names in the element-id map; elements the map has no id for are
// addressed by name.
enum Element {
    E_DATA = QXL::elementId("data"),
    E_SYSTEM = QXL::elementId("system"),
    E_LOGON = QXL::elementId("logon"),
    E_PASSWORD = QXL::elementId("password"),
    E_TYPE = QXL::elementId("type"),
    E_TICKET = QXL::elementId("ticket"),
    E_NAME = QXL::elementId("name"),
    E_VALUE = QXL::elementId("value"),
    E_ITEM = QXL::elementId("item"),
    E_ID = QXL::elementId("id"),
    E_VERSION = QXL::elementId("version"),
    E_CATEGORY = QXL::elementId("category"),
    E_EID = QXL::elementId("eid"),
    E_OK = QXL::elementId("ok"),
    E_ERROR = QXL::elementId("error"),
    E_CODE = QXL::elementId("code"),
    E_MESSAGE = QXL::elementId("message"),
    E_CONFIG = QXL::elementId("config"),
    E_AUTHM = QXL::elementId("authm"),
    E_SETTINGS = QXL::elementId("settings"),
    E_REALMS = QXL::elementId("realms"),
    E_REALM = QXL::elementId("realm"),
    E_VOCABULARY = QXL::elementId("vocabulary"),
    E_ROW_SET = QXL::elementId("row_set"),
    E_ROW = QXL::elementId("row"),
    E_PARAM = QXL::elementId("param"),
    E_DST = QXL::elementId("dst"),
    E_HOST = QXL::elementId("host"),
    E_FILER = QXL::elementId("filer"),
    E_FILE = QXL::elementId("file"),
    E_PATH = QXL::elementId("path"),
    E_CWD = QXL::elementId("cwd"),
    E_SIZE = QXL::elementId("size"),
    E_BODY = QXL::elementId("body"),
    E_PROGRESS = QXL::elementId("progress"),
};

// Everything one command may use.
struct CommandContext {
    AgentStore& store;
    Faults& faults;
    AgentService& service;
    time_t now;
    const std::string& connectionId;
    const QXL::QXLMessage& request;
    const QXL::QXLMessageIterator& command;  // at the command element
    QXL::QXLMessageIterator& answer;         // at the answer's "data"
    Outcome& outcome;                        // for events the command sends to other connections
};

typedef AgentError (*Command)(CommandContext& context);
typedef std::map<std::string, Command> CommandTable;

void addSystemCommands(CommandTable& table);
void addDirCommands(CommandTable& table);
void addSessionCommands(CommandTable& table);
void addEnvironmentCommands(CommandTable& table);
void addPagerCommands(CommandTable& table);
void addControlCommands(CommandTable& table);
void addFilerCommands(CommandTable& table);
void addSecurityCommands(CommandTable& table);
void addSsoCommands(CommandTable& table);
void addComputerCommands(CommandTable& table);
void addRestoreCommands(CommandTable& table);

// Helpers shared by the groups.

// Adds the "ok" element to the answer.
AgentError answerOk(CommandContext& context);
// The text of the child `id` (or name) of the current element; "" when it
// is missing.
std::string childText(const QXL::QXLMessageIterator& at, int id);
std::string childText(const QXL::QXLMessageIterator& at, const std::string& name);
// Element children, whatever the protocol (an XML message also has text
// and comment nodes): firstElement moves to the first element child and
// answers 0, or stays and answers -1; nextElement moves to the next element
// sibling and answers 0, or stays and answers -1.
int firstElement(const QXL::QXLMessageIterator& at);
int nextElement(const QXL::QXLMessageIterator& at);
// The texts of the children `id` of the current element, in order, empty
// ones left out.
std::vector<std::string> childTexts(const QXL::QXLMessageIterator& at, int id);
std::vector<std::string> childTexts(const QXL::QXLMessageIterator& at, const std::string& name);
// A GUID text in its normal form; "" for text that is no GUID or the empty
// (invalid) GUID.
std::string normalGuid(const std::string& text);

// The node a request is for: the EID of its "/dst/host" ("master": the
// cluster's master node), or the hardware node when it names none; 404 for
// a node the agent does not know.
AgentError requestedNode(CommandContext& context, std::string* eid);

// The user a log-on names (name, domain, realm and the Base64 password at
// the command element) when the password is right; 400 when the log-on
// lacks a name or a password, 401 when it is refused: a wrong password, or
// the throttle of failed log-ons (logon_throttle.h) by the user and by the
// command's "client" address.
AgentError authenticateUser(CommandContext& context, UserRecord* user);
// Opens a session of the user (its timeout from the command's "timeout" or
// the setting "session_timeout") and answers its ticket and token.
AgentError openSession(CommandContext& context, const UserRecord& user);
// Writes the agent's configuration (the record QXL::QXLConfiguration reads,
// element "config") under the current element and returns there.
AgentError writeConfiguration(const AgentStore& store, QXL::QXLMessageIterator& at);
// Writes the user's token under a new child "token" of the current element.
int writeToken(QXL::QXLMessageIterator& at, const UserRecord& user);
// Writes the realm as a new child "realm" (typed realm or dir_realm).
int writeRealm(QXL::QXLMessageIterator& at, const RealmRecord& realm);
// The user a token names (by its own SID); 401 for a token of nobody.
AgentError tokenUser(CommandContext& context, UserRecord* user);

// Uses the live session of the ticket (store.useSession): 0 with the
// session, or the agent's error for a session unknown (414), expired
// (2702) or ended earlier (2701).
AgentError useLiveSession(CommandContext& context, const std::string& ticket, SessionRecord* session);
// The ticket a request runs under: its session header, or the ticket the
// panel's outgoing step wrote under a top-level "session"; "" for none.
std::string requestTicket(const QXL::QXLMessage& request);
// Whether the user may perform the operation on the environment `eid` (""
// for the whole cluster), as the security manager's checks judge it.
bool mayPerform(CommandContext& context, const UserRecord& user, const std::string& operation,
                const std::string& eid);

// Pushed events (agent_events.cpp).
// An empty event: a packet with id "0" and an empty "data"; null when it
// cannot be made. The caller owns it.
QXL::QXLMessage* newEventMessage();
// Copies of the event for the subscribers of `name`, sent after the answer.
void publishTo(CommandContext& context, const std::string& name, const QXL::QXLMessage& event);
// One event to the subscribers of request progress with one record element
// per record, in order.
AgentError publishProgress(CommandContext& context, const std::vector<QXL::QXLRequestProgressData>& records);
// One event to the subscribers of agent events with one event element per
// event, in order.
AgentError publishEvents(CommandContext& context, const std::vector<QXL::QXLEvent>& events);

}  // namespace qxagent
