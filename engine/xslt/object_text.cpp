/*
 * Serialises nodes through libxml2's in-memory output buffer and appends the bytes to one string.
 * xpathObjectToText first splits off plain values, which are cast to an XPath string; nodes then
 * go one at a time to append_node, which picks between markup and a bare attribute value. Null
 * objects, empty sets and failed allocations add no text and report no error.
 */
#include "object_text.h"

#include "protocol/xml_owners.h"

namespace {

void append_serialised(std::string& out, xmlDocPtr doc, xmlNodePtr node, bool indent) {
    XmlOutputBufferOwner buffer(xmlAllocOutputBuffer(nullptr));
    if (!buffer) return;
    xmlNodeDumpOutput(buffer.get(), doc ? doc : node->doc, node, 0, indent ? 1 : 0, "UTF-8");
    xmlOutputBufferFlush(buffer.get());
    const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
    // The flush comes first so that the content and size cover everything written; the bytes
    // belong to the buffer and are copied before its owner releases it.
    const size_t size = xmlOutputBufferGetSize(buffer.get());
    if (content && size) out.append(reinterpret_cast<const char*>(content), size);
}

void append_attribute_value(std::string& out, xmlNodePtr attribute) {
    XmlStringOwner value(xmlNodeGetContent(attribute));
    if (value) out += reinterpret_cast<const char*>(value.get());
}

// A document node in a list of nodes stands for what it holds.
void append_node(std::string& out, xmlDocPtr doc, xmlNodePtr node, bool indent, bool treeFragment) {
    // Asked before the node's type, so that inside a fragment no type gets special treatment.
    if (treeFragment) {
        append_serialised(out, doc, node, indent);
    } else if (node->type == XML_ATTRIBUTE_NODE) {
        append_attribute_value(out, node);
    } else if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
        if (node->children) append_serialised(out, doc, node->children, indent);
    } else {
        append_serialised(out, doc, node, indent);
    }
}

}  // namespace

std::string xpathObjectToText(xmlDocPtr doc, xmlXPathObjectPtr object, bool indent) {
    std::string out;
    if (!object) return out;
    const bool treeFragment = object->type == XPATH_XSLT_TREE;
    if (object->type != XPATH_NODESET && !treeFragment) {
        XmlStringOwner value(xmlXPathCastToString(object));
        if (value) out = reinterpret_cast<const char*>(value.get());
        return out;
    }
    xmlNodeSetPtr set = object->nodesetval;
    if (!set || set->nodeNr == 0) return out;
    xmlNodePtr first = set->nodeTab[0];
    // The first node decides for the whole set: with a document followed by two elements, only the
    // document's children are written.
    if (first && (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE)) {
        for (xmlNodePtr child = first->children; child; child = child->next)
            append_node(out, doc, child, indent, treeFragment);
        return out;
    }
    for (int i = 0; i < set->nodeNr; ++i)
        if (set->nodeTab[i]) append_node(out, doc, set->nodeTab[i], indent, treeFragment);
    return out;
}
