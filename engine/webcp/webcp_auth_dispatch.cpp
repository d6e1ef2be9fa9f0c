// Stand-in log-on dispatch until the log-on methods exist: a ticket restores
// the agent's stored session (AuthResult 4), a ticket the agent no longer
// knows is dropped, an agent failure is fatal (-1); nothing else logs a
// request on (1). The log-on dispatch replaces this file.
#include "QXACall.h"
#include "logger.h"
#include "request_context.h"
#include "session.h"
#include "webcp.h"

void WebCP::checkAuth(WebCPRequestContext& context) {
    HttpRequest& request = context.getRequest();
    setSession(new Session());
    context.setAuthResult(1);
    if (request.ticket.empty()) return;
    m_session->setId(request.ticket);
    const int rc = QXACall(QXCPCallOperatorSP(this)).loadSession(m_session);
    if (rc < 0) {
        context.setAuthResult(-1);
        request.ticket.clear();
        return;
    }
    if (rc > 0) {
        mainLog.log(3, "%s: ticket %s has expired", "checkAuth", request.ticket.c_str());
        request.ticket.clear();
        setSession(new Session());
        return;
    }
    context.setAuthResult(4);
    setAuthorized(true);
    mainLog.log(3, "%s: ticket %s was verified", "checkAuth", request.ticket.c_str());
}

Session* WebCP::restoreSession(WebCPRequestContext&) { return nullptr; }

Session* WebCP::createSession(const QXL::QXLEID&, WebCPRequestContext& context) {
    context.setAuthResult(1);
    return nullptr;
}

int WebCP::checkVEStatus() { return 0; }

int WebCP::getVEStatus(std::string& state, std::string& transition, bool) {
    state = veStateCache;
    transition = veTransitionCache;
    return 0;
}

int WebCP::setVEState(const std::string& state) {
    veStateCache = state;
    return 0;
}

int WebCP::setVETransition(const std::string& transition) {
    veTransitionCache = transition;
    return 0;
}

Session* WebCP::create_jn_session(const QXL::QXLEID&, const std::string&) { return nullptr; }

Session* WebCP::create_wd_session(const std::string&, const std::string&) { return nullptr; }
