// QXCPAuthMethodConfig: one log-on method declaration, an "auth" element of
// the configuration's "/access":
//   <auth><type>veuser</type><user>name</user>...
//         <roles><role>r</role>...</roles>[<disabled/>]</auth>
// The operator keeps one list per panel; method objects point into them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth_method_registry.h"
#include "sdk/message_iterator.h"

class QXCPAuthMethodConfig {
public:
    // No users or roles; the type registered under id 0 ("none").
    QXCPAuthMethodConfig();
    QXCPAuthMethodConfig(const QXCPAuthMethodConfig& other);
    QXCPAuthMethodConfig& operator=(const QXCPAuthMethodConfig& other);
    ~QXCPAuthMethodConfig();

    // Reads the declaration at an "auth" element: 0, or -1 when it is
    // disabled, has no type, names an unknown type (logged) or this object
    // already holds one.
    int parse(QXL::QXLMessageIterator* at);
    // Without listed users: the default user is empty or equals the login.
    // Otherwise the login must be listed exactly.
    bool isUserAllowed(const std::string& login, const std::string& defaultUser) const;

    const std::string& getTypeName() const { return m_typeName; }
    const std::set<std::string>& getRoles() const { return m_roles; }
    const std::vector<std::string>& getUsers() const { return m_users; }
    // At the declaration's "auth" element; null until parse succeeded.
    QXL::QXLMessageIterator* getConfiguration() const { return m_config.get(); }

private:
    // An iterator over its own copy of the configuration, so that the
    // declaration outlives a replaced configuration message.
    struct OwnedIterator {
        void operator()(QXL::QXLMessageIterator* it) const;
    };
    typedef std::unique_ptr<QXL::QXLMessageIterator, OwnedIterator> IteratorPtr;
    static IteratorPtr cloneOwned(const QXL::QXLMessageIterator* at);

    std::set<std::string> m_roles;
    std::vector<std::string> m_users;
    std::string m_typeName;
    IteratorPtr m_config;
};
