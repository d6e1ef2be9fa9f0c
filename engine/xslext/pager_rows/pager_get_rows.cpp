// pager-get-rows: sends the page's pager request over the running operator
// and maps the answer's rows onto the page's columns.
#include <cstdlib>
#include <memory>
#include <vector>

#include "QXACall.h"
#include "base64/xml_text.h"
#include "binary_outgoing.h"
#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_registration.h"
#include "extension_results.h"
#include "pager_columns.h"
#include "pager_rows_functions.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "transformation_manager.h"

namespace {

constexpr int kError = QXL::elementId("error");
constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");
constexpr int kRowSet = QXL::elementId("row_set");
constexpr int kRow = QXL::elementId("row");
constexpr int kParam = QXL::elementId("param");
constexpr int kValue = QXL::elementId("value");
constexpr int kCount = QXL::elementId("count");
constexpr int kTotal = QXL::elementId("total");

const char kUiNamespace[] = QXCP_XSL_NAMESPACE "/ui";

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const xmlChar* x(const std::string& s) { return x(s.c_str()); }

typedef std::vector<QXL::auto_destroy<QXL::QXLMessage>> Messages;

// The page's message in the protocol every transport carries (XML does
// not pass the daemon's agent link); the message itself when it cannot be
// converted.
QXL::QXLMessage* outgoing(QXL::QXLMessage* message, QXL::auto_destroy<QXL::QXLMessage>& converted) {
    converted.reset(QXL::QXLMsgFactory::createNew());
    if (!converted.get() || std::string(converted->getProtocolName()) == message->getProtocolName()) return message;
    // Binary, the usual transport, is read from the message's tree at once.
    if (std::string(converted->getProtocolName()) == "QXLBinary") {
        QXL::QXLMessage* binary = binaryCopyOf(message);
        if (binary) {
            converted.reset(binary);
            return binary;
        }
    }
    std::unique_ptr<char, void (*)(void*)> text(message->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION),
                                                std::free);
    if (!text || converted->parse(text.get()) != 0) return message;
    return converted.get();
}

// An element `name` under `parent` (no namespace) holding `text` as text:
// nothing in it is read as markup or a reference.
xmlNodePtr addTextElement(xmlDocPtr doc, xmlNodePtr parent, const std::string& name, const std::string& text) {
    xmlNodePtr element = xmlNewDocNode(doc, nullptr, x(name), nullptr);
    if (!element) return nullptr;
    if (!xmlAddChild(parent, element)) {
        xmlFreeNode(element);
        return nullptr;
    }
    if (!text.empty()) {
        std::string kept;
        xml_text_from_bytes(text, kept);
        xmlNodePtr node = xmlNewDocTextLen(doc, x(kept), static_cast<int>(kept.size()));
        if (node) xmlAddChild(element, node);
    }
    return element;
}

XmlDocOwner errorDocument(const QXL::QXLMessageIterator& pager) {
    XmlDocOwner doc(xmlNewDoc(x("1.0")));
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, x("error"), nullptr) : nullptr;
    if (!root) return XmlDocOwner();
    xmlDocSetRootElement(doc.get(), root);
    pager.seek(kError);
    std::string text;
    if (pager.seekPresence(kCode) == 0 && pager.getValue(text, kCode) == 0) addTextElement(doc.get(), root, "code", text);
    if (pager.seekPresence(kMessage) == 0 && pager.getValue(text, kMessage) == 0)
        addTextElement(doc.get(), root, "message", text);
    pager.seekParent();
    return doc;
}

// Every cell of the row at `row`, decoded: a column whose index lies past
// the wanted columns still finds its value.
std::vector<std::string> cells(const QXL::QXLMessageIterator& row) {
    std::vector<std::string> values;
    if (row.firstChild(kParam) != 0) return values;
    do {
        std::string value;
        if (row.getValueBase64(value, kValue) != 0) value.clear();
        values.push_back(value);
    } while (row.nextSibling(kParam) == 0);
    row.seekParent();
    return values;
}

// The rows of the row set at `rowSet` under `root`; false on a failure to
// build them.
bool addRows(xmlDocPtr doc, xmlNodePtr root, xmlNsPtr ns, const QXL::QXLMessageIterator& rowSet,
             const std::vector<PagerColumn>& columns, bool* any) {
    *any = false;
    if (rowSet.firstChild(kRow) != 0) return true;
    bool ok = true;
    do {
        *any = true;
        xmlNodePtr row = xmlNewDocNode(doc, ns, x("row"), nullptr);
        if (!row || !xmlAddChild(root, row)) {
            if (row) xmlFreeNode(row);
            ok = false;
            break;
        }
        const std::vector<std::string> values = cells(rowSet);
        for (const PagerColumn& column : columns) {
            const bool known = column.index >= 0 && static_cast<size_t>(column.index) < values.size();
            if (!addTextElement(doc, row, column.id, known ? values[column.index] : std::string())) ok = false;
        }
    } while (ok && rowSet.nextSibling(kRow) == 0);
    rowSet.seekParent();
    return ok;
}

void fail(xmlXPathParserContextPtr ctxt, const char* text) {
    xslLevelError << text << xslFlush;
    xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslPagerGetRows(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    XPathObjectImpostor columnsArg;
    args.popObject(columnsArg);
    // The request is taken off the stack whatever happens: the call must
    // leave one value.
    Messages messages;
    const bool requestRead = args.popMessages(messages) == 0;

    xmlXPathObjectPtr cols = columnsArg.get();
    if (!cols || (cols->type != XPATH_NODESET && cols->type != XPATH_XSLT_TREE)) {
        fail(ctxt, "invalid arg expecting a nodeset or RTF");
        return;
    }
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    std::vector<xmlNodePtr> nodes;
    if (xmlNodeSetPtr set = cols->nodesetval) {
        xmlNodePtr first = set->nodeNr > 0 ? set->nodeTab[0] : nullptr;
        if (first && (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE)) {
            for (xmlNodePtr c = first->children; c; c = c->next) nodes.push_back(c);
        } else {
            for (int i = 0; set && i < set->nodeNr; ++i) nodes.push_back(set->nodeTab[i]);
        }
    }
    std::vector<PagerColumn> columns;
    if (!read_pager_columns(nodes, columns)) {
        fail(ctxt, "Invalid columns argument");
        return;
    }
    if (!requestRead) return;
    if (messages.empty()) {
        fail(ctxt, "Failed to xchg message");
        return;
    }

    QXL::auto_destroy<QXL::QXLMessage> converted;
    QXL::QXLMessage* request = outgoing(messages.front().get(), converted);
    QXL::auto_destroy<QXL::QXLMessage> copy(request->copy(false));
    QXACall call{QXCPCallOperatorSP(op)};
    QXL::QXLMessage* exchanged = copy.release();
    const int sent = exchanged ? call.sendAndWait(&exchanged, std::string(), -1) : -1;
    QXL::auto_destroy<QXL::QXLMessage> reply(exchanged);
    if (sent != 0 || !reply.get()) {
        fail(ctxt, "Failed to xchg message");
        return;
    }
    std::unique_ptr<QXL::QXLMessageIterator> pager(reply->newIterator());
    if (!pager || pager->seek(std::string("/data/pager")) != 0) {
        fail(ctxt, "Empty response from pager");
        return;
    }
    if (pager->seekPresence(kError) == 0) {
        XmlDocOwner doc = errorDocument(*pager);
        if (!doc) {
            fail(ctxt, "Failed to allocate XML document");
            return;
        }
        xslPushNewDocument(ctxt, std::move(doc));
        return;
    }
    // Every answer of rows has its row set, an empty one when nothing
    // matched: an answer without it says nothing of what there is, and must
    // not read as "no rows" (a page would take that for "not yours").
    if (pager->seek(kRowSet) != 0) {
        fail(ctxt, "Pager response without row_set");
        return;
    }

    XmlDocOwner doc(xmlNewDoc(x("1.0")));
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, x("browse-rows"), nullptr) : nullptr;
    xmlNsPtr ns = root ? xmlNewNs(root, x(kUiNamespace), x("ui")) : nullptr;
    if (!ns) {
        if (root) xmlFreeNode(root);
        fail(ctxt, "Failed to allocate XML document");
        return;
    }
    xmlSetNs(root, ns);
    xmlDocSetRootElement(doc.get(), root);
    if (!assign_pager_columns(*pager, columns)) {
        fail(ctxt, "Wrong columns in pager response");
        return;
    }
    bool any = false;
    if (!addRows(doc.get(), root, ns, *pager, columns, &any)) {
        fail(ctxt, "Failed to allocate XML document");
        return;
    }
    std::string text;
    if (any && pager->seekPresence(kCount) == 0 && pager->getValue(text, kCount) == 0)
        xmlSetProp(root, x("count"), x(text));
    if (any && pager->seekPresence(kTotal) == 0 && pager->getValue(text, kTotal) == 0)
        xmlSetProp(root, x("total"), x(text));
    xslPushNewDocument(ctxt, std::move(doc));
}
