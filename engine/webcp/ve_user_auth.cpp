#include "ve_user_auth.h"

#include <cassert>

#include "QXACall.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "session.h"

namespace {

const int TOLVARADMIN = 3;
const int VEUSER = 11;
// The well-known SID every container user's token carries.
const unsigned int CONTAINER_USER_SID = 9;

AuthMethodDeclarerT<VEuserAuth> declareHostingAdmin(TOLVARADMIN, "tolvaradmin",
                                                    QXCPAuthMethodCreatorPrototype::CONTAINER_PANEL);
AuthMethodDeclarerT<VEuserAuth> declareContainerUser(VEUSER, "veuser", QXCPAuthMethodCreatorPrototype::CONTAINER_PANEL);

bool isValid(const QXL::QXLEID& eid) { return eid != QXL::QXLEID::EID_INVALID; }

// The token shows the mark the method's type asks for.
bool tokenFits(int type, const QXL::QXLToken& token, const QXL::QXLEID& container) {
    const QXL::QXLLocalSID member(0, QXL::QXLLocalSID::ENV_ROLE, container);
    if (token.groups.count(member.getSID()) == 0) return false;
    if (type == TOLVARADMIN) {
        QXL::QXLLocalSID own;
        return QXL::QXLLocalSID::fromSID(token, &own) == 0 &&
               own.getPrincipalType() == QXL::QXLLocalSID::HOSTING_ADMIN;
    }
    if (type == VEUSER) return token.groups.count(QXL::QXLSID::createWellKnownSID(CONTAINER_USER_SID)) != 0;
    return true;
}

}  // namespace

AuthResult VEuserAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID& realm,
                              const QXL::QXLEID& container, Session** out) {
    assert(op && out);
    QXCPLogOnRecord user;
    user.name = request.login;
    user.password = request.password;
    user.client = request.remoteAddr;
    if (user.name.name().get().empty() || !isValid(container)) return AUTH_NEED_LOGIN;
    // The agent knows container users by their container, whatever domain
    // the form gave.
    user.name.realm() = realm;
    user.name.domain() = container.toString();

    QXACall call{QXCPCallOperatorSP(op)};
    const int loggedOn = call.login(user, &m_sessionId, &m_token);
    // Without the agent's answer nothing is known of the user: a failure,
    // not a refusal.
    if (QXACall::unanswered(loggedOn)) return AUTH_FATAL;
    if (loggedOn != 0) return AUTH_NEED_LOGIN;
    if (!tokenFits(getType(), m_token, container)) {
        // A refused user keeps no agent session.
        call.logout(m_sessionId);
        m_sessionId.clear();
        m_token = QXL::QXLToken();
        return AUTH_NEED_LOGIN;
    }
    return create_session(out, user.name, container);
}

AuthResult VEuserAuth::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID&,
                              const QXL::QXLEID& container, Session* source, Session** out) {
    assert(op && source && out);
    const QXL::QXLAuthName login = request.login;
    QXACall call{QXCPCallOperatorSP(op)};
    if (call.duplicateSession(source->getId(), &m_sessionId, &m_token) != 0) return AUTH_NEED_LOGIN;
    Session* session = new Session();
    // What the source would store, read into the new session. The source's
    // id is kept for the copy only.
    session->fromAgentValues(source->toAgentValues());
    fill_session(session, login, container);
    *out = session;
    return AUTH_JUST_LOGGED;
}
