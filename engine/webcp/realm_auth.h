// Log-on methods of the administrator panel (the hardware node):
// QXARealmUserAuth ("clusteruser") logs on a user of a directory realm with
// name and password, when the declaration lists the user (or lists nobody)
// and the agent's security manager lets the user log in to the
// administrator console; AnonymousAuth ("registration") logs the
// self-registration page on without credentials.
#pragma once

#include "auth_method.h"

class QXARealmUserAuth : public QXCPAuthMethod {
public:
    explicit QXARealmUserAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    // 3 with a new session of the node; 1 not logged on by this method; -5
    // authenticated but not authorized; -1 the session cannot be registered.
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};

class AnonymousAuth : public QXCPAuthMethod {
public:
    explicit AnonymousAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}
    // The trusted log-on for the page "/core/register/index" only, else 1.
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
};
