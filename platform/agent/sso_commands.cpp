// The single-sign-on manager ("sso"): an environment's service-provider
// settings, and the log-on of one of its users with a SAML response of its
// identity provider.
#include "agent_commands.h"

#include <limits>

#include "protocol/base64.h"
#include "saml_response.h"
#include "sdk/sso_records.h"

namespace qxagent {

namespace {

// The settings of the environment the command names ("eid"); 400 when it
// names none, 404 when none are registered for it.
AgentError registeredProvider(CommandContext& c, SsoProviderRecord* provider) {
    std::string eid = normalGuid(childText(c.command, E_EID));
    if (eid.empty()) return AgentError(AGENT_BAD_REQUEST, "the request names no environment");
    if (!c.store.ssoProvider(eid, provider))
        return AgentError(AGENT_NOT_FOUND, "no single sign-on is registered for " + eid);
    return agentOk();
}

AgentError getRegistered(CommandContext& c) {
    SsoProviderRecord p;
    AgentError e = registeredProvider(c, &p);
    if (e.failed()) return e;
    QXL::QXLSSOServiceProviderConfig config;
    config.name = p.name;
    config.enabled = p.enabled;
    config.providerID = p.providerId;
    config.assertionConsumerURL = p.acsUrl;
    config.logoutURL = p.logoutUrl;
    config.certificate = p.certificate;
    config.idpEntityID = p.idpEntityId;
    config.idpSSOURL = p.idpSsoUrl;
    config.idpCertificate = p.idpCertificate;
    config.nameIDFormat = p.nameIdFormat;
    if (QXL::QXLWriterID(QXL::QXLSSOServiceProviderConfig::Writer(), std::string("sp_config"))(c.answer, config) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the settings");
    return agentOk();
}

// The user name a NameID carries, the way the panel reads it too: the
// Base64 text before the first "_". "" when it carries none.
std::string userOfNameId(const std::string& nameId) {
    std::string::size_type underscore = nameId.find('_');
    std::string name;
    if (underscore == std::string::npos || QXL::Base64::decode(nameId.substr(0, underscore), &name) != 0)
        return std::string();
    return name;
}

// saml_response (the response's XML text), eid, [provider_id] -> ticket,
// token of a new session of the container user the NameID names.
AgentError login(CommandContext& c) {
    std::string response = childText(c.command, std::string("saml_response"));
    if (response.empty()) return AgentError(AGENT_BAD_REQUEST, "the request holds no SAML response");
    SsoProviderRecord p;
    AgentError e = registeredProvider(c, &p);
    if (e.failed()) return e;
    if (!p.enabled) return AgentError(AGENT_SSO_DISABLED, "single sign-on is not enabled for " + p.eid);
    std::string providerId = childText(c.command, std::string("provider_id"));
    if (!providerId.empty() && providerId != p.providerId)
        return AgentError(AGENT_BAD_REQUEST, "the request names another service provider");

    SamlExpectations expect;
    expect.idpCertificate = p.idpCertificate;
    expect.idpEntityId = p.idpEntityId;
    expect.audience = p.providerId;
    expect.recipient = p.acsUrl;
    expect.now = c.now;
    SamlAccepted accepted;
    e = checkSamlResponse(response, expect, &accepted);
    if (e.failed()) return e;

    std::string name = userOfNameId(accepted.nameId);
    UserRecord user;
    if (name.empty() || !c.store.findUser(name, p.eid, std::string(), &user))
        return AgentError(AGENT_AUTH_FAILED, "the NameID names no user of the environment");
    // A response opens one session only: whoever saw it on its way (the
    // browser's history, a proxy) cannot log on with it again while it is
    // valid. Without an end of validity it is remembered for good.
    const time_t keep = accepted.validUntil ? accepted.validUntil : std::numeric_limits<time_t>::max();
    const int used = c.store.useSamlAssertion(p.eid + "\n" + accepted.signedId, keep, c.now);
    if (used < 0) return AgentError(AGENT_INTERNAL, "cannot record the SAML assertion");
    if (used > 0) return AgentError(AGENT_SAML_CONDITIONS, "the SAML response was used before");
    return openSession(c, user);
}

}  // namespace

void addSsoCommands(CommandTable& table) {
    table["sso/get_registered"] = getRegistered;
    table["sso/login"] = login;
}

}  // namespace qxagent
