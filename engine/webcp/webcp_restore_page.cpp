// The page of a restore link's session: the form for the user's new
// password and its outcome. The password is written by the agent on the
// operator's call, in the name of that session only; the session ends with
// it. Every other page of such a session answers the log-on page.
#include <strings.h>

#include "auth_result.h"
#include "logger.h"
#include "request_context.h"
#include "restore_agent.h"
#include "restore_password_auth.h"
#include "session.h"
#include "webcp.h"

namespace {

const char kSetPasswordPage[] = "set-password";
const char kStylesheetRole[] = "setpassword";

}  // namespace

bool isSetPasswordPage(const WebCPRequestContext& context) {
    const HttpRequest& request = context.getRequest();
    std::string uri = request.requestUri;
    std::string script = request.scriptName;
    const size_t cut = uri.find_first_of("?&,");
    if (cut != std::string::npos) uri.erase(cut);
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    while (!script.empty() && script.back() == '/') script.pop_back();
    return !script.empty() && uri == script + "/" + kSetPasswordPage;
}

bool WebCP::answerRestoreSession(WebCPRequestContext& context) {
    if (context.getAuthResult() < AUTH_JUST_LOGGED || !m_session || !isRestoreSession(m_session->getAuthType()))
        return false;
    const HttpRequest& request = context.getRequest();
    const std::string page = m_xslNames[kStylesheetRole];
    if (request.authOnly || !isSetPasswordPage(context) || page.empty()) {
        if (page.empty()) mainLog.error("Can't get the set-password XSL filename from config");
        // Nothing of the session serves this request: it stays in the agent
        // for its own page, unused here.
        Session* none = new Session();
        none->setEid(m_session->getEid());
        setSession(none);
        setAuthorized(false);
        context.setAuthResult(AUTH_NEED_LOGIN);
        return false;
    }

    std::string state = "form";
    if (strcasecmp(request.requestMethod.c_str(), "post") == 0) {
        if (request.newPassword.empty()) {
            state = "empty";
        } else if (request.newPassword != request.newPasswordAgain) {
            state = "mismatch";
        } else if (QXCPRestoreAgent(getAccess()).setPassword(m_session->getId(), request.newPassword) == 0) {
            state = "done";
            mainLog.log(2, "password restore: '%s' set a new password", m_session->value("login")->getString().c_str());
        } else {
            state = "failed";
            QXCP_LOG_FAILED_CALL("authm/restore_set_password");
        }
    }
    context.restoreState = state;
    renderXSL(page, nullptr);
    return true;
}
