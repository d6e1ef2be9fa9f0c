// kp:env-dst, kp:hn-dst and kp:ve-parent: documents that address an agent
// request to an environment, or name the node that holds it.
#include <memory>
#include <string>
#include <vector>

#include "current_environment_functions.h"
#include "environment_lookup.h"
#include "extension_args.h"
#include "extension_documents.h"
#include "extension_results.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "session_keys.h"
#include "protocol/xml_owners.h"

namespace {

const int kTraceLevel = 6;
constexpr int kHost = QXL::elementId("host");

// <dst><host>HOST</host></dst> as a document of the transformation; null
// when it cannot be made.
xmlDocPtr destinationDocument(const std::string& host) {
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("dst") != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> at(message->newIterator());
    if (!at || at->putValue(host, kHost) != 0) return nullptr;
    at.reset();
    return xmlDocFromQXAMsg(message.get());
}

void pushDestination(xmlXPathParserContextPtr ctxt, const std::string& host) {
    xslPushDocument(ctxt, destinationDocument(host));
}

}  // namespace

extern "C" void xslEnvDst(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::string text;
    args.popString(text);
    if (text.empty()) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    // The host is the agent's to read: an EID, or a name it routes by such
    // as "master". A page may write the same element itself, so nothing
    // is gained by refusing texts here.
    pushDestination(ctxt, text);
}

extern "C" void xslHnDst(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) {
        mainLog.log(kTraceLevel, "%s - %s", "xslHnDst", "EID argument not defined");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::string text;
    args.popString(text);
    EnvironmentPlace place;
    if (!findEnvironment(text, place)) {
        mainLog.log(kTraceLevel, "%s - %s %s", "xslHnDst", "Failed to find environment with EID", text.c_str());
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    pushDestination(ctxt, (place.isNode ? place.eid : place.parent).toString());
}

extern "C" void xslEnvParent(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0, 1) != 0) {
        mainLog.log(kTraceLevel, "%s - %s", "xslEnvParent", "Invalid number of arguments");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::string text;
    if (nargs == 1)
        args.popString(text);
    else
        text = currentSessionValue(CurrentSessionKey::ContainerEid);
    EnvironmentPlace place;
    if (!findEnvironment(text, place)) {
        mainLog.log(kTraceLevel, "%s - %s %s", "xslEnvParent", "Failed to find environment with EID", text.c_str());
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xmlNodePtr root =
        xmlNewDocRawNode(doc.get(), nullptr, BAD_CAST "parent_id", BAD_CAST place.parent.toString().c_str());
    if (!root) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xmlDocSetRootElement(doc.get(), root);
    xslPushNewNodes(ctxt, std::move(doc), std::vector<xmlNodePtr>{root});
}
