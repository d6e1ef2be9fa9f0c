// Stand-in of the log-on method framework, enough for the request record and
// the operator to read log-on declarations and allowed types by name: the
// result names, a registry that knows the log-on type names and ids with
// their panel masks (its creators make no methods), and the declaration of
// one "auth" element of "/access". The log-on framework replaces this file.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "logger.h"
#include "sdk/message_iterator.h"
#include "text_escape.h"

inline const char* auth_result_name(int result) {
    switch (result) {
    case -5: return "unauthorized login";
    case -4: return "logon into WD on a slave node is prohibited";
    case -3: return "authm is unavailable";
    case -2: return "user is disabled";
    case -1: return "fatal";
    case 1: return "need login";
    case 3: return "just logged";
    case 4: return "ok";
    default: return "unknown";
    }
}

class QXCPAuthMethodCreatorPrototype {
public:
    QXCPAuthMethodCreatorPrototype(int type, const std::string& name, int mask)
        : m_name(name), m_mask(mask), m_type(type) {}
    virtual ~QXCPAuthMethodCreatorPrototype() {}
    std::string getName() const { return m_name; }
    int getType() const { return m_type; }
    bool isAdminMethod() const { return (m_mask & 1) != 0; }
    bool isContainerMethod() const { return (m_mask & 2) != 0; }

private:
    std::string m_name;
    int m_mask;
    int m_type;
};

typedef boost::shared_ptr<QXCPAuthMethodCreatorPrototype> QXCPAuthMethodCreatorSP;

class QXCPAuthMethodRegistry {
public:
    static QXCPAuthMethodRegistry& instance() {
        static QXCPAuthMethodRegistry registry;
        return registry;
    }
    QXCPAuthMethodCreatorSP findByName(const std::string& name) const {
        for (const QXCPAuthMethodCreatorSP& c : m_creators)
            if (c->getName() == name) return c;
        return QXCPAuthMethodCreatorSP();
    }
    QXCPAuthMethodCreatorSP findByType(int type) const {
        for (const QXCPAuthMethodCreatorSP& c : m_creators)
            if (c->getType() == type) return c;
        return QXCPAuthMethodCreatorSP();
    }

private:
    QXCPAuthMethodRegistry() {
        const struct {
            int type;
            const char* name;
            int mask;
        } table[] = {{13, "", 3},
                     {0, "none", 3},
                     {3, "tolvaradmin", 2},
                     {4, "clusteruser", 1},
                     {5, "restorepassword", 2},
                     {6, "restoreauthmpassword", 1},
                     {7, "registration", 1},
                     {11, "veuser", 2},
                     {12, "sso", 2}};
        for (const auto& t : table)
            m_creators.push_back(QXCPAuthMethodCreatorSP(new QXCPAuthMethodCreatorPrototype(t.type, t.name, t.mask)));
    }
    std::vector<QXCPAuthMethodCreatorSP> m_creators;
};

// One log-on method declaration.
class QXCPAuthMethodConfig {
public:
    QXCPAuthMethodConfig() {
        QXCPAuthMethodCreatorSP none = QXCPAuthMethodRegistry::instance().findByType(0);
        if (none) typeName = none->getName();
    }
    // 0 when the "auth" element declares a known, enabled type; -1 otherwise.
    int parse(QXL::QXLMessageIterator* it) {
        if (!it || it->seekPresence(std::string("disabled")) == 0) return -1;
        std::string type;
        if (it->getValue(type, std::string("type")) != 0) return -1;
        type = lowercase(type);
        if (!QXCPAuthMethodRegistry::instance().findByName(type)) {
            mainLog.error("Invalid auth type name '%s'", type.c_str());
            return -1;
        }
        typeName = type;
        return 0;
    }
    const std::string& getTypeName() const { return typeName; }

    std::set<std::string> roles;
    std::vector<std::string> users;
    std::string typeName;
};
