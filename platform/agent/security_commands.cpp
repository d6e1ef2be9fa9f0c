// The authentication manager's names, realms and directory entries
// ("authm") and the security manager's checks ("securitym").
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "agent_commands.h"
#include "sdk/principal_records.h"
#include "sdk/security_records.h"

namespace qxagent {

namespace {

const char kEveryOperation[] = "administrator";

// The user an authname at the command names ("authname" child); 400 when
// it names nobody's name, 404 when there is no such user.
AgentError namedUser(CommandContext& c, UserRecord* user) {
    QXL::QXLAuthName name;
    if (QXL::QXLReaderID(QXL::QXLAuthName::Reader(), std::string("authname"), QXL::QXL_READER_REQUIRED)(c.command,
                                                                                                      name) != 0 ||
        !name.name().isSpecified() || name.name().get().empty())
        return AgentError(AGENT_BAD_REQUEST, "the request names no user");
    std::string domain = name.domain().isSpecified() ? normalGuid(name.domain().get()) : std::string();
    std::string realm = name.realm().isEmpty() ? std::string() : name.realm().toString();
    if (!c.store.findUser(name.name().get(), domain, realm, user))
        return AgentError(AGENT_NOT_FOUND, "no such user " + name.name().get());
    return agentOk();
}

QXL::QXLAuthName authNameOf(const UserRecord& user) {
    QXL::QXLAuthName name(user.name);
    if (!user.domain.empty()) name.domain() = user.domain;
    name.realm().fromString(user.realm);
    return name;
}

AgentError getAuthName(CommandContext& c) {
    QXL::QXLSID sid;
    if (QXL::QXLReaderID(QXL::QXLSID::Reader(), std::string("sid"), QXL::QXL_READER_REQUIRED)(c.command, sid) != 0 ||
        sid.empty())
        return AgentError(AGENT_BAD_REQUEST, "the request names no SID");
    UserRecord user;
    const std::vector<unsigned char>& bytes = sid.getBytes();
    if (!c.store.userBySid(std::string(bytes.begin(), bytes.end()), &user))
        return AgentError(AGENT_NOT_FOUND, "no principal of that SID");
    if (QXL::QXLWriterID(QXL::QXLAuthName::Writer(), std::string("authname"))(c.answer, authNameOf(user)) != 0 ||
        c.answer.putValue(0, std::string("kind")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the name");
    return agentOk();
}

AgentError getRealm(CommandContext& c) {
    if (c.answer.newChild(E_REALMS) != 0) return AgentError(AGENT_INTERNAL, "cannot write the realms");
    for (const RealmRecord& r : c.store.realms())
        if (writeRealm(c.answer, r) != 0) return AgentError(AGENT_INTERNAL, "cannot write a realm");
    c.answer.seekParent();
    return agentOk();
}

// The user's entry with the attributes asked for (those it has).
AgentError getUser(CommandContext& c) {
    UserRecord user;
    AgentError e = namedUser(c, &user);
    if (e.failed()) return e;
    QXL::QXLSecurityPrincipal principal;
    principal.getName() = authNameOf(user);
    const QXL::QXLMessageIterator& at = c.command;
    if (at.firstChild(std::string("attribute")) == 0) {
        do {
            std::string name;
            std::vector<std::string> values;
            if (at.getValue(name, 0) != 0 || !c.store.userAttribute(user.id, name, &values)) continue;
            QXL::QXLNamedOpStrListPropertySP property(new QXL::QXLNamedOpStrListProperty(name));
            property->values() = values;
            principal.properties().push_back(property);
        } while (at.nextSibling(std::string("attribute")) == 0);
        at.seekParent();
    }
    if (QXL::QXLWriterID(QXL::QXLSecurityPrincipal::Writer(), std::string("user"))(c.answer, principal) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the user");
    return agentOk();
}

// Replaces the attributes the entry given carries.
AgentError editUser(CommandContext& c) {
    UserRecord user;
    AgentError e = namedUser(c, &user);
    if (e.failed()) return e;
    QXL::QXLSecurityPrincipal principal;
    if (QXL::QXLReaderID(QXL::QXLSecurityPrincipal::Reader(), std::string("user"), QXL::QXL_READER_REQUIRED)(
            c.command, principal) != 0)
        return AgentError(AGENT_BAD_REQUEST, "the request holds no user entry");
    Transaction t(c.store.db());
    if (!t.ok()) return AgentError(AGENT_INTERNAL, "cannot change the user");
    for (const QXL::QXLNamedOpStrListPropertySP& p : principal.properties()) {
        if (!p || p->getName().empty()) return AgentError(AGENT_BAD_REQUEST, "an attribute without a name");
        std::vector<std::string> values = p->values().isSpecified() ? p->values().get() : std::vector<std::string>();
        if (c.store.setUserAttribute(user.id, p->getName(), values) != 0)
            return AgentError(AGENT_INTERNAL, "cannot change the attribute " + p->getName());
    }
    if (!t.commit()) return AgentError(AGENT_INTERNAL, "cannot change the user");
    return answerOk(c);
}

// The operations a check names: "operation" by name, "operation_id" by
// number (an id nobody bound names no operation: "").
AgentError checkedOperations(CommandContext& c, std::vector<std::string>* operations) {
    const QXL::QXLMessageIterator& at = c.command;
    if (firstElement(at) != 0) return AgentError(AGENT_BAD_REQUEST, "the check names no operation");
    AgentError result;
    do {
        const std::string name = at.getName();
        std::string text;
        if (name != "operation" && name != "operation_id") continue;
        if (at.getValue(text, 0) != 0 || text.empty()) {
            result = AgentError(AGENT_BAD_REQUEST, "an empty operation");
            break;
        }
        if (name == "operation") {
            operations->push_back(text);
            continue;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long long id = std::strtoull(text.c_str(), &end, 10);
        if (*end || errno != 0 || text[0] == '-' || id > 0xffffffffULL) {
            result = AgentError(AGENT_BAD_REQUEST, "an operation id that is no number");
            break;
        }
        operations->push_back(c.store.operationName(static_cast<long long>(id)));
    } while (nextElement(at) == 0);
    at.seekParent();
    if (!result.failed() && operations->empty()) return AgentError(AGENT_BAD_REQUEST, "the check names no operation");
    return result;
}

// The user judged: the token's when the check carries one, else the user
// of the session the request's header names. *found stays false when there
// is neither, or the session is not alive: nobody, allowed nothing.
AgentError checkedUser(CommandContext& c, UserRecord* user, bool* found) {
    *found = false;
    if (c.command.seekPresence(std::string("token")) == 0 || c.command.seekPresence(std::string("sid")) == 0) {
        AgentError e = tokenUser(c, user);
        if (!e.failed()) *found = true;
        return e;
    }
    // The session header, else the ticket a page's own message carries in
    // its top-level "session" element, as the pager reads it.
    const std::string ticket = requestTicket(c.request);
    if (ticket.empty()) return agentOk();
    SessionRecord session;
    // A restore link's session is judged as no session.
    if (c.store.useSession(ticket, c.now, &session) != SESSION_OK || session.restoreOnly) return agentOk();
    *found = c.store.userById(session.userId, user);
    return agentOk();
}

// The scope at the iterator. A typed scope must be of a kind the agent
// knows (an id scope); an untyped one with fields is an id scope too (the
// older form); an untyped empty one is the null scope (*null set).
AgentError readScope(const QXL::QXLMessageIterator& at, QXL::QXLIDScope* scope, bool* null) {
    const std::string type = at.getType();
    *null = false;
    if (type.empty() && firstElement(at) != 0) {
        *null = true;
        return agentOk();
    }
    if (type.empty()) at.seekParent();
    if (!type.empty() && type != QXL::idScopeType())
        return AgentError(AGENT_BAD_REQUEST, "a scope of an unknown kind " + type);
    if (QXL::QXLIDScope::Reader()(at, *scope) != 0) return AgentError(AGENT_BAD_REQUEST, "a scope that does not read");
    return agentOk();
}

// One verdict per scope: 0 allowed, 1 not. Every operation named must be
// allowed. A role allows an operation when the fixture permits it to the
// role; "administrator" allows every operation. Users of the node act on
// every environment; a container's user only on its own container (the
// null scope and the whole cluster, an empty EID, ask for the operation
// anywhere: the user's own container will do). Without a user (no token,
// no live session) every scope answers 1.
AgentError clusterAccessCheck(CommandContext& c) {
    std::vector<std::string> operations;
    AgentError e = checkedOperations(c, &operations);
    if (e.failed()) return e;
    UserRecord user;
    bool found = false;
    e = checkedUser(c, &user, &found);
    if (e.failed()) return e;

    const QXL::QXLMessageIterator& at = c.command;
    if (at.firstChild(std::string("scope")) != 0) return AgentError(AGENT_BAD_REQUEST, "the check names no scope");
    do {
        QXL::QXLIDScope scope;
        bool null = false;
        AgentError read = readScope(at, &scope, &null);
        if (read.failed()) {
            at.seekParent();
            return read;
        }
        const std::string eid = null || scope.eid.isEmpty() ? std::string() : scope.eid.toString();
        bool allowed = found;
        for (const std::string& operation : operations) allowed = allowed && mayPerform(c, user, operation, eid);
        QXL::QXLMessageIterator& out = c.answer;
        int rc = out.newChild(std::string("result"));
        if (rc == 0 && null) rc = out.putChild(std::string("scope"));
        if (rc == 0 && !null) rc = QXL::QXLWriterID(QXL::QXLIDScope::Writer(), std::string("scope"))(out, scope);
        if (rc == 0) rc = out.putValue(allowed ? 0 : 1, std::string("value"));
        if (rc != 0 || out.seekParent() != 0) {
            at.seekParent();
            return AgentError(AGENT_INTERNAL, "cannot write the verdict");
        }
    } while (at.nextSibling(std::string("scope")) == 0);
    at.seekParent();
    return agentOk();
}

}  // namespace

// A role allows the operations the fixture permits to it; "administrator"
// allows every operation. Users of the node act on every environment; a
// container's user only on its own container (the whole cluster, an empty
// EID, asks for the operation anywhere: the user's own container will do).
bool mayPerform(CommandContext& c, const UserRecord& user, const std::string& operation, const std::string& eid) {
    bool administrator = false, allowed = false;
    for (const std::string& role : user.roles) {
        administrator = administrator || role == kEveryOperation;
        allowed = allowed || administrator || (!operation.empty() && c.store.permitted(operation, role));
    }
    if (!allowed) return false;
    return eid.empty() || administrator || user.domain.empty() || normalGuid(eid) == user.domain;
}

void addSecurityCommands(CommandTable& table) {
    table["authm/get_auth_name"] = getAuthName;
    table["authm/get_realm"] = getRealm;
    table["authm/get_user"] = getUser;
    table["authm/edit_user"] = editUser;
    table["securitym/cluster_access_check"] = clusterAccessCheck;
}

}  // namespace qxagent
