// Credentials: trees of access rules over agent messages. A rule is a
// "cred" element with an "id" (its name within its parent), a "policy"
// ("allow", "deny" or "demo", any case; missing, empty or another word
// allows) and nested rules, so that a '/'-separated path of ids names a
// rule deep in the tree.
//
// QXCPCred is one rule (or tree) bound to its own copy of a message; Creds
// is a user's credential set: a tree rooted at "creds" that collects role
// trees, plus a set of environment ids.
#pragma once

#include <set>
#include <string>

#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

class QXCPCred {
public:
    QXCPCred();
    QXCPCred(const QXCPCred& other);
    QXCPCred& operator=(const QXCPCred& other);
    virtual void clear();
    virtual ~QXCPCred();

    bool empty() const { return !m_position; }
    // Binds to a copy of the iterator's message at the iterator's element;
    // -1 for null.
    int fromMessage(const QXL::QXLMessageIterator* at);
    // Binds to the root of the parsed text; -1 when it does not parse.
    int fromText(const char* xml);
    // Appends a copy of the bound element under the target's current
    // element; 0 and nothing written for an empty credential.
    int toMessage(QXL::QXLMessageIterator* target) const;
    // The bound element as XML text; -1 for an empty credential.
    int toText(std::string& out) const;
    // The rule's "id"; "" for an empty credential.
    std::string getId() const;
    // "allow", "deny" (also for an empty credential) or "demo".
    std::string getPolicy();

    // Matches this rule against the path from index p: 0 no match, 1 full
    // match, 2 a rule on the path matched and has no nested rules. `out`
    // is bound to the deepest rule matched; p is left where matching
    // stopped.
    int find(const std::string& path, size_t& p, QXCPCred& out);
    // The policy the top-level rules give the path: a matching rule that
    // allows wins, else the last matching rule's policy, else "deny".
    std::string policyFor(const std::string& path);
    // The full match of a top-level rule, else the partial match that got
    // furthest into the path (the first of equals); empty when none.
    QXCPCred bestMatch(const std::string& path);

protected:
    // Keeps the message and binds to its root.
    void bindRoot(QXL::QXLMessagePtr message);
    QXL::QXLMessageIterator* position() const { return m_position; }

private:
    void release();

    int m_policy;  // 0 not read yet, 1 allow, 2 deny, 3 demo
    QXL::QXLMessagePtr m_message;
    QXL::QXLMessageIterator* m_position;
};

class Creds : public QXCPCred {
public:
    Creds() {}
    Creds(const Creds& other) : QXCPCred(other), m_eids(other.m_eids) {}
    Creds& operator=(const Creds& other);
    void clear() override;

    // Appends a copy of the role's tree under this tree's root (made as
    // "creds" when this is empty); 0 on success.
    int insert(const QXCPCred& role);

    std::set<QXL::QXLEID>& eids() { return m_eids; }
    const std::set<QXL::QXLEID>& eids() const { return m_eids; }

private:
    std::set<QXL::QXLEID> m_eids;
};
