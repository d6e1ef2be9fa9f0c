// What the stylesheet-driven operators need of the web session of the
// request they serve: the agent calls' view (QXCPAgentSession) plus the
// ticket setter, the log-on method, the private value "login" and the
// agent token that outgoing messages may carry.
//
// The web request operator brings its own session class; until one is
// installed (setSessionMaker) operators make QXCPRestoredSession, which
// holds what the agent's session manager stores and nothing else.
#pragma once

#include <string>

#include "agent_session.h"
#include "sdk/security_records.h"

class QXCPTransformationSession : public QXCPAgentSession {
public:
    virtual void setId(const std::string& id) = 0;
    // The log-on method's type number (13 for a new session).
    virtual int getAuthType() const = 0;
    // The name the log-on method of getAuthType() is registered under;
    // empty when none is.
    virtual std::string getAuthMethodName() const = 0;
    // The text of a private value ("" when the session has none).
    virtual std::string valueText(const std::string& name) const = 0;
    virtual const QXL::QXLToken& getToken() const = 0;

    // A new empty session of the kind the process uses; the caller owns it.
    typedef QXCPTransformationSession* (*Maker)();
    static void setSessionMaker(Maker maker);
    static QXCPTransformationSession* create();
};

// A session read back from the agent's session manager: ticket, log-on
// method type ("auth-type"), token ("token") and the private values (the
// XML text under "qxcp", a root "qxcp" with one child per value). Never
// modified, so never stored back.
class QXCPRestoredSession : public QXCPTransformationSession {
public:
    QXCPRestoredSession();

    const std::string& getId() const override { return m_id; }
    void setId(const std::string& id) override { m_id = id; }
    bool isModified() const override { return false; }
    QXCPAgentValues toAgentValues() const override { return QXCPAgentValues(); }
    void fromAgentValues(const QXCPAgentValues& values) override;

    int getAuthType() const override { return m_authType; }
    std::string getAuthMethodName() const override { return std::string(); }
    std::string valueText(const std::string& name) const override;
    const QXL::QXLToken& getToken() const override { return m_token; }

private:
    std::string m_id;
    int m_authType;
    QXL::QXLToken m_token;
    QXCPAgentValues m_private;
};
