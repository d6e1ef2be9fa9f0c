// WebCP: the operator's factory and settings, and the request handler that
// chooses what answers a request once the user is known.
#include "webcp.h"

#include <memory>

#include "QXACall.h"
#include "auth_result.h"
#include "configuration.h"
#include "locale_switch.h"
#include "protocol/log_masking.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/env_manager.h"
#include "qxl/op_factory.h"
#include "request_context.h"
#include "request_origin.h"
#include "response_packet.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "session.h"
#include "ticket_handover.h"
#include "time_profile.h"

namespace {

constexpr int kEid = QXL::elementId("eid");

boost::intrusive_ptr<QXL::QXLOpFactory> g_factory =
    QXL::makeOperatorFactory<WebCP, char const*, 10, 20, 4, true>("webcp", "", 10);

// The URL as the log shows it: a ticket in its query is masked, also under a
// field name the log does not know (the request's own ticket is).
std::string logged_url(const HttpRequest& r, const std::string& url) {
    LogSecrets secrets;
    secrets.addTicket(r.ticket);
    secrets.addSecret(r.restoreToken);
    return masked_log_text(url, secrets);
}

std::string request_label(const HttpRequest& r) {
    return "http " + r.requestMethod + " " + r.remoteAddr + " -> " + r.serverAddr + " " + logged_url(r, r.requestUri);
}

// The operator's current request for one answer; cleared on every way out:
// nothing reads the context after the request.
struct CurrentRequest {
    WebCP& op;
    // The destructor stores null rather than an earlier pointer, so these guards must not be
    // nested. answerHttpRequest holds none itself and calls the functions that do one after the
    // other.
    CurrentRequest(WebCP& o, WebCPRequestContext& c) : op(o) { op.currentRequest = &c; }
    ~CurrentRequest() { op.currentRequest = nullptr; }
};

}  // namespace

WebCP::WebCP() : currentRequest(nullptr) {
    addMethod("http_request", QXLOpMethodInfo(&WebCP::handleHttpRequest, 100, 0));
}

WebCP::~WebCP() {}

void WebCP::init() {
    TransformationManager::init();
    // Outside the daemon there is no pipe to subscribe on: then only new
    // settings drop what is kept.
    keptAnswers.listen(getAccess());
    // Both lists start with one default-constructed declaration, so neither is empty when the
    // configuration has no "/access" section and the function returns early below.
    adminMethods.assign(1, QXCPAuthMethodConfig());
    veMethods.assign(1, QXCPAuthMethodConfig());

    const QXL::QXLMessage* conf = getConfiguration();
    applyRestoreSettings(conf, "/restore");
    std::unique_ptr<QXL::QXLMessageIterator> it(conf ? const_cast<QXL::QXLMessage*>(conf)->newIterator() : nullptr);
    if (!it || it->seek(std::string("/access")) != 0 || it->firstChild(std::string("auth")) != 0) return;
    do {
        QXCPAuthMethodConfig declaration;
        // In a do loop, continue jumps to the condition, so a declaration that does not parse, or
        // whose type is not registered, is passed over and the walk goes on with the next "auth".
        if (declaration.parse(it.get()) != 0) continue;
        QXCPAuthMethodCreatorSP creator = QXCPAuthMethodRegistry::instance().findByName(declaration.getTypeName());
        if (!creator) continue;
        // The two tests are independent: a method that serves both panels enters both lists, in
        // the order of the configuration.
        if (creator->isAdminMethod()) adminMethods.push_back(declaration);
        if (creator->isContainerMethod()) veMethods.push_back(declaration);
    } while (it->nextSibling(std::string("auth")) == 0);
}

int WebCP::reconfigure() {
    keptAnswers.dropAll();
    // New pool settings (a reload) bring the configuration's restore
    // section along; settings without that copy change nothing of it.
    const QXL::QXLMessage* conf = getConfiguration();
    std::unique_ptr<const QXL::QXLMessageIterator> it(conf ? conf->newIterator() : nullptr);
    // The seek is a test for the section's presence. applyRestoreSettings replaces the settings as
    // a whole, so calling it without the copy would lose those read earlier.
    if (it && it->seek(std::string(kPoolSectionsPath)) == 0)
        applyRestoreSettings(conf, std::string(kPoolSectionsPath) + "/restore");
    return TransformationManager::reconfigure();
}

void WebCP::applyRestoreSettings(const QXL::QXLMessage* configuration, const std::string& section) {
    // Read into a fresh object and then assigned, so no value of the previous configuration
    // survives in a setting the new one leaves out.
    RestoreSettings settings;
    std::vector<std::string> complaints;
    settings.read(configuration, section, &complaints);
    restoreSettings = settings;
    // Every reload would say it again (the agent's configuration events
    // reload too): said once until it changes.
    if (complaints == restoreComplaints) return;
    // An empty list is remembered as well: a complaint that was cured and later comes back is
    // logged again.
    restoreComplaints = complaints;
    for (const std::string& line : complaints) mainLog.error("%s", line.c_str());
}

int WebCP::preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) {
    TransformationManager::preProcess(request, answer);
    // Without a sync access object the agent counts as reachable.
    keptAnswers.setAgentReachable(!getSyncAccess() || getSyncAccess()->isAgentAvailable());
    // Called for its side effect: it fills ownVEEID, and the result is not needed here.
    getOwnVEEID();
    return 0;
}

const QXL::QXLEID& WebCP::getOwnVEEID() {
    // Once known, the id is returned without asking the agent. Each failure below leaves ownVEEID
    // invalid, so the next call tries again.
    if (ownVEEID != QXL::QXLEID::EID_INVALID) return ownVEEID;
    QXA::QXAEnvMAgent client(QXL::QXLEID::EID_INVALID, getAccess());
    boost::shared_ptr<QXL::QXLVtInfo> info;
    if (client.getVtInfo(&info) != 0) return ownVEEID;
    // The cast gives null for an info object of another type, which then ends like a missing tree.
    const QXA::QXAVtInfo* vt = dynamic_cast<const QXA::QXAVtInfo*>(info.get());
    boost::shared_ptr<const QXL::QXLMessage> tree = vt ? vt->data.getTree() : boost::shared_ptr<const QXL::QXLMessage>();
    if (!tree) return ownVEEID;
    std::unique_ptr<const QXL::QXLMessageIterator> at(tree->newIterator());
    QXL::QXLEID eid;
    if (at && at->getObj(eid, kEid) == 0) ownVEEID = eid;
    return ownVEEID;
}

QXL::QXLMessage* WebCP::getRequestMessage() { return currentRequest ? currentRequest->getRequestMessage() : nullptr; }

// This setter and the three after it write into the context of the request being answered; outside
// a CurrentRequest guard they do nothing.
void WebCP::setNextRequest(const std::string& path) {
    if (currentRequest) currentRequest->nextRequest = path;
}

void WebCP::setWaitFor(const std::string& id) {
    if (currentRequest) currentRequest->waitFor = id;
}

void WebCP::setResponseXsl(const std::string& path) {
    if (currentRequest) currentRequest->responseXsl = path;
}

void WebCP::setAsyncRequest(bool async) {
    if (currentRequest) currentRequest->async = async;
}

int WebCP::handleHttpRequest(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& reply) {
    // The default time point stands for "no hold". The operator outlives the request, so a hold
    // left from the previous one would otherwise delay this answer.
    answerHold = ReplyHoldClock::time_point();
    {
        // The inner block ends the context's life before the reply's message is taken below, so
        // whatever its destructor does is done by then.
        WebCPRequestContext context(&request, &reply);
        answerHttpRequest(context);
    }
    QXL::QXLMessage* answer = reply.getMessage();
    // A hold that cannot be set is logged and the method still returns 0.
    if (answerHold != ReplyHoldClock::time_point() && (!answer || holdReplyUntil(*answer, answerHold) != 0))
        QXCP_LOG_FAILED_CALL("holdReplyUntil");
    return 0;
}

// Just notes the time; handleHttpRequest applies it after the answer is written. With several
// calls in one request the last one counts.
void WebCP::holdAnswerUntil(ReplyHoldClock::time_point until) { answerHold = until; }

// Runs in a fixed order: origin check, log-on, ticket handover, then the answer proper. Each of
// the first stages may write the reply itself and return, so at most one of them answers.
void WebCP::answerHttpRequest(WebCPRequestContext& context) {
    // Before the log-on: another origin's page may neither log anybody on
    // or off nor act with the browser's session. Only an identity
    // provider's response may log its user on from there.
    const std::string foreign = foreign_origin_refusal(context.getRequest());
    if (!foreign.empty()) {
        if (!single_sign_on_post(context.getRequest())) {
            refuseForeignOrigin(context, foreign);
            return;
        }
        mainLog.log(2, "%s - sent by another origin's page (%s): only its single-sign-on response may log on",
                    request_label(context.getRequest()).c_str(), foreign.c_str());
        // Read again after checkAuth: the request passed the origin check on the promise of a
        // log-on, and is refused after all if none came of it.
        context.foreignSingleSignOn = true;
    }
    checkAuth(context);
    // Relies on the numeric order of AuthResult, where values below AUTH_JUST_LOGGED mean that
    // nobody is logged on. answerRequest compares the same way, so a new or renumbered value must
    // fit these places too.
    if (context.foreignSingleSignOn && context.getAuthResult() < AUTH_JUST_LOGGED) {
        refuseForeignOrigin(context, foreign + "; its single-sign-on response logged nobody on");
        return;
    }
    // Only the query's own ticket, whose session was restored ("none" also
    // answers AUTH_OK, with a new session of its own).
    if (context.getAuthResult() == AUTH_OK && m_session && m_session->getId() == context.getRequest().ticket &&
        hands_over_ticket(context.getRequest())) {
        // The page asked for is not produced here. The browser requests it again at the address
        // without the ticket, and that request goes on to answerRequest.
        handOverTicket(context);
        return;
    }
    QXCPTimeCheckPointGuard point("http:" + context.getRequest().requestUri);
    answerRequest(context);
}

void WebCP::handOverTicket(WebCPRequestContext& context) {
    CurrentRequest current(*this, context);
    const HttpRequest& request = context.getRequest();
    const std::string target = address_without_ticket(request);
    // The log gets the masked ticket and address, while the answer below needs the real ones.
    mainLog.log(2, "%s - ticket %s handed over by the query: the session cookie is set, the browser sent on to %s",
                request_label(request).c_str(), masked_ticket(request.ticket).c_str(),
                logged_url(request, target).c_str());
    if (save_ticket_handover(context.getResponse(), request, request.ticket, target) != 0) {
        mainLog.error("%s - cannot write the answer that hands the ticket over", request_label(request).c_str());
        httpSendCode(500);
    }
}

void WebCP::refuseForeignOrigin(WebCPRequestContext& context, const std::string& why) {
    CurrentRequest current(*this, context);
    mainLog.warning("%s - refused, sent by another origin's page: %s", request_label(context.getRequest()).c_str(),
                    why.c_str());
    context.refusal = "foreign-origin";
    httpSendCode(403);
}

// Answers a request once the log-on result is known. Session restoring and authentication-only
// checks finish early; for the rest the switch logs the result and may change it, and the branches
// at the end render the login screen, send 500 or process the request.
void WebCP::answerRequest(WebCPRequestContext& context) {
    CurrentRequest current(*this, context);

    const HttpRequest& request = context.getRequest();
    if (answerRestoreSession(context)) return;
    // A check gets a status and nothing else: no login screen is rendered, no post-login step runs
    // and no session is saved.
    if (request.authOnly) {
        if (context.getAuthResult() < AUTH_JUST_LOGGED) {
            httpSendCode(403);
        } else {
            mainLog.log(3, "checkticketauth ok for: %s", logged_url(request, context.getRequestUrl()).c_str());
            save_299_auth_status(context.getResponse());
        }
        return;
    }

    if (m_session) m_session->restoreTimeZone();
    const std::string label = request_label(request);
    // Also serves as a flag: it is filled in the default case alone, and a non-empty name makes
    // the end of the function render that screen instead of processing the request.
    std::string screen;
    switch (context.getAuthResult()) {
    case AUTH_JUST_LOGGED: {
        mainLog.log(2, "%s - logged as %s with ticket %s", label.c_str(),
                    m_session ? m_session->value("login")->getString().c_str() : "",
                    masked_ticket(m_session ? m_session->getId() : std::string()).c_str());
        const std::string postlogin = m_xslNames["postlogin"];
        // Without a configured post-login step the fresh log-on goes straight on to
        // processRequest.
        if (postlogin.empty()) break;
        QXL::QXLMessage* input = getRequestMessage() ? getRequestMessage()->copy(false) : nullptr;
        QXL::auto_destroy<QXL::QXLMessage> result(runInputXSLChain(postlogin, input));
        // The step's output is destroyed unused; what matters is whether there was one. The result
        // is stored in the context because the code after the switch reads it from there again.
        if (!result.get()) context.setAuthResult(AUTH_FATAL);
        break;
    }
    case AUTH_OK:
        mainLog.log(3, "%s - ticket %s is ok", label.c_str(),
                    masked_ticket(m_session ? m_session->getId() : std::string()).c_str());
        break;
    case AUTH_FATAL:
        mainLog.error("%s - fatal error", label.c_str());
        break;
    // Takes AUTH_NEED_LOGIN and whatever other result has no case of its own.
    default:
        mainLog.log(2, "%s - need authorization", label.c_str());
        screen = m_xslNames["login"];
        if (screen.empty()) {
            mainLog.error("Can't get login XSL filename from config");
            context.setAuthResult(AUTH_FATAL);
        }
        break;
    }

    if (!screen.empty()) {
        renderXSL(screen, nullptr);
    } else if (context.getAuthResult() < AUTH_JUST_LOGGED) {
        httpSendCode(500);
    } else if (processRequest() == 0) {
        // Reached when processRequest returned 0. After a failed request, or when the login screen
        // was shown, this function does not save the session.
        QXACall(QXCPCallOperatorSP(this)).saveSession(m_session);
    }
}
