// kp:explode-dn: the name is parsed whole first, so a name that does not
// parse makes no result tree at all.
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "distinguished_name_functions.h"
#include "dn_parser.h"
#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "logger.h"
#include "xml_owners.h"

namespace {

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* xml(const std::string& text) { return xml(text.c_str()); }

// Null, with the failed call logged, when libxml2 cannot make a node.
xmlNodePtr made(xmlNodePtr node, const char* call) {
    if (!node) QXCP_LOG_FAILED_CALL(call);
    return node;
}

bool write_attribute_type_value(xmlDocPtr doc, xmlNodePtr rdn, const DnAttribute& attribute) {
    xmlNodePtr element = made(xmlNewChild(rdn, nullptr, xml("attribute"), nullptr), "xmlNewChild");
    if (!element) return false;
    if (!made(xmlNewTextChild(element, nullptr, xml("type"), xml(attribute.type)), "xmlNewTextChild")) return false;
    xmlNodePtr value = made(xmlNewChild(element, nullptr, xml("value"), nullptr), "xmlNewChild");
    if (!value) return false;
    // The value's bytes as they are: a text node, not markup to parse.
    XmlNodeOwner text(made(xmlNewDocTextLen(doc, xml(attribute.value), static_cast<int>(attribute.value.size())),
                           "xmlNewDocTextLen"));
    if (!text) return false;
    if (!made(xmlAddChild(value, text.get()), "xmlAddChild")) return false;
    text.release();
    return true;
}

// The RDNs as a "root" element of their "rdn" elements under the result
// tree; false when a libxml2 call failed (logged).
bool write_rdns(xmlDocPtr tree, const std::vector<DnRdn>& rdns, std::vector<xmlNodePtr>& nodes) {
    xmlNodePtr root = made(xmlNewDocNode(tree, nullptr, xml("root"), nullptr), "xmlNewDocNode");
    if (!root) return false;
    if (!made(xmlAddChild(reinterpret_cast<xmlNodePtr>(tree), root), "xmlAddChild")) {
        xmlFreeNode(root);
        return false;
    }
    for (const DnRdn& attributes : rdns) {
        xmlNodePtr rdn = made(xmlNewChild(root, nullptr, xml("rdn"), nullptr), "xmlNewChild");
        if (!rdn) return false;
        nodes.push_back(rdn);
        for (const DnAttribute& attribute : attributes) {
            if (!write_attribute_type_value(tree, rdn, attribute)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" void rfc2253_explode_dn(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText text;
    if (args.popText(text) != 0 || text.view().empty()) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    const std::string_view name = text.view();
    std::vector<DnRdn> rdns;
    if (!parse_dn(name, rdns)) {
        xslPushEmptyNodeSet(ctxt);
        xslLevelError << "invalid dn format " << name << xslFlush;
        return;
    }
    xmlDocPtr tree = xslNewResultTree(ctxt);
    if (!tree) {
        QXCP_LOG_FAILED_CALL("xsltCreateRVT");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::vector<xmlNodePtr> nodes;
    nodes.reserve(rdns.size());
    if (!write_rdns(tree, rdns, nodes) || xslPushTreeNodes(ctxt, nodes) != 0) xslPushEmptyNodeSet(ctxt);
}
