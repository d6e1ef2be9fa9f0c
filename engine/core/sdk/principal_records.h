// A directory entry of the agent's authentication manager (a security
// principal): the user's log-on name and the named attribute lists asked
// for, such as "objectClass".
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "sdk/property.h"
#include "sdk/reader_writer.h"
#include "sdk/security_records.h"

namespace QXL {

// One named attribute with its list of values; the list is unspecified when
// the entry has no such attribute.
class QXLNamedOpStrListProperty {
public:
    QXLNamedOpStrListProperty() {}
    explicit QXLNamedOpStrListProperty(const std::string& name) : m_name(name) {}

    const std::string& getName() const { return m_name; }
    QXLOptionalProperty<std::vector<std::string> >& values() { return m_values; }
    const QXLOptionalProperty<std::vector<std::string> >& values() const { return m_values; }

    // <name> and one <value> per value.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLNamedOpStrListProperty& property) const;
    };
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLNamedOpStrListProperty& property) const;
    };

private:
    std::string m_name;
    QXLOptionalProperty<std::vector<std::string> > m_values;
};

typedef boost::shared_ptr<QXLNamedOpStrListProperty> QXLNamedOpStrListPropertySP;

class QXLSecurityPrincipal {
public:
    QXLAuthName& getName() { return m_name; }
    const QXLAuthName& getName() const { return m_name; }
    std::vector<QXLNamedOpStrListPropertySP>& properties() { return m_properties; }
    const std::vector<QXLNamedOpStrListPropertySP>& properties() const { return m_properties; }
    // The attribute of that name; null when the entry has none.
    QXLNamedOpStrListPropertySP findProperty(const std::string& name) const;

    // <authname> and one <property> per attribute.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLSecurityPrincipal& principal) const;
    };
    // The principal is replaced only when the whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLSecurityPrincipal& principal) const;
    };

private:
    QXLAuthName m_name;
    std::vector<QXLNamedOpStrListPropertySP> m_properties;
};

typedef boost::shared_ptr<QXLSecurityPrincipal> QXLSecurityPrincipalSP;

}  // namespace QXL
