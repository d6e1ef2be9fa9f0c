/*
 * Converts security ids, log-on tokens, log-on names and id scopes to message elements and back,
 * and lays out the bytes of the SIDs made here. Writers stop at the first non-zero code and return
 * it. The token, name and scope readers fill a local record and assign it last, so a failed read
 * leaves the caller's object as it was. Id scopes are also registered at start-up, so that they
 * can be read through their base type.
 */
#include "sdk/security_records.h"

#include "protocol/element_ids.h"
#include "sdk/realm_records.h"
#include "sdk/record_fields.h"

namespace QXL {

QXLSID QXLSID::createWellKnownSID(unsigned int number) {
    // Revision 1, authority 5 ("system"), then the number, big-endian.
    std::vector<unsigned char> bytes = {1, 0, 0, 0, 0, 0, 5};
    // The cast keeps the low eight bits of each shift, so 258 is appended as 0, 0, 1, 2 and the
    // SID is always 11 bytes long.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(number >> shift));
    return QXLSID(bytes);
}

namespace {

constexpr int NAME = elementId("name");
constexpr int REALM = elementId("realm");
constexpr int ROLE = elementId("role");
constexpr int EID = elementId("eid");
// Elements the element-id map has no id for: written by name.
const char* const DOMAIN = "domain";
const char* const SID = "sid";
const char* const GROUPS = "groups";
const char* const DENIED = "denied";
const char* const ROLES = "roles";
const char* const KIND = "kind";

}  // namespace

// The layout is 'L', one type byte, four number bytes from the high end, then the raw environment
// id. fromSID decodes the same offsets, so the two must change together, and SIDs stored in the
// old layout would no longer be recognised.
QXLLocalSID::QXLLocalSID(unsigned int number, PrincipalType type, const QXLEID& env)
    : m_number(number), m_type(type), m_env(env) {
    std::vector<unsigned char> bytes;
    bytes.push_back('L');
    bytes.push_back(static_cast<unsigned char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(number >> shift));
    bytes.insert(bytes.end(), env.bytes(), env.bytes() + QXLGUID::SIZE);
    m_sid.setBytes(bytes);
}

int QXLLocalSID::fromSID(const QXLSID& sid, QXLLocalSID* out) {
    const std::vector<unsigned char>& b = sid.getBytes();
    // The length test comes first because the indexing after it relies on it. The leading 'L' sets
    // these ids apart from well-known SIDs, which begin with 1, and the type bound keeps the cast
    // below within PrincipalType.
    if (b.size() != 6 + QXLGUID::SIZE || b[0] != 'L' || b[1] > HOSTING_ADMIN) return -1;
    unsigned int number = 0;
    for (int i = 2; i < 6; ++i) number = (number << 8) | b[i];
    QXLEID env{QXLGUID(&b[6])};
    // Passing sid on keeps the given bytes instead of building them again; with a null out the
    // call is a plain test.
    if (out) *out = QXLLocalSID(number, static_cast<PrincipalType>(b[1]), env, sid);
    return 0;
}

int QXLSID::Writer::operator()(QXLMessageIterator& it, const QXLSID& sid) const {
    const std::vector<unsigned char>& b = sid.getBytes();
    return it.putValueBase64(std::string(b.begin(), b.end()), 0);
}

int QXLSID::Reader::operator()(const QXLMessageIterator& it, QXLSID& sid) const {
    std::string bytes;
    int rc = it.getValueBase64(bytes, 0);
    if (rc != 0) return rc;
    sid.setBytes(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return 0;
}

int QXLToken::Writer::operator()(QXLMessageIterator& it, const QXLToken& token) const {
    // The cast hands over only the base part, so the token's own SID goes into a sid child beside
    // the three sets.
    int rc = QXLWriterID(QXLSID::Writer(), std::string(SID))(it, static_cast<const QXLSID&>(token));
    if (rc != 0) return rc;
    if ((rc = fields::putSet(it, token.groups, GROUPS, QXLSID::Writer(), std::string(SID))) != 0) return rc;
    if ((rc = fields::putSet(it, token.denied, DENIED, QXLSID::Writer(), std::string(SID))) != 0) return rc;
    return fields::putSet(it, token.roles, ROLES, QXLWriterString(), ROLE);
}

int QXLToken::Reader::operator()(const QXLMessageIterator& it, QXLToken& token) const {
    QXLToken read;
    int rc = QXLReaderID(QXLSID::Reader(), std::string(SID), QXL_READER_REQUIRED)(it, static_cast<QXLSID&>(read));
    if (rc != 0) return rc;
    if ((rc = fields::getSet(it, read.groups, GROUPS, QXLSID::Reader(), std::string(SID))) != 0) return rc;
    if ((rc = fields::getSet(it, read.denied, DENIED, QXLSID::Reader(), std::string(SID))) != 0) return rc;
    if ((rc = fields::getSet(it, read.roles, ROLES, QXLReaderString(), ROLE)) != 0) return rc;
    token = read;
    return 0;
}

int QXLAuthName::Writer::operator()(QXLMessageIterator& it, const QXLAuthName& name) const {
    int rc = fields::putOptional(it, name.name(), NAME);
    if (rc == 0) rc = fields::putOptional(it, name.domain(), std::string(DOMAIN));
    // An empty realm is left out; the reader treats the element as optional, so its absence is no
    // error there.
    if (rc == 0 && !name.realm().isEmpty()) rc = it.putObj(name.realm(), REALM);
    return rc;
}

int QXLAuthName::Reader::operator()(const QXLMessageIterator& it, QXLAuthName& name) const {
    QXLAuthName read;
    int rc = fields::getOptional(it, read.name(), NAME);
    if (rc == 0) rc = fields::getOptional(it, read.domain(), std::string(DOMAIN));
    if (rc == 0) rc = QXLReaderID(QXLGUID::Reader(), REALM, QXL_READER_OPTIONAL)(it, read.realm());
    if (rc == 0) name = read;
    return rc;
}

QXLScope::~QXLScope() {}

// Built from the same two strings the Writer reports, so the parser registered below is keyed by
// the type that Writer declares.
std::string idScopeType() { return std::string(agentNamespaceName()) + ":" + QXLIDScope::Writer::getStrTypeID(); }

const char* QXLIDScope::Writer::getStrNSID() { return agentNamespaceName(); }

int QXLIDScope::write(QXLMessageIterator& it) const { return it.putObject(*this, Writer(), 0); }

int QXLIDScope::Writer::operator()(QXLMessageIterator& it, const QXLIDScope& scope) const {
    int rc = it.putObj(scope.eid, EID);
    return rc == 0 ? it.putValue(scope.kind, std::string(KIND)) : rc;
}

int QXLIDScope::Reader::operator()(const QXLMessageIterator& it, QXLIDScope& scope) const {
    QXLIDScope read;
    int rc = QXLReaderID(QXLGUID::Reader(), EID, QXL_READER_OPTIONAL)(it, read.eid);
    if (rc == 0) rc = fields::getIfPresent(it, read.kind, std::string(KIND));
    if (rc == 0) scope = read;
    return rc;
}

namespace {

// The kinds of scope the derived-record reader makes, for the process's
// life. No kind is the default: a scope of another type does not read.
const QXLDerivedParser<QXLScope, QXLIDScope> idScopeParser(idScopeType());

}  // namespace

}  // namespace QXL
