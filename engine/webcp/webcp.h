// WebCP: the agent operator "webcp" that turns one web request packet into
// one response packet.
//
// Its one command, "http_request", builds the request's context, refuses a
// request that changes something when another origin's page made it
// (request_origin.h; such a single-sign-on post is refused only when its
// response logs nobody on), logs the user on (a ticket's stored session or the
// declared log-on methods), hands a ticket that a page's query named over
// to the browser's cookie (ticket_handover.h), answers an
// authentication-only request at once, and otherwise renders the login page, passes a new log-on through the
// "postlogin" stylesheet and runs the requested page: the input stylesheets
// in "req" with the agent exchange between them, then the output stylesheet
// in "screens" and, for output that is not HTML, the "layouter". Error
// pages are the stylesheets named "http<code>" in the configuration's
// section "xsl". Every page states its own status through the
// "/xsl/cp/http" elements of its result, which become the response packet
// (data/webcp/http_response).
//
// In the daemon the operator runs in the pooled processes of the "webcp"
// pool; the command-line connector makes one instance and calls it
// directly (applyXSL for a single stylesheet, handleIncoming for a packet).
#pragma once

#include <string>
#include <vector>

#include "auth_method_config.h"
#include "kept_agent_answers.h"
#include "reply_hold.h"
#include "restore_settings.h"
#include "sdk/guid.h"
#include "transformation_manager.h"

class QXAXML;
class Session;
class WebCPRequestContext;

class WebCP : public TransformationManager {
public:
    WebCP();
    ~WebCP() override;

    // The transformation manager's settings, then the log-on method
    // declarations of "/access" sorted into the two panels' lists; then
    // listens for the agent's events that drop kept answers.
    void init() override;
    // New pool settings: the daemon pushes them on each change of the
    // agent's configuration and of its link to the agent, so every kept
    // agent answer goes.
    int reconfigure() override;
    // The transformation manager's preparation, whether kept agent answers
    // serve this request, then the own environment.
    int preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) override;
    // "/defines", siteurl, baseurl, requesturl, auth-result, sveip and
    // refusal, then the fixed parameters. 0.
    int getXsltParams(QXCPXSLTInputValues& params) override;
    // The request's stylesheet root when it names one, else the
    // configuration's.
    std::string getXslDirectory() override;
    // The session's ticket, and the current request's ticket, password and
    // SAML response.
    void collectLogSecrets(LogSecrets& secrets) const override;
    // The current request's request message; null outside a request.
    QXL::QXLMessage* getRequestMessage() override;

    // The command "http_request": `request` at the packet's http_request,
    // `reply` at the reply's data/webcp. The answer is written into the
    // reply, marked to leave no sooner than the time holdAnswerUntil gave
    // while it was made (reply_hold.h); 0.
    int handleHttpRequest(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& reply);
    // The answer of the request being handled leaves no sooner than
    // `until`: the daemon's director holds it, and the worker goes on.
    void holdAnswerUntil(ReplyHoldClock::time_point until);
    // The request's refusal, log-on and answer, once its context is built.
    void answerHttpRequest(WebCPRequestContext& context);
    // What follows authentication for a request whose context is built and
    // whose AuthResult is set: the authentication-only answer, or the
    // login, post-login, error or requested page and the session's save.
    void answerRequest(WebCPRequestContext& context);
    // The answer to a page opened with a ticket in its query once that
    // ticket's session is restored (ticket_handover.h): the session cookie
    // and the same address without the ticket; logged.
    void handOverTicket(WebCPRequestContext& context);
    // The answer to a request refused before its log-on because another
    // origin's page made it (`why`, for the log): logged, and the error
    // page 403 told the reason through its parameter "refusal".
    void refuseForeignOrigin(WebCPRequestContext& context, const std::string& why);

    // The environment the panel itself runs in, learnt once from the agent;
    // EID_INVALID until then.
    const QXL::QXLEID& getOwnVEEID();

    // The asynchronous-request state of the current request (ignored
    // outside a request).
    void setNextRequest(const std::string& path);
    void setWaitFor(const std::string& id);
    void setResponseXsl(const std::string& path);
    void setAsyncRequest(bool async);
    WebCPRequestContext* getCurrentRequest() const { return currentRequest; }

    // Page processing.
    // The current request's page: 0 when its output stylesheet answered,
    // else the failing step's value (its error page written).
    int processRequest();
    // Runs the input stylesheet and the ones it chains with kp:nextreq;
    // takes `input` over. The last result (the caller's), or null.
    QXL::QXLMessage* runInputXSLChain(const std::string& path, QXL::QXLMessage* input);
    // One input stylesheet with its agent exchange; takes `input` over. The
    // stylesheet's result or the awaited agent reply (the caller's), or
    // null after writing the error page (or none, for a failed
    // transformation).
    QXL::QXLMessage* qxaRequest(const std::string& path, QXL::QXLMessage* input);
    // The output stylesheet over `message` (null: the request message), the
    // layouter unless its output method is "html", and the answer written.
    // The result of writing the answer or of the error page that replaced
    // it. The message stays the caller's.
    int renderXSL(const std::string& path, QXL::QXLMessage* message);
    // The error page "http<code>" over the request: 0 written, -1 not
    // written, -2 its stylesheet cannot be loaded.
    int httpSendCode(int code);
    // One stylesheet (a path of its own, not below the request's directory)
    // over `message`, its result written at `reply` (data/webcp): 404 or 500
    // when it cannot be loaded or fails, else the result of writing.
    int applyXSL(const std::string& path, QXL::QXLMessage* message, QXL::QXLMessageIterator* reply);

    // Response packet: the result's "/xsl/cp/http" elements and the rest
    // serialised with `style`'s output settings, as one http_response under
    // `reply` (data/webcp). 0, or -1 (logged; what was written stays). The
    // result stays the caller's; its processed elements are removed.
    int storeHttpResponse(QXAXML* result, const QXCPXSLDocumentSP& style, QXL::QXLMessageIterator* reply);

    // Log-on dispatch.
    // Sets the current session and the context's AuthResult.
    void checkAuth(WebCPRequestContext& context);
    // The ticket's session (the caller's) or null; sets the AuthResult.
    Session* restoreSession(WebCPRequestContext& context);
    // A new saved session of the first method that logs the request on (the
    // caller's) or null; sets the AuthResult.
    Session* createSession(const QXL::QXLEID& container, WebCPRequestContext& context);
    // After a restored ticket: the authorised flag from the container's
    // state. 0, or -1 when the state cannot be had.
    int checkVEStatus();
    // The state and transition of the current session's container, from the
    // instance's cache unless `force` or the cache is empty. 0, or the
    // failure of the lookup.
    int getVEStatus(std::string& state, std::string& transition, bool force);
    // The first address of the environment the panel runs in ("" when it
    // is not known), as the stylesheet parameter "sveip" gives it.
    std::string ownAddress() const;
    int setVEState(const std::string& state);
    int setVETransition(const std::string& transition);
    // Sessions on behalf of the stylesheets (the caller's, not saved), or
    // null.
    Session* create_jn_session(const QXL::QXLEID& container, const std::string& login);
    Session* create_wd_session(const std::string& login, const std::string& password);

    // Password restore.
    // A session a restore link opened may only set its user's password:
    // on its own page ("set-password") this answers the page and is true;
    // on any other, its request is answered as not logged on (the session
    // stays for its page) and this is false. False for other sessions.
    bool answerRestoreSession(WebCPRequestContext& context);
    // How restore requests are answered ("/restore" of the configuration,
    // taken anew on every reload).
    RestoreSettings restoreSettings;
    // Reads them from the section at that path; logs what is out of range.
    void applyRestoreSettings(const QXL::QXLMessage* configuration, const std::string& section);
    // What the last reading logged.
    std::vector<std::string> restoreComplaints;

    // The request of the command being handled; null at any other time.
    WebCPRequestContext* currentRequest;
    // When the answer of the request being handled may leave; the clock's
    // epoch: at once.
    ReplyHoldClock::time_point answerHold;
    // Log-on method declarations of the administrator panel and of the
    // container panel, each led by the default one ("none").
    std::vector<QXCPAuthMethodConfig> adminMethods;
    std::vector<QXCPAuthMethodConfig> veMethods;
    // The environment the panel runs in.
    QXL::QXLEID ownVEEID;
    // The state and transition of the current session's container, shared
    // by the requests this instance serves.
    std::string veStateCache;
    std::string veTransitionCache;
    // The realm list, the environments of addresses and whether the agent's
    // configuration is current, kept between requests.
    KeptAgentAnswers keptAnswers;

private:
    // The stylesheet loaded from the request's directory; on failure the
    // error page 404 (missing file) or 500 is written and `answered` holds
    // its result.
    QXCPXSLDocumentSP loadPageStylesheet(const std::string& path, int& answered);
};

typedef boost::intrusive_ptr<WebCP> WebCPSP;
