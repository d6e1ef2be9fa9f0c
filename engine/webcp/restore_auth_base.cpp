// RestoreAuthBase: the part of a password restore that both methods share.
// A restore request is answered alike whether or not its pair matched: the
// log-on page (1), and not before the configured answer time, so that
// neither the page nor its timing tells whether a profile exists. The
// answer is decided first; its time is kept by the daemon, which holds it
// (the worker goes on at once), and the mail leaves apart from it, so that
// a slow mail command neither delays a matching pair's answer nor holds
// the worker.
#include <algorithm>
#include <chrono>

#include "application.h"
#include "http_request.h"
#include "logger.h"
#include "restore_agent.h"
#include "restore_mail.h"
#include "restore_password_auth.h"
#include "restore_settings.h"
#include "webcp.h"

namespace {

const int kRestorePasswordType = 5;
const int kRestoreAuthMPasswordType = 6;
const char kSetPasswordPage[] = "/set-password";

RestoreSettings settingsOf(QXCPCallOperator* op) {
    WebCP* web = dynamic_cast<WebCP*>(op);
    return web ? web->restoreSettings : RestoreSettings();
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

std::string userName(const HttpRequest& request) {
    return request.login.name().isSpecified() ? request.login.name().get() : std::string();
}

// The panel a link belongs to: the container's EID, or the node's.
std::string panelOf(const QXL::QXLEID& container) {
    if (container != QXL::QXLEID::EID_INVALID) return container.toString();
    QXL::QXLEID node;
    QXCPApplication::instance().getQXLConfiguration().getEID(node);
    return node.toString();
}

// The panel's own address as the server took the request there, never the
// client's Host header: a link must not lead anywhere a client names.
std::string linkTo(const HttpRequest& request, const std::string& token) {
    std::string host = request.serverAddr;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const bool defaultPort = (request.scheme == "https" && request.serverPort == 443) ||
                             (request.scheme != "https" && request.serverPort == 80);
    std::string script = request.scriptName;
    while (!script.empty() && script.back() == '/') script.pop_back();
    return request.scheme + "://" + host + (defaultPort ? std::string() : ":" + std::to_string(request.serverPort)) +
           script + kSetPasswordPage + "?RestoreToken=" + token;
}

}  // namespace

bool isRestoreSession(int authType) {
    return authType == kRestorePasswordType || authType == kRestoreAuthMPasswordType;
}

AuthResult RestoreAuthBase::log_on(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLGUID&,
                                   const QXL::QXLEID& container, Session** out) {
    if (!servesPanel(container)) return AUTH_NEED_LOGIN;
    if (!request.restoreToken.empty()) return openLink(op, request, container, out);
    if (request.noRestore || userName(request).empty() || request.email.empty()) return AUTH_NEED_LOGIN;
    return answerRestore(op, request, container);
}

AuthResult RestoreAuthBase::openLink(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                                     Session** out) {
    QXCPCallOperatorSP self(op);
    QXCPRestoreAgent agent(self->getAccess());
    std::string ticket;
    QXL::QXLAuthName user;
    time_t expires = 0;
    if (agent.open(request.restoreToken, panelOf(container), &ticket, &user, &expires) != 0) {
        mainLog.log(2, "password restore: a link that is unknown, used or expired, or another panel's, was refused");
        return AUTH_NEED_LOGIN;
    }
    m_sessionId = ticket;
    m_token = QXL::QXLToken();
    mainLog.log(2, "password restore: a link of '%s' opened a session that may only set the password",
                user.name().get().c_str());
    return create_session(out, user, container);
}

AuthResult RestoreAuthBase::answerRestore(QXCPCallOperator* op, const HttpRequest& request,
                                          const QXL::QXLEID& container) {
    const RestoreSettings settings = settingsOf(op);
    // Every restore request's answer takes the same time from here.
    if (WebCP* web = dynamic_cast<WebCP*>(op))
        web->holdAnswerUntil(ReplyHoldClock::now() + std::chrono::milliseconds(settings.answerTimeMs));
    QXCPCallOperatorSP self(op);
    QXCPRestoreAgent agent(self->getAccess());
    const std::vector<std::string> keys = {"user:" + lowercase(userName(request)), "mail:" + lowercase(request.email),
                                           "client:" + request.remoteAddr};
    bool allowed = false;
    if (agent.throttle(keys, settings.throttleCount, settings.throttlePeriod, &allowed) != 0) {
        QXCP_LOG_FAILED_CALL("authm/restore_throttle");
        return AUTH_NEED_LOGIN;
    }
    if (!allowed) {
        mainLog.log(2, "password restore for '%s' from %s throttled", userName(request).c_str(),
                    request.remoteAddr.c_str());
        return AUTH_NEED_LOGIN;
    }
    Profile profile;
    const AuthResult found = findProfile(op, request, container, &profile);
    if (found != AUTH_JUST_LOGGED) return found;
    mailLink(op, request, container, profile, settings);
    return AUTH_NEED_LOGIN;
}

void RestoreAuthBase::mailLink(QXCPCallOperator* op, const HttpRequest& request, const QXL::QXLEID& container,
                               const Profile& profile, const RestoreSettings& settings) {
    const std::string user = profile.user.name().get();
    if (!isPlainMailAddress(profile.mail)) {
        mainLog.error("password restore: the profile of '%s' holds no plain mail address", user.c_str());
        return;
    }
    QXCPCallOperatorSP self(op);
    QXCPRestoreAgent agent(self->getAccess());
    std::string token;
    if (agent.addToken(profile.user, panelOf(container), settings.linkLifetime, &token) != 0) {
        QXCP_LOG_FAILED_CALL("authm/restore_token");
        return;
    }
    const std::string message =
        restoreMailMessage(profile.mail, user, linkTo(request, token), (settings.linkLifetime + 59) / 60);
    sendMailApart(settings.mailCommand, message, settings.mailTimeout,
                  "password restore: a link for '" + user + "' was mailed");
}
