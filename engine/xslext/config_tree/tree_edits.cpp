// kp:add-child and kp:del-child: edited copies of a tree the page holds.
// The copy is a document of its own under a top element "root", kept by
// the transformation, so the node-set a call answers stays valid to its end.
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpathInternals.h>

#include "config_tree_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "tree_paths.h"
#include "protocol/xml_node_text.h"
#include "protocol/xml_owners.h"

namespace {

const int kTreeError = 12;
const char kCopyRoot[] = "root";

bool isTree(xmlXPathObjectPtr value) {
    return value && (value->type == XPATH_NODESET || value->type == XPATH_XSLT_TREE);
}

struct NodeSetFree {
    void operator()(xmlNodeSet* set) const { xmlXPathFreeNodeSet(set); }
};
using NodeSetOwner = std::unique_ptr<xmlNodeSet, NodeSetFree>;

// Appends a copy of `node` under `parent` in `doc`; the result set gets the
// node the tree holds for it. A copied attribute replaces one of the same
// name, which then leaves the set first; copied text may merge into the
// text before it, which is then the node in the set.
void appendCopy(xmlDocPtr doc, xmlNodePtr parent, xmlNodePtr node, xmlNodeSetPtr result) {
    if (node->type == XML_ATTRIBUTE_NODE) {
        if (parent->type != XML_ELEMENT_NODE) return;
        xmlAttrPtr same = xmlHasNsProp(parent, node->name, node->ns ? node->ns->href : nullptr);
        if (same && result) xmlXPathNodeSetDel(result, reinterpret_cast<xmlNodePtr>(same));
    } else if (!qxaxml::isContentNode(node)) {
        return;
    }
    XmlNodeOwner copy(xmlDocCopyNode(node, doc, 1));
    if (!copy) return;
    xmlNodePtr kept = xmlAddChild(parent, copy.get());
    if (!kept) return;
    copy.release();
    if (result) xmlXPathNodeSetAdd(result, kept);
}

// Nodes whose content is text rather than children: a text node, CDATA, a
// comment, a processing instruction, an attribute.
bool holdsText(xmlNodePtr node) {
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ATTRIBUTE_NODE:
        return true;
    default:
        return false;
    }
}

// What is added to a node that holds text is its text: the string value of
// `node` goes at the end of the target's value. A tree of element children
// under a text node or an attribute could not be written out.
void appendText(xmlNodePtr target, xmlNodePtr node) {
    XmlStringOwner value(xmlNodeGetContent(node));
    if (!value || !*value) return;
    if (target->type != XML_ATTRIBUTE_NODE) {
        xmlNodeAddContent(target, value.get());
        return;
    }
    // An attribute's value is its text children; the new text joins the
    // last of them.
    XmlNodeOwner text(xmlNewDocText(target->doc, value.get()));
    if (text && xmlAddChild(target, text.get())) text.release();
}

// The work copy of the tree argument: registered with the transformation;
// null when it cannot be made. `result` gets the copies of the tree's nodes.
xmlDocPtr copyTree(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr tree, xmlNodeSetPtr result) {
    XmlDocOwner owner(xmlNewDoc(BAD_CAST "1.0"));
    if (!owner) return nullptr;
    xmlNodePtr root = xmlNewDocNode(owner.get(), nullptr, BAD_CAST kCopyRoot, nullptr);
    if (!root) return nullptr;
    xmlDocSetRootElement(owner.get(), root);
    xmlDocPtr doc = owner.get();
    if (!xslKeepDocument(ctxt, std::move(owner))) return nullptr;
    // A result tree fragment gives its first top-level node only.
    for (xmlNodePtr node : argumentNodes(tree, tree->type == XPATH_XSLT_TREE)) appendCopy(doc, root, node, result);
    return doc;
}

void pushSet(xmlXPathParserContextPtr ctxt, NodeSetOwner set) {
    xslPushObject(ctxt, xmlXPathWrapNodeSet(set.release()));
}

// Pops and checks the tree, the last argument popped; false (the error
// raised) when it is no node-set or tree.
bool popTree(xslArgReader& args, xmlXPathParserContextPtr ctxt, XPathObjectImpostor& tree) {
    args.popObject(tree);
    if (isTree(tree.get())) return true;
    xslRaiseError(ctxt, "Invalid first argument type", kTreeError);
    return false;
}

}  // namespace

extern "C" void xslAddChild(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3) != 0) return;
    XPathObjectImpostor nodes;
    XPathObjectImpostor tree;
    std::string path;
    args.popObject(nodes);
    args.popString(path);
    if (!popTree(args, ctxt, tree)) return;
    if (!isTree(nodes.get())) {
        xslRaiseError(ctxt, "Invalid third argument type", kTreeError);
        return;
    }
    NodeSetOwner result(xmlXPathNodeSetCreate(nullptr));
    xmlDocPtr doc = result ? copyTree(ctxt, tree.get(), result.get()) : nullptr;
    if (!doc) return;
    xmlNodePtr root = xmlDocGetRootElement(doc);

    XPathContextOwner context(pathContext(ctxt, doc));
    XPathObjectOwner selected(context ? evaluatePath(context.get(), path) : nullptr);
    xmlNodePtr target = nullptr;
    xmlNodeSetPtr joins = nullptr;
    if (selected && selected->type == XPATH_NODESET && selected->nodesetval && selected->nodesetval->nodeNr > 0) {
        if (result->nodeNr == 0) {
            // Nothing was copied: the added nodes are all the answer holds.
            target = root;
            joins = result.get();
        } else {
            target = selected->nodesetval->nodeTab[0];
            if (target->type == XML_DOCUMENT_NODE) target = root;
            // Nodes of another document (reached through a variable) are
            // not the copy's: the page's own trees stay untouched.
            if (!belongsTo(target, doc) || (!takesChildren(target) && !holdsText(target))) target = nullptr;
        }
    }
    if (!target) {
        xslRaiseError(ctxt, "lookup xpath failed", kTreeError);
        pushSet(ctxt, NodeSetOwner(xmlXPathNodeSetCreate(nullptr)));
        return;
    }
    // The answer is the copied tree: nodes added under its top element are
    // children of "root", not nodes of the tree. A fragment added under a
    // node gives its first top-level node; added to an empty tree, it is
    // the whole answer, all its top-level nodes.
    const bool firstOnly = nodes->type == XPATH_XSLT_TREE && !joins;
    for (xmlNodePtr node : argumentNodes(nodes.get(), firstOnly)) {
        if (holdsText(target))
            appendText(target, node);
        else
            appendCopy(doc, target, node, joins);
    }
    pushSet(ctxt, std::move(result));
}

extern "C" void xslDelChild(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(2) != 0) return;
    XPathObjectImpostor tree;
    std::string path;
    args.popString(path);
    if (!popTree(args, ctxt, tree)) return;
    NodeSetOwner result(xmlXPathNodeSetCreate(nullptr));
    xmlDocPtr doc = result ? copyTree(ctxt, tree.get(), result.get()) : nullptr;
    if (!doc) return;

    XPathContextOwner context(pathContext(ctxt, doc));
    XPathObjectOwner selected(context ? evaluatePath(context.get(), path) : nullptr);
    if (selected && selected->type == XPATH_NODESET && selected->nodesetval) {
        xmlNodeSetPtr set = selected->nodesetval;
        std::vector<xmlNodePtr> doomed;
        for (int i = 0; i < set->nodeNr; ++i) {
            xmlNodePtr node = set->nodeTab[i];
            if (!belongsTo(node, doc)) continue;
            if (node->type == XML_DOCUMENT_NODE || (node->parent && node->parent->type == XML_DOCUMENT_NODE)) {
                // The whole copy goes: nothing of it is left to answer.
                result.reset(xmlXPathNodeSetCreate(nullptr));
                continue;
            }
            doomed.push_back(node);
        }
        // A node inside another selected one goes with it; the evaluation
        // result forgets every tree node before any is freed.
        const std::vector<bool> inside = insideOthers(doomed);
        for (int i = 0; i < set->nodeNr; ++i)
            if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) set->nodeTab[i] = nullptr;
        for (size_t i = 0; i < doomed.size(); ++i) {
            if (inside[i]) continue;
            if (result) xmlXPathNodeSetDel(result.get(), doomed[i]);
            xmlUnlinkNode(doomed[i]);
            xmlFreeNode(doomed[i]);
        }
    }
    if (!result) return;
    pushSet(ctxt, std::move(result));
}
