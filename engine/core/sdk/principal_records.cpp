/*
 * Writes security principals and their attribute lists at the current node of an agent message and
 * reads them back. The principal's functors descend into one child element per attribute and let
 * the list's functors work there. Both readers fill a local record and assign it to the caller's
 * object last, so a failed read leaves that object unchanged.
 */
#include "sdk/principal_records.h"

#include "protocol/element_ids.h"

namespace QXL {

namespace {

constexpr int NAME = elementId("name");
constexpr int VALUE = elementId("value");
const char* const AUTHNAME = "authname";
const char* const PROPERTY = "property";

}  // namespace

int QXLNamedOpStrListProperty::Writer::operator()(QXLMessageIterator& it,
                                                  const QXLNamedOpStrListProperty& property) const {
    int rc = it.putValue(property.getName(), NAME);
    // A specified but empty list also writes the name alone, so it reads back as unspecified.
    if (rc != 0 || !property.values().isSpecified()) return rc;
    for (const std::string& value : property.values().get()) {
        if ((rc = it.newChild(VALUE)) != 0) return rc;
        rc = it.putValue(value, 0);
        // Goes up before rc is checked, otherwise a failed value would leave the caller's iterator
        // inside the new child.
        it.seekParent();
        if (rc != 0) return rc;
    }
    return 0;
}

int QXLNamedOpStrListProperty::Reader::operator()(const QXLMessageIterator& it,
                                                  QXLNamedOpStrListProperty& property) const {
    std::string name;
    int rc = it.getValue(name, NAME);
    if (rc != 0) return rc;
    QXLNamedOpStrListProperty read(name);
    if (it.firstChild(VALUE) == 0) {
        std::vector<std::string> values;
        do {
            std::string value;
            if ((rc = it.getValue(value, 0)) != 0) {
                it.seekParent();
                return rc;
            }
            values.push_back(value);
        } while (it.nextSibling(VALUE) == 0);
        it.seekParent();
        // Assigning marks the list as specified; without a value child it stays unspecified.
        read.values() = values;
    }
    property = read;
    return 0;
}

QXLNamedOpStrListPropertySP QXLSecurityPrincipal::findProperty(const std::string& name) const {
    // The comparison is exact, null entries are passed over, and the first of two equal names
    // wins.
    for (const QXLNamedOpStrListPropertySP& p : m_properties)
        if (p && p->getName() == name) return p;
    return QXLNamedOpStrListPropertySP();
}

int QXLSecurityPrincipal::Writer::operator()(QXLMessageIterator& it, const QXLSecurityPrincipal& principal) const {
    int rc = QXLWriterID(QXLAuthName::Writer(), std::string(AUTHNAME))(it, principal.getName());
    for (size_t i = 0; rc == 0 && i < principal.properties().size(); ++i) {
        // Null entries get no element: three entries with one null give two.
        if (!principal.properties()[i]) continue;
        if ((rc = it.newChild(std::string(PROPERTY))) != 0) return rc;
        rc = QXLNamedOpStrListProperty::Writer()(it, *principal.properties()[i]);
        it.seekParent();
    }
    return rc;
}

int QXLSecurityPrincipal::Reader::operator()(const QXLMessageIterator& it, QXLSecurityPrincipal& principal) const {
    QXLSecurityPrincipal read;
    int rc = QXLReaderID(QXLAuthName::Reader(), std::string(AUTHNAME), QXL_READER_REQUIRED)(it, read.getName());
    if (rc != 0) return rc;
    if (it.firstChild(std::string(PROPERTY)) == 0) {
        do {
            // A fresh object per element, as the vector keeps pointers: a shared one would make
            // all entries show the last attribute.
            QXLNamedOpStrListPropertySP property(new QXLNamedOpStrListProperty());
            if ((rc = QXLNamedOpStrListProperty::Reader()(it, *property)) != 0) {
                it.seekParent();
                return rc;
            }
            read.properties().push_back(property);
        } while (it.nextSibling(std::string(PROPERTY)) == 0);
        it.seekParent();
    }
    principal = read;
    return 0;
}

}  // namespace QXL
