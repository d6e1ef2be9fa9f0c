// kp:svg-render: SVG nodes of a page, serialised one after the other, to
// the Base64 text of their PNG.
#include <memory>
#include <string>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "protocol/base64.h"
#include "svg_image_functions.h"

namespace {

struct XmlBufferFree {
    void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};

// The nodes' XML text without indentation; a tree, or a node-set whose first
// node is a document, stands for the document's top-level nodes.
std::string serialised_nodes(xmlXPathObjectPtr nodes) {
    std::string text;
    xmlNodeSetPtr set = nodes->nodesetval;
    if (!set || set->nodeNr == 0) return text;
    std::unique_ptr<xmlBuffer, XmlBufferFree> buffer(xmlBufferCreate());
    if (!buffer) return text;
    auto dump = [&](xmlNodePtr node) {
        xmlBufferEmpty(buffer.get());
        if (xmlNodeDump(buffer.get(), node->doc, node, 0, 0) > 0)
            text.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
    };
    xmlNodePtr first = set->nodeTab[0];
    if (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE) {
        for (xmlNodePtr child = first->children; child; child = child->next) dump(child);
    } else {
        for (int i = 0; i < set->nodeNr; ++i) dump(set->nodeTab[i]);
    }
    return text;
}

}  // namespace

extern "C" void xslSvgRender(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3) != 0) return;
    unsigned int height = 0;
    unsigned int width = 0;
    args.popNumber(height);
    args.popNumber(width);
    XPathObjectImpostor nodes;
    if (args.popObject(nodes) != 0) return;

    std::string svg;
    if (nodes->type == XPATH_NODESET || nodes->type == XPATH_XSLT_TREE)
        svg = serialised_nodes(nodes.get());
    else
        xslLevelError << "invalid arg, nodeset or RTF is expected" << xslFlush;
    nodes.reset(nullptr);

    if (svg.empty()) {
        xslPushString(ctxt, std::string());
        xslRaiseError(ctxt, "empty node", XPATH_INVALID_OPERAND);
        return;
    }
    std::string png;
    // The reader hands numbers over as their 32-bit pattern; negative sizes
    // stay negative here and are refused by the renderer.
    if (renderSvgImage(svg, static_cast<int>(width), static_cast<int>(height), png) != 0) {
        xslLevelError << "rendering error" << xslFlush;
        xslPushString(ctxt, std::string());
        return;
    }
    xslPushString(ctxt, QXL::Base64::encode(png));
}
