/*
 * Shared steps for the agent's command handlers: reading values out of a request, and settling
 * which node, user or session it concerns. The message iterators are moved even through const
 * references, so a helper that steps down into children has to step back up before its caller
 * reads on; firstElement is the exception and leaves the iterator on the child it found. Checks
 * that can fail return an AgentError, and their out parameters are to be used only when it has not
 * failed.
 */
#include <memory>

#include "agent_commands.h"
#include "logon_throttle.h"
#include "sdk/guid.h"
#include "sdk/security_records.h"

namespace qxagent {

namespace {

// Goes by the name alone, so a child called text or comment is passed over whatever it holds.
bool isElement(const QXL::QXLMessageIterator& at) {
    std::string name = at.getName();
    return !name.empty() && name != "text" && name != "comment";
}

}  // namespace

// Tries three places in turn: the message's own session, the path session/ticket, then the text of
// session itself. An empty ticket in the first two does not end the search; an empty result means
// that no ticket was found.
std::string requestTicket(const QXL::QXLMessage& request) {
    std::string ticket;
    if (request.getSession(ticket) == 0 && !ticket.empty()) return ticket;
    std::unique_ptr<const QXL::QXLMessageIterator> it(request.newIterator());
    if (!it) return std::string();
    if (it->getValue(ticket, std::string("session/ticket")) == 0 && !ticket.empty()) return ticket;
    if (it->getValue(ticket, std::string("session")) == 0) return ticket;
    return std::string();
}

AgentError answerOk(CommandContext& context) {
    if (context.answer.putChild(E_OK) != 0) return AgentError(AGENT_INTERNAL, "cannot write the answer");
    return agentOk();
}

// A missing child and an empty one both give "", so a caller that must tell them apart needs
// another test.
std::string childText(const QXL::QXLMessageIterator& at, int id) {
    std::string text;
    return at.getValue(text, id) == 0 ? text : std::string();
}

std::string childText(const QXL::QXLMessageIterator& at, const std::string& name) {
    std::string text;
    return at.getValue(text, name) == 0 ? text : std::string();
}

// On 0 the iterator stands on the element and the caller owes a seekParent once done with the
// siblings; on -1 it is back where it started.
int firstElement(const QXL::QXLMessageIterator& at) {
    if (at.firstChild() != 0) return -1;
    if (isElement(at) || nextElement(at) == 0) return 0;
    at.seekParent();
    return -1;
}

int nextElement(const QXL::QXLMessageIterator& at) {
    // A probe walks ahead, so that the iterator stays put when only text
    // follows.
    std::unique_ptr<QXL::QXLMessageIterator> probe(const_cast<QXL::QXLMessageIterator&>(at).clone(false));
    if (!probe) return -1;
    // With siblings a, text, b and the iterator on a, the probe reaches b at step 2 and the real
    // iterator is then advanced twice.
    int steps = 0;
    while (probe->nextSibling() == 0) {
        ++steps;
        if (isElement(*probe)) {
            while (steps-- > 0) at.nextSibling();
            return 0;
        }
    }
    return -1;
}

namespace {

// The children's texts by id or by name: the iterator takes either.
template <typename Key>
std::vector<std::string> textsOf(const QXL::QXLMessageIterator& at, const Key& key) {
    std::vector<std::string> texts;
    if (at.firstChild(key) != 0) return texts;
    do {
        std::string text;
        // Empty texts are dropped, so an index in the result need not match the child's position.
        if (at.getValue(text, 0) == 0 && !text.empty()) texts.push_back(text);
    } while (at.nextSibling(key) == 0);
    at.seekParent();
    return texts;
}

}  // namespace

std::vector<std::string> childTexts(const QXL::QXLMessageIterator& at, int id) { return textsOf(at, id); }

std::vector<std::string> childTexts(const QXL::QXLMessageIterator& at, const std::string& name) {
    return textsOf(at, name);
}

// Parsing and printing again gives GUIDs one spelling, which lets callers compare them as strings.
// Malformed text and the empty GUID both come back as "".
std::string normalGuid(const std::string& text) {
    QXL::QXLGUID guid;
    if (guid.fromString(text) != 0 || guid.isEmpty()) return std::string();
    return guid.toString();
}

AgentError requestedNode(CommandContext& c, std::string* eid) {
    std::unique_ptr<const QXL::QXLMessageIterator> at(c.request.newIterator());
    std::string host;
    if (at && at->seek(std::string("/dst")) == 0) host = childText(*at, E_HOST);
    std::string node;
    if (host.empty()) {
        node = c.store.hardwareNode();
    } else if (host == "master") {
        // The cluster's master: this node unless the setting names another.
        node = normalGuid(c.store.setting("master_node", c.store.hardwareNode()));
    } else {
        node = normalGuid(host);
    }
    // A malformed host has become "" by now and gets the same answer as a well-formed EID that the
    // store does not know.
    if (node.empty() || !c.store.findNode(node, nullptr)) return AgentError(AGENT_NOT_FOUND, "no such environment " + host);
    *eid = node;
    return agentOk();
}

AgentError authenticateUser(CommandContext& context, UserRecord* user) {
    QXL::QXLAuthName name;
    std::string password;
    if (context.command.getObject(name, QXL::QXLAuthName::Reader(), 0) != 0 || !name.name().isSpecified() ||
        name.name().get().empty())
        return AgentError(AGENT_BAD_REQUEST, "the log-on names no user");
    if (context.command.getValueBase64(password, E_PASSWORD) != 0)
        return AgentError(AGENT_BAD_REQUEST, "the log-on has no password");
    // No password is no proof of anything, whatever a user was given.
    if (password.empty()) return AgentError(AGENT_AUTH_FAILED, "authentication failed");
    // The domain of a container user is the container's EID; the node's own
    // users have none (or the invalid EID).
    std::string domain;
    if (name.domain().isSpecified()) {
        domain = normalGuid(name.domain().get());
        QXL::QXLGUID probe;
        // A domain that is no GUID is kept as written; one that parses as the empty GUID leaves
        // domain "", as for the node's own users.
        if (domain.empty() && probe.fromString(name.domain().get()) != 0) domain = name.domain().get();
    }
    std::string realm = name.realm().isEmpty() ? std::string() : name.realm().toString();
    long long known = 0;
    const bool right = context.store.authenticate(name.name().get(), domain, realm, password, user, &known) == 0;
    // Judged after the password's check, which costs the same either way: a
    // throttled log-on answers as a wrong password, and as soon.
    LogOnThrottle throttle(context.store, context.now);
    const std::string client = childText(context.command, std::string("client"));
    // Refuses even a right password, and returns before countFailure, so a refused attempt is not
    // counted here. The user record was already handed to the password check, so callers must go
    // by the returned error.
    if (throttle.refuses(known, client)) return AgentError(AGENT_AUTH_FAILED, "authentication failed");
    if (!right) {
        throttle.countFailure(known, client);
        return AgentError(AGENT_AUTH_FAILED, "authentication failed");
    }
    return agentOk();
}

int writeToken(QXL::QXLMessageIterator& at, const UserRecord& user) {
    QXL::QXLToken token;
    // SIDs are raw bytes held in strings; copying by range keeps zero bytes that a C string would
    // cut at.
    token.setBytes(std::vector<unsigned char>(user.sid.begin(), user.sid.end()));
    token.roles.insert(user.roles.begin(), user.roles.end());
    for (const std::string& group : user.groups)
        token.groups.insert(QXL::QXLSID(std::vector<unsigned char>(group.begin(), group.end())));
    return QXL::QXLWriterID(QXL::QXLToken::Writer(), std::string("token"))(at, token);
}

}  // namespace qxagent

namespace qxagent {

AgentError tokenUser(CommandContext& context, UserRecord* user) {
    QXL::QXLToken token;
    // The second reader looks for a child named token, the name writeToken writes under; the
    // request is rejected only when both readings fail.
    if (context.command.getObject(token, QXL::QXLToken::Reader(), 0) != 0 &&
        QXL::QXLReaderID(QXL::QXLToken::Reader(), std::string("token"), QXL::QXL_READER_REQUIRED)(context.command,
                                                                                               token) != 0)
        return AgentError(AGENT_BAD_REQUEST, "the request carries no token");
    // Only the SID is taken from the token: the user record comes from the store, not from the
    // roles and groups the token lists.
    const std::vector<unsigned char>& sid = token.getBytes();
    if (sid.empty() || !context.store.userBySid(std::string(sid.begin(), sid.end()), user))
        return AgentError(AGENT_AUTH_FAILED, "the token names no user");
    return agentOk();
}

AgentError useLiveSession(CommandContext& context, const std::string& ticket, SessionRecord* session) {
    switch (context.store.useSession(ticket, context.now, session)) {
    case SESSION_OK:
        return agentOk();
    case SESSION_UNKNOWN:
        return AgentError(AGENT_SESSION_NOT_FOUND, "session not found");
    case SESSION_EXPIRED:
        return AgentError(AGENT_SESSION_EXPIRED, "session expired");
    case SESSION_ENDED:
        return AgentError(AGENT_SESSION_ENDED, "session expired earlier");
    // Leaves the switch for the internal error below, which also answers any value outside the
    // listed cases.
    case SESSION_FAILED:
        break;
    }
    return AgentError(AGENT_INTERNAL, "cannot read the session");
}

}  // namespace qxagent
