/*
 * Writes and reads plain and directory realms; both classes share one pair of helpers for the
 * common fields. Two static parser objects tie each class to its qualified type name, so a list
 * reader can make the right class from an element's type. Writers stop at the first failing field,
 * and readers change the realm only when no field has failed.
 */
#include "sdk/realm_records.h"

#include <protocol/element_ids.h>

#include "sdk/record_fields.h"

namespace QXL {

namespace {

constexpr int AGENT_NAMESPACE = elementId("qxa");
constexpr int ID = elementId("id");
constexpr int NAME = elementId("name");
constexpr int TYPE = elementId("type");
// Elements the element-id map has no id for: written by name.
const char* const MARK = "mark";
const char* const BASE_DN = "base_dn";

// "realm" becomes "qxa:realm"; the parsers below are registered under this form.
std::string elementType(const char* type) { return std::string(agentNamespaceName()) + ":" + type; }

int writeRealm(QXLMessageIterator& it, const QXLRealm& realm) {
    int rc = it.putObj(realm.getId(), ID);
    if (rc == 0) rc = it.putValue(realm.getName(), NAME);
    if (rc == 0) rc = it.putValue(realm.getType(), TYPE);
    if (rc == 0) rc = it.putValue(realm.isMarked() ? 1 : 0, std::string(MARK));
    return rc;
}

int readRealm(const QXLMessageIterator& it, QXLRealm& realm) {
    QXLGUID id;
    int rc = it.getObj(id, ID);
    if (rc != 0) return rc;
    std::string name = realm.getName();
    int type = realm.getType();
    int mark = realm.isMarked() ? 1 : 0;
    if ((rc = fields::getIfPresent(it, name, NAME)) != 0) return rc;
    if ((rc = fields::getIfPresent(it, type, TYPE)) != 0) return rc;
    if ((rc = fields::getIfPresent(it, mark, std::string(MARK))) != 0) return rc;
    realm.setId(id);
    realm.setName(name);
    realm.setType(type);
    // Any nonzero mark counts: 2 reads as marked and is written back as 1.
    realm.setMarked(mark != 0);
    return 0;
}

// The parsers of the two realm classes, registered for the process's life.
const QXLDerivedParser<QXLRealm, QXLRealm> realmParser(elementType("realm"), true);
// Without it a directory realm would be an unregistered type, refused or read as a plain realm
// without its base DN.
const QXLDerivedParser<QXLRealm, QXLDirRealm> dirRealmParser(elementType("dir_realm"));

}  // namespace

const char* agentNamespaceName() {
    constexpr std::string_view name = elementName(AGENT_NAMESPACE);
    // The view is local, but being constexpr it can point only at static storage, so the pointer
    // outlives the call.
    return name.data();
}

QXLRealm::~QXLRealm() {}

int QXLRealm::Writer::operator()(QXLMessageIterator& it, const QXLRealm& realm) const {
    return writeRealm(it, realm);
}

int QXLRealm::Reader::operator()(const QXLMessageIterator& it, QXLRealm& realm) const {
    return readRealm(it, realm);
}

int QXLDirRealm::Writer::operator()(QXLMessageIterator& it, const QXLDirRealm& realm) const {
    int rc = writeRealm(it, realm);
    if (rc == 0) rc = it.putValue(realm.getBaseDN(), std::string(BASE_DN));
    return rc;
}

int QXLDirRealm::Reader::operator()(const QXLMessageIterator& it, QXLDirRealm& realm) const {
    // Read before the common fields, because readRealm changes the realm on success and a later
    // failure would leave it half updated.
    std::string dn = realm.getBaseDN();
    int rc = fields::getIfPresent(it, dn, std::string(BASE_DN));
    if (rc != 0) return rc;
    rc = readRealm(it, realm);
    if (rc == 0) realm.setBaseDN(dn);
    return rc;
}

}  // namespace QXL
