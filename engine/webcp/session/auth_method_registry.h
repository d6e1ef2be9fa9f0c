// The process-wide registry of log-on method types. Each method type
// registers a creator during static initialisation (AuthMethodDeclarerT);
// afterwards the registry is only read: by type name for the configuration's
// declarations and the request's allowed types, by type id for stored
// sessions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "qxl/self_registering.h"

class QXCPAuthMethod;
class QXCPAuthMethodConfig;
typedef boost::shared_ptr<QXCPAuthMethod> QXCPAuthMethodSP;

// One registered method type: its name, id and the panels it counts for
// (bit 0 the administrator panel, bit 1 the container panel).
class QXCPAuthMethodCreatorPrototype {
public:
    enum { ADMIN_PANEL = 1, CONTAINER_PANEL = 2 };

    QXCPAuthMethodCreatorPrototype(int type, const std::string& name, int mask)
        : m_name(name), m_mask(mask), m_type(type) {}
    virtual ~QXCPAuthMethodCreatorPrototype() {}
    // A new method object made from the declaration, or an empty pointer.
    virtual QXCPAuthMethodSP create(const QXCPAuthMethodConfig* config) const = 0;

    std::string getName() const { return m_name; }
    int getType() const { return m_type; }
    bool isAdminMethod() const { return (m_mask & ADMIN_PANEL) != 0; }
    bool isContainerMethod() const { return (m_mask & CONTAINER_PANEL) != 0; }

private:
    std::string m_name;
    int m_mask;
    int m_type;
};

typedef boost::shared_ptr<QXCPAuthMethodCreatorPrototype> QXCPAuthMethodCreatorSP;

// The empty type name (id 13, also the type of a session no method has
// filled): known, but makes no method.
class NullCreator : public QXCPAuthMethodCreatorPrototype {
public:
    enum { TYPE = 13 };
    NullCreator() : QXCPAuthMethodCreatorPrototype(TYPE, std::string(), ADMIN_PANEL | CONTAINER_PANEL) {}
    QXCPAuthMethodSP create(const QXCPAuthMethodConfig*) const override { return QXCPAuthMethodSP(); }
};

class QXCPAuthMethodRegistry {
public:
    // Made on first use with the NullCreator registered; lives until exit.
    static QXCPAuthMethodRegistry& instance();

    // 1 when added; 0 for an empty pointer or a type id already registered.
    int registerCreator(const QXCPAuthMethodCreatorSP& creator);
    // Exact (case-sensitive) name; empty when unknown.
    QXCPAuthMethodCreatorSP findByName(const std::string& name) const;
    QXCPAuthMethodCreatorSP findByType(int type) const;
    // What the creator of the declaration's type makes; empty for a null
    // declaration or an unknown type name.
    QXCPAuthMethodSP createMethod(const QXCPAuthMethodConfig* config) const;

private:
    QXCPAuthMethodRegistry();

    std::vector<QXCPAuthMethodCreatorSP> m_creators;
    std::map<std::string, size_t> m_byName;
    std::map<int, size_t> m_byType;
};

// One global object per registered type name, in the unit that defines X:
//   static AuthMethodDeclarerT<VEuserAuth> veuser(11, "veuser", 2);
template <class X>
class AuthMethodDeclarerT {
public:
    class ConcretAuthMethodCreator : public QXCPAuthMethodCreatorPrototype {
    public:
        ConcretAuthMethodCreator(int type, const std::string& name, int mask)
            : QXCPAuthMethodCreatorPrototype(type, name, mask) {}
        QXCPAuthMethodSP create(const QXCPAuthMethodConfig* config) const override {
            return QXCPAuthMethodSP(new X(config));
        }
    };

    template <bool Linked = QXL_SELF_REGISTERING_UNIT>
    AuthMethodDeclarerT(int type, const char* name, int mask) {
        QXL::requireSelfRegistering<Linked>();
        QXCPAuthMethodRegistry::instance().registerCreator(boost::make_shared<ConcretAuthMethodCreator>(type, name, mask));
    }
};
