// WebCP: one page of the panel. The input stylesheets of "req" turn the
// request into agent messages (each reply, matched by id, feeds the next
// step), the output stylesheet of "screens" renders what came back, and
// output that is not HTML passes through the "layouter". Failures answer
// with the error pages "http<code>".
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "QXACall.h"
#include "logger.h"
#include "request_context.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "webcp.h"
#include "protocol/xml_message.h"

namespace {

// The m_redirectState with which processRequest() answers a missing chain result by the
// access-denied page instead of a 500.
const int kRedirected = 2;

// Takes errno as the failed load left it: ENOENT gives 404, any other value 500.
int code_for_load_failure(int error) { return error == ENOENT ? 404 : 500; }

// Decides in qxaRequest() whether a stylesheet's output is sent to the agent at all.
bool has_data(QXL::QXLMessage* message) {
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    return it && it->seek(std::string("data")) == 0;
}

bool is_html_output(const QXCPXSLDocumentSP& style) {
    xsltStylesheetPtr compiled = style ? style->get() : nullptr;
    // The method is the one the stylesheet declares in xsl:output. Without a declaration it is
    // null, which counts as not HTML and sends the page through the layouter.
    return compiled && compiled->method && std::strcmp(reinterpret_cast<const char*>(compiled->method), "html") == 0;
}

// dirname and basename; a relative directory is taken from the working
// directory.
void split_path(const std::string& path, std::string& directory, std::string& file) {
    // With /srv as working directory, "a/b.xsl" splits into "/srv/a" and "b.xsl", "b.xsl" into
    // "/srv/." and "b.xsl", and "/b.xsl" into "/" and "b.xsl".
    const size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (directory[0] == '/') return;
    char cwd[4096];
    // If the working directory can't be read, the directory stays relative.
    if (getcwd(cwd, sizeof(cwd))) directory = std::string(cwd) + "/" + directory;
}

}  // namespace

QXCPXSLDocumentSP WebCP::loadPageStylesheet(const std::string& path, int& answered) {
    QXCPXSLDocumentSP style = getStylesheet(path, getXslDirectory());
    // `answered` is written only on failure, when the error page has already been attempted;
    // callers must then return it and send nothing more. errno has to be read before any other
    // call can change it.
    if (!style) answered = httpSendCode(code_for_load_failure(errno));
    return style;
}

int WebCP::processRequest() {
    if (!currentRequest) return -1;
    QXL::QXLMessage* request = getRequestMessage();
    const std::string input = currentRequest->xslName("req");
    if (input.empty()) {
        mainLog.error("Can't determine XSL name by request");
        httpSendCode(404);
        return -1;
    }
    QXCPXSLDocumentCacheSP cache = getXslCache(getXslDirectory());
    // A page without an input stylesheet asks the agent nothing: its output stylesheet renders the
    // request itself.
    if (!cache || !cache->exists(input)) {
        const std::string output = currentRequest->xslName("screens");
        if (output.empty()) {
            mainLog.error("Can't get output XSL name");
            httpSendCode(500);
            return -1;
        }
        return renderXSL(output, request);
    }

    // The chain takes over the message it is given and frees it, so it gets a copy and the request
    // stays intact for later use, such as by httpSendCode().
    QXL::auto_destroy<QXL::QXLMessage> result(runInputXSLChain(input, request ? request->copy(false) : nullptr));
    if (!result.get()) {
        if (m_redirectState != kRedirected) {
            httpSendCode(500);
            return -1;
        }
        // A redirected chain has no result, but the output stylesheet needs a document to work on,
        // so it gets an empty packet.
        result.reset(QXL::QXLMsgFactory::createNew());
        if (!result.get() || result->create("packet") != 0) {
            httpSendCode(500);
            return -1;
        }
        currentRequest->responseXsl = "screens/access-denied.xsl";
    }
    // A page name set in responseXsl, by the branch above or during the chain, wins over the one
    // derived from the request.
    const std::string output =
        !currentRequest->responseXsl.empty() ? currentRequest->responseXsl : currentRequest->xslName("screens");
    if (output.empty()) {
        mainLog.error("Can't get output XSL name");
        httpSendCode(500);
        return -1;
    }
    return renderXSL(output, result.get());
}

QXL::QXLMessage* WebCP::runInputXSLChain(const std::string& path, QXL::QXLMessage* input) {
    std::string step = path;
    QXL::QXLMessage* message = input;
    for (;;) {
        // Each step consumes its message, so only the newest result is alive here. If step A
        // leaves nextRequest naming B, A's result becomes B's input; if B leaves it empty, B's
        // result is returned. A null result ends the chain at once.
        QXL::QXLMessage* result = qxaRequest(step, message);
        if (!result || !currentRequest || currentRequest->nextRequest.empty()) return result;
        message = result;
        step = currentRequest->nextRequest;
    }
}

QXL::QXLMessage* WebCP::qxaRequest(const std::string& path, QXL::QXLMessage* inputMessage) {
    // Owned from the first line on, so every early return frees the message.
    QXL::auto_destroy<QXL::QXLMessage> input(inputMessage);
    QXCPXSLDocumentSP style = getStylesheet(path, getXslDirectory());
    if (!style) {
        // Saved first, because logging may change errno before the code for the error page is
        // chosen.
        const int error = errno;
        mainLog.error("Can't load input XSL '%s': %s", path.c_str(), std::strerror(error));
        httpSendCode(code_for_load_failure(error));
        return nullptr;
    }
    // Must precede the transformation: waitFor and async are read after it, and a later reset
    // could wipe what the stylesheet asked for.
    if (currentRequest) currentRequest->resetAsyncState();
    QXL::auto_destroy<QXL::QXLMessage> sent(input.get() ? applyStylesheet(style, input.get()) : nullptr);
    // Freed before the wait for the agent, as only the transformed message is needed from here on.
    input.reset();
    if (!sent.get()) return nullptr;

    const bool data = has_data(sent.get());
    QXACall call(QXCPCallOperatorSP(this));
    std::string sentId;
    if (data) {
        if (call.send(sent.get(), std::string()) != 0) {
            mainLog.error("Can't sent message to QXLgent");
            httpSendCode(500);
            return nullptr;
        }
        sent->getID(sentId);
    }
    // An id in waitFor takes precedence, even with async set or nothing sent. Without it, an async
    // step or one without data returns its own message at once, and any other step waits for the
    // reply to the id it sent.
    std::string awaited = currentRequest ? currentRequest->waitFor : std::string();
    if (awaited.empty()) {
        const bool async = currentRequest && currentRequest->async;
        if (async || !data) return sent.release();
        awaited = sentId;
    }
    for (;;) {
        QXL::QXLMessage* received = nullptr;
        if (call.receive(&received) != 0) {
            mainLog.error("Can't get response from QXLgent");
            httpSendCode(500);
            return nullptr;
        }
        QXL::auto_destroy<QXL::QXLMessage> reply(received);
        std::string id;
        // A reply with another id, or none, is freed by auto_destroy and the wait goes on. The
        // loop ends only with the awaited reply or a failed receive.
        if (reply.get() && reply->getID(id) == 0 && id == awaited) return reply.release();
    }
}

int WebCP::renderXSL(const std::string& path, QXL::QXLMessage* message) {
    int answered = -1;
    QXCPXSLDocumentSP style = loadPageStylesheet(path, answered);
    if (!style) return answered;
    // Null means the request itself. The message is only read here and stays the caller's.
    if (!message) message = getRequestMessage();
    if (!message) return -1;

    QXL::auto_destroy<QXAXML> result(applyStylesheet(style, message));
    if (!result.get()) {
        mainLog.error("Can't process output XSL transformation for %s", path.c_str());
        return httpSendCode(500);
    }
    if (!is_html_output(style)) {
        const std::string layouter = m_xslNames["layouter"];
        if (layouter.empty()) {
            mainLog.error("Can't get login XSL layouter filename from config");
            return httpSendCode(500);
        }
        // `style` is replaced along with the result, since storeHttpResponse() must get the
        // stylesheet that produced the final output.
        style = loadPageStylesheet(layouter, answered);
        if (!style) return answered;
        // The argument is evaluated before reset() frees the old result, so the layouter can still
        // read it.
        result.reset(applyStylesheet(style, result.get()));
        if (!result.get()) {
            mainLog.error("Can't process output XSL transformation for %s", path.c_str());
            return httpSendCode(500);
        }
    }
    return storeHttpResponse(result.get(), style, currentRequest ? currentRequest->getResponse() : nullptr);
}

int WebCP::httpSendCode(int code) {
    // Failures in here are only logged and returned, -1 in general and -2 for a stylesheet that
    // can't be loaded. Sending another error page from here could recurse without end if the 500
    // page itself were missing.
    const std::string file = m_xslNames["http" + std::to_string(code)];
    if (file.empty()) {
        mainLog.error("Can't get HTTP %d XSL filename from config", code);
        return -1;
    }
    QXL::QXLMessage* request = getRequestMessage();
    // Without a request the error page is rendered from a new document with just an "http_request"
    // root.
    QXL::auto_destroy<QXL::QXLMessage> input(request ? request->copy(false) : new QXAXML());
    if (!request && input->create("http_request") != 0) return -1;
    QXCPXSLDocumentSP style = getStylesheet(file, getXslDirectory());
    if (!style) {
        mainLog.error("Can't get XSL '%s': %s", file.c_str(), std::strerror(errno));
        return -2;
    }
    QXL::auto_destroy<QXAXML> result(applyStylesheet(style, input.get()));
    if (!result.get()) {
        mainLog.error("Can't process output XSL transformation for %s", file.c_str());
        return -1;
    }
    return storeHttpResponse(result.get(), style, currentRequest ? currentRequest->getResponse() : nullptr);
}

// Unlike the page functions, this sends no error page: a failure returns the HTTP code, 404 or
// 500, for the caller to handle. The output goes to the caller's `reply`, not to the current
// request's response.
int WebCP::applyXSL(const std::string& path, QXL::QXLMessage* message, QXL::QXLMessageIterator* reply) {
    std::string directory, file;
    split_path(path, directory, file);
    QXCPXSLDocumentSP style = getStylesheet(file, directory);
    if (!style) return code_for_load_failure(errno);
    if (currentRequest) currentRequest->resetAsyncState();
    QXL::auto_destroy<QXAXML> result(message ? applyStylesheet(style, message) : nullptr);
    if (!result.get()) {
        mainLog.error("Can't process output XSL transformation for %s", path.c_str());
        return 500;
    }
    return storeHttpResponse(result.get(), style, reply);
}
