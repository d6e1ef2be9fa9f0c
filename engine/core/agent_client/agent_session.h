// What the agent calls need of a web session: its ticket, whether it
// changed, and its values in the form the agent's session manager keeps
// them. The web request operator's Session provides it.
#pragma once

#include <map>
#include <string>

#include "sdk/session_value.h"

typedef std::map<std::string, QXL::QXLSession::ValueData> QXCPAgentValues;

class QXCPAgentSession {
public:
    virtual ~QXCPAgentSession() {}
    // The log-on ticket the session is stored under; empty before log-on.
    virtual const std::string& getId() const = 0;
    // True when a value changed since the session was made or loaded.
    virtual bool isModified() const = 0;
    // The values to store under the ticket (empty without a ticket); the
    // session may tidy itself on the way (values left empty are dropped).
    virtual QXCPAgentValues toAgentValues() = 0;
    // Fills the session from the values the agent answered.
    virtual void fromAgentValues(const QXCPAgentValues& values) = 0;
};
