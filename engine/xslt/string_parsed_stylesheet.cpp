/*
 * Turns text into a compiled stylesheet in one pass at construction: parse, XInclude, compile. A
 * failed step leaves the handle null instead of throwing, so callers test get().
 */
#include "string_parsed_stylesheet.h"

#include <libxml/parser.h>
#include <libxml/xinclude.h>
#include <libxslt/xslt.h>

#include "logger.h"

namespace {

// XInclude done, CDATA merged; no entity substitution, no DTD, no network.
const int kParseOptions = XML_PARSE_XINCLUDE | XML_PARSE_NOCDATA | XML_PARSE_NONET;

}  // namespace

QXCPStringParsedXSLDocumentPrototype::QXCPStringParsedXSLDocumentPrototype(const std::string& text)
    : m_style(nullptr) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
    if (!doc) {
        mainLog.error("failed to parse string buffer %s: %m", text.c_str());
    } else {
        xmlXIncludeProcessFlags(doc, kParseOptions);
        // On success the stylesheet owns doc and frees it with itself; on failure doc is still the
        // caller's to free.
        m_style = xsltParseStylesheetDoc(doc);
        if (!m_style) {
            xmlFreeDoc(doc);
            mainLog.error("failed to assign stylesheet: %m");
        }
    }
    xmlResetLastError();
}

QXCPStringParsedXSLDocumentPrototype::~QXCPStringParsedXSLDocumentPrototype() {
    if (m_style) xslDocumentTraits::free(m_style);
}
