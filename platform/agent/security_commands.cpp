// The authentication manager's names, realms and directory entries
// ("authm") and the security manager's checks ("securitym").
#include <memory>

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

// One verdict per scope: 0 when one of the user's roles may perform the
// operation, 1 otherwise.
AgentError clusterAccessCheck(CommandContext& c) {
    std::string operation = childText(c.command, std::string("operation"));
    if (operation.empty()) return AgentError(AGENT_BAD_REQUEST, "the check names no operation");
    UserRecord user;
    AgentError e = tokenUser(c, &user);
    if (e.failed()) return e;
    bool allowed = false;
    for (const std::string& role : user.roles)
        allowed = allowed || role == kEveryOperation || c.store.permitted(operation, role);
    const QXL::QXLMessageIterator& at = c.command;
    if (at.firstChild(std::string("scope")) != 0) return AgentError(AGENT_BAD_REQUEST, "the check names no scope");
    do {
        QXL::QXLIDScope scope;
        if (QXL::QXLIDScope::Reader()(at, scope) != 0) {
            at.seekParent();
            return AgentError(AGENT_BAD_REQUEST, "a scope that does not read");
        }
        QXL::QXLMessageIterator& out = c.answer;
        if (out.newChild(std::string("result")) != 0 ||
            QXL::QXLWriterID(QXL::QXLIDScope::Writer(), std::string("scope"))(out, scope) != 0 ||
            out.putValue(allowed ? 0 : 1, std::string("value")) != 0 || out.seekParent() != 0) {
            at.seekParent();
            return AgentError(AGENT_INTERNAL, "cannot write the verdict");
        }
    } while (at.nextSibling(std::string("scope")) == 0);
    at.seekParent();
    return agentOk();
}

}  // namespace

void addSecurityCommands(CommandTable& table) {
    table["authm/get_auth_name"] = getAuthName;
    table["authm/get_realm"] = getRealm;
    table["authm/get_user"] = getUser;
    table["authm/edit_user"] = editUser;
    table["securitym/cluster_access_check"] = clusterAccessCheck;
}

}  // namespace qxagent
