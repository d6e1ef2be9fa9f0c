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
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace qxagent {

// Element ids of the agent protocol that the commands read and write (the
// element-id map gives their names); elements the map has no id for are
// addressed by name.
enum Element {
    E_DATA = 1307,
    E_SYSTEM = 1044,
    E_LOGON = 1630,
    E_PASSWORD = 1032,
    E_TYPE = 1007,
    E_TICKET = 1748,
    E_NAME = 1026,
    E_VALUE = 1018,
    E_ITEM = 1017,
    E_ID = 1010,
    E_VERSION = 1223,
    E_CATEGORY = 1264,
    E_EID = 1866,
    E_OK = 1404,
    E_ERROR = 1396,
    E_CODE = 1405,
    E_MESSAGE = 1224,
    E_CONFIG = 1185,
    E_AUTHM = 1858,
    E_SETTINGS = 1021,
    E_REALMS = 1960,
    E_REALM = 1957,
    E_VOCABULARY = 1871,
    E_ROW_SET = 1744,
    E_ROW = 1739,
    E_PARAM = 1082,
    E_DST = 1652,
    E_HOST = 1068,
    E_FILER = 1949,
    E_FILE = 1161,
    E_PATH = 1156,
    E_CWD = 1157,
    E_SIZE = 1024,
    E_BODY = 1328,
    E_PROGRESS = 1613,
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
void addSessionCommands(CommandTable& table);
void addEnvironmentCommands(CommandTable& table);
void addPagerCommands(CommandTable& table);
void addControlCommands(CommandTable& table);
void addFilerCommands(CommandTable& table);
void addSecurityCommands(CommandTable& table);
void addSsoCommands(CommandTable& table);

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
// A GUID text in its normal form; "" for text that is no GUID or the empty
// (invalid) GUID.
std::string normalGuid(const std::string& text);

// The node a request is for: the EID of its "/dst/host", or the hardware
// node when it names none; 404 for a node the agent does not know.
AgentError requestedNode(CommandContext& context, std::string* eid);

// The user a log-on names (name, domain, realm and the Base64 password at
// the command element) when the password is right; 400 when the log-on
// lacks a name or a password, 401 when it is refused.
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

}  // namespace qxagent
