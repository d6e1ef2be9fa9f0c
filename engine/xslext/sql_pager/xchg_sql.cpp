// kp:xchg-sql: builds the pager select, exchanges it with the agent over the
// running operator and answers the reshaped rows.
#include <memory>
#include <vector>

#include <libxslt/xsltutils.h>

#include "QXACall.h"
#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "protocol/msg_xml_document.h"
#include "pager_answer.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "select_request.h"
#include "sql_pager_functions.h"
#include "transformation_manager.h"

namespace {

// The request items: a fragment's top-level nodes, or the set's members.
std::vector<xmlNodePtr> requestItems(xmlXPathObjectPtr request) {
    std::vector<xmlNodePtr> items;
    xmlNodeSetPtr set = request->nodesetval;
    // No nodes is not an error: build_pager_select accepts an empty list and leaves the select
    // without children.
    if (!set || set->nodeNr == 0) return items;
    xmlNodePtr first = set->nodeTab[0];
    // Only the first node decides. If it is a document, its children are the items and further
    // members of the set are not looked at.
    if (first && (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE)) {
        for (xmlNodePtr c = first->children; c; c = c->next) items.push_back(c);
    } else {
        for (int i = 0; i < set->nodeNr; ++i) items.push_back(set->nodeTab[i]);
    }
    return items;
}

// The first call reports the text, the second puts the XPath evaluation into its error state.
// Callers must return at once and push no result.
void refuse(xmlXPathParserContextPtr ctxt, xsltTransformContextPtr xslt, const std::string& text) {
    xsltTransformError(xslt, nullptr, nullptr, "xchg-sql() : %s\n", text.c_str());
    xmlXPathErr(ctxt, XPATH_INVALID_TYPE);
}

// The session goes with the select: the empty "qxcpauth" asks for the
// session's credentials, and the session header names the session of a
// logged-on request, the way the agent's clients name theirs (outside one
// the select carries none, and the agent shows no environment).
int askForSession(QXL::QXLMessage& message, TransformationManager& op) {
    std::unique_ptr<QXL::QXLMessageIterator> at(message.newIterator());
    if (!at || at->newChild(std::string("qxcpauth")) != 0 || at->seekParent() != 0) return -1;
    Session* session = op.isAuthorized() ? op.getSession() : nullptr;
    // Having no session is a success: the message keeps its empty "qxcpauth" and simply gets no
    // session header.
    if (!session || session->getId().empty()) return 0;
    return message.setSession(session->getId());
}

const xmlNode* pagerOf(xmlDocPtr reply) {
    const xmlNode* at = reply ? xmlDocGetRootElement(reply) : nullptr;
    // Once a step is not found, the null carries through to the end, so a reply lacking either
    // level gives null. The result points into the reply document, which must outlive it.
    for (const char* step : {"data", "pager"}) {
        const xmlNode* next = nullptr;
        for (const xmlNode* c = at ? at->children : nullptr; c && !next; c = c->next)
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>(step))) next = c;
        at = next;
    }
    return at;
}

}  // namespace

extern "C" void xslXchgSql(xmlXPathParserContextPtr ctxt, int nargs) {
    xsltTransformContextPtr xslt = xslGetTransformContext(ctxt);
    if (!xslt) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    bool auth = false;
    // Arguments come off the XPath stack last first, so the optional flag must be popped before
    // the request.
    if (nargs == 2) args.popBoolean(auth);
    XPathObjectImpostor request;
    if (args.popObject(request) != 0) return;
    if (request->type != XPATH_NODESET && request->type != XPATH_XSLT_TREE) {
        refuse(ctxt, xslt, "invalid arg expecting a nodeset or RTF");
        return;
    }

    QXL::auto_destroy<QXL::QXLMessage> message(op->genPacket("pager", 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!message.get()) {
        refuse(ctxt, xslt, "Failed to make sql request message");
        return;
    }
    const std::string error = build_pager_select(*message, requestItems(request.get()));
    // The items were bare pointers into this object's nodes, and the list ended with the statement
    // above. Releasing the object any earlier would leave them dangling.
    request.reset(nullptr);
    if (!error.empty()) {
        refuse(ctxt, xslt, error);
        return;
    }
    if (auth && askForSession(*message, *op) != 0) {
        refuse(ctxt, xslt, "Failed to make sql request message");
        return;
    }

    QXACall call{QXCPCallOperatorSP(op)};
    // Ownership leaves the wrapper for the exchange, which may replace the pointer. Whatever it
    // holds afterwards, even when sending failed, goes to the new wrapper and is destroyed once.
    QXL::QXLMessage* exchanged = message.release();
    const int sent = call.sendAndWait(&exchanged, std::string(), -1);
    QXL::auto_destroy<QXL::QXLMessage> reply(exchanged);
    if (sent != 0 || !reply.get()) {
        xslLevelError << "Failed to xchg message" << xslFlush;
        // Unlike the refusals, a failed exchange sets no XPath error here, so the function must
        // push a result for the expression to go on with.
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    XmlDocOwner replyDoc(takeXmlDocFromQXAMsg(reply.get()));
    reply.reset();
    // This points into replyDoc, so that document has to stay until read_pager_answer has copied
    // what it needs.
    const xmlNode* pager = pagerOf(replyDoc.get());
    if (!pager) {
        xslRaiseError(ctxt, "Invalid answer message received", XPATH_INVALID_TYPE);
        return;
    }
    std::string why;
    XmlDocOwner answer = read_pager_answer(pager, &why);
    if (!answer) {
        // The detailed cause goes to the error stream, the general text to the caller. "Can't
        // parse params" is logged and then raised as "Invalid answer message received"; "Failed to
        // create message" is logged and raised unchanged; the general text itself is raised
        // without being logged first.
        if (why != "Invalid answer message received") xslLevelError << why << xslFlush;
        if (why != "Failed to create message") why = "Invalid answer message received";
        xslRaiseError(ctxt, why, XPATH_INVALID_TYPE);
        return;
    }
    // The answer shares no nodes with the reply, so the reply document can be freed on return
    // while the result lives on.
    xslPushNewDocument(ctxt, std::move(answer));
}
