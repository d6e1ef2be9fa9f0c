// The directory manager ("dirm"): a client initialises itself on a realm
// of the node, then searches the directory's entries below a base with a
// filter that this side parses (never one spliced into anything).
#include "agent_commands.h"

#include <cctype>

#include "dir_filter.h"
#include "directory_units.h"

namespace qxagent {

namespace {

enum { SCOPE_BASE = 0, SCOPE_ONE_LEVEL = 1, SCOPE_SUBTREE = 2 };

// The DN one level up: the text after the first "," that no "\" escapes;
// "" for a DN of one RDN.
std::string parentDn(const std::string& dn) {
    for (size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            ++i;
        } else if (dn[i] == ',') {
            return dn.substr(i + 1);
        }
    }
    return std::string();
}

bool inScope(const std::string& dn, const std::string& base, int scope) {
    if (scope == SCOPE_BASE) return unitWithin(dn, base, false);
    if (scope == SCOPE_ONE_LEVEL) return unitWithin(parentDn(dn), base, false);
    return unitWithin(dn, base, true);
}

// Attribute names compare without regard to ASCII case.
bool isWanted(const std::vector<std::string>& wanted, const std::string& name) {
    if (wanted.empty()) return true;
    for (const std::string& w : wanted) {
        if (w.size() != name.size()) continue;
        size_t i = 0;
        while (i < w.size() && std::tolower(static_cast<unsigned char>(w[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i])))
            ++i;
        if (i == w.size()) return true;
    }
    return false;
}

// The realm the command names, which must be one of the node's realms.
AgentError namedRealm(CommandContext& c) {
    const std::string guid = normalGuid(childText(c.command, E_REALM));
    if (guid.empty()) return AgentError(AGENT_BAD_REQUEST, "the request names no realm");
    for (const RealmRecord& r : c.store.realms())
        if (r.guid == guid) return agentOk();
    return AgentError(AGENT_NOT_FOUND, "no realm " + guid);
}

// realm -> ok
AgentError initialize(CommandContext& c) {
    AgentError e = namedRealm(c);
    return e.failed() ? e : answerOk(c);
}

// realm, base, scope, filter, [attribute...] -> entry (dn, attribute (name,
// value...)...)... in the directory's order; only the attributes asked for,
// all when none is.
AgentError search(CommandContext& c) {
    AgentError e = namedRealm(c);
    if (e.failed()) return e;
    const std::string base = childText(c.command, std::string("base"));
    if (base.empty()) return AgentError(AGENT_BAD_REQUEST, "a search needs a base");
    const std::string scopeText = childText(c.command, std::string("scope"));
    const int scope = scopeText == "0" ? SCOPE_BASE : scopeText == "2" ? SCOPE_SUBTREE : SCOPE_ONE_LEVEL;
    if (!scopeText.empty() && scopeText != "0" && scopeText != "1" && scopeText != "2")
        return AgentError(AGENT_BAD_REQUEST, "unknown search scope " + scopeText);
    DirFilter filter;
    std::string why;
    if (DirFilter::parse(childText(c.command, std::string("filter")), &filter, &why) != 0)
        return AgentError(AGENT_BAD_REQUEST, "malformed search filter: " + why);
    std::vector<std::string> wanted;
    const QXL::QXLMessageIterator& asked = c.command;
    if (asked.firstChild(std::string("attribute")) == 0) {
        do {
            std::string name;
            if (asked.getValue(name, 0) == 0 && !name.empty()) wanted.push_back(name);
        } while (asked.nextSibling(std::string("attribute")) == 0);
        asked.seekParent();
    }

    QXL::QXLMessageIterator& at = c.answer;
    for (const auto& entry : c.store.dirEntries()) {
        if (!inScope(entry.first, base, scope) || !filter.matches(entry.second)) continue;
        if (at.newChild(std::string("entry")) != 0 || at.putValue(entry.first, std::string("dn")) != 0)
            return AgentError(AGENT_INTERNAL, "cannot write an entry");
        for (const auto& value : entry.second) {
            if (!isWanted(wanted, value.first)) continue;
            if (at.newChild(std::string("attribute")) != 0 || at.putValue(value.first, std::string("name")) != 0 ||
                at.putValue(value.second, std::string("value")) != 0 || at.seekParent() != 0)
                return AgentError(AGENT_INTERNAL, "cannot write an attribute");
        }
        if (at.seekParent() != 0) return AgentError(AGENT_INTERNAL, "cannot write an entry");
    }
    return agentOk();
}

}  // namespace

void addDirCommands(CommandTable& table) {
    table["dirm/initialize"] = initialize;
    table["dirm/search"] = search;
}

}  // namespace qxagent
