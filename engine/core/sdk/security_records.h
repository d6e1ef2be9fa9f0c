// Security records of the agent: security ids, the token of a logged-on
// user and the authentication name (user, domain, realm) a log-on names.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "sdk/guid.h"
#include "sdk/property.h"
#include "sdk/reader_writer.h"

namespace QXL {

// A security id: opaque bytes, written Base64-encoded.
class QXLSID {
public:
    QXLSID() {}
    explicit QXLSID(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
    QXLSID(const QXLSID& other) : m_bytes(other.m_bytes) {}
    QXLSID& operator=(const QXLSID& other) {
        m_bytes = other.m_bytes;
        return *this;
    }

    const std::vector<unsigned char>& getBytes() const { return m_bytes; }
    void setBytes(const std::vector<unsigned char>& bytes) { m_bytes = bytes; }
    bool empty() const { return m_bytes.empty(); }
    // The SID of a well-known principal: the same bytes for a number in
    // every process (the agent grants them in tokens).
    static QXLSID createWellKnownSID(unsigned int number);

    bool operator<(const QXLSID& o) const { return m_bytes < o.m_bytes; }
    bool operator==(const QXLSID& o) const { return m_bytes == o.m_bytes; }
    bool operator!=(const QXLSID& o) const { return !(*this == o); }

    // The bytes as Base64 text at the current node.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLSID& sid) const;
    };
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLSID& sid) const;
    };

private:
    std::vector<unsigned char> m_bytes;
};

// A principal local to one environment. Its SID follows from the number,
// the type and the environment alone, so that the agent and the panel name
// the same principal with the same bytes.
class QXLLocalSID {
public:
    // ENV_ROLE: a role of the environment itself; number 0 is its
    // administrators. HOSTING_ADMIN: the account of the hosting panel's
    // administrator in the environment.
    enum PrincipalType { USER = 0, GROUP = 1, ENV_ROLE = 2, HOSTING_ADMIN = 3 };

    QXLLocalSID() : m_number(0), m_type(USER) {}
    QXLLocalSID(unsigned int number, PrincipalType type, const QXLEID& env);
    QXLLocalSID(unsigned int number, PrincipalType type, const QXLEID& env, const QXLSID& sid)
        : m_number(number), m_type(type), m_env(env), m_sid(sid) {}

    // The principal a SID names when it is the SID of a local principal
    // (made as above); -1 and *out unchanged for any other SID.
    static int fromSID(const QXLSID& sid, QXLLocalSID* out);

    unsigned int getNumber() const { return m_number; }
    PrincipalType getPrincipalType() const { return m_type; }
    const QXLEID& getEID() const { return m_env; }
    const QXLSID& getSID() const { return m_sid; }

private:
    unsigned int m_number;
    PrincipalType m_type;
    QXLEID m_env;
    QXLSID m_sid;
};

// The token the agent grants at log-on: the user's own SID, the SIDs of the
// groups the user belongs to, the SIDs whose rights are denied to the user,
// and the user's role names.
class QXLToken : public QXLSID {
public:
    QXLToken() {}
    QXLToken(const QXLToken& other) = default;
    QXLToken& operator=(const QXLToken& other) {
        QXLSID::operator=(other);
        groups = other.groups;
        denied = other.denied;
        roles = other.roles;
        return *this;
    }

    std::set<QXLSID> groups;
    std::set<QXLSID> denied;
    std::set<std::string> roles;

    bool operator==(const QXLToken& o) const {
        return QXLSID::operator==(o) && groups == o.groups && denied == o.denied && roles == o.roles;
    }

    // <sid>, <groups><sid/>..., <denied><sid/>..., <roles><role/>...
    struct Writer : QXLWriterBase {
        static int getNSID() {
            constexpr int id = elementId("qxa");
            return id;
        }
        static int getTypeID() {
            constexpr int id = typeId("token");
            return id;
        }
        int operator()(QXLMessageIterator& it, const QXLToken& token) const;
    };
    // The token is replaced only when the whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLToken& token) const;
    };
};

// A log-on name: the user name, the domain and the realm the user belongs
// to. Name and domain may be absent (unspecified), which differs from empty.
class QXLAuthName {
public:
    QXLAuthName() {}
    explicit QXLAuthName(const std::string& name) : m_name(name) {}
    QXLAuthName(const std::string& name, const std::string& domain) : m_name(name), m_domain(domain) {}

    QXLOptionalProperty<std::string>& name() { return m_name; }
    const QXLOptionalProperty<std::string>& name() const { return m_name; }
    QXLOptionalProperty<std::string>& domain() { return m_domain; }
    const QXLOptionalProperty<std::string>& domain() const { return m_domain; }
    QXLGUID& realm() { return m_realm; }
    const QXLGUID& realm() const { return m_realm; }

    bool operator==(const QXLAuthName& o) const {
        return m_name == o.m_name && m_domain == o.m_domain && m_realm == o.m_realm;
    }
    bool operator!=(const QXLAuthName& o) const { return !(*this == o); }

    // <name>, <domain> when specified; <realm> when not empty.
    struct Writer : QXLWriterBase {
        static int getNSID() {
            constexpr int id = elementId("qxa");
            return id;
        }
        static int getTypeID() {
            constexpr int id = typeId("authname");
            return id;
        }
        int operator()(QXLMessageIterator& it, const QXLAuthName& name) const;
    };
    // A missing element leaves its field unspecified (empty realm); the name
    // is replaced only when the whole record reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLAuthName& name) const;
    };

private:
    QXLOptionalProperty<std::string> m_name;
    QXLOptionalProperty<std::string> m_domain;
    QXLGUID m_realm;
};

// An access scope of the security manager. Scopes are polymorphic: each
// kind is written with an element type of its own and read back through
// the derived-record reader (QXLReaderDerived<QXLScope>), which makes only
// the kinds registered for it; a scope of any other type does not read.
class QXLScope {
public:
    virtual ~QXLScope();
    // Writes the scope, element type included, at the current node.
    virtual int write(QXLMessageIterator& it) const = 0;

    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLScope& scope) const { return scope.write(it); }
    };
};

typedef boost::shared_ptr<QXLScope> QXLScopeSP;

// An access scope naming one EID (an empty GUID and kind 0: the whole
// cluster). Element type "id_scope" in the agent's namespace; <eid> and
// <kind>.
struct QXLIDScope : public QXLScope {
    QXLIDScope() : kind(0) {}
    QXLIDScope(const QXLEID& eid, int kind) : eid(eid), kind(kind) {}

    QXLEID eid;
    int kind;

    bool operator<(const QXLIDScope& o) const { return eid < o.eid || (eid == o.eid && kind < o.kind); }
    bool operator==(const QXLIDScope& o) const { return eid == o.eid && kind == o.kind; }

    int write(QXLMessageIterator& it) const override;

    struct Writer : QXLWriterBase {
        static const char* getStrNSID();
        static const char* getStrTypeID() { return "id_scope"; }
        int operator()(QXLMessageIterator& it, const QXLIDScope& scope) const;
    };
    // The fields, whatever the element's type.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLIDScope& scope) const;
    };
};

// The element type an id scope is written with ("qxa:id_scope").
std::string idScopeType();

}  // namespace QXL
