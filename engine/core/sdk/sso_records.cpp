/*
 * Writes and reads a service provider's single sign-on settings as child elements. Both directions
 * walk one table that pairs element names with string members, so a row added there is both
 * written and read. The enabled flag is not a string and is handled apart from the table.
 */
#include "sdk/sso_records.h"

#include "sdk/record_fields.h"

namespace QXL {

namespace {

// A pointer to member names a field without an object, so the same row serves the const config
// being written and the local one being read.
typedef std::string QXLSSOServiceProviderConfig::*TextField;

struct NamedField {
    const char* name;
    TextField field;
};

const NamedField kTextFields[] = {
    {"name", &QXLSSOServiceProviderConfig::name},
    {"provider_id", &QXLSSOServiceProviderConfig::providerID},
    {"acs_url", &QXLSSOServiceProviderConfig::assertionConsumerURL},
    {"logout_url", &QXLSSOServiceProviderConfig::logoutURL},
    {"certificate", &QXLSSOServiceProviderConfig::certificate},
    {"private_key", &QXLSSOServiceProviderConfig::privateKey},
    {"idp_entity_id", &QXLSSOServiceProviderConfig::idpEntityID},
    {"idp_sso_url", &QXLSSOServiceProviderConfig::idpSSOURL},
    {"idp_certificate", &QXLSSOServiceProviderConfig::idpCertificate},
    {"name_id_format", &QXLSSOServiceProviderConfig::nameIDFormat},
};

const char* const ENABLED = "enabled";

}  // namespace

int QXLSSOServiceProviderConfig::Writer::operator()(QXLMessageIterator& it,
                                                    const QXLSSOServiceProviderConfig& config) const {
    // The flag is written in either state, as 1 or 0, while empty strings get no element.
    int rc = it.putValue(config.enabled ? 1 : 0, std::string(ENABLED));
    for (const NamedField& f : kTextFields)
        if (rc == 0 && !(config.*f.field).empty()) rc = it.putValue(config.*f.field, std::string(f.name));
    return rc;
}

int QXLSSOServiceProviderConfig::Reader::operator()(const QXLMessageIterator& it,
                                                    QXLSSOServiceProviderConfig& config) const {
    QXLSSOServiceProviderConfig read;
    int enabled = 0;
    int rc = fields::getIfPresent(it, enabled, std::string(ENABLED));
    // Any non-zero number counts as on, so 2 reads as true and is written back as 1.
    read.enabled = enabled != 0;
    for (const NamedField& f : kTextFields)
        if (rc == 0) rc = fields::getIfPresent(it, read.*f.field, std::string(f.name));
    if (rc == 0) config = read;
    return rc;
}

}  // namespace QXL
