/*
 * Evaluates a path on a document under edit and turns XPath values into plain node lists that the
 * editing functions can walk. A context from pathContext feeds evaluatePath; belongsTo and
 * insideOthers then tell which selected nodes may be changed or freed. The node pointers are
 * borrowed from their trees, and no state is kept between calls.
 */
#include "tree_paths.h"

#include <unordered_set>

XPathContextOwner pathContext(xmlXPathParserContextPtr caller, xmlDocPtr doc) {
    XPathContextOwner ctxt(xmlXPathNewContext(doc));
    if (!ctxt) return ctxt;
    if (caller && caller->context) {
        // Variables alone carry over: a path using a namespace prefix declared in the stylesheet
        // does not evaluate here.
        ctxt->varLookupFunc = caller->context->varLookupFunc;
        ctxt->varLookupData = caller->context->varLookupData;
    }
    // Relative paths start here: in a copy whose top element is "root", the path "a" selects the a
    // children of root.
    ctxt->node = doc->children ? doc->children : reinterpret_cast<xmlNodePtr>(doc);
    return ctxt;
}

XPathObjectOwner evaluatePath(xmlXPathContextPtr ctxt, const std::string& path) {
    return XPathObjectOwner(xmlXPathEvalExpression(BAD_CAST path.c_str(), ctxt));
}

std::vector<xmlNodePtr> argumentNodes(xmlXPathObjectPtr value, bool firstOnly) {
    std::vector<xmlNodePtr> out;
    if (!value || (value->type != XPATH_NODESET && value->type != XPATH_XSLT_TREE) || !value->nodesetval ||
        value->nodesetval->nodeNr == 0)
        return out;
    const xmlNodeSetPtr set = value->nodesetval;
    xmlNodePtr first = set->nodeTab[0];
    if (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE) {
        for (xmlNodePtr child = first->children; child; child = child->next) {
            out.push_back(child);
            if (firstOnly) break;
        }
        return out;
    }
    for (int i = 0; i < set->nodeNr; ++i) {
        // Skipped before the firstOnly break, so the set {namespace, a, b} still gives a.
        if (set->nodeTab[i]->type == XML_NAMESPACE_DECL) continue;
        out.push_back(set->nodeTab[i]);
        if (firstOnly) break;
    }
    return out;
}

bool takesChildren(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

bool belongsTo(xmlNodePtr node, xmlDocPtr doc) {
    // The type test must precede the doc test, since an xmlNs has no doc field.
    return node && node->type != XML_NAMESPACE_DECL && node->doc == doc;
}

// The walk starts at the parent, so a node is not inside itself: a and its child b give {false,
// true}. Call it before freeing nodes, as it reads parent links.
std::vector<bool> insideOthers(const std::vector<xmlNodePtr>& nodes) {
    const std::unordered_set<xmlNodePtr> all(nodes.begin(), nodes.end());
    std::vector<bool> inside(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i)
        for (xmlNodePtr up = nodes[i]->parent; up; up = up->parent)
            if (all.count(up)) {
                inside[i] = true;
                break;
            }
    return inside;
}
