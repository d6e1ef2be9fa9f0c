// VEuserAuth: log-on of a user of one container with the container panel's
// form. The agent authenticates the name with the container as its domain;
// the token must show the user's membership in the container and, by the
// declared type, the container user's mark ("veuser") or the hosting
// panel's administrator ("tolvaradmin"). Every refusal is 1, so that the
// dispatch goes on with the next method.
#pragma once

#include "auth_method.h"

class VEuserAuth : public QXCPAuthMethod {
public:
    explicit VEuserAuth(const QXCPAuthMethodConfig* config) : QXCPAuthMethod(config) {}

    // 3 with a new session, otherwise 1.
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session** out) override;
    // A new container-user session derived from `source` (a duplicate of
    // its agent session carrying its stored values): 3, or 1 when the agent
    // refuses the duplicate. The realm is not used.
    AuthResult log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                      const QXL::QXLEID& container, Session* source, Session** out);
};
