// kp:node-set: an XML text the page holds as a node-set it can walk.
#include <libxml/parser.h>

#include "extension_args.h"
#include "extension_results.h"
#include "template_utils.h"
#include "protocol/xml_owners.h"

namespace {

// Text from a page: no entity substitution, no DTD, no network.
const int kParseOptions = XML_PARSE_NONET;

void strip_namespaces(xmlNodePtr node) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        node->ns = nullptr;
        strip_namespaces(node->children);
    }
}

}  // namespace

extern "C" void xslNodeSet(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    bool strip = false;
    if (nargs == 2) args.popBoolean(strip);
    xslArgText text;
    args.popText(text);
    // XPath strings are UTF-8 whatever the text's declaration says.
    XmlDocOwner doc(xmlReadMemory(text.c_str(), static_cast<int>(text.view().size()), nullptr, "UTF-8", kParseOptions));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !root->children) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    if (strip) strip_namespaces(root);
    xslPushNewDocument(ctxt, std::move(doc));
}
