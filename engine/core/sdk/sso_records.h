// The single-sign-on settings of a service provider (an environment), as
// the agent's single-sign-on manager reports them.
#pragma once

#include <string>

#include "sdk/reader_writer.h"

namespace QXL {

struct QXLSSOServiceProviderConfig {
    QXLSSOServiceProviderConfig() : enabled(false) {}

    std::string name;
    bool enabled;
    std::string providerID;  // handed on to the single-sign-on log-on
    std::string assertionConsumerURL;
    std::string logoutURL;
    std::string certificate;
    std::string privateKey;
    std::string idpEntityID;
    std::string idpSSOURL;
    std::string idpCertificate;
    std::string nameIDFormat;

    // One child per field, named after it ("provider_id", ...); the
    // enabled flag as 1 or 0.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLSSOServiceProviderConfig& config) const;
    };
    // Missing fields stay empty; the record is replaced only when it reads.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLSSOServiceProviderConfig& config) const;
    };
};

}  // namespace QXL
