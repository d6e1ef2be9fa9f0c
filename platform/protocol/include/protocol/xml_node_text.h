// Small helpers of the XML message iterator: element names of protocol ids,
// child lookup by name, and element text as values are written.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace qxaxml {

// Element name of a protocol id: "" for 0 (the current node), the map's
// name, or "INVALID_XML_TAG" for an id the map does not know.
std::string tagName(int id);

// Nodes that may stand in an element's content (elements, text, CDATA,
// comments, processing instructions, entity references).
bool isContentNode(const xmlNode* node);

// True when the node's name is exactly `name` (length `length`).
bool nameIs(const xmlNode* node, const char* name, size_t length);

// First child node of any kind named `name`, or null.
xmlNodePtr findChild(const xmlNode* node, const char* name, size_t length);

// Resolves character references and the five predefined entity references
// into their characters. Anything else that starts with '&' stays as
// written: a value must never lose text because it holds a bare ampersand.
std::string resolveReferences(const char* text, size_t length);

// Replaces the element's children by one text node holding the value (with
// references resolved); an empty value leaves the element empty.
void setElementText(xmlNodePtr element, const std::string& value);

// Text of the first text child, "" when there is none.
std::string firstText(const xmlNode* node);

}  // namespace qxaxml
