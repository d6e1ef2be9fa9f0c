// The error answers of the stand-in agent: a code and a text, sent as
// "/data/error" with "code" and "message". Codes the panel acts on by number
// come from the protocol's table (protocol/protocol_errors.def).
#pragma once

#include <string>

#include "protocol/protocol_errors.h"

namespace qxagent {

enum AgentErrorCode {
    AGENT_OK = 0,
    AGENT_BAD_REQUEST = 400,         // the request lacks what the command needs
    AGENT_AUTH_FAILED = 401,         // wrong user name or password
    AGENT_FORBIDDEN = 403,           // access denied; a file path that leaves its environment's directory
    AGENT_NOT_FOUND = 404,           // no such environment, private value...
    AGENT_SESSION_NOT_FOUND = QXL::AgentErrors::SESSION_NOT_FOUND,
    AGENT_INTERNAL = 500,            // the agent's own state failed
    AGENT_UNKNOWN_COMMAND = 501,     // a command the agent does not serve
    AGENT_SESSION_ENDED = QXL::AgentErrors::SESSION_ENDED,
    AGENT_SESSION_EXPIRED = QXL::AgentErrors::SESSION_EXPIRED,
    AGENT_SSO_DISABLED = 2801,       // the environment's single sign-on is switched off
    AGENT_SAML_MALFORMED = 2802,     // a SAML response that is no well-formed response (or has a DOCTYPE)
    AGENT_SAML_ASSERTIONS = 2803,    // a SAML response without exactly one assertion
    AGENT_SAML_UNSIGNED = 2804,      // neither the assertion nor the response is signed
    AGENT_SAML_SIGNATURE = 2805,     // a signature that does not verify with the provider's key
    AGENT_SAML_CONDITIONS = 2806,    // wrong issuer, audience or recipient, outside its time window, or used before
    AGENT_NO_ENV_FOR_ADDRESS = QXL::AgentErrors::NO_ENV_FOR_ADDRESS,
};

struct AgentError {
    AgentError() : code(AGENT_OK) {}
    AgentError(int code, const std::string& text) : code(code), text(text) {}
    bool failed() const { return code != AGENT_OK; }

    int code;
    std::string text;
};

inline AgentError agentOk() { return AgentError(); }

}  // namespace qxagent
