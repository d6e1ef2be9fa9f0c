#include "stored_nodes.h"

#include <cstring>

namespace {

// The name libxslt gives the root of a result tree fragment; a tree read
// back from the session carries it too.
const char kFragmentRoot[] = " fake node libxslt";

bool standsForChildren(xmlNodePtr node) {
    if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) return true;
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::strcmp(reinterpret_cast<const char*>(node->name), kFragmentRoot) == 0;
}

void addNode(xmlNodePtr node, std::vector<xmlNodePtr>& out) {
    if (!node || node->type == XML_NAMESPACE_DECL) return;
    if (!standsForChildren(node)) {
        out.push_back(node);
        return;
    }
    for (xmlNodePtr child = node->children; child; child = child->next) addNode(child, out);
}

}  // namespace

std::vector<xmlNodePtr> storedNodes(xmlXPathObjectPtr value) {
    std::vector<xmlNodePtr> out;
    if (!value || (value->type != XPATH_NODESET && value->type != XPATH_XSLT_TREE) || !value->nodesetval)
        return out;
    const xmlNodeSetPtr set = value->nodesetval;
    for (int i = 0; i < set->nodeNr; ++i) addNode(set->nodeTab[i], out);
    return out;
}
