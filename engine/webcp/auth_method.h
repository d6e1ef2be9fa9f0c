// QXCPAuthMethod: base of the log-on methods. For every try the dispatch
// makes a fresh method object from a declaration (QXCPAuthMethodRegistry),
// calls log_on and reads the outcome; a method that logs the request on
// hands back a new Session, which the caller owns from then on.
//
// The agent session a method obtains (its id and token) is kept here only
// to fill the new session. The operator is the running one: every agent
// call goes through its access.
#pragma once

#include <string>

#include "auth_method_config.h"
#include "auth_result.h"
#include "call_operator.h"
#include "sdk/guid.h"
#include "sdk/security_records.h"

class HttpRequest;
class Session;

class QXCPAuthMethod {
public:
    explicit QXCPAuthMethod(const QXCPAuthMethodConfig* config) : m_config(config) {}
    virtual ~QXCPAuthMethod() {}

    // Logs the request on for the container (EID_INVALID: the node) in the
    // realm the dispatch chose; on 3 or 4 *out may hold a new session. `op`
    // and `out` must not be null. The base's body is the trusted log-on of
    // the node's system account, which derived methods call explicitly.
    virtual AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                              const QXL::QXLEID& container, Session** out) = 0;

    // The type id registered under the declaration's type name.
    int getType() const;
    const QXCPAuthMethodConfig* getConfig() const { return m_config; }
    const std::string& getSessionId() const { return m_sessionId; }
    const QXL::QXLToken& getToken() const { return m_token; }

    // The private values "login" and "eid", the auth type, login, token and
    // id of the session from this log-on.
    void fill_session(Session* session, const QXL::QXLAuthName& login, const QXL::QXLEID& container);
    // A new filled session through `out`; 3.
    AuthResult create_session(Session** out, const QXL::QXLAuthName& login, const QXL::QXLEID& container);

protected:
    std::string m_sessionId;
    QXL::QXLToken m_token;
    const QXCPAuthMethodConfig* m_config;
};

// Type "none": the trusted log-on, without a post-log-on step (4 for 3).
class NoAuth : public QXCPAuthMethod {
public:
    explicit NoAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};
