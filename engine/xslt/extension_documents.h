// Documents and libxml2 strings in extension code.
#pragma once

#include <ostream>
#include <string>

#include <libxml/tree.h>

namespace QXL {
class QXLMessage;
}

// The message as a document of its own. Registered with the current
// transformation, which frees it when it ends; without a current
// transformation the caller owns it.
xmlDocPtr xmlDocFromQXAMsg(QXL::QXLMessage* msg);
// Assigns a libxml2 string and frees it; null leaves the target unchanged.
void assignXmlString(std::string& target, xmlChar* text);
void xmlDocToString(std::string& target, xmlDocPtr doc);
// Writes a libxml2 string to the stream and frees it.
void writeXmlString(std::ostream& out, xmlChar* text);
