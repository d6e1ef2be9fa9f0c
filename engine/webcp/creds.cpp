/*
 * Holds access rules as positions inside agent messages and works out which rule or policy applies
 * to a path. Binding to new content first releases the old message and position. The searches walk
 * the tree by moving the credential's own position and bring it back before they return, so even a
 * lookup changes the object for a while. policyFor and bestMatch both run find over the top-level
 * rules and differ in how they choose among the matches. Creds adds a set of ids and gathers role
 * trees under one root.
 */
#include "creds.h"

#include <cstdlib>
#include <memory>

#include "logger.h"
#include "sdk/auto_destroy.h"
#include "text_escape.h"
#include "protocol/xml_message.h"

namespace {

enum { POLICY_UNREAD = 0, POLICY_ALLOW = 1, POLICY_DENY = 2, POLICY_DEMO = 3 };

const char kRule[] = "cred";

}  // namespace

QXCPCred::QXCPCred() : m_policy(POLICY_UNREAD), m_position(nullptr) {}

// The default constructor runs first because fromMessage starts by clearing, which deletes
// m_position and so needs it to be null by then.
QXCPCred::QXCPCred(const QXCPCred& other) : QXCPCred() { fromMessage(other.m_position); }

QXCPCred& QXCPCred::operator=(const QXCPCred& other) {
    if (this != &other) fromMessage(other.m_position);
    return *this;
}

QXCPCred::~QXCPCred() { release(); }

// The iterator goes before the message it points into, and the remembered policy is dropped so
// that the next binding is read afresh.
void QXCPCred::release() {
    m_policy = POLICY_UNREAD;
    delete m_position;
    m_position = nullptr;
    m_message.reset();
}

void QXCPCred::clear() { release(); }

void QXCPCred::bindRoot(QXL::QXLMessagePtr message) {
    clear();
    m_message = std::move(message);
    m_position = m_message ? m_message->newIterator() : nullptr;
    // Without an iterator the message is let go too, so an empty credential holds neither.
    if (!m_position) release();
}

int QXCPCred::fromMessage(const QXL::QXLMessageIterator* at) {
    // The source may be this credential's own position.
    QXL::QXLMessageIterator* copy = at ? const_cast<QXL::QXLMessageIterator*>(at)->clone(true) : nullptr;
    clear();
    if (!copy) return -1;
    m_position = copy;
    // The clone comes with its own message, which this credential now has to own alongside the
    // iterator.
    m_message.reset(copy->getMessage());
    return 0;
}

int QXCPCred::fromText(const char* xml) {
    clear();
    if (!xml) return -1;
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text(xml);
    if (message->parse(&text[0]) != 0) return -1;
    bindRoot(std::move(message));
    return empty() ? -1 : 0;
}

int QXCPCred::toMessage(QXL::QXLMessageIterator* target) const {
    if (empty()) return 0;
    if (!target) return -1;
    return target->copyToChild(m_position);
}

int QXCPCred::toText(std::string& out) const {
    if (empty()) return -1;
    std::unique_ptr<char, void (*)(void*)> text(m_position->serializeFromChild(), std::free);
    if (!text) return -1;
    out = text.get();
    return 0;
}

std::string QXCPCred::getId() const {
    std::string id;
    if (empty() || m_position->getValue(id, std::string("id")) != 0) return std::string();
    return id;
}

std::string QXCPCred::getPolicy() {
    // The attribute is read once per binding; later calls answer from m_policy until release
    // resets it.
    if (m_policy == POLICY_UNREAD) {
        std::string text;
        if (empty()) {
            m_policy = POLICY_DENY;
        } else if (m_position->getValue(text, std::string("policy")) != 0 || text.empty()) {
            m_policy = POLICY_ALLOW;
        } else {
            text = lowercase(text);
            m_policy = text == "deny" ? POLICY_DENY : text == "demo" ? POLICY_DEMO : POLICY_ALLOW;
        }
    }
    return m_policy == POLICY_DENY ? "deny" : m_policy == POLICY_DEMO ? "demo" : "allow";
}

// Consumes one path segment per level. For "a/b/c", rule "a" leaves p at 1 and its child "b"
// starts at 2 and stops at 3; if "b" has no nested rules the result is 2 with out bound to "b". If
// "b" has nested rules but none matches "c", the result is 0.
int QXCPCred::find(const std::string& path, size_t& p, QXCPCred& out) {
    if (empty()) return 0;
    while (p < path.size() && path[p] == '/') ++p;
    if (p >= path.size()) return 1;
    const size_t slash = path.find('/', p);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string segment = path.substr(p, end - p);
    p = end;
    std::string id;
    if (m_position->getValue(id, std::string("id")) != 0 || id != segment) return 0;
    out.fromMessage(m_position);
    if (p >= path.size()) return 1;
    if (m_position->firstChild(std::string(kRule)) != 0) return 2;
    int result = 0;
    do {
        QXCPCred child;
        child.fromMessage(m_position);
        // Each child works on copies of out and the index, so a branch that fails leaves nothing
        // behind; only a match is written back.
        QXCPCred scratch(out);
        size_t q = p + 1;
        result = child.find(path, q, scratch);
        if (result != 0) {
            p = q;
            out = scratch;
            break;
        }
    } while (m_position->nextSibling(std::string(kRule)) == 0);
    // Returns from the nested rules to this one; otherwise the next lookup would start from a
    // child.
    m_position->seekParent();
    return result;
}

std::string QXCPCred::policyFor(const std::string& path) {
    std::string answer = "deny";
    if (empty() || path.empty() || m_position->firstChild(std::string(kRule)) != 0) return answer;
    do {
        QXCPCred rule, out;
        rule.fromMessage(m_position);
        size_t p = 0;
        const int result = rule.find(path, p, out);
        if (result == 1 || result == 2) {
            answer = out.getPolicy();
            // Only "allow" ends the search: "deny" followed by "allow" gives "allow", while "deny"
            // followed by "demo" gives "demo".
            if (answer == "allow") break;
        }
    } while (m_position->nextSibling(std::string(kRule)) == 0);
    m_position->seekParent();
    return answer;
}

QXCPCred QXCPCred::bestMatch(const std::string& path) {
    QXCPCred best;
    if (empty() || path.empty() || m_position->firstChild(std::string(kRule)) != 0) return best;
    bool partial = false;
    size_t furthest = 0;
    do {
        QXCPCred rule, out;
        rule.fromMessage(m_position);
        size_t p = 0;
        const int result = rule.find(path, p, out);
        if (result == 1) {
            best = out;
            break;
        }
        // A partial match never ends the loop, since a later rule may still match in full. For
        // "a/b/c", stopping at index 3 beats stopping at 1.
        if (result == 2 && (!partial || p > furthest)) {
            best = out;
            furthest = p;
            partial = true;
        }
    } while (m_position->nextSibling(std::string(kRule)) == 0);
    m_position->seekParent();
    return best;
}

Creds& Creds::operator=(const Creds& other) {
    if (this == &other) return *this;
    QXCPCred::operator=(other);
    // Must follow the base assignment, which calls the virtual clear and thereby empties m_eids.
    m_eids = other.m_eids;
    return *this;
}

void Creds::clear() {
    QXCPCred::clear();
    m_eids.clear();
}

int Creds::insert(const QXCPCred& role) {
    if (!empty()) return role.toMessage(position());
    QXL::auto_destroy<QXL::QXLMessage> tree(new QXAXML());
    int rc = tree->create("creds");
    if (rc != 0) {
        QXCP_LOG_FAILED_CALL("tree->create");
        return rc;
    }
    {
        std::unique_ptr<QXL::QXLMessageIterator> root(tree->newIterator());
        // The role is copied in before the tree is bound, so a failure leaves this credential
        // empty and its ids untouched.
        rc = root ? role.toMessage(root.get()) : -1;
    }
    if (rc != 0) {
        QXCP_LOG_FAILED_CALL("newRole.toMessage");
        return rc;
    }
    // bindRoot clears, which for Creds would also empty the id set.
    std::set<QXL::QXLEID> eids;
    eids.swap(m_eids);
    bindRoot(std::move(tree));
    eids.swap(m_eids);
    return 0;
}
