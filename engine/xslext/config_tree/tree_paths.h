// Paths of the tree functions: XPath expressions evaluated on a document
// the function edits, and the copying that keeps the edited tree sound.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

struct XPathContextFree {
    void operator()(xmlXPathContext* ctxt) const { xmlXPathFreeContext(ctxt); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XPathContextOwner = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectOwner = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// A context on `doc` with the calling expression's variables, its context
// node the document's first top-level node.
XPathContextOwner pathContext(xmlXPathParserContextPtr caller, xmlDocPtr doc);
// The expression's value; null when it does not compile or evaluate.
XPathObjectOwner evaluatePath(xmlXPathContextPtr ctxt, const std::string& path);

// The nodes an argument stands for: a set whose first node is a document
// node stands for that document's top-level nodes; with `firstOnly` only the
// first of them. Namespace nodes are left out: they are no tree nodes.
std::vector<xmlNodePtr> argumentNodes(xmlXPathObjectPtr value, bool firstOnly = false);

// Whether a node can take children, and whether it is a node of `doc`'s
// tree (a path may reach other documents through variables).
bool takesChildren(xmlNodePtr node);
bool belongsTo(xmlNodePtr node, xmlDocPtr doc);
// The nodes of `nodes` that lie inside the subtree of another of them: they
// go when their ancestor goes.
std::vector<bool> insideOthers(const std::vector<xmlNodePtr>& nodes);
