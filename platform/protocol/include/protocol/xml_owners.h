// Single owners of what libxml2 hands out: a document, a node that belongs
// to no tree, a string, an output buffer. Each frees its object with the
// libxml2 call that matches how it was made, on every return path.
// (Agent messages have their owner in sdk/auto_destroy.h; XPath objects in
// the stylesheet engine's XPathObjectImpostor.)
#pragma once

#include <memory>
#include <string>

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// A node with its subtree that no document tree holds (never linked, or
// unlinked); once linked into a tree, release it.
struct XmlNodeFree {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
struct XmlStringFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct XmlOutputBufferClose {
    void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
};

using XmlDocOwner = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlNodeOwner = std::unique_ptr<xmlNode, XmlNodeFree>;
using XmlStringOwner = std::unique_ptr<xmlChar, XmlStringFree>;
using XmlOutputBufferOwner = std::unique_ptr<xmlOutputBuffer, XmlOutputBufferClose>;

// The text of a libxml2 string; "" for none.
inline std::string xml_text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }
inline std::string xml_text(const XmlStringOwner& text) { return xml_text(text.get()); }
