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

namespace {

// Past this length a name's parsed form is not kept for the next call.
constexpr size_t kKeptNameBytes = 4096;

// Null, with the failed call logged, when libxml2 cannot make a node.
xmlNodePtr made(xmlNodePtr node, const char* call) {
    if (!node) QXCP_LOG_FAILED_CALL(call);
    return node;
}

// The element names, looked up in the tree's dictionary once per call
// rather than once per element.
struct ElementNames {
    explicit ElementNames(xmlDocPtr tree)
        : root(xslTreeName(tree, "root")),
          rdn(xslTreeName(tree, "rdn")),
          attribute(xslTreeName(tree, "attribute")),
          type(xslTreeName(tree, "type")),
          value(xslTreeName(tree, "value")) {}
    bool complete() const { return root && rdn && attribute && type && value; }

    const xmlChar* root;
    const xmlChar* rdn;
    const xmlChar* attribute;
    const xmlChar* type;
    const xmlChar* value;
};

xmlNodePtr element(xmlNodePtr parent, const xmlChar* name) {
    return made(xslNewTreeElement(parent, name), "xmlNewDocNodeEatName");
}

// An element of the name holding the text as it is (a text node, not
// markup to parse).
bool text_element(xmlNodePtr parent, const xmlChar* name, const std::string& text) {
    xmlNodePtr node = element(parent, name);
    return node && made(xslNewTreeText(node, text.data(), text.size()), "xmlNewDocTextLen");
}

bool write_attribute_type_value(const ElementNames& names, xmlNodePtr rdn, const DnAttribute& attribute) {
    xmlNodePtr node = element(rdn, names.attribute);
    return node && text_element(node, names.type, attribute.type) && text_element(node, names.value, attribute.value);
}

// The RDNs as a "root" element of their "rdn" elements under the result
// tree; false when a libxml2 call failed (logged).
bool write_rdns(xmlDocPtr tree, const std::vector<DnRdn>& rdns, std::vector<xmlNodePtr>& nodes) {
    const ElementNames names(tree);
    if (!names.complete()) {
        QXCP_LOG_FAILED_CALL("xmlDictLookup");
        return false;
    }
    xmlNodePtr root = element(reinterpret_cast<xmlNodePtr>(tree), names.root);
    if (!root) return false;
    for (const DnRdn& attributes : rdns) {
        xmlNodePtr rdn = element(root, names.rdn);
        if (!rdn) return false;
        nodes.push_back(rdn);
        for (const DnAttribute& attribute : attributes) {
            if (!write_attribute_type_value(names, rdn, attribute)) return false;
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
    // The parsed names of this thread's last call, filled again: a page
    // exploding a name per row reuses their memory instead of making it
    // for every row. A long name's is let go after its call.
    thread_local std::vector<DnRdn> kept;
    struct Release {
        std::vector<DnRdn>& rdns;
        bool large;
        ~Release() {
            if (large) std::vector<DnRdn>().swap(rdns);
        }
    } release{kept, name.size() > kKeptNameBytes};
    std::vector<DnRdn>& rdns = kept;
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
