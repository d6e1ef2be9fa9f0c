// The session manager ("sessionm") and the authentication manager
// ("authm"): log-on into a session, its values, duplicates, clients,
// expiry and log-out; the check of a user's password.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent_commands.h"
#include "sdk/security_records.h"

namespace qxagent {

namespace {

// Lets a unique_ptr release a buffer with std::free instead of delete; storeValues holds the text
// of serializeFromChild this way, so leaving its loop early frees it too.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};

// Applies when neither the request nor the "session_timeout" setting yields a positive number.
const int kDefaultSessionTimeout = 1800;

// The command's own "timeout" wins, then the setting, then the default. atoi turns missing or
// non-numeric text into 0, so "", "abc" and "-5" all fall through to the next source, while "90"
// is taken as it stands.
int sessionTimeout(CommandContext& c) {
    int timeout = std::atoi(childText(c.command, std::string("timeout")).c_str());
    if (timeout <= 0) timeout = std::atoi(c.store.setting("session_timeout").c_str());
    return timeout > 0 ? timeout : kDefaultSessionTimeout;
}

// The ticket the command names, or the one of the message's session header.
std::string ticketOf(CommandContext& c) {
    std::string ticket = childText(c.command, E_TICKET);
    if (ticket.empty()) c.request.getSession(ticket);
    return ticket;
}

// Common first step of the commands that act on an existing session. Callers go on with
// session->ticket, so they need not know whether the ticket came from the command or the header.
AgentError useSession(CommandContext& c, SessionRecord* session) {
    std::string ticket = ticketOf(c);
    if (ticket.empty()) return AgentError(AGENT_BAD_REQUEST, "the request names no session");
    return useLiveSession(c, ticket, session);
}

// Stores the items (name, value) at the command: the value element whole,
// as XML text, so that a record comes back as it was given.
AgentError storeValues(CommandContext& c, const std::string& ticket) {
    // A const reference, yet the moves below shift the command's own cursor, so each step down
    // needs its seekParent before the function returns.
    const QXL::QXLMessageIterator& at = c.command;
    // No items is a success: a log-on may carry no values.
    if (at.firstChild(E_ITEM) != 0) return agentOk();
    AgentError result;
    do {
        std::string name = childText(at, E_NAME);
        if (name.empty() || at.seek(E_VALUE) != 0) {
            result = AgentError(AGENT_BAD_REQUEST, "a session value needs a name and a value");
            break;
        }
        std::unique_ptr<char, Freed> text(at.serializeFromChild());
        // Back from the value to its item, since nextSibling must look for the next item and not
        // for a sibling of the value.
        at.seekParent();
        if (!text || c.store.setSessionValue(ticket, name, text.get()) != 0) {
            result = AgentError(AGENT_INTERNAL, "cannot store the session value " + name);
            break;
        }
    } while (at.nextSibling(E_ITEM) == 0);
    // Reached from the breaks as well, with the cursor on an item in each case.
    at.seekParent();
    return result;
}

// Shared ending of log-on and duplication: the ticket, then the user's token. The user is read
// afresh by id, so a session whose user no longer exists gives an error instead of a token.
AgentError answerSession(CommandContext& c, const std::string& ticket, long long userId) {
    UserRecord user;
    if (!c.store.userById(userId, &user)) return AgentError(AGENT_INTERNAL, "the session's user is gone");
    if (c.answer.putValue(ticket, E_TICKET) != 0 || writeToken(c.answer, user) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the session");
    return agentOk();
}

}  // namespace

// Opens a session for a user the caller has already authenticated; no credentials are looked at
// here. Unlike login it stores no session values, so the single createSession needs no transaction
// around it.
AgentError openSession(CommandContext& c, const UserRecord& user) {
    c.store.purgeExpiredSessions(c.now);
    std::string ticket;
    if (c.store.createSession(user.id, sessionTimeout(c), c.now, &ticket) != 0)
        return AgentError(AGENT_INTERNAL, "cannot create a session");
    return answerSession(c, ticket, user.id);
}

namespace {

// The user of a log-on: a user with its password, or the node's system
// account with a one-time name of system/generate_pass and no password.
AgentError logOnUser(CommandContext& c, UserRecord* user) {
    std::string password;
    QXL::QXLAuthName name;
    // The one-time path needs a password element that is present but empty, plus a readable name.
    // A missing password element makes getValueBase64 fail and leads to authenticateUser.
    if (c.command.getValueBase64(password, E_PASSWORD) == 0 && password.empty() &&
        c.command.getObject(name, QXL::QXLAuthName::Reader(), 0) == 0 && name.name().isSpecified()) {
        if (c.store.useSystemPass(name.name().get(), c.now, user) == 0) return agentOk();
        // A refused one-time name ends the log-on here; it is not tried again as an ordinary user
        // with an empty password.
        return AgentError(AGENT_AUTH_FAILED, "authentication failed");
    }
    return authenticateUser(c, user);
}

// The session and its initial values are created together or not at all. If the second of three
// items has no name, storeValues fails, the early return destroys the uncommitted transaction, and
// both the first value and the new session are rolled back.
AgentError login(CommandContext& c) {
    UserRecord user;
    AgentError e = logOnUser(c, &user);
    if (e.failed()) return e;
    // Done before the savepoint opens, so rolling back a failed log-on does not undo the purge.
    c.store.purgeExpiredSessions(c.now);
    Transaction t(c.store.db());
    std::string ticket;
    if (!t.ok() || c.store.createSession(user.id, sessionTimeout(c), c.now, &ticket) != 0)
        return AgentError(AGENT_INTERNAL, "cannot create a session");
    e = storeValues(c, ticket);
    if (e.failed()) return e;
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot create a session");
    return answerSession(c, ticket, user.id);
}

// The new session takes the user and the timeout of the old one, not a timeout from the request.
// Values and clients of the old session are not carried over here.
AgentError duplicate(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    if (e.failed()) return e;
    // A full session is never made from a restore link's.
    if (session.restoreOnly) return AgentError(AGENT_FORBIDDEN, "a restore session is not duplicated");
    std::string ticket;
    if (c.store.createSession(session.userId, session.timeout, c.now, &ticket) != 0)
        return AgentError(AGENT_INTERNAL, "cannot create a session");
    return answerSession(c, ticket, session.userId);
}

AgentError logout(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    if (e.failed()) return e;
    if (c.store.endSession(session.ticket) != 0) return AgentError(AGENT_INTERNAL, "cannot end the session");
    return answerOk(c);
}

// The lookup in useSession is the whole check; its error, if there is one, is the answer.
AgentError verify(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    return e.failed() ? e : answerOk(c);
}

AgentError registerClient(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    if (e.failed()) return e;
    std::string kind = childText(c.command, E_TYPE);
    if (kind.empty()) return AgentError(AGENT_BAD_REQUEST, "the client has no type");
    if (c.store.addSessionClient(session.ticket, kind) != 0)
        return AgentError(AGENT_INTERNAL, "cannot register the client");
    return answerOk(c);
}

// Without names every stored value is answered, otherwise just those listed. The outer loop runs
// over the stored values, so a name listed twice yields one item, and a name with no stored value
// is left out without an error.
AgentError getValues(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    if (e.failed()) return e;
    std::vector<std::string> names = childTexts(c.command, E_NAME);
    for (const std::pair<std::string, std::string>& value : c.store.sessionValues(session.ticket)) {
        bool wanted = names.empty();
        for (const std::string& name : names) wanted = wanted || name == value.first;
        if (!wanted) continue;
        QXL::QXLMessageIterator& at = c.answer;
        // The stored text is the serialized value element from storeValues, so it is appended as a
        // tree rather than written as a string. The closing seekParent leaves the item, so that
        // the next one becomes its sibling.
        if (at.newChild(E_ITEM) != 0 || at.putValue(value.first, E_NAME) != 0 ||
            c.service.valueTrees().appendTo(at, value.second) != 0 || at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the session value " + value.first);
    }
    return agentOk();
}

// All items are stored or none, as in login. Stored values that the request does not mention are
// not removed here, and a request without items succeeds.
AgentError setValues(CommandContext& c) {
    SessionRecord session;
    AgentError e = useSession(c, &session);
    if (e.failed()) return e;
    Transaction t(c.store.db());
    if (!t.ok()) return AgentError(AGENT_INTERNAL, "cannot store the session values");
    e = storeValues(c, session.ticket);
    if (e.failed()) return e;
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot store the session values");
    return answerOk(c);
}

// Checks the credentials and answers a token without opening a session. It calls authenticateUser
// directly, so the one-time names that logOnUser accepts are not tried here.
AgentError authenticate(CommandContext& c) {
    UserRecord user;
    AgentError e = authenticateUser(c, &user);
    if (e.failed()) return e;
    if (writeToken(c.answer, user) != 0) return AgentError(AGENT_INTERNAL, "cannot write the token");
    return agentOk();
}

}  // namespace

// Keys have the form manager/command. Other "authm" commands are added by addSecurityCommands, so
// a key must not be used in both places.
void addSessionCommands(CommandTable& table) {
    table["sessionm/login"] = login;
    table["sessionm/duplicate"] = duplicate;
    table["sessionm/logout"] = logout;
    table["sessionm/verify"] = verify;
    table["sessionm/register_client"] = registerClient;
    table["sessionm/get_values"] = getValues;
    table["sessionm/set_values"] = setValues;
    table["authm/authenticate"] = authenticate;
}

}  // namespace qxagent
