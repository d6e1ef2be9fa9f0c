/*
 * Turns one log-on declaration into an object: parse checks the type name against the registry,
 * gathers users and roles, and keeps an iterator over a private copy of the configuration. While
 * that iterator is held, a further parse fails. Copying clones it, so copies stay independent.
 */
#include "auth_method_config.h"

#include <algorithm>

#include "auth_method_registry.h"
#include "logger.h"
#include "text_escape.h"

namespace {

const int kDefaultType = 0;

// Without a creator under id 0 this gives the empty name, which the registry maps to NullCreator,
// so createMethod makes no method of it.
std::string defaultTypeName() {
    QXCPAuthMethodCreatorSP creator = QXCPAuthMethodRegistry::instance().findByType(kDefaultType);
    return creator ? creator->getName() : std::string();
}

// The texts of the children of that name at the iterator's node, in order;
// unreadable ones skipped. The iterator ends where it started.
std::vector<std::string> childTexts(QXL::QXLMessageIterator& at, const std::string& name) {
    std::vector<std::string> texts;
    if (at.firstChild(name) != 0) return texts;
    do {
        std::string text;
        if (at.getValue(text, 0) == 0) texts.push_back(text);
    } while (at.nextSibling(name) == 0);
    // Needed only after a successful firstChild; the early return above has not moved the
    // iterator.
    at.seekParent();
    return texts;
}

}  // namespace

void QXCPAuthMethodConfig::OwnedIterator::operator()(QXL::QXLMessageIterator* it) const {
    if (!it) return;
    // Fetched while the iterator still exists; the local pointer lets go of the message at the end
    // of the scope, after the iterator is gone.
    QXL::QXLMessagePtr message(it->getMessage());
    delete it;
}

QXCPAuthMethodConfig::IteratorPtr QXCPAuthMethodConfig::cloneOwned(const QXL::QXLMessageIterator* at) {
    if (!at) return IteratorPtr();
    return IteratorPtr(const_cast<QXL::QXLMessageIterator*>(at)->clone(true));
}

QXCPAuthMethodConfig::QXCPAuthMethodConfig() : m_typeName(defaultTypeName()) {}

QXCPAuthMethodConfig::QXCPAuthMethodConfig(const QXCPAuthMethodConfig& other)
    : m_roles(other.m_roles), m_users(other.m_users), m_typeName(other.m_typeName),
      m_config(cloneOwned(other.m_config.get())) {}

QXCPAuthMethodConfig& QXCPAuthMethodConfig::operator=(const QXCPAuthMethodConfig& other) {
    if (this == &other) return *this;
    m_roles = other.m_roles;
    m_users = other.m_users;
    m_typeName = other.m_typeName;
    m_config = cloneOwned(other.m_config.get());
    return *this;
}

QXCPAuthMethodConfig::~QXCPAuthMethodConfig() {}

int QXCPAuthMethodConfig::parse(QXL::QXLMessageIterator* at) {
    if (m_config || !at) return -1;
    // The caller's iterator stays where it is, and each early return below leaves the members
    // unchanged.
    IteratorPtr clone = cloneOwned(at);
    if (!clone) return -1;
    if (clone->seekPresence(std::string("disabled")) == 0) return -1;
    std::string type;
    if (clone->getValue(type, std::string("type")) != 0) return -1;
    // The registry compares names exactly, so "VEuser" has to become "veuser" first.
    type = lowercase(type);
    if (!QXCPAuthMethodRegistry::instance().findByName(type)) {
        mainLog.error("Invalid auth type name '%s'", type.c_str());
        return -1;
    }
    m_typeName = type;
    std::vector<std::string> users = childTexts(*clone, "user");
    m_users.insert(m_users.end(), users.begin(), users.end());
    if (clone->seek(std::string("roles")) == 0) {
        m_roles.clear();
        for (const std::string& role : childTexts(*clone, "role")) m_roles.insert(role);
        clone->seekParent();
    }
    m_config = std::move(clone);
    return 0;
}

bool QXCPAuthMethodConfig::isUserAllowed(const std::string& login, const std::string& defaultUser) const {
    // One listed user is enough to make the default user irrelevant: with "ann" listed and the
    // default "bob", "bob" is refused.
    if (m_users.empty()) return defaultUser.empty() || defaultUser == login;
    return std::find(m_users.begin(), m_users.end(), login) != m_users.end();
}
