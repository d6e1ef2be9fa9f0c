// Realms of the agent's authentication manager. A realm record is
// polymorphic: each class is written with an element type of its own, and a
// list of realms is read back into the right classes through the derived
// parsers registered here (see derived_parser.h).
#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "sdk/guid.h"
#include "sdk/reader_writer.h"

namespace QXL {

// The name of the agent's record namespace (the element "qxa" of the
// element-id map), under which realm types are written.
const char* agentNamespaceName();

// A realm: its GUID, name, kind (1000 the realm of container users; 0 and 1
// the node's realms) and a mark the agent sets on one directory realm.
class QXLRealm {
public:
    QXLRealm() : m_type(0), m_mark(false) {}
    virtual ~QXLRealm();
    QXLRealm(const QXLRealm&) = default;
    QXLRealm& operator=(const QXLRealm&) = default;

    const QXLGUID& getId() const { return m_id; }
    void setId(const QXLGUID& id) { m_id = id; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    int getType() const { return m_type; }
    void setType(int type) { m_type = type; }
    bool isMarked() const { return m_mark; }
    void setMarked(bool mark) { m_mark = mark; }

    // Element type "realm"; <id>, <name>, <type>, <mark>.
    struct Writer : QXLWriterBase {
        static const char* getStrNSID() { return agentNamespaceName(); }
        static const char* getStrTypeID() { return "realm"; }
        int operator()(QXLMessageIterator& it, const QXLRealm& realm) const;
    };
    // The id is required; the other fields keep their values when missing.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLRealm& realm) const;
    };

private:
    QXLGUID m_id;
    std::string m_name;
    int m_type;
    bool m_mark;
};

// A directory (LDAP) realm: a realm with the base DN of its directory.
class QXLDirRealm : public QXLRealm {
public:
    const std::string& getBaseDN() const { return m_baseDN; }
    void setBaseDN(const std::string& dn) { m_baseDN = dn; }

    // Element type "dir_realm"; the realm's fields and <base_dn>.
    struct Writer : QXLWriterBase {
        static const char* getStrNSID() { return agentNamespaceName(); }
        static const char* getStrTypeID() { return "dir_realm"; }
        int operator()(QXLMessageIterator& it, const QXLDirRealm& realm) const;
    };
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLDirRealm& realm) const;
    };

private:
    std::string m_baseDN;
};

typedef boost::shared_ptr<QXLRealm> QXLRealmSP;
typedef boost::shared_ptr<QXLDirRealm> QXLDirRealmSP;
typedef std::vector<QXLRealmSP> QXLRealmList;

// Reads a list of realms, each into its own class; the plain realm parser
// is the default for types nobody registered.
typedef QXLReaderDerivedList<int, QXLRealm, QXLRealm, QXLReaderListDataT> QXLRealmListReader;

}  // namespace QXL

namespace QXA {

// The realm of container users (type 1000): its GUID is the same on every
// node.
inline const QXL::QXLGUID qxaVERealmID = [] {
    QXL::QXLGUID id;
    id.fromString("8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13");
    return id;
}();

}  // namespace QXA
