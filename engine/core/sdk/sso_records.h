// The single-sign-on settings of a service provider (an environment), as
// the agent's single-sign-on manager reports them.
#pragma once

#include <string>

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
};

}  // namespace QXL
