/*
 * Turns a session obtained from the agent into a filled Session for the request. The base log_on
 * logs the system account on, duplicates that session and keeps the duplicate's id and token in
 * the method object. create_session and fill_session then copy them into a new Session, so they
 * must run after those members are set. NoAuth reuses this path and changes only the result.
 */
#include "auth_method.h"

#include <cassert>

#include "QXACall.h"
#include "application.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logger.h"
#include "qxl/manager_clients.h"
#include "session.h"

namespace {

AuthMethodDeclarerT<NoAuth> declareNone(0, "none", QXCPAuthMethodCreatorPrototype::ADMIN_PANEL |
                                                         QXCPAuthMethodCreatorPrototype::CONTAINER_PANEL);

}  // namespace

// The type is not stored but looked up by the declaration's type name on each call; a name the
// registry does not know gives NullCreator::TYPE.
int QXCPAuthMethod::getType() const {
    QXCPAuthMethodCreatorSP creator =
        QXCPAuthMethodRegistry::instance().findByName(m_config ? m_config->getTypeName() : std::string());
    return creator ? creator->getType() : static_cast<int>(NullCreator::TYPE);
}

void QXCPAuthMethod::fill_session(Session* session, const QXL::QXLAuthName& login, const QXL::QXLEID& container) {
    assert(session);
    session->value("login")->setString(login.name().get());
    session->setAuthType(getType());
    session->setLogin(login);
    session->setToken(m_token);
    session->setId(m_sessionId);
    session->setEid(container);
}

AuthResult QXCPAuthMethod::create_session(Session** out, const QXL::QXLAuthName& login,
                                          const QXL::QXLEID& container) {
    assert(out);
    *out = new Session();
    fill_session(*out, login, container);
    return AUTH_JUST_LOGGED;
}

AuthResult QXCPAuthMethod::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID&,
                                  const QXL::QXLEID& container, Session** out) {
    assert(op && out);
    QXL::QXLEID node;
    QXCPApplication::instance().getQXLConfiguration().getEID(node);
    QXCPCallOperatorSP self(op);
    QXCPLogOnRecord system;
    QXL::QXLSystemAgent agent(node, self->getAccess());
    if (agent.generatePass(QXL::QXLEID(), &system.name) != 0) {
        QXCP_LOG_FAILED_CALL("QXLSystemAgent::generatePass");
        return AUTH_FATAL;
    }
    QXACall call(self);
    std::string firstId;
    QXL::QXLToken firstToken;
    if (call.login(system, &firstId, &firstToken) != 0) {
        QXCP_LOG_FAILED_CALL("qxa.ticketLogin");
        return AUTH_FATAL;
    }
    // The result is kept and tested later so that the first session is logged out on both paths.
    const int duplicated = call.duplicateSession(firstId, &m_sessionId, &m_token);
    // The system account's own session has served its purpose either way.
    call.logout(firstId);
    if (duplicated != 0) {
        mainLog.error("failed to create session for user %s", system.name.name().get().c_str());
        // Unlike the fatal failures above, this result lets the dispatch go on trying.
        return AUTH_NEED_LOGIN;
    }
    return create_session(out, request.login, container);
}

AuthResult NoAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                          const QXL::QXLEID& container, Session** out) {
    const AuthResult result = QXCPAuthMethod::log_on(op, request, realm, container, out);
    // Of the base's results only 3 exceeds AUTH_SAVE_FAILED (2), so 3 becomes 4 while 1 and -1
    // pass through.
    return result > AUTH_SAVE_FAILED ? AUTH_OK : result;
}
