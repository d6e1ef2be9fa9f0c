/*
 * Turns messages into documents that live as long as the current transformation, and moves strings
 * allocated by libxml2 into C++ strings or streams, freeing them on the way.
 */
#include "extension_documents.h"

#include <cassert>

#include <libxslt/documents.h>

#include "extension_context.h"
#include "protocol/msg_xml_document.h"
#include "protocol/xml_owners.h"

xmlDocPtr xmlDocFromQXAMsg(QXL::QXLMessage* msg) {
    assert(msg && "msg");
    xmlDocPtr doc = takeXmlDocFromQXAMsg(msg);
    xsltTransformContextPtr xslt = xslTransformContext.get();
    if (doc && xslt && !xsltNewDocument(xslt, doc)) {
        // Not registered, so nobody would free it.
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

void assignXmlString(std::string& target, xmlChar* text) {
    XmlStringOwner owned(text);
    if (text) target.assign(reinterpret_cast<const char*>(text));
}

// A null document or a failed dump leaves text null, so the target keeps its former content.
void xmlDocToString(std::string& target, xmlDocPtr doc) {
    xmlChar* text = nullptr;
    int size = 0;
    if (doc) xmlDocDumpMemory(doc, &text, &size);
    assignXmlString(target, text);
}

void writeXmlString(std::ostream& out, xmlChar* text) {
    // Taking ownership first frees the text even if the stream throws.
    XmlStringOwner owned(text);
    if (text) out << reinterpret_cast<const char*>(text);
}
