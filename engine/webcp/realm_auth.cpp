/*
 * Logs users on through the agent, and lets the registration page in without credentials. The
 * realm method logs in, checks access, creates the local session and registers it as a client, in
 * that order. A refused access check or a failed registration logs the agent's session out again.
 */
#include "realm_auth.h"

#include <cassert>

#include "QXACall.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logger.h"
#include "session.h"

namespace {

const char kConsoleClient[] = "QXWD";
const char kRegistrationPage[] = "/core/register/index";

// The numbers are the type ids that bits of HttpRequest::allowedAuthTypes refer to.
AuthMethodDeclarerT<QXARealmUserAuth> declareRealmUser(4, "clusteruser", QXCPAuthMethodCreatorPrototype::ADMIN_PANEL);
AuthMethodDeclarerT<AnonymousAuth> declareRegistration(7, "registration", QXCPAuthMethodCreatorPrototype::ADMIN_PANEL);

}  // namespace

AuthResult QXARealmUserAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                                    const QXL::QXLEID&, Session** out) {
    assert(op && out);
    QXCPLogOnRecord user;
    user.name = request.login;
    user.password = request.password;
    user.client = request.remoteAddr;
    user.name.realm() = realm;
    const std::string name = user.name.name().get();
    if (name.empty()) return AUTH_NEED_LOGIN;
    if (m_config && !m_config->isUserAllowed(name, std::string())) return AUTH_NEED_LOGIN;

    // Braces, because with parentheses this line would declare a function named `call`.
    QXACall call{QXCPCallOperatorSP(op)};
    int rc = call.login(user, &m_sessionId, &m_token);
    // Retried only if the agent answered, so an unreachable one isn't asked twice. For "ann" with
    // domain "corp", the second try sends "ann@corp" with an empty domain.
    if (rc != 0 && !QXACall::unanswered(rc) && user.name.domain().isSpecified() &&
        !user.name.domain().get().empty()) {
        // "user@domain" typed in the form arrives split; the realm may know
        // the joined name.
        user.name.name() = name + "@" + user.name.domain().get();
        user.name.domain() = std::string();
        rc = call.login(user, &m_sessionId, &m_token);
    }
    if (rc != 0) {
        mainLog.error("failed to log on directory user %s", user.name.name().get().c_str());
        // Without the agent's answer nothing is known of the user: a
        // failure, not a refusal.
        return QXACall::unanswered(rc) ? AUTH_FATAL : AUTH_NEED_LOGIN;
    }
    // The login has already opened a session in the agent, so a refusal must close it.
    if (call.clusterAccessCheck(&m_token) != 0) {
        call.logout(m_sessionId);
        mainLog.error("user %s is not authorized to log in", user.name.name().get().c_str());
        return AUTH_UNAUTHORIZED;
    }
    // Gets the login as it arrived, not the joined name. A failure is only logged and doesn't stop
    // the log-on.
    if (call.ensureUserClass(request.login) != 0)
        mainLog.error("failed to update a LDAP entry of the user %s", user.name.name().get().c_str());

    const AuthResult result = create_session(out, user.name, QXL::QXLEID::EID_INVALID);
    // Only a newly created session is registered; any other result is returned as it is.
    if (result == AUTH_JUST_LOGGED && call.registerClient(kConsoleClient, m_sessionId) != 0) {
        mainLog.error("failed to register session %s as %s", masked_ticket(m_sessionId).c_str(), kConsoleClient);
        // The pointer is also cleared, so the caller can't use the deleted session.
        delete *out;
        *out = nullptr;
        // The session that cannot be used is not left behind in the agent.
        call.logout(m_sessionId);
        return AUTH_FATAL;
    }
    return result;
}

AuthResult AnonymousAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                                 const QXL::QXLEID& container, Session** out) {
    assert(out);
    // The path must match exactly; even a trailing slash makes this method decline.
    if (request.pathInfo != kRegistrationPage) return AUTH_NEED_LOGIN;
    return QXCPAuthMethod::log_on(op, request, realm, container, out);
}
