// kp:http-document: prepares the request, then loads its soap URL through
// the XSLT processor's document loader, which leads to the input callbacks.
#include <utility>

#include <libxml/parser.h>
#include <libxslt/documents.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "remote_document_functions.h"
#include "soap_request.h"
#include "protocol/xml_owners.h"

namespace {

// The transformation's parser options without what would let the answer
// reach beyond itself: entity substitution, DTD loading and validation,
// XInclude and network access. Entity references stay references.
int answerParseOptions(xsltTransformContextPtr xslt) {
    const int unsafe = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                       XML_PARSE_XINCLUDE;
    return (xslt->parserOptions & ~unsafe) | XML_PARSE_NONET;
}

// Parses the answer of the prepared request; null after a report.
XmlDocOwner load(xsltTransformContextPtr xslt, const SoapRequest& request) {
    const xsltTransformState before = xslt->state;
    XmlDocOwner doc(xsltDocDefaultLoader(BAD_CAST request.soapUrl.c_str(), xslt->dict, answerParseOptions(xslt),
                                         xslt, XSLT_LOAD_DOCUMENT));
    // A failed open has reported already; an answer taken whole and still
    // without a document was no XML.
    if (!doc && xslt->state == before)
        xslLevelError << "the answer of URL " << request.url << " is not a well-formed XML document" << xslFlush;
    return doc;
}

}  // namespace

extern "C" void xslHttpDocument(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(4) != 0) return;
    xsltTransformContextPtr xslt = xslGetTransformContext(ctxt);
    if (!xslt) return;
    SoapRequest& slot = soapRequestSlot();
    if (slot.fromArguments(ctxt, args) != 0) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    const SoapRequest request = slot;
    XmlDocOwner doc = load(xslt, request);
    // Spent also when the loader never opened it, so that no later load of
    // a soap URL can send it.
    soapRequestSlot().url.clear();
    if (!doc || xslPushNewDocument(ctxt, std::move(doc)) != 0) xslPushEmptyNodeSet(ctxt);
}
