// The agent's "system" manager: remote log-on, the configuration (state)
// query, ping, subscriptions and the vocabularies of a node.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "agent_commands.h"
#include "sdk/guid.h"
#include "sdk/realm_records.h"
#include "sdk/security_records.h"

namespace qxagent {

namespace {

AgentError logon(CommandContext& c) {
    UserRecord user;
    AgentError e = authenticateUser(c, &user);
    if (e.failed()) return e;
    if (c.answer.newChild(E_SYSTEM) != 0 || writeToken(c.answer, user) != 0 || c.answer.seekParent() != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the token");
    c.service.setConnectionUser(c.connectionId, user.id);
    return agentOk();
}

}  // namespace

int writeRealm(QXL::QXLMessageIterator& at, const RealmRecord& r) {
    QXL::QXLGUID id;
    id.fromString(r.guid);
    if (at.newChild(E_REALM) != 0) return -1;
    int rc;
    if (r.directory) {
        QXL::QXLDirRealm realm;
        realm.setId(id);
        realm.setName(r.name);
        realm.setType(r.type);
        realm.setBaseDN(r.baseDn);
        realm.setMarked(r.marked);
        rc = at.putObject(realm, QXL::QXLDirRealm::Writer(), 0);
    } else {
        QXL::QXLRealm realm;
        realm.setId(id);
        realm.setName(r.name);
        realm.setType(r.type);
        realm.setMarked(r.marked);
        rc = at.putObject(realm, QXL::QXLRealm::Writer(), 0);
    }
    at.seekParent();
    return rc;
}

namespace {

AgentError getConfig(CommandContext& c) { return writeConfiguration(c.store, c.answer); }

// How long a generated credential of the system account may wait for its
// log-on.
const int kSystemPassLifetime = 60;

// A one-time log-on name of the node's system account (the log-on that
// follows sends it with an empty password). Only the node's own account
// exists: an "eid" naming another environment is refused.
AgentError generatePass(CommandContext& c) {
    std::string eid = childText(c.command, E_EID);
    QXL::QXLGUID env;
    if (!eid.empty() && env.fromString(eid) != 0) return AgentError(AGENT_BAD_REQUEST, "not an EID: " + eid);
    if (!eid.empty() && !env.isEmpty() && env.toString() != c.store.hardwareNode())
        return AgentError(AGENT_NOT_FOUND, "no system account in " + eid);
    std::string name;
    if (c.store.generateSystemPass(c.now, kSystemPassLifetime, &name) != 0)
        return AgentError(AGENT_INTERNAL, "cannot make a credential");
    if (QXL::QXLWriterID(QXL::QXLAuthName::Writer(), std::string("authname"))(c.answer, QXL::QXLAuthName(name)) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the credential");
    return agentOk();
}

AgentError ping(CommandContext& c) { return answerOk(c); }

AgentError subscribe(CommandContext& c) {
    std::vector<std::string> names = childTexts(c.command, E_NAME);
    if (names.empty()) return AgentError(AGENT_BAD_REQUEST, "a subscription names nothing");
    for (const std::string& name : names)
        if (c.store.subscribe(c.connectionId, name) != 0) return AgentError(AGENT_INTERNAL, "cannot subscribe");
    return answerOk(c);
}

AgentError unsubscribe(CommandContext& c) {
    for (const std::string& name : childTexts(c.command, E_NAME))
        if (c.store.unsubscribe(c.connectionId, name) != 0) return AgentError(AGENT_INTERNAL, "cannot unsubscribe");
    return answerOk(c);
}

// An item: id, category, value ("data"), then the parameter's children in
// their order (an empty text makes an empty element).
int writeItem(QXL::QXLMessageIterator& at, const std::string& id, const std::string& category,
              const std::string& value,
              const std::vector<std::pair<std::string, std::string> >& children =
                  std::vector<std::pair<std::string, std::string> >()) {
    if (at.newChild(E_ITEM) != 0) return -1;
    int rc = at.putValue(id, E_ID);
    if (rc == 0) rc = at.putValue(category, E_CATEGORY);
    if (rc == 0) rc = at.putValue(value, E_DATA);
    for (size_t i = 0; rc == 0 && i < children.size(); ++i) {
        rc = at.newChild(children[i].first);
        if (rc != 0) break;
        if (!children[i].second.empty()) rc = at.putValue(children[i].second, 0);
        at.seekParent();
    }
    at.seekParent();
    return rc;
}

bool listed(const std::vector<std::string>& list, const std::string& text) {
    return list.empty() || std::find(list.begin(), list.end(), text) != list.end();
}

// A vocabulary: its name, the version parameter, then the parameters of the
// asked categories and ids.
int writeVocabulary(QXL::QXLMessageIterator& at, const Vocabulary& v, const std::vector<std::string>& categories,
                    const std::vector<std::string>& ids) {
    if (at.newChild(E_VOCABULARY) != 0) return -1;
    int rc = at.putValue(v.name, E_NAME);
    if (rc == 0) rc = writeItem(at, "vocversion", "vocabulary", v.version);
    for (size_t i = 0; rc == 0 && i < v.params.size(); ++i)
        if (listed(categories, v.params[i].category) && listed(ids, v.params[i].id))
            rc = writeItem(at, v.params[i].id, v.params[i].category, v.params[i].value, v.params[i].children);
    at.seekParent();
    return rc;
}

// The node's vocabularies under the manager element just made (`made` is
// that step's result), those of the command's names, categories and ids
// only when it gives some.
AgentError writeVocabularies(CommandContext& c, const std::string& node, int made) {
    std::vector<std::string> names = childTexts(c.command, E_NAME);
    std::vector<std::string> categories = childTexts(c.command, E_CATEGORY);
    std::vector<std::string> ids = childTexts(c.command, E_ID);
    if (made != 0) return AgentError(AGENT_INTERNAL, "cannot write the vocabularies");
    for (const Vocabulary& v : c.store.vocabularies(node))
        if (listed(names, v.name) && writeVocabulary(c.answer, v, categories, ids) != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the vocabularies");
    return agentOk();
}

// The vocabularies of the request's node (an "eid" in the command names
// another), those of the asked names only when names are given.
AgentError getVocabulary(CommandContext& c) {
    std::string node;
    std::string asked = childText(c.command, E_EID);
    if (!asked.empty()) {
        node = normalGuid(asked);
        if (node.empty() || !c.store.findNode(node, nullptr))
            return AgentError(AGENT_NOT_FOUND, "no such environment " + asked);
    } else {
        AgentError e = requestedNode(c, &node);
        if (e.failed()) return e;
    }
    return writeVocabularies(c, node, c.answer.newChild(E_SYSTEM));
}

// The vocabularies of the request's node under the server group manager's
// element: the node is the request's remote target ("master" or an EID).
AgentError getNodeVocabulary(CommandContext& c) {
    std::string node;
    AgentError e = requestedNode(c, &node);
    if (e.failed()) return e;
    return writeVocabularies(c, node, c.answer.newChild(std::string("servergroupm")));
}

}  // namespace

// The agent's configuration: what the panel keeps of it is the realms,
// which one is the builtin realm, this node and its master, and whether
// the node's own container is shown.
AgentError writeConfiguration(const AgentStore& store, QXL::QXLMessageIterator& at) {
    if (at.newChild(E_CONFIG) != 0 || at.newChild(E_AUTHM) != 0 || at.newChild(E_SETTINGS) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the configuration");
    std::string builtin = store.builtinRealm();
    if (!builtin.empty() && at.putValue(builtin, std::string("builtin_realm")) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the configuration");
    if (at.newChild(E_REALMS) != 0) return AgentError(AGENT_INTERNAL, "cannot write the configuration");
    for (const RealmRecord& r : store.realms())
        if (writeRealm(at, r) != 0) return AgentError(AGENT_INTERNAL, "cannot write a realm");
    for (int i = 0; i < 3; ++i) at.seekParent();
    // This node and its cluster's master: the node itself unless the
    // setting "master_node" names another.
    std::string node = store.hardwareNode();
    std::string master = store.setting("master_node", node);
    if (!node.empty()) {
        if (at.newChild(std::string("node")) != 0 || at.putValue(node, E_EID) != 0 ||
            (!master.empty() && at.putValue(master, std::string("master")) != 0) || at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the configuration");
    }
    // Whether the node's own container (VEID 1) is shown: only when the
    // setting "sve_visible" gives it.
    std::string shown = store.setting("sve_visible");
    if (!shown.empty()) {
        if (at.newChild(std::string("qxaenvm")) != 0 || at.putValue(std::atoi(shown.c_str()), std::string("sve_visible")) != 0 ||
            at.seekParent() != 0)
            return AgentError(AGENT_INTERNAL, "cannot write the configuration");
    }
    at.seekParent();
    return agentOk();
}

void addSystemCommands(CommandTable& table) {
    table["system/logon"] = logon;
    table["system/get_config"] = getConfig;
    table["system/ping"] = ping;
    table["ping"] = ping;
    table["system/subscribe"] = subscribe;
    table["system/unsubscribe"] = unsubscribe;
    table["system/get_vocabulary"] = getVocabulary;
    table["servergroupm/get_vocabulary"] = getNodeVocabulary;
    table["system/generate_pass"] = generatePass;
}

}  // namespace qxagent
