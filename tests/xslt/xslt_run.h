// Runs real libxslt transformations for the stylesheet engine's tests:
// compiles stylesheet text, applies it through the engine's transformation
// context and collects what reached the error handlers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "transform_context.h"

namespace qxcp_test {

extern "C" inline void collect_xslt_error(void* ctx, const char* msg, ...) {
    char buf[4096];
    va_list args;
    va_start(args, msg);
    vsnprintf(buf, sizeof buf, msg, args);
    va_end(args);
    static_cast<std::string*>(ctx)->append(buf);
}

// Libxslt's generic error channel, collected for the life of the object.
class GenericErrors {
public:
    GenericErrors() {
        xsltSetGenericErrorFunc(&text, collect_xslt_error);
        xmlSetGenericErrorFunc(&text, collect_xslt_error);
    }
    ~GenericErrors() {
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
    std::string text;
};

struct Stylesheet {
    explicit Stylesheet(const std::string& text) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xsl", nullptr, 0);
        style = doc ? xsltParseStylesheetDoc(doc) : nullptr;
        if (doc && !style) xmlFreeDoc(doc);
    }
    ~Stylesheet() {
        if (style) xsltFreeStylesheet(style);
    }
    Stylesheet(const Stylesheet&) = delete;
    Stylesheet& operator=(const Stylesheet&) = delete;
    xsltStylesheetPtr style;
};

struct RunResult {
    bool hasResult = false;
    int state = -1;
    std::string output;
    std::string errors;
};

// Applies `style` to the document text through xslNewTransformContext.
inline RunResult run_stylesheet(xsltStylesheetPtr style, const std::string& xml, QXCPXsltUserData* user = nullptr,
                                xsltStylesheetPtr serializeWith = nullptr) {
    RunResult r;
    xmlDocPtr in = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "input.xml", nullptr, 0);
    if (!in) return r;
    xsltTransformContextPtr ctxt = xslNewTransformContext(style, in, user);
    if (!ctxt) {
        xmlFreeDoc(in);
        return r;
    }
    xsltSetTransformErrorFunc(ctxt, &r.errors, collect_xslt_error);
    xmlDocPtr out = xsltApplyStylesheetUser(style, in, nullptr, nullptr, nullptr, ctxt);
    r.state = ctxt->state;
    xsltFreeTransformContext(ctxt);
    if (out) {
        r.hasResult = true;
        xmlChar* text = nullptr;
        int size = 0;
        xsltSaveResultToString(&text, &size, out, serializeWith ? serializeWith : style);
        if (text) r.output.assign(reinterpret_cast<const char*>(text), size);
        xmlFree(text);
        xmlFreeDoc(out);
    }
    xmlFreeDoc(in);
    return r;
}

// A stylesheet in the panel's namespace (prefix "kp") whose root template
// outputs `body` as text.
inline std::string text_stylesheet(const std::string& body) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:kp='" QXCP_XSL_NAMESPACE "'><xsl:output method='text'/>"
           "<xsl:template match='/'>" +
           body + "</xsl:template></xsl:stylesheet>";
}

}  // namespace qxcp_test
