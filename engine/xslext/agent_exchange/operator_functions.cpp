// kp:veauth, kp:generate-id and kp:report-timeout: what the running
// operator knows of the request in progress, and message ids.
#include <chrono>
#include <memory>
#include <string>

#include <libxml/tree.h>

#include "agent_exchange_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "logger.h"
#include "protocol/time_text.h"
#include "request_deadline.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "transformation_manager.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

// The first child element of the root named "auth"; null when none.
xmlNodePtr authElement(xmlDocPtr doc) {
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "auth")) return c;
    return nullptr;
}

void refuseAuth(xmlXPathParserContextPtr ctxt) {
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslVeAuth(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    if (xslCheckArgs("veauth", ctxt, nargs, 0) != 0) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    QXL::auto_destroy<QXAXML> packet(new QXAXML());
    // "qxcpauth" holding "token" asks the operator for the session's
    // credentials ("auth"), which it gives to sessions of container users
    // and panel users only; an empty "qxcpauth" would ask for nothing.
    std::unique_ptr<QXL::QXLMessageIterator> at;
    if (packet->create("packet") == 0) at.reset(packet->newIterator());
    if (!at || at->newChild(std::string("qxcpauth")) != 0 || at->newChild(std::string("token")) != 0 ||
        at->seekRoot() != 0 || op->addVeAuth(packet.get()) != 0) {
        mainLog.error("Failed to get auth data");
        refuseAuth(ctxt);
        return;
    }
    at.reset();
    xmlNodePtr auth = authElement(packet->m_doc);
    if (!auth) {
        mainLog.error("Failed to find auth data in packet");
        refuseAuth(ctxt);
        return;
    }
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr copy = doc ? xmlDocCopyNode(auth, doc.get(), 1) : nullptr;
    if (!copy) {
        refuseAuth(ctxt);
        return;
    }
    xmlDocSetRootElement(doc.get(), copy);
    xslPushNewDocument(ctxt, std::move(doc));
}

extern "C" void xslGenerateId(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    xslPushString(ctxt, QXL::generateID());
}

extern "C" void xslReportTimeout(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    if (xslCheckArgs("report-timeout", ctxt, nargs, 1) != 0) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    xslArgReader args(ctxt, nargs);
    unsigned int seconds = 0;
    args.popNumber(seconds);
    QXL::QXLMessage* request = op->getRequestMessage();
    std::unique_ptr<QXL::QXLMessageIterator> at(request ? request->newIterator() : nullptr);
    if (!at) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    const int rc = op->reportTimeout(*at, static_cast<int>(seconds));
    // The page asked for that much time: its own agent calls may take it
    // too (a request without a deadline keeps waiting without one, as its
    // requester does).
    if (rc == 0 && seconds > 0 && request_deadline::remainingMs() >= 0)
        request_deadline::set(std::chrono::seconds(seconds));
    xslPushNumber(ctxt, rc);
}
