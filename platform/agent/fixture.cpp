/*
 * Fills an AgentStore from an XML fixture. Both entry points parse with libxml2 and hand the
 * document to FixtureLoader::load(), which walks the root's children in document order inside one
 * transaction and sends each element to its own loader; nodes recurse into nested nodes. The
 * loaders read attributes through small shared helpers, check them and write to the store as they
 * go, so an element can refer only to what is already stored: realms and nodes must come before
 * the users that name them. The first failure sets the error text and ends the load before the
 * commit.
 */
#include "fixture.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "protocol/time_text.h"
#include "sdk/guid.h"
#include "sdk/security_records.h"
#include "protocol/xml_owners.h"

namespace qxagent {

namespace {

// Without XML_PARSE_NOENT an entity reference stays in the tree as a node of its own, which the
// loaders look for and refuse. XML_PARSE_NOCDATA turns CDATA sections into plain text nodes,
// XML_PARSE_NONET keeps the parser off the network, and the other two keep libxml2 from printing
// its own messages.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

// Borrows the store and the error string, which must both outlive it. The loaders return 0 or -1.
// required(), number(), flag(), guid() and limitValue() return false with the error already set,
// whereas attr() returns false for a plain absence and sets nothing, so its caller decides whether
// that is an error.
class FixtureLoader {
public:
    FixtureLoader(AgentStore& store, std::string* error) : m_store(store), m_error(error) {}

    int load(xmlDoc* doc) {
        // loadFixtureText() passes the parser's result on unchecked, so a failed parse arrives
        // here as null.
        if (!doc) return fail(nullptr, "not well-formed XML");
        // Custom entities are declared in a DOCTYPE, so this turns them away before any element is
        // read.
        if (doc->intSubset || doc->extSubset) return fail(nullptr, "a fixture must not have a DOCTYPE");
        xmlNode* root = xmlDocGetRootElement(doc);
        if (!root || !is(root, "agent")) return fail(root, "the root element must be \"agent\"");
        // Opened before the first write to the store; every return between here and commit()
        // leaves the fixture uncommitted.
        Transaction t(m_store.db());
        if (!t.ok()) return fail(root, "cannot start a transaction");
        for (xmlNode* n = root->children; n; n = n->next) {
            if (n->type == XML_ENTITY_REF_NODE) return fail(n, "entity references are not allowed");
            // Comments and the whitespace between elements are nodes too and are passed over.
            if (n->type != XML_ELEMENT_NODE) continue;
            int rc;
            if (is(n, "setting")) {
                rc = loadSetting(n);
            } else if (is(n, "realm")) {
                rc = loadRealm(n);
            } else if (is(n, "node")) {
                rc = loadNode(n, std::string());
            } else if (is(n, "user")) {
                rc = loadUser(n);
            } else if (is(n, "operation")) {
                rc = loadOperation(n);
            } else if (is(n, "permission")) {
                rc = loadPermission(n);
            } else if (is(n, "redirect")) {
                rc = loadRedirect(n);
            } else if (is(n, "dir_entry")) {
                rc = loadDirEntry(n);
            } else {
                rc = fail(n, std::string("unknown element \"") + name(n) + "\"");
            }
            // The loader has already given its reason through fail(), so there is nothing to add
            // here.
            if (rc != 0) return -1;
        }
        if (!t.commit()) return fail(root, "cannot commit the fixture");
        return 0;
    }

private:
    static const char* name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
    static bool is(const xmlNode* n, const char* what) { return std::strcmp(name(n), what) == 0; }

    // Keeps the first reason only: once *m_error holds text, a further call just returns -1. An
    // inner helper can thus name the exact cause while its caller still reports a general one, as
    // loadSetting() does. For the same reason the string must be empty when a load starts, or the
    // failure's text is lost. A null node leaves out the line number.
    int fail(const xmlNode* n, const std::string& why) {
        if (m_error && m_error->empty()) {
            std::ostringstream text;
            if (n) text << "line " << xmlGetLineNo(n) << ": ";
            text << why;
            *m_error = text.str();
        }
        return -1;
    }

    // Leaves *value untouched when the attribute is absent, which is how defaults set beforehand
    // survive. An attribute that is present but empty returns true with an empty text.
    // xmlGetProp() returns an allocated copy, which the owner releases.
    bool attr(const xmlNode* n, const char* key, std::string* value) {
        XmlStringOwner v(xmlGetProp(n, reinterpret_cast<const xmlChar*>(key)));
        if (!v) return false;
        *value = reinterpret_cast<const char*>(v.get());
        return true;
    }

    // A required attribute; false (error set) when missing or empty.
    bool required(const xmlNode* n, const char* key, std::string* value) {
        if (attr(n, key, value) && !value->empty()) return true;
        fail(n, std::string("\"") + name(n) + "\" needs the attribute \"" + key + "\"");
        return false;
    }

    // An absent attribute is no error and keeps the caller's default in *value. The test for empty
    // text is needed because strtol then stops at once with *end at the terminator, which would
    // otherwise pass as 0. Trailing characters, such as in "5 ", are refused.
    bool number(const xmlNode* n, const char* key, int* value) {
        std::string text;
        if (!attr(n, key, &text)) return true;
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || errno != 0 || v < INT_MIN || v > INT_MAX) {
            fail(n, std::string("\"") + key + "\" must be a number");
            return false;
        }
        *value = static_cast<int>(v);
        return true;
    }

    // Absent keeps the caller's default; only the exact words pass, so "1", "yes" or "True" is an
    // error.
    bool flag(const xmlNode* n, const char* key, bool* value) {
        std::string text;
        if (!attr(n, key, &text)) return true;
        if (text != "true" && text != "false") {
            fail(n, std::string("\"") + key + "\" must be true or false");
            return false;
        }
        *value = text == "true";
        return true;
    }

    // Rewrites the value in the form toString() gives, so that GUIDs can be compared as plain
    // strings later, as loadUser() does with the realm.
    bool guid(const xmlNode* n, const char* key, std::string* value) {
        QXL::QXLGUID g;
        if (!required(n, key, value)) return false;
        if (g.fromString(*value) != 0) {
            fail(n, std::string("\"") + key + "\" must be a GUID");
            return false;
        }
        *value = g.toString();
        return true;
    }

    // The text of the whole subtree joined together, whitespace included; nested elements lose
    // their tags. Callers run hasEntityRefs() first where a reference must not slip in.
    std::string text(const xmlNode* n) {
        XmlStringOwner v(xmlNodeGetContent(n));
        return v ? std::string(reinterpret_cast<const char*>(v.get())) : std::string();
    }

    // Searches the whole subtree, since text() flattens it too and a look at the direct children
    // would miss a reference inside a nested element.
    bool hasEntityRefs(const xmlNode* n) {
        for (const xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ENTITY_REF_NODE || (c->type == XML_ELEMENT_NODE && hasEntityRefs(c))) return true;
        return false;
    }

    int loadSetting(const xmlNode* n) {
        std::string key, value;
        // An empty value is allowed, only a missing one is not. For a missing name, required() has
        // already set the more exact message and the one here is dropped.
        if (!required(n, "name", &key) || !attr(n, "value", &value))
            return fail(n, "\"setting\" needs \"name\" and \"value\"");
        return m_store.setSetting(key, value) == 0 ? 0 : fail(n, "cannot store the setting");
    }

    int loadRealm(const xmlNode* n) {
        RealmRecord r;
        if (!guid(n, "guid", &r.guid) || !required(n, "name", &r.name) || !number(n, "type", &r.type) ||
            !flag(n, "builtin", &r.builtin))
            return -1;
        if (!flag(n, "marked", &r.marked)) return -1;
        // The mere presence of "base_dn" makes this a directory realm, even when it is empty.
        r.directory = attr(n, "base_dn", &r.baseDn);
        // Both checks ask the store before addRealm(), so they see the realms added earlier and
        // not this one.
        if (r.builtin && !m_store.builtinRealm().empty()) return fail(n, "a second builtin realm");
        if (r.marked && !m_store.setting("marked_realm").empty()) return fail(n, "a second marked realm");
        return m_store.addRealm(r) == 0 ? 0 : fail(n, "duplicate realm " + r.guid);
    }

    // Loads one node and, by recursion, the nodes nested in it; the parent is empty for a node
    // directly under the root element. Limits are child elements but belong to the details, so the
    // details are collected across the whole child loop and stored last.
    int loadNode(const xmlNode* n, const std::string& parent) {
        NodeRecord node;
        node.parent = parent;
        if (!guid(n, "eid", &node.eid) || !required(n, "name", &node.name) || !number(n, "status", &node.status) ||
            !number(n, "transition", &node.transition))
            return -1;
        attr(n, "os", &node.os);
        if (!attr(n, "type", &node.type)) node.type = parent.empty() ? "hn" : "ct";
        // The node goes in before its children are visited, because they are stored under its eid.
        if (m_store.addNode(node) != 0) return fail(n, "duplicate node " + node.eid);
        std::string unit;
        if (attr(n, "unit", &unit) && m_store.setEnvUnit(node.eid, unit) != 0)
            return fail(n, "cannot store the unit of " + node.eid);
        std::string addresses;
        attr(n, "addresses", &addresses);
        std::istringstream words(addresses);
        // The list is split at whitespace, so an absent or blank "addresses" adds none. An address
        // the store refuses stops the load.
        for (std::string address; words >> address;)
            if (m_store.addEnvAddress(address, node.eid) != 0) return fail(n, "address " + address + " given twice");
        EnvDetails details;
        if (!loadEnvDetails(n, &details)) return -1;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ENTITY_REF_NODE) return fail(c, "entity references are not allowed");
            if (c->type != XML_ELEMENT_NODE) continue;
            int rc;
            if (is(c, "limit")) {
                rc = loadLimit(c, &details);
            } else if (is(c, "node")) {
                rc = loadNode(c, node.eid);
            } else if (is(c, "vocabulary")) {
                rc = loadVocabulary(c, node.eid);
            } else if (is(c, "private")) {
                rc = loadPrivate(c, node.eid);
            } else if (is(c, "sso")) {
                rc = loadSso(c, node.eid);
            } else if (is(c, "disk")) {
                rc = loadDisk(c, node.eid);
            } else {
                rc = fail(c, std::string("unknown element \"") + name(c) + "\" in a node");
            }
            if (rc != 0) return -1;
        }
        return m_store.setEnvDetails(node.eid, details) == 0 ? 0 : fail(n, "cannot store the node's details");
    }

    // <disk name="sda"><partition device="/dev/sda1" mount="/" fs="ext4"/>...</disk>:
    // the node's partitions in order; "mount" may be absent (not mounted).
    int loadDisk(const xmlNode* n, const std::string& eid) {
        EnvPartition p;
        if (!required(n, "name", &p.disk)) return -1;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ENTITY_REF_NODE) return fail(c, "entity references are not allowed");
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!is(c, "partition")) return fail(c, std::string("unknown element \"") + name(c) + "\" in a disk");
            // One record serves all partitions of the disk and only the disk's name carries over.
            // attr() leaves a field alone when its attribute is absent, so without the clearing an
            // unmounted partition would inherit the mount point of the one before it.
            p.device.clear();
            p.mountPoint.clear();
            p.fsType.clear();
            if (!required(c, "device", &p.device)) return -1;
            attr(c, "mount", &p.mountPoint);
            attr(c, "fs", &p.fsType);
            if (m_store.addPartition(eid, p) != 0) return fail(c, "cannot store the partition");
        }
        return 0;
    }

    // The optional attributes platform, kernel, os_version, alert,
    // child_types (a space-separated list), veid, memory_mode and private.
    bool loadEnvDetails(const xmlNode* n, EnvDetails* d) {
        attr(n, "platform", &d->platform);
        attr(n, "kernel", &d->kernel);
        attr(n, "os_version", &d->osVersion);
        attr(n, "memory_mode", &d->memoryMode);
        attr(n, "private", &d->privateArea);
        if (!number(n, "alert", &d->alert)) return false;
        std::string types;
        attr(n, "child_types", &types);
        std::istringstream words(types);
        // The list keeps its order and its repeats: "a b a" gives three entries.
        for (std::string type; words >> type;) d->childTypes.push_back(type);
        int veid = -1;
        if (!number(n, "veid", &veid)) return false;
        if (veid < -1) {
            fail(n, "\"veid\" must not be negative");
            return false;
        }
        d->veid = veid;
        return true;
    }

    // <limit name="..." soft="N|unlimited" hard="N|unlimited" enforced="true|false"/>
    int loadLimit(const xmlNode* n, EnvDetails* d) {
        EnvLimit limit;
        if (!required(n, "name", &limit.name) || !limitValue(n, "soft", &limit.soft) ||
            !limitValue(n, "hard", &limit.hard) || !flag(n, "enforced", &limit.enforced))
            return -1;
        // Limit names are unique within a node; a second one is refused rather than replacing the
        // first. Limits of nested nodes are not compared, as each node has its own details.
        for (const EnvLimit& other : d->limits)
            if (other.name == limit.name) return fail(n, "limit " + limit.name + " given twice");
        d->limits.push_back(limit);
        return 0;
    }

    // Works like number() but in long long, with the word "unlimited" standing for kEnvUnlimited.
    // Absent keeps the default that EnvLimit starts with.
    bool limitValue(const xmlNode* n, const char* key, long long* value) {
        std::string text;
        if (!attr(n, key, &text)) return true;
        if (text == "unlimited") {
            *value = kEnvUnlimited;
            return true;
        }
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        // kEnvUnlimited itself is refused as a number, so that this value can only come from the
        // word and no typed figure turns into "unlimited" unnoticed.
        if (text.empty() || *end || errno != 0 || v == kEnvUnlimited) {
            fail(n, std::string("\"") + key + "\" must be a number or \"unlimited\"");
            return false;
        }
        *value = v;
        return true;
    }

    // Collects the parameters in document order and stores the vocabulary in one call at the end,
    // so a bad parameter returns before any of it is written.
    int loadVocabulary(const xmlNode* n, const std::string& node) {
        Vocabulary v;
        if (!required(n, "name", &v.name) || !required(n, "version", &v.version)) return -1;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ENTITY_REF_NODE) return fail(c, "entity references are not allowed");
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!is(c, "param")) return fail(c, "a vocabulary holds only \"param\" elements");
            // Must come before loadParamChildren(), which handles only text and elements and would
            // silently leave a reference out of the value.
            if (hasEntityRefs(c)) return fail(c, "entity references are not allowed");
            VocabularyParam p;
            if (!required(c, "category", &p.category) || !required(c, "id", &p.id)) return -1;
            if (loadParamChildren(c, &p) != 0) return -1;
            v.params.push_back(p);
        }
        return m_store.addVocabulary(node, v) == 0 ? 0 : fail(n, "duplicate vocabulary " + v.name);
    }

    // A parameter's value is its own text; its child elements (leaves with
    // text or empty) are kept as the item's children.
    int loadParamChildren(const xmlNode* n, VocabularyParam* p) {
        // For a param holding 5 followed by the child a with text x, the value becomes "5" and the
        // children hold one pair, "a" and "x". The child's text does not go into the value. Only
        // one level is allowed, because a pair has no room for deeper elements.
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                // Text pieces are appended as they stand, so line breaks and indentation between
                // child elements become part of the value.
                if (c->content) p->value += reinterpret_cast<const char*>(c->content);
            } else if (c->type == XML_ELEMENT_NODE) {
                for (const xmlNode* g = c->children; g; g = g->next)
                    if (g->type == XML_ELEMENT_NODE) return fail(g, "a parameter's child holds only text");
                p->children.emplace_back(name(c), text(c));
            }
        }
        return 0;
    }

    // <dir_entry dn="..."><attribute name="...">value</attribute>...</dir_entry>
    int loadDirEntry(const xmlNode* n) {
        // Each value is stored by itself, so an attribute with several values is written as
        // several elements with the same name. An entry without attribute elements stores nothing.
        std::string dn;
        if (!required(n, "dn", &dn)) return -1;
        if (hasEntityRefs(n)) return fail(n, "entity references are not allowed");
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            std::string attribute;
            if (!is(c, "attribute")) return fail(c, std::string("unknown element \"") + name(c) + "\" in a dir_entry");
            if (!required(c, "name", &attribute)) return -1;
            if (m_store.addDirValue(dn, attribute, text(c)) != 0) return fail(c, "cannot store the directory value");
        }
        return 0;
    }

    // The element's text is stored as it stands, surrounding whitespace included; an empty element
    // stores an empty value.
    int loadPrivate(const xmlNode* n, const std::string& node) {
        std::string key;
        if (!required(n, "name", &key)) return -1;
        if (hasEntityRefs(n)) return fail(n, "entity references are not allowed");
        return m_store.setPrivate(node, key, text(n)) == 0 ? 0 : fail(n, "cannot store the private value");
    }

    // Copies by range rather than as a C string, since a SID's binary form can hold zero bytes.
    static std::string bytesOf(const QXL::QXLSID& sid) {
        const std::vector<unsigned char>& b = sid.getBytes();
        return std::string(b.begin(), b.end());
    }

    // Works in a fixed order: everything that can be checked from the attributes is checked first,
    // then the user is added, and only then come its SID, groups and attributes, which all need
    // the id of the added user.
    int loadUser(const xmlNode* n) {
        UserRecord u;
        std::string password, roles;
        if (!required(n, "name", &u.name) || !guid(n, "realm", &u.realm)) return -1;
        // An empty password is accepted, but the attribute has to be there, so that leaving it out
        // is not taken for an empty one.
        if (!attr(n, "password", &password)) return fail(n, "\"user\" needs the attribute \"password\"");
        if (attr(n, "domain", &u.domain)) {
            QXL::QXLGUID g;
            // The lookup uses the GUID in its toString() form, the form in which loadNode() stored
            // it, and needs the node to be in the store already. The record then keeps that form
            // as well.
            if (g.fromString(u.domain) != 0 || !m_store.findNode(g.toString(), nullptr))
                return fail(n, "\"domain\" must name a node of the fixture");
            u.domain = g.toString();
        }
        bool realmKnown = false;
        // Compares strings, which works because guid() brought both the realm's own GUID and this
        // reference to the same form.
        for (const RealmRecord& r : m_store.realms()) realmKnown = realmKnown || r.guid == u.realm;
        if (!realmKnown) return fail(n, "\"realm\" must name a realm of the fixture");
        attr(n, "roles", &roles);
        std::istringstream words(roles);
        for (std::string role; words >> role;) u.roles.push_back(role);
        bool owner = false, hostingAdmin = false;
        if (!flag(n, "owner", &owner) || !flag(n, "hosting_admin", &hostingAdmin)) return -1;
        // Both roles are tied to a container by the SIDs built below, so a user without a domain
        // has nothing for them to refer to.
        if ((owner || hostingAdmin) && u.domain.empty())
            return fail(n, "only a container's user can be its owner or hosting panel administrator");
        // A container's users belong to its users' well-known group (9)
        // unless the fixture says otherwise.
        std::string wellKnownText = u.domain.empty() ? "" : "9";
        // A given list replaces the default instead of adding to it: "9 11" gives two groups, and
        // an empty attribute on a container's user gives none.
        attr(n, "well_known", &wellKnownText);
        std::vector<unsigned int> wellKnown;
        std::istringstream numbers(wellKnownText);
        for (std::string word; numbers >> word;) {
            char* end = nullptr;
            errno = 0;
            unsigned long number = std::strtoul(word.c_str(), &end, 10);
            // The minus sign needs its own test because strtoul accepts it and wraps the result
            // round to a large positive number. The upper bound keeps the cast to unsigned int
            // below from cutting digits off.
            if (*end || errno != 0 || number > 0xffffffffUL || word[0] == '-')
                return fail(n, "\"well_known\" must list numbers");
            wellKnown.push_back(static_cast<unsigned int>(number));
        }
        // u is passed by address and u.id is used from here on, so nothing that takes the id may
        // move above this call.
        if (m_store.addUser(&u, password) != 0) return fail(n, "cannot add the user " + u.name);
        QXL::QXLEID container;
        // With no domain the text is empty and the result is not checked; container is used only
        // for an owner or a hosting administrator, and those were refused above without a domain.
        container.fromString(u.domain);
        if (owner) {
            // Ownership is expressed as membership: the user joins a group whose SID is made from
            // the container and the ENV_ROLE type, while its own SID stays as it is.
            const QXL::QXLLocalSID administrators(0, QXL::QXLLocalSID::ENV_ROLE, container);
            if (m_store.addUserGroup(u.id, bytesOf(administrators.getSID())) != 0)
                return fail(n, "cannot make the user " + u.name + " an owner");
        }
        if (hostingAdmin) {
            // Here the user's own SID is replaced, by one made from its id and the container,
            // rather than a group being added. A user can carry both flags, as the two steps are
            // independent.
            const QXL::QXLLocalSID account(static_cast<unsigned int>(u.id), QXL::QXLLocalSID::HOSTING_ADMIN,
                                           container);
            if (m_store.setUserSid(u.id, bytesOf(account.getSID())) != 0)
                return fail(n, "cannot make the user " + u.name + " the hosting panel's administrator");
        }
        for (unsigned int number : wellKnown)
            if (m_store.addUserGroup(u.id, bytesOf(QXL::QXLSID::createWellKnownSID(number))) != 0)
                return fail(n, "cannot give the user " + u.name + " its well-known groups");
        return loadAttributes(n, u.id);
    }

    // <attribute name="objectClass">value</attribute>, one per value.
    int loadAttributes(const xmlNode* n, long long userId) {
        // Values are gathered by name first, because setUserAttribute() takes all values of a name
        // in one call. Two "objectClass" elements therefore lead to one call with two values, in
        // document order, even when other attributes stand between them.
        std::map<std::string, std::vector<std::string> > attributes;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ENTITY_REF_NODE) return fail(c, "entity references are not allowed");
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!is(c, "attribute")) return fail(c, "a user holds only \"attribute\" elements");
            if (hasEntityRefs(c)) return fail(c, "entity references are not allowed");
            std::string key;
            if (!required(c, "name", &key)) return -1;
            attributes[key].push_back(text(c));
        }
        for (const auto& a : attributes)
            if (m_store.setUserAttribute(userId, a.first, a.second) != 0) return fail(n, "cannot store " + a.first);
        return 0;
    }

    int loadPermission(const xmlNode* n) {
        std::string operation, role, idText;
        if (!required(n, "operation", &operation) || !required(n, "role", &role)) return -1;
        // The id is optional. When given, it is tied to the operation's name before the permission
        // is stored, and a clash with an earlier pairing stops the load. The text form is kept
        // only for the error message.
        if (attr(n, "id", &idText)) {
            int id = -1;
            if (!number(n, "id", &id)) return -1;
            if (id < 0) return fail(n, "\"id\" must not be negative");
            if (m_store.nameOperation(id, operation) != 0)
                return fail(n, "the operation id " + idText + " names another operation, or the operation another id");
        }
        return m_store.addPermission(operation, role) == 0 ? 0 : fail(n, "cannot store the permission");
    }

    int loadRedirect(const xmlNode* n) {
        std::string service;
        // Starts out of range so that a missing "port" fails the check below, as number() reports
        // no error for an absent attribute. Port 0 passes.
        int port = -1;
        if (!required(n, "name", &service) || !number(n, "port", &port)) return -1;
        if (port < 0 || port > 65535) return fail(n, "\"port\" must be a port number");
        return m_store.addRedirectService(service, port) == 0 ? 0 : fail(n, "cannot store the redirect service");
    }

    // The environment's single-sign-on settings; the element's text is the
    // identity provider's certificate (PEM).
    int loadSso(const xmlNode* n, const std::string& node) {
        SsoProviderRecord p;
        p.eid = node;
        if (!required(n, "provider_id", &p.providerId) || !flag(n, "enabled", &p.enabled)) return -1;
        if (hasEntityRefs(n)) return fail(n, "entity references are not allowed");
        // These attributes are optional, and an absent one leaves its field as SsoProviderRecord
        // starts it. The "certificate" attribute and the certificate in the element's text go to
        // different fields.
        attr(n, "name", &p.name);
        attr(n, "acs_url", &p.acsUrl);
        attr(n, "logout_url", &p.logoutUrl);
        attr(n, "certificate", &p.certificate);
        attr(n, "idp_entity_id", &p.idpEntityId);
        attr(n, "idp_sso_url", &p.idpSsoUrl);
        attr(n, "name_id_format", &p.nameIdFormat);
        // Taken with its line breaks, together with any whitespace around the text.
        p.idpCertificate = text(n);
        return m_store.setSsoProvider(p) == 0 ? 0 : fail(n, "cannot store the single-sign-on settings");
    }

    int loadOperation(const xmlNode* n) {
        OpRecord op;
        std::string when;
        if (!required(n, "id", &op.opId) || !required(n, "name", &op.operation) || !number(n, "status", &op.status) ||
            !number(n, "progress", &op.progress) || !number(n, "code", &op.code))
            return -1;
        attr(n, "origin", &op.origin);
        attr(n, "message", &op.message);
        // Without "time" the record keeps the time it starts with. A text that str2time() cannot
        // read comes back as -1 and is refused instead of being logged as a time.
        if (attr(n, "time", &when)) {
            op.time = QXL::str2time(when);
            if (op.time == static_cast<time_t>(-1)) return fail(n, "\"time\" must be a time text");
        }
        return m_store.appendOp(op) == 0 ? 0 : fail(n, "cannot log the operation");
    }

    AgentStore& m_store;
    std::string* m_error;
};

}  // namespace

// The path is put in front of every message. A null error is allowed and only loses the text, not
// the -1.
int loadFixtureFile(AgentStore& store, const std::string& path, std::string* error) {
    XmlDocOwner doc(xmlReadFile(path.c_str(), nullptr, kParseOptions));
    if (!doc) {
        if (error) *error = path + ": cannot read or parse the file";
        return -1;
    }
    // A fresh string, so that fail() finds it empty and records the reason whatever the caller's
    // string held before.
    std::string why;
    if (FixtureLoader(store, &why).load(doc.get()) != 0) {
        if (error) *error = path + ": " + why;
        return -1;
    }
    return 0;
}

// The caller's string goes straight to the loader, so it must be empty on entry to receive the
// reason; null is allowed. The document stays alive until load() has returned, as the loader works
// on its nodes.
int loadFixtureText(AgentStore& store, const std::string& text, std::string* error) {
    XmlDocOwner doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "fixture.xml", nullptr, kParseOptions));
    return FixtureLoader(store, error).load(doc.get());
}

}  // namespace qxagent
