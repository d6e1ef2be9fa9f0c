/*
 * Keeps the creators in one vector, with two maps that lead from a name or an id to a position in
 * it. Nothing is ever removed, so the positions stay valid.
 */
#include "auth_method_registry.h"

#include "auth_method_config.h"

QXCPAuthMethodRegistry& QXCPAuthMethodRegistry::instance() {
    // Declarers of any unit may run first; the function-local object is
    // made by whichever asks first and destroyed at exit.
    static QXCPAuthMethodRegistry registry;
    return registry;
}

// Calls the member directly, since instance() is still constructing this object.
QXCPAuthMethodRegistry::QXCPAuthMethodRegistry() { registerCreator(boost::make_shared<NullCreator>()); }

int QXCPAuthMethodRegistry::registerCreator(const QXCPAuthMethodCreatorSP& creator) {
    // The id alone decides about duplicates. A known name under a new id is added, and findByName
    // then gives the newer creator while findByType still finds both.
    if (!creator || findByType(creator->getType())) return 0;
    const size_t position = m_creators.size();
    m_byName[creator->getName()] = position;
    m_byType[creator->getType()] = position;
    m_creators.push_back(creator);
    return 1;
}

QXCPAuthMethodCreatorSP QXCPAuthMethodRegistry::findByName(const std::string& name) const {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? QXCPAuthMethodCreatorSP() : m_creators[it->second];
}

QXCPAuthMethodCreatorSP QXCPAuthMethodRegistry::findByType(int type) const {
    auto it = m_byType.find(type);
    return it == m_byType.end() ? QXCPAuthMethodCreatorSP() : m_creators[it->second];
}

QXCPAuthMethodSP QXCPAuthMethodRegistry::createMethod(const QXCPAuthMethodConfig* config) const {
    if (!config) return QXCPAuthMethodSP();
    QXCPAuthMethodCreatorSP creator = findByName(config->getTypeName());
    return creator ? creator->create(config) : QXCPAuthMethodSP();
}
