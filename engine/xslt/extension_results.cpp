#include "extension_results.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include <libxml/dict.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/xsltInternals.h>

#include "extension_context.h"

namespace {

// The transformation the call belongs to; the thread's current one for a
// parser context that libxslt did not make.
xsltTransformContextPtr transformation_of(xmlXPathParserContextPtr ctxt) {
    xsltTransformContextPtr xslt = ctxt && ctxt->context ? xsltXPathGetTransformContext(ctxt) : nullptr;
    return xslt ? xslt : xslTransformContext.get();
}

}  // namespace

int xslPushObject(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr value) {
    if (!value) return -1;
    if (!ctxt) {
        xmlXPathFreeObject(value);
        return -1;
    }
    // Whether the push failed is read off the stack: libxml2's answer does
    // not tell a failure from a push onto an empty stack.
    const int before = ctxt->valueNr;
    valuePush(ctxt, value);
    if (ctxt->valueNr == before + 1 && ctxt->value == value) return 0;
#if LIBXML_VERSION < 21300
    // Older libxml2 leaves a refused object to its caller.
    xmlXPathFreeObject(value);
#endif
    return -1;
}

int xslPushString(xmlXPathParserContextPtr ctxt, const std::string& value) {
    return xslPushObject(ctxt, xmlXPathNewString(BAD_CAST value.c_str()));
}

int xslPushString(xmlXPathParserContextPtr ctxt, const char* text, std::size_t length) {
    xslStringBuffer copy(length);
    if (!copy.data()) return -1;
    if (length > 0) std::memcpy(copy.data(), text, length);
    return copy.push(ctxt, length);
}

xslStringBuffer::xslStringBuffer(std::size_t capacity) : m_data(nullptr), m_capacity(capacity) {
    // One byte more for the NUL; a string XPath cannot measure is refused.
    if (capacity < static_cast<std::size_t>(INT_MAX)) m_data = static_cast<char*>(xmlMalloc(capacity + 1));
}

xslStringBuffer::~xslStringBuffer() { xmlFree(m_data); }

int xslStringBuffer::push(xmlXPathParserContextPtr ctxt, std::size_t length) {
    if (!m_data || length > m_capacity) return -1;
    char* text = m_data;
    m_data = nullptr;
    text[length] = '\0';
    // Room sized for the longest result and mostly unused goes back rather
    // than living as long as the string.
    if (length < m_capacity / 2) {
        if (char* smaller = static_cast<char*>(xmlRealloc(text, length + 1))) text = smaller;
    }
    // Wrapped empty and then given the text, as for a copied string: what
    // a failed wrap does with its argument differs between libxml2
    // versions.
    xmlXPathObjectPtr value = xmlXPathWrapString(nullptr);
    if (!value) {
        xmlFree(text);
        return -1;
    }
    value->stringval = reinterpret_cast<xmlChar*>(text);
    return xslPushObject(ctxt, value);
}

int xslPushNumber(xmlXPathParserContextPtr ctxt, double value) {
    return xslPushObject(ctxt, xmlXPathNewFloat(value));
}

int xslPushBoolean(xmlXPathParserContextPtr ctxt, bool value) {
    return xslPushObject(ctxt, xmlXPathNewBoolean(value ? 1 : 0));
}

int xslPushEmptyNodeSet(xmlXPathParserContextPtr ctxt) { return xslPushObject(ctxt, xmlXPathNewNodeSet(nullptr)); }

int xslPushDocument(xmlXPathParserContextPtr ctxt, xmlDocPtr doc) {
    return xslPushObject(ctxt, xmlXPathNewNodeSet(reinterpret_cast<xmlNodePtr>(doc)));
}

bool xslLendDocument(xmlXPathParserContextPtr ctxt, xmlDocPtr doc) {
    xsltTransformContextPtr xslt = transformation_of(ctxt);
    if (!doc || !xslt) return false;
    if (xsltFindDocument(xslt, doc)) return true;
    xsltDocumentPtr listed = xsltNewDocument(xslt, doc);
    if (!listed) return false;
    // libxslt frees the documents of its list when the transformation ends,
    // all but the one marked as its source.
    listed->main = 1;
    return true;
}

bool xslKeepDocument(xmlXPathParserContextPtr ctxt, XmlDocOwner doc) {
    if (!doc) return false;
    xsltTransformContextPtr xslt = transformation_of(ctxt);
    // Without a transformation libxslt would make a record that nobody
    // frees, and the document with it.
    if (!xslt || !xsltNewDocument(xslt, doc.get())) return false;
    doc.release();
    return true;
}

int xslPushNewDocument(xmlXPathParserContextPtr ctxt, XmlDocOwner doc) {
    if (!doc || !ctxt) return -1;
    xmlDocPtr kept = doc.get();
    // The node-set first: once the transformation holds the document,
    // nothing can take it back.
    xmlXPathObjectPtr value = xmlXPathNewNodeSet(reinterpret_cast<xmlNodePtr>(kept));
    if (!value) return -1;
    if (!xslKeepDocument(ctxt, std::move(doc))) {
        xmlXPathFreeObject(value);
        return -1;
    }
    return xslPushObject(ctxt, value);
}

int xslPushNewNodes(xmlXPathParserContextPtr ctxt, XmlDocOwner doc, const std::vector<xmlNodePtr>& nodes) {
    if (!doc || !ctxt) return -1;
    xmlXPathObjectPtr value = xmlXPathNewNodeSet(nullptr);
    if (!value) return -1;
    for (xmlNodePtr node : nodes) {
        // Adding without the duplicate search keeps a set of a million
        // pieces linear; the caller's nodes are distinct.
        if (!node || node->doc != doc.get() || xmlXPathNodeSetAddUnique(value->nodesetval, node) != 0) {
            xmlXPathFreeObject(value);
            return -1;
        }
    }
    if (!xslKeepDocument(ctxt, std::move(doc))) {
        xmlXPathFreeObject(value);
        return -1;
    }
    return xslPushObject(ctxt, value);
}

xmlDocPtr xslNewResultTree(xmlXPathParserContextPtr ctxt) {
    xsltTransformContextPtr xslt = transformation_of(ctxt);
    if (!xslt) return nullptr;
    xmlDocPtr tree = xsltCreateRVT(xslt);
    if (!tree) return nullptr;
    // Registered at once: from here on the transformation frees it, with
    // the calling instruction or with the variable being selected.
    xsltRegisterLocalRVT(xslt, tree);
    return tree;
}

const xmlChar* xslTreeName(xmlDocPtr tree, const char* name) {
    if (!tree || !tree->dict || !name) return nullptr;
    const auto* text = reinterpret_cast<const xmlChar*>(name);
    // A tree from xslNewResultTree shares the dictionary of its
    // transformation, whose context keeps the names asked for before.
    QXCPXSLTransformationContextImpl* running = QXCPXSLTransformationContextImpl::current();
    if (!running || !running->m_xslt || running->m_xslt->dict != tree->dict) return xmlDictLookup(tree->dict, text, -1);
    QXCPXSLTransformationContextImpl::TreeName* const kept = running->m_treeNames;
    for (std::size_t i = 0; i < running->m_treeNameCount; ++i) {
        // A function passes its names as literals, the same address on
        // every call; a name read from the page may come at an address
        // another name had before, so the text decides.
        if (kept[i].asked == name && std::strcmp(reinterpret_cast<const char*>(kept[i].interned), name) == 0)
            return kept[i].interned;
    }
    const xmlChar* interned = xmlDictLookup(tree->dict, text, -1);
    if (interned && running->m_treeNameCount < QXCPXSLTransformationContextImpl::kTreeNames)
        kept[running->m_treeNameCount++] = {name, interned};
    return interned;
}

xslTreeNames::xslTreeNames(std::initializer_list<const char*> names)
    : m_names(), m_interned(), m_count(0), m_valid(names.size() <= kMost), m_serial(0), m_dict(nullptr) {
    if (!m_valid) return;
    for (const char* name : names) m_names[m_count++] = name;
}

const xmlChar* const* xslTreeNames::of(xmlDocPtr tree) {
    if (!tree || !m_valid) return nullptr;
    QXCPXSLTransformationContextImpl* running = QXCPXSLTransformationContextImpl::current();
    // The dictionary is compared too: a tree of another transformation
    // than the running one has names of its own.
    if (running && running->m_serial == m_serial && tree->dict == m_dict) return m_interned;
    m_serial = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        m_interned[i] = xslTreeName(tree, m_names[i]);
        if (!m_interned[i]) return nullptr;
    }
    // Kept only for names of the running transformation's dictionary,
    // which lives as long as the transformation does.
    if (running && running->m_xslt && running->m_xslt->dict == tree->dict) {
        m_serial = running->m_serial;
        m_dict = tree->dict;
    }
    return m_interned;
}

namespace {

// The node as the parent holds it: a text after a text is merged into it
// (and freed), so the answer is then the text it went into.
xmlNodePtr appended(xmlNodePtr parent, xmlNodePtr node) {
    if (!node) return nullptr;
    xmlNodePtr added = xmlAddChild(parent, node);
    if (!added) xmlFreeNode(node);
    return added;
}

// Whether a node made for the parent's document goes last among its
// children as it is: the parent is an element or the document node, and
// no text is there to merge a new text into. xmlAddChild's other cases
// (another document, a node placed already, a text parent) cannot arise
// then, so link_last does its work.
bool takes_as_is(xmlNodePtr parent, bool text) {
    if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE) return false;
    return !text || !parent->last || parent->last->type != XML_TEXT_NODE;
}

xmlNodePtr link_last(xmlNodePtr parent, xmlNodePtr node) {
    node->parent = parent;
    if (xmlNodePtr last = parent->last) {
        last->next = node;
        node->prev = last;
    } else {
        parent->children = node;
    }
    parent->last = node;
    return node;
}

// A text this short is kept in the node itself, in the room of the
// attribute and namespace lists that a text node has no use for, as
// libxml2's own parser keeps short texts (XML_PARSE_COMPACT): libxml2
// knows such a text by its address and never frees it on its own. Most
// texts of a row (a type, a short value, a piece of a split) fit, and
// their node then costs one allocation instead of two.
constexpr std::size_t kInlineText = 2 * sizeof(void*);
static_assert(offsetof(xmlNode, nsDef) == offsetof(xmlNode, properties) + sizeof(void*),
              "a short text spans the attribute and namespace pointers of its node");

// Keeps the text (shorter than kInlineText) in the text node itself.
void keep_inline(xmlNodePtr node, const char* text, std::size_t length) {
    auto* content = reinterpret_cast<xmlChar*>(&node->properties);
    std::memcpy(content, text, length);
    content[length] = '\0';
    node->content = content;
}

// A node as libxml2's own constructors (xmlNewDocNodeEatName,
// xmlNewDocTextLen) make it: zeroed, typed, named, the registered
// callback told of it, and of its document. A maker (xslTreeMaker) makes
// its nodes here rather than by those constructors, whose checks and
// per-node look-ups cost a small tree more than the rest of its making. Each starts as a
// copy of a node of its type with everything else zero, which is cheaper
// than clearing the node and setting the type.
xmlNode node_of_type(xmlElementType type, const xmlChar* name) {
    xmlNode node{};
    node.type = type;
    node.name = name;
    return node;
}
const xmlNode kElementNode = node_of_type(XML_ELEMENT_NODE, nullptr);
const xmlNode kTextNode = node_of_type(XML_TEXT_NODE, xmlStringText);

// A new node copied from `model`; null when there is no memory for it.
// The caller names it, tells the callback of it and then gives it its
// document, in the order libxml2's constructors do.
xmlNodePtr new_node(const xmlNode& model) {
    xmlNodePtr node = static_cast<xmlNodePtr>(xmlMalloc(sizeof(xmlNode)));
    if (node) std::memcpy(node, &model, sizeof(xmlNode));
    return node;
}

// The maker's placing of a node that does not simply go last (a text
// after a text, a parent of another kind): rare, so out of the way of the
// maker's code, which a call runs for every node.
[[gnu::cold, gnu::noinline]] xmlNodePtr appended_rarely(xmlNodePtr parent, xmlNodePtr node) {
    return appended(parent, node);
}

}  // namespace

xslTreeMaker::xslTreeMaker() : m_registered(xmlRegisterNodeDefaultValue) {}

xmlNodePtr xslTreeMaker::element(xmlNodePtr parent, const xmlChar* name) const {
    if (!parent || !name) return nullptr;
    xmlNodePtr node = new_node(kElementNode);
    if (!node) return nullptr;
    // The node takes the name as it is: a string of the tree's dictionary,
    // which the node's freeing leaves there.
    node->name = name;
    if (m_registered) m_registered(node);
    node->doc = parent->doc;
    return takes_as_is(parent, false) ? link_last(parent, node) : appended_rarely(parent, node);
}

xmlNodePtr xslTreeMaker::text(xmlNodePtr parent, const char* text, std::size_t length) const {
    if (!parent || length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    xmlNodePtr node = new_node(kTextNode);
    if (!node) return nullptr;
    if (text && length < kInlineText) {
        keep_inline(node, text, length);
    } else if (text) {
        node->content = xmlStrndup(reinterpret_cast<const xmlChar*>(text), static_cast<int>(length));
        if (!node->content) {
            xmlFree(node);
            return nullptr;
        }
    }
    if (m_registered) m_registered(node);
    node->doc = parent->doc;
    return takes_as_is(parent, true) ? link_last(parent, node) : appended_rarely(parent, node);
}

// One node alone is made by libxml2's constructors, which read the node
// callback only when one was ever registered; a maker reads it for each
// call, which pays off over many nodes only.
xmlNodePtr xslNewTreeElement(xmlNodePtr parent, const xmlChar* name) {
    if (!parent || !name) return nullptr;
    // The node takes the name as it is: a string of the tree's dictionary,
    // which the node's freeing leaves there.
    xmlNodePtr node = xmlNewDocNodeEatName(parent->doc, nullptr, const_cast<xmlChar*>(name), nullptr);
    if (!node || !takes_as_is(parent, false)) return appended(parent, node);
    return link_last(parent, node);
}

xmlNodePtr xslNewTreeText(xmlNodePtr parent, const char* text, std::size_t length) {
    if (!parent || length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    const auto* bytes = reinterpret_cast<const xmlChar*>(text);
    const bool inline_text = text && length < kInlineText;
    xmlNodePtr node = xmlNewDocTextLen(parent->doc, inline_text ? nullptr : bytes, static_cast<int>(length));
    if (!node) return nullptr;
    if (inline_text) keep_inline(node, text, length);
    return takes_as_is(parent, true) ? link_last(parent, node) : appended(parent, node);
}

int xslPushTreeNodes(xmlXPathParserContextPtr ctxt, const std::vector<xmlNodePtr>& nodes) {
    if (!ctxt) return -1;
    xmlXPathObjectPtr value = xmlXPathNewNodeSet(nullptr);
    if (!value) return -1;
    for (xmlNodePtr node : nodes) {
        // Adding without the duplicate search keeps a set of a million
        // pieces linear; the caller's nodes are distinct.
        if (!node || xmlXPathNodeSetAddUnique(value->nodesetval, node) != 0) {
            xmlXPathFreeObject(value);
            return -1;
        }
    }
    return xslPushObject(ctxt, value);
}

int xslPushTreeChildren(xmlXPathParserContextPtr ctxt, xmlNodePtr parent) {
    if (!ctxt || !parent) return -1;
    // The set is made with the first child in it, in room for a few more
    // (libxml2's default), and the next children go straight into that
    // room: a child of a tree is never a namespace node, the one kind the
    // set's own adding treats apart, and none is in the set already. Past
    // the room libxml2's adding grows it.
    xmlNodePtr node = parent->children;
    xmlXPathObjectPtr value = xmlXPathNewNodeSet(node);
    if (!value) return -1;
    xmlNodeSetPtr set = value->nodesetval;
    if (!set) {
        xmlXPathFreeObject(value);
        return -1;
    }
    for (node = node ? node->next : nullptr; node; node = node->next) {
        if (set->nodeNr < set->nodeMax) {
            set->nodeTab[set->nodeNr++] = node;
        } else if (xmlXPathNodeSetAddUnique(set, node) != 0) {
            xmlXPathFreeObject(value);
            return -1;
        }
    }
    return xslPushObject(ctxt, value);
}
