// WebCPRequestContext: the state of one web request inside the "webcp"
// operator, from the parsed packet to the written answer. It lives on the
// request handler's stack; the extension functions reach it through the
// operator's members while the request runs.
#pragma once

#include <string>

#include "http_request.h"

namespace QXL {
class QXLMessage;
class QXLMessageIterator;
}

class WebCPRequestContext {
public:
    // `request` stands at the packet's http_request element, `response` at
    // the reply's data/webcp (kept, not owned; may be null). Parses the
    // packet and builds the request message; a packet that does not parse
    // is logged and leaves the context without request message and site
    // URL.
    WebCPRequestContext(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* response);
    ~WebCPRequestContext();
    WebCPRequestContext(const WebCPRequestContext&) = delete;
    WebCPRequestContext& operator=(const WebCPRequestContext&) = delete;

    HttpRequest& getRequest() { return request; }
    const HttpRequest& getRequest() const { return request; }
    // The XML copy of the request that the stylesheets read; null when the
    // packet gave none.
    QXL::QXLMessage* getRequestMessage() const { return requestMessage.get(); }
    QXL::QXLMessageIterator* getResponse() const { return response; }
    const std::string& getSiteUrl() const { return siteUrl; }
    std::string getBaseUrl() const { return siteUrl + request.scriptName; }
    std::string getRequestUrl() const { return siteUrl + request.requestUri; }
    int getAuthResult() const { return authResult; }
    const char* getAuthResultName() const;
    void setAuthResult(int result) { authResult = result; }

    // The page path "<directory>/<rest>.xsl" of the request's URL below its
    // SCRIPT_NAME ("index" when nothing is below, or for another origin's
    // single-sign-on post); "" (logged) when none can be derived.
    std::string xslName(const std::string& directory) const;

    // Empties the next input stylesheet, the output stylesheet override and
    // the awaited reply id, and clears the asynchronous flag.
    void resetAsyncState();

    // What an input stylesheet asks for after it (kp:nextreq, kp:response,
    // kp:waitfor, kp:asyncreq).
    std::string nextRequest;
    std::string responseXsl;
    std::string waitFor;
    bool async;
    // Why the request was refused before its log-on ("foreign-origin"),
    // for the error page's parameter "refusal"; "" otherwise.
    std::string refusal;
    // How a restore link's page turned out ("form", "empty", "mismatch",
    // "done" or "failed"); "" on every other page.
    std::string restoreState;
    // Another origin's page posted a single-sign-on response
    // (request_origin.h): the request's tickets are ignored, only the
    // log-on type "sso" is tried, and its page is the panel's start page
    // whatever path it was posted to.
    bool foreignSingleSignOn;

private:
    QXL::QXLMessageIterator* response;
    QXL::QXLMessagePtr requestMessage;
    HttpRequest request;
    std::string siteUrl;
    int authResult;
};

// The document the stylesheets get as the request: a copy of a packet in the
// panel's XML protocol, otherwise a new XML message rooted at "http_request"
// with the sections of the packet's http_request element copied in order and
// "post" rewritten as "parameter" elements (children "name" and "value").
// The copy stops at the first section that cannot be read. Null when
// `request` does not stand on an http_request element.
QXL::QXLMessage* makeRequestMessage(QXL::QXLMessageIterator* request);
