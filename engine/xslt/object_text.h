// The text an XPath value stands for when a page hands it over as a message
// or a request body: nodes are written as XML in UTF-8 (text nodes with XML
// escaping, elements with their markup), everything else is its XPath
// string value.
#pragma once

#include <string>

#include <libxml/tree.h>
#include <libxml/xpath.h>

// A node-set gives its nodes in order, or, when its first node is a
// document node, that document's top-level children; an attribute
// contributes its value and a document node its first child. A result tree
// fragment gives its top-level nodes, every one serialised. `doc` is the
// document the serialiser is told the nodes belong to (the calling
// expression's document); `indent` formats element output.
std::string xpathObjectToText(xmlDocPtr doc, xmlXPathObjectPtr object, bool indent);
