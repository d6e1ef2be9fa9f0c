// kp:explode-dn: the name is parsed whole first, so a name that does not
// parse makes no document at all.
#include <string>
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

// The document of the RDNs and its "rdn" elements; a null document when a
// libxml2 call failed (logged).
XmlDocOwner explode_dn_document(const std::vector<DnRdn>& rdns, std::vector<xmlNodePtr>& nodes) {
    XmlDocOwner doc(xmlNewDoc(xml("1.0")));
    if (!doc) {
        QXCP_LOG_FAILED_CALL("xmlNewDoc");
        return nullptr;
    }
    XmlNodeOwner owned(made(xmlNewDocNode(doc.get(), nullptr, xml("root"), nullptr), "xmlNewDocNode"));
    if (!owned) return nullptr;
    xmlNodePtr root = made(xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.get()), owned.get()), "xmlAddChild");
    if (!root) return nullptr;
    owned.release();
    for (const DnRdn& attributes : rdns) {
        xmlNodePtr rdn = made(xmlNewChild(root, nullptr, xml("rdn"), nullptr), "xmlNewChild");
        if (!rdn) return nullptr;
        nodes.push_back(rdn);
        for (const DnAttribute& attribute : attributes) {
            if (!write_attribute_type_value(doc.get(), rdn, attribute)) return nullptr;
        }
    }
    return doc;
}

}  // namespace

extern "C" void rfc2253_explode_dn(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    std::string name;
    if (args.popString(name) != 0 || name.empty()) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    std::vector<DnRdn> rdns;
    if (!parse_dn(name, rdns)) {
        xslPushEmptyNodeSet(ctxt);
        xslLevelError << "invalid dn format " << name << xslFlush;
        return;
    }
    std::vector<xmlNodePtr> nodes;
    XmlDocOwner doc = explode_dn_document(rdns, nodes);
    if (!doc) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    if (xslPushNewNodes(ctxt, std::move(doc), nodes) != 0) {
        QXCP_LOG_FAILED_CALL("xsltNewDocument");
        xslPushEmptyNodeSet(ctxt);
    }
}
