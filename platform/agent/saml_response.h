// The check of a SAML 2.0 response that an identity provider issued for a
// single-sign-on log-on: read without DTD, entities or network, exactly one
// assertion, signed (the assertion or the whole response) with the
// identity provider's key, and issued by that provider for this service
// provider within its time window.
#pragma once

#include <ctime>
#include <string>

#include "agent_errors.h"

namespace qxagent {

// What a response must match: the environment's single-sign-on settings.
struct SamlExpectations {
    std::string idpCertificate;  // PEM; its public key must have made the signature
    std::string idpEntityId;     // the assertion's Issuer; "" when the settings name none
    std::string audience;        // the service provider's id, for the assertion's audience restrictions
    std::string recipient;       // the service provider's consumer URL; "" when the settings name none
    time_t now = 0;
};

// How far the identity provider's clock may be off the agent's.
const int kSamlClockSkew = 180;

// What an accepted response tells.
struct SamlAccepted {
    std::string nameId;  // the NameID of the assertion's subject (its whole text content)
    // The ID of the signed element that covers the assertion (the assertion
    // when it is signed, else the response): what a replay repeats.
    std::string signedId;
    // The earliest NotOnOrAfter of the assertion, its subject confirmations
    // included, widened by the clock skew; 0 when it names none.
    time_t validUntil = 0;
};

// Checks the response text. On success *accepted says what it holds. On
// failure the error names why (codes AGENT_SAML_*, or AGENT_INTERNAL when
// the certificate of the settings cannot be read) and *accepted is left
// alone.
AgentError checkSamlResponse(const std::string& response, const SamlExpectations& expect, SamlAccepted* accepted);

}  // namespace qxagent
