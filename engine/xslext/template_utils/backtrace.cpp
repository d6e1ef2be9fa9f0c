// The template call stack of a running transformation, for diagnostics.
#include <string>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "template_utils.h"
#include "protocol/xml_owners.h"

// Reads the context's template stack without changing it; xslBacktrace pushes the text, and
// xslElemDie logs it unless it is empty.
std::string templateBacktrace(xsltTransformContextPtr ctxt) {
    std::string text;
    if (!ctxt || !ctxt->templTab) return text;
    // The newest template is at templNr - 1, so with three active the indexes run 2, 1, 0.
    for (int i = ctxt->templNr - 1; i >= 0; --i) {
        xsltTemplatePtr templ = ctxt->templTab[i];
        if (!templ) continue;
        text += "template ";
        if (templ->name) text += "name='" + xml_text(templ->name) + "' ";
        if (templ->match) text += "match='" + xml_text(templ->match) + "' ";
        text += " (";
        // The place shown is the template's first content node, not the instruction now running;
        // an empty template gives "(unknown)" without a place.
        xmlNodePtr first = templ->content;
        const bool isDocument = first && (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE);
        text += first && first->name && !isDocument ? xml_text(first->name) : std::string("unknown");
        // A document node is itself the xmlDoc, hence the cast; it has no line of its own, so 0 is
        // printed.
        xmlDocPtr doc = !first ? nullptr : isDocument ? reinterpret_cast<xmlDocPtr>(first) : first->doc;
        if (doc && doc->URL) {
            const long line = isDocument ? 0 : xmlGetLineNo(first);
            text += " at " + xml_text(doc->URL) + ":" + std::to_string(line);
        }
        text += ")\n";
    }
    return text;
}

extern "C" void xslBacktrace(xmlXPathParserContextPtr ctxt, int nargs) {
    xsltTransformContextPtr xslt = xslGetTransformContext(ctxt);
    if (!xslt) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0) != 0) return;
    xslPushString(ctxt, templateBacktrace(xslt));
}
