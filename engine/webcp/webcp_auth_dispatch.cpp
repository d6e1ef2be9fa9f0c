// Log-on dispatch of the web request operator: a ticket restores its
// stored session; any other request is tried against the declared log-on
// methods in the order of its panel (a container's or the hardware node's).
// Also the cached state of the session's container and the sessions the
// stylesheets ask for.
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QXACall.h"
#include "application.h"
#include "auth_method.h"
#include "auth_method_registry.h"
#include "logger.h"
#include "qxl/manager_clients.h"
#include "request_context.h"
#include "sdk/request.h"
#include "restore_password_auth.h"
#include "session.h"
#include "ve_user_auth.h"
#include "webcp.h"

namespace {

// Method type ids the dispatch orders.
enum {
    TYPE_NONE = 0,
    TYPE_TOLVARADMIN = 3,
    TYPE_CLUSTERUSER = 4,
    TYPE_RESTOREPASSWORD = 5,
    TYPE_RESTOREAUTHMPASSWORD = 6,
    TYPE_REGISTRATION = 7,
    TYPE_VEUSER = 11,
    TYPE_SSO = 12
};

// Realm kinds of the agent.
const int CONTAINER_USERS_REALM = 1000;
const int NODE_REALM = 0;
const int DIRECTORY_REALM = 1;

bool isValid(const QXL::QXLEID& eid) { return eid != QXL::QXLEID::EID_INVALID; }

// One sequence of log-on tries.
struct LogonAttempt {
    LogonAttempt(const QXL::QXLEID& env, WebCP* op, const HttpRequest* req, const std::vector<QXCPAuthMethodConfig>* list)
        : environment(env), operator_(op), request(req), methods(list), session(nullptr), result(AUTH_NEED_LOGIN) {}

    QXL::QXLEID environment;
    WebCP* operator_;
    const HttpRequest* request;
    const std::vector<QXCPAuthMethodConfig>* methods;
    QXL::QXLRealmSP realm;
    Session* session;  // not owned
    AuthResult result;
};

QXCPAuthMethodSP createMethodOfType(int type, const std::vector<QXCPAuthMethodConfig>& methods) {
    const QXCPAuthMethodRegistry& registry = QXCPAuthMethodRegistry::instance();
    for (const QXCPAuthMethodConfig& declaration : methods) {
        QXCPAuthMethodCreatorSP creator = registry.findByName(declaration.getTypeName());
        if (creator && creator->getType() == type) return registry.createMethod(&declaration);
    }
    return QXCPAuthMethodSP();
}

std::string userName(const HttpRequest& request) { return request.login.name().get(); }

void logAuthTry(int type, const LogonAttempt& attempt) {
    QXCPAuthMethodCreatorSP creator = QXCPAuthMethodRegistry::instance().findByType(type);
    if (creator) {
        mainLog.log(2, "create session: try authentication method '%s' for user '%s' result is '%s'",
                    creator->getName().c_str(), userName(*attempt.request).c_str(), auth_result_name(attempt.result));
    } else {
        mainLog.log(2, "create session: unknown authentication method type %d", type);
    }
}

// One try; true when the attempt is decided (its result is no longer 1).
bool try_auth_type(int type, LogonAttempt& attempt) {
    if (attempt.result != AUTH_NEED_LOGIN) return true;
    if (attempt.request->isAuthTypeAllowed(type)) {
        QXCPAuthMethodSP method = createMethodOfType(type, *attempt.methods);
        if (!method) {
            // The request allows a method the panel does not declare.
            attempt.result = AUTH_FATAL;
        } else if (attempt.realm) {
            Session* session = nullptr;
            attempt.result = method->log_on(attempt.operator_, *attempt.request, attempt.realm->getId(),
                                            attempt.environment, &session);
            if (attempt.result >= AUTH_JUST_LOGGED) {
                attempt.session = session;
            } else {
                delete session;
            }
        }
    }
    logAuthTry(type, attempt);
    return attempt.result != AUTH_NEED_LOGIN;
}

int readRealms(WebCP* op, QXL::QXLRealmList& realms) {
    return op->keptAnswers.realms(realms, [op](QXL::QXLRealmList& answer) {
        QXL::QXLAuthMAgent client(QXL::QXLEID::EID_INVALID, op->getAccess());
        return client.getRealm(answer);
    });
}

QXL::QXLRealmSP match_realm_by_type(const QXL::QXLRealmList& realms, int type) {
    for (const QXL::QXLRealmSP& realm : realms)
        if (realm && realm->getType() == type) return realm;
    return QXL::QXLRealmSP();
}

// The administrator panel's realms: [0] the marked directory realm, [1] the
// node's realm (either may be empty), then the other directory realms; empty
// when the agent has none.
std::vector<QXL::QXLRealmSP> wd_realm_filterer(const QXL::QXLRealmList& realms) {
    std::vector<QXL::QXLRealmSP> sorted;
    if (realms.empty()) return sorted;
    sorted.resize(2);
    for (const QXL::QXLRealmSP& realm : realms) {
        if (!realm) continue;
        if (realm->getType() == DIRECTORY_REALM && realm->isMarked()) {
            sorted[0] = realm;
        } else if (realm->getType() == NODE_REALM) {
            sorted[1] = realm;
        } else if (realm->getType() == DIRECTORY_REALM) {
            sorted.push_back(realm);
        }
    }
    return sorted;
}

// Whether this node is the master node: 1 or 0, -1 when the node's
// configuration cannot be had. A process that has not yet been told the
// agent's configuration (an operator process forked before it arrived, the
// connector), or whose copy a change of it made stale, asks the agent and
// keeps the answer.
int isMasterNode(WebCP* op) {
    QXL::QXLConfiguration conf = QXCPApplication::instance().getQXLConfiguration();
    QXL::QXLEID node;
    const int read = op->keptAnswers.refreshConfiguration(conf.getEID(node) == 0, [op, &conf]() {
        QXL::QXLConfiguration answer;
        QXL::QXLSystemAgent client(QXL::QXLEID::EID_INVALID, op->getAccess());
        if (client.getConfiguration(&answer) != 0) return -1;
        QXCPApplication::instance().setQXLConfiguration(answer);
        conf = answer;
        return 0;
    });
    // A configuration that could not be read says nothing about the node:
    // the log-on fails rather than calling the node a slave.
    if (read != 0) return -1;
    return conf.isMaster() ? 1 : 0;
}

// The node's realms for an administrator log-on: 0, -4 on a node that is not
// the master (no realms asked for), or -1 when the node's configuration or
// its realms cannot be read.
AuthResult adminRealms(WebCP* op, std::vector<QXL::QXLRealmSP>& sorted) {
    const int master = isMasterNode(op);
    if (master < 0) return AUTH_FATAL;
    if (master == 0) return AUTH_SLAVE_NODE;
    QXL::QXLRealmList realms;
    if (readRealms(op, realms) != 0) return AUTH_FATAL;
    sorted = wd_realm_filterer(realms);
    return 0;
}

void containerOrder(LogonAttempt& attempt) {
    QXL::QXLRealmList realms;
    if (readRealms(attempt.operator_, realms) != 0) {
        attempt.result = AUTH_FATAL;
        return;
    }
    attempt.realm = match_realm_by_type(realms, CONTAINER_USERS_REALM);
    if (!attempt.realm) return;
    for (int type : {TYPE_NONE, TYPE_SSO, TYPE_RESTOREPASSWORD, TYPE_VEUSER, TYPE_TOLVARADMIN})
        if (try_auth_type(type, attempt)) return;
}

void adminOrder(LogonAttempt& attempt) {
    std::vector<QXL::QXLRealmSP> sorted;
    const AuthResult refused = adminRealms(attempt.operator_, sorted);
    if (refused != 0) {
        attempt.result = refused;
        return;
    }
    if (sorted.empty()) return;
    attempt.realm = sorted[0];
    for (int type : {TYPE_NONE, TYPE_REGISTRATION, TYPE_RESTOREAUTHMPASSWORD})
        if (try_auth_type(type, attempt)) return;

    std::vector<QXL::QXLRealmSP> order(sorted.size() > 2 ? sorted.begin() + 2 : sorted.end(), sorted.end());
    order.push_back(sorted[0]);
    order.push_back(sorted[1]);
    for (const QXL::QXLRealmSP& realm : order) {
        if (!realm) continue;
        attempt.realm = realm;
        if (try_auth_type(TYPE_CLUSTERUSER, attempt)) return;
    }
}

}  // namespace

void WebCP::checkAuth(WebCPRequestContext& context) {
    HttpRequest& request = context.getRequest();
    // A restore link counts only on its own page, and there it starts a
    // session of its own whatever ticket came along.
    if (!isSetPasswordPage(context)) request.restoreToken.clear();
    if (!request.restoreToken.empty()) request.ticket.clear();
    // Another origin's page chose the browser's cookie and any ticket its
    // form or query names: such a request never acts with them.
    if (!request.ticket.empty() && !context.foreignSingleSignOn) {
        setSession(restoreSession(context));
        switch (context.getAuthResult()) {
        case AUTH_FATAL:
            request.ticket.clear();
            return;
        case AUTH_OK:
            checkVEStatus();
            mainLog.log(3, "%s: ticket %s was verified", "checkAuth", masked_ticket(request.ticket).c_str());
            return;
        default:
            mainLog.log(3, "%s: ticket %s has expired", "checkAuth", masked_ticket(request.ticket).c_str());
            request.ticket.clear();
            break;
        }
    }

    QXL::QXLEID env;
    const int determined = keptAnswers.environment(request, &env, [this, &request](QXL::QXLEID* answer) {
        return QXACall(QXCPCallOperatorSP(this)).determineEnv(request, answer);
    });
    if (determined != 0 || env == ownVEEID) env = QXL::QXLEID::EID_INVALID;
    Session* session = createSession(env, context);
    if (session) {
        setSession(session);
        mainLog.log(2, "CheckAuth: login user '%s', VE eid %s, result is '%s'", userName(request).c_str(),
                    env.toString().c_str(), context.getAuthResultName());
    } else {
        session = new Session();
        session->setEid(env);
        setSession(session);
        mainLog.log(2, "CheckAuth: failed to login '%s', VE eid %s, result is '%s'", userName(request).c_str(),
                    env.toString().c_str(), context.getAuthResultName());
    }
}

Session* WebCP::restoreSession(WebCPRequestContext& context) {
    const HttpRequest& request = context.getRequest();
    std::unique_ptr<Session> session(new Session());
    session->setId(request.ticket);
    context.setAuthResult(AUTH_NEED_LOGIN);
    const int loaded = QXACall(QXCPCallOperatorSP(this)).loadSession(session.get());
    if (loaded != 0) {
        if (loaded < 0) {
            // The error page the user gets points to this log for the reason.
            const QXL::QXLLastErrorData& why = QXL::getLastErrorData();
            mainLog.error("%s: the session of ticket %s could not be read from the agent: %d %s", "restoreSession",
                          masked_ticket(request.ticket).c_str(), why.code, why.message.c_str());
            context.setAuthResult(AUTH_FATAL);
        }
        return nullptr;
    }
    QXCPAuthMethodCreatorSP creator = QXCPAuthMethodRegistry::instance().findByType(session->getAuthType());
    if (!creator) {
        mainLog.log(3, "%s: unknown auth type", "restoreSession");
        return nullptr;
    }
    if (!request.isAuthTypeAllowed(creator->getType()) && !request.isAuthTypeAllowed(TYPE_NONE)) {
        mainLog.log(3, "%s: ticket's %s auth type is invalid", "restoreSession", masked_ticket(request.ticket).c_str());
        return nullptr;
    }
    QXCPAuthMethodSP method;
    if (creator->isContainerMethod()) {
        method = createMethodOfType(creator->getType(), veMethods);
    } else if (creator->isAdminMethod()) {
        method = createMethodOfType(creator->getType(), adminMethods);
    }
    if (!method) return nullptr;
    context.setAuthResult(AUTH_OK);
    return session.release();
}

Session* WebCP::createSession(const QXL::QXLEID& container, WebCPRequestContext& context) {
    const bool toContainer = isValid(container);
    // Another origin's single-sign-on post logs on by its SAML response or
    // not at all: a password or restore field beside it counts for nothing.
    HttpRequest ssoOnly;
    const HttpRequest* request = &context.getRequest();
    if (context.foreignSingleSignOn) {
        ssoOnly = *request;
        ssoOnly.allowedAuthTypes.reset();
        ssoOnly.allowedAuthTypes.set(TYPE_SSO);
        request = &ssoOnly;
    }
    LogonAttempt attempt(container, this, request, toContainer ? &veMethods : &adminMethods);
    if (toContainer) {
        containerOrder(attempt);
    } else {
        adminOrder(attempt);
    }
    if (attempt.session) {
        QXACall call{QXCPCallOperatorSP(this)};
        if (call.saveSession(attempt.session) != 0) {
            // A session the agent cannot keep is of no use: not left open.
            call.logout(attempt.session->getId());
            delete attempt.session;
            attempt.session = nullptr;
            attempt.result = AUTH_SAVE_FAILED;
        } else {
            setAuthorized(true);
        }
    }
    context.setAuthResult(attempt.result);
    return attempt.session;
}

int WebCP::checkVEStatus() {
    if (m_session && isValid(m_session->getEid())) {
        std::string state, transition;
        if (getVEStatus(state, transition, false) != 0 || (state.empty() && transition.empty())) return -1;
    }
    setAuthorized(true);
    return 0;
}

int WebCP::getVEStatus(std::string& state, std::string& transition, bool force) {
    if (!m_session) return 0;
    const QXL::QXLEID env = m_session->getEid();
    if (!isValid(env)) return 0;
    const bool cached = !force && !(veStateCache.empty() && veTransitionCache.empty());
    if (!cached) {
        const int rc = QXACall(QXCPCallOperatorSP(this)).getEnvStatus(env, veStateCache, veTransitionCache);
        if (rc != 0) return rc;
    }
    state = veStateCache;
    transition = veTransitionCache;
    mainLog.log(5, "VE %s status requested %s/%s%s", env.toString().c_str(), state.c_str(), transition.c_str(),
                cached ? " cached" : "");
    return 0;
}

namespace {

std::string sessionEnvText(Session* session) {
    return (session ? session->getEid() : QXL::QXLEID::EID_INVALID).toString();
}

}  // namespace

int WebCP::setVEState(const std::string& state) {
    veStateCache = state;
    mainLog.log(5, "VE %s state is set to %s", sessionEnvText(m_session).c_str(), state.c_str());
    return 0;
}

int WebCP::setVETransition(const std::string& transition) {
    veTransitionCache = transition;
    mainLog.log(5, "VE %s transition is set to %s", sessionEnvText(m_session).c_str(), transition.c_str());
    return 0;
}

Session* WebCP::create_jn_session(const QXL::QXLEID& container, const std::string& login) {
    QXCPAuthMethodSP method = createMethodOfType(TYPE_VEUSER, veMethods);
    VEuserAuth* veuser = dynamic_cast<VEuserAuth*>(method.get());
    if (!veuser) {
        mainLog.error("%s: qxcp doesn't support JN user authentification", "create_jn_session");
        return nullptr;
    }
    HttpRequest request;
    request.login.name() = login;
    Session* session = nullptr;
    // A new end-user session derives from the current one; without one
    // there is nothing to derive from.
    if (m_session)
        veuser->log_on(this, request, QXA::qxaVERealmID, container, m_session, &session);
    if (!session)
        mainLog.error("%s: failed to create session to VPS #%s using login %s", "create_jn_session",
                      container.toString().c_str(), login.c_str());
    return session;
}

Session* WebCP::create_wd_session(const std::string& login, const std::string& password) {
    if (!currentRequest) return nullptr;
    HttpRequest request = currentRequest->getRequest();
    request.login.name() = login;
    request.password = password;
    LogonAttempt attempt(QXL::QXLEID::EID_INVALID, this, &request, &adminMethods);
    std::vector<QXL::QXLRealmSP> sorted;
    if (adminRealms(this, sorted) != 0 || sorted.empty() || !sorted[0]) return nullptr;
    attempt.realm = sorted[0];
    try_auth_type(TYPE_CLUSTERUSER, attempt);
    if (attempt.result >= AUTH_JUST_LOGGED) return attempt.session;
    return nullptr;
}
