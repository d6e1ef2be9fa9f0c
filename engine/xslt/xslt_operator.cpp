/*
 * Serves two request methods, one that runs a stylesheet over a document and one that only loads
 * it. preProcess() must come first: it installs a fresh session and keeps a clone of the request,
 * from which getXsltParams() later draws the stylesheet parameters, and postProcess() drops that
 * clone. Both methods share the same two steps, reading the stylesheet choice and then loading it,
 * and stop as soon as either has put an error in the answer. Failures travel in the answer, so
 * process() and compile() return 0 even then. post() watches messages sent during a transformation
 * and records that progress reporting has begun.
 */
#include "xslt_operator.h"

#include <memory>
#include <vector>


#include "QXACall.h"
#include "protocol/log_masking.h"
#include "html_result.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "sdk/auto_destroy.h"
#include "string_parsed_stylesheet.h"
#include "time_profile.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

// The ids are computed at compile time, so the child lookups below pass an integer instead of a
// name.
constexpr int kItem = QXL::elementId("item");
constexpr int kProgressStatus = QXL::elementId("status");

const QXL::scalarPair<QXL::QXLErrorMap> kErrors[] = {
    {XSLTOperator::CANT_PROCESS, "Error: Can't process transformation"},
    {XSLTOperator::CANT_LOAD_STYLESHEET, "Error: Can't read/parse stylesheet file"},
    {XSLTOperator::CANT_RESTORE_SESSION, "Error: Failed to restore session"},
};

boost::intrusive_ptr<QXL::QXLOpFactory> g_factory =
    QXL::makeOperatorFactory<XSLTOperator, char const*, 30, 0, 30, true>("xslt", "", 100);

}  // namespace

const QXL::QXLErrorMap& XSLTOperator::errors() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QXL::QXLErrorMap table = QXL::makeScalarMap(kErrors);
    return table;
}

XSLTOperator::XSLTOperator() : m_progressStarted(false), m_request(nullptr) {
    addMethod("process", QXLOpMethodInfo(&XSLTOperator::process, 100, 0));
    addMethod("compile", QXLOpMethodInfo(&XSLTOperator::compile, 100, 0));
}

// Frees a clone still held when postProcess() has not run; deleting null is harmless.
XSLTOperator::~XSLTOperator() { delete m_request; }

int XSLTOperator::preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) {
    setSession(new Session());
    // A clone left by an earlier request is freed before the pointer is replaced. The clone is
    // made before the base class runs, so its preProcess() can already reach the request through
    // getRequestMessage().
    delete m_request;
    m_request = request ? request->clone(false) : nullptr;
    return TransformationManager::preProcess(request, answer);
}

int XSLTOperator::postProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator* answer) {
    delete m_request;
    m_request = nullptr;
    return TransformationManager::postProcess(request, answer);
}

QXL::QXLMessage* XSLTOperator::getRequestMessage() { return m_request ? m_request->getMessage() : nullptr; }

// Appends to params in order: what the base class supplies, then request-id if the message has an
// ID, then the request's own items. On -1 the pairs added so far stay in params. Without a stored
// request only the base parameters are set and the result is 0.
int XSLTOperator::getXsltParams(QXCPXSLTInputValues& params) {
    TransformationManager::getXsltParams(params);
    if (!m_request) return 0;
    std::string id;
    QXL::QXLMessage* message = m_request->getMessage();
    if (message && message->getID(id) == 0) set_xslt_string_param("request-id", id, params);
    // Walks a second clone, so the position of m_request stays where it was for later callers.
    std::unique_ptr<QXL::QXLMessageIterator> it(m_request->clone(false));
    if (!it || it->firstChild(kItem) != 0) return -1;
    do {
        std::string name, value;
        // Both fields must be readable even for an item whose empty name gets it skipped below.
        // The decoded value is passed as a string literal, never as XPath: a'b becomes "a'b" in
        // double quotes.
        if (it->getValue(name, std::string("name")) != 0 || it->getValueBase64(value, std::string("value")) != 0)
            return -1;
        if (!name.empty()) set_xslt_string_param(name, value, params);
    } while (it->nextSibling(kItem) == 0);
    return 0;
}

int XSLTOperator::post(QXL::QXLMessage* message, int timeout) {
    if (!message) return -1;
    {
        std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
        // Looks into messages only while process() is applying a stylesheet, and stops looking
        // once progress has been seen. A status other than 1 leaves the flag false, so the next
        // message is examined too.
        if (it && m_inRequest && !m_progressStarted &&
            it->seek(std::string("/data/op_log/put_ops/progress")) == 0) {
            int status = 0;
            m_progressStarted = it->getValue(status, kProgressStatus) == 0 && status == 1;
        }
    }
    // Only the first "log_subscription" target goes.
    message->removeTarget("log_subscription");
    return TransformationManager::post(message, timeout);
}

// The caller gets text and the log gets logged, which may be worded differently. This only
// reports; the calling method must still return.
void XSLTOperator::invalidPacket(QXL::QXLMessageIterator& answer, const std::string& text,
                                 const std::string& logged) {
    addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST, {text});
    mainLog.error("XSLTOperator: Invalid packet received: %s", logged.c_str());
}

int XSLTOperator::readStylesheetSource(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer,
                                       std::string& path, std::string& source) {
    if (request.seekPresence(std::string("stylesheet")) != 0) {
        invalidPacket(answer, "No stylesheet section", "No stylesheet section");
        return -1;
    }
    const bool hasSource = request.getValueBase64(source, std::string("stylesheet/source")) == 0;
    const bool hasPath = request.getValue(path, std::string("stylesheet/path")) == 0;
    // loadStylesheet() takes an empty path to mean stylesheet text, so nothing may linger here
    // after a failed read.
    if (!hasPath) path.clear();
    if (!hasSource && !hasPath) {
        invalidPacket(answer, "No stylesheet source specified", "No stylesheet source specified");
        return -1;
    }
    if (hasSource && hasPath) {
        invalidPacket(answer, "Only one of two possible stylesheet sources should be specified",
                      "Only one stylesheet source must be specified");
        return -1;
    }
    return 0;
}

int XSLTOperator::loadStylesheet(QXL::QXLMessageIterator& answer, const std::string& path, const std::string& source,
                                 QXCPXSLDocumentSP& style) {
    if (!path.empty()) {
        style = getStylesheet(path, getXslDirectory());
        if (!style) {
            addError(answer, errors(), CANT_LOAD_STYLESHEET);
            mainLog.error("XSLTOperator: Can't load/parse stylesheet file");
            return -1;
        }
        return 0;
    }
    style = new QXCPStringParsedXSLDocumentPrototype(source);
    // The object exists even when parsing fails, so success is judged by the document inside it.
    // Bad text counts as an invalid request, while a named file that fails above has its own error
    // code.
    if (!style->get()) {
        addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST, {"Can't parse stylesheet source"});
        mainLog.error("XSLTOperator: Can't parse stylesheet source");
        return -1;
    }
    return 0;
}

int XSLTOperator::process(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    m_trackProgress = true;
    std::string path, source;
    // This early read only labels the timing point, and its failure is ignored. The path is
    // cleared afterwards because readStylesheetSource() reads and checks it again.
    request.getValue(path, std::string("stylesheet/path"));
    QXCPTimeCheckPointGuard point("xsltop:" + path);
    path.clear();
    if (readStylesheetSource(request, answer, path, source) != 0) return 0;

    QXL::auto_destroy<QXL::QXLMessage> input(new QXAXML());
    if (request.seekPresence(std::string("input")) == 0) {
        std::string text;
        if (request.getValueBase64(text, std::string("input")) != 0 || input->parse(text.data(),
                                                                                  static_cast<int>(text.size()), 0) != 0) {
            invalidPacket(answer, "Invalid input given", "Can't parse input section");
            return 0;
        }
    } else if (input->create("empty") != 0) {
        invalidPacket(answer, "Invalid input given", "Can't parse input section");
        return 0;
    }

    if (request.seekPresence(std::string("session")) == 0) {
        std::string ip, ticket;
        if (request.getValue(ip, std::string("session/ip")) != 0 ||
            request.getValue(ticket, std::string("session/ticket")) != 0) {
            addError(answer, QXL::QXLErrors::table(), QXL::QXLErrors::INVALID_REQUEST, {"Invalid input given"});
            mainLog.error("XSLTOperator: request doesn't contain all the info necessary to restore session");
            return 0;
        }
        // The id must be set before loadSession(), which is handed this session object.
        // m_authorized is set only after the load succeeds, so a failed restore leaves without
        // touching it.
        m_session->setId(ticket);
        if (QXACall(QXCPCallOperatorSP(this)).loadSession(m_session) != 0) {
            addError(answer, errors(), CANT_RESTORE_SESSION);
            mainLog.error("XSLTOperator: failed to restore session for IP %s and ticket ID %s", ip.c_str(),
                          masked_ticket(ticket).c_str());
            return 0;
        }
        m_authorized = true;
    }

    QXCPXSLDocumentSP style;
    if (loadStylesheet(answer, path, source, style) != 0) return 0;

    // post() tracks progress only between these two assignments, so the flag must enclose the
    // whole applyStylesheet() call.
    m_inRequest = true;
    m_progressInfo = QXL::QXLInfo("Operation " + getOperationName());
    QXL::auto_destroy<QXAXML> result(applyStylesheet(style, input.get()));
    m_inRequest = false;

    bool done = false;
    if (result.get() && result->m_doc) {
        m_progressStarted = false;
        std::string text;
        if (xslSaveResult(result->m_doc, style->get(), text)) {
            // An empty result is still a success: it is answered as an output element without a
            // value, so the caller can tell it from a failure.
            if (!text.empty())
                done = answer.putValueBase64(text, std::string("output")) == 0;
            else
                done = answer.putChild(std::string("output")) == 0;
        }
    }
    // Reached with done false when there is no result document, when saving it fails or when the
    // answer cannot take the output; all three give the same error.
    if (!done) {
        setErrorText(QXL::formatErrorWithCode(errors(), CANT_PROCESS));
        addError(answer, errors(), CANT_PROCESS);
        mainLog.error("Can't process given XSL transformation");
    }
    if (m_progressStarted) reportFinish(request);
    return 0;
}

int XSLTOperator::compile(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer) {
    m_trackProgress = true;
    std::string path, source;
    request.getValue(path, std::string("stylesheet/path"));
    QXCPTimeCheckPointGuard point("xsltcomp:" + path);
    path.clear();
    if (readStylesheetSource(request, answer, path, source) != 0) return 0;
    QXCPXSLDocumentSP style;
    if (loadStylesheet(answer, path, source, style) != 0) return 0;
    mainLog.log(2, "Precompile style-sheet %s", path.c_str());
    addOk(answer);
    if (m_progressStarted) reportFinish(request);
    return 0;
}
