// kp:explode-dn: the name is parsed whole first, so a name that does not
// parse makes no result tree at all.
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

// The failed libxml2 call logged; out of the way of the calls that work.
[[gnu::cold, gnu::noinline]] void log_failed(const char* call) { QXCP_LOG_FAILED_CALL(call); }

// Null, with the failed call logged, when libxml2 cannot make a node.
xmlNodePtr made(xmlNodePtr node, const char* call) {
    if (!node) log_failed(call);
    return node;
}

// The element names, by their place in the list below.
enum Name { kRoot, kRdn, kAttribute, kType, kValue };

// Makes the elements of one call's tree.
class TreeWriter {
public:
    explicit TreeWriter(const xmlChar* const* names) : m_names(names) {}

    xmlNodePtr element(xmlNodePtr parent, Name name) const {
        return made(m_make.element(parent, m_names[name]), "xmlNewDocNodeEatName");
    }
    // An element of the name holding the text as it is (a text node, not
    // markup to parse).
    bool textElement(xmlNodePtr parent, Name name, std::string_view text) const {
        xmlNodePtr node = element(parent, name);
        return node && made(m_make.text(node, text.data(), text.size()), "xmlNewDocTextLen");
    }
    bool attribute(xmlNodePtr rdn, const DnAttribute& attribute) const {
        xmlNodePtr node = element(rdn, kAttribute);
        return node && textElement(node, kType, attribute.type) && textElement(node, kValue, attribute.value);
    }

private:
    const xmlChar* const* m_names;
    const xslTreeMaker m_make;
};

// The RDNs as a "root" element of their "rdn" elements under the result
// tree; the root, or null when a libxml2 call failed (logged).
xmlNodePtr write_rdns(xmlDocPtr tree, const std::vector<DnAttribute>& attributes) {
    // Looked up once per transformation rather than once per call.
    thread_local xslTreeNames treeNames{"root", "rdn", "attribute", "type", "value"};
    const xmlChar* const* names = treeNames.of(tree);
    if (!names) {
        log_failed("xmlDictLookup");
        return nullptr;
    }
    const TreeWriter write(names);
    xmlNodePtr root = write.element(reinterpret_cast<xmlNodePtr>(tree), kRoot);
    if (!root) return nullptr;
    xmlNodePtr rdn = nullptr;
    for (const DnAttribute& attribute : attributes) {
        if (attribute.startsRdn) {
            rdn = write.element(root, kRdn);
            if (!rdn) return nullptr;
        }
        if (!write.attribute(rdn, attribute)) return nullptr;
    }
    return root;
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
    // The parser of this thread's last call, filled again: a page
    // exploding a name per row reuses its memory instead of making it for
    // every row. A long name's is let go after its call.
    thread_local DnParser parser;
    struct Release {
        DnParser& parser;
        bool large;
        ~Release() {
            if (large) parser.release();
        }
    } release{parser, name.size() > kKeptNameBytes};
    if (!parser.parse(name)) {
        xslPushEmptyNodeSet(ctxt);
        xslLevelError << "invalid dn format " << name << xslFlush;
        return;
    }
    xmlDocPtr tree = xslNewResultTree(ctxt);
    if (!tree) {
        log_failed("xsltCreateRVT");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xmlNodePtr root = write_rdns(tree, parser.attributes());
    if (!root || xslPushTreeChildren(ctxt, root) != 0) xslPushEmptyNodeSet(ctxt);
}
