/*
 * Gathers message text in the current context's stream and hands it to libxslt as one message when
 * flushed, led by the name of the calling function where its prefix is found. Text goes to the
 * stream whatever the level; the level matters when a manipulator arrives.
 */
#include "extension_error_stream.h"

#include <string>

#include <libxslt/xsltutils.h>

namespace {

// The prefix that the calling expression binds to the namespace of the
// function being called; null when no function is being called or no
// in-scope namespace matches.
const xmlChar* calling_prefix(xsltTransformContextPtr xslt) {
    xmlXPathContextPtr xp = xslt ? xslt->xpathCtxt : nullptr;
    if (!xp || !xp->function || !xp->functionURI || !xp->namespaces) return nullptr;
    for (int i = 0; i < xp->nsNr; ++i) {
        xmlNsPtr ns = xp->namespaces[i];
        // The first match wins. A default namespace has a null prefix, which report treats like no
        // match, leaving the function name out.
        if (ns && ns->href && xmlStrEqual(ns->href, xp->functionURI)) return ns->prefix;
    }
    return nullptr;
}

void report(QXCPXSLTransformationContextImpl& ctx) {
    std::string text = ctx.m_errors.str();
    // Emptied before reporting, so the next message does not repeat this text; clear() also resets
    // error flags, which would block later writes.
    ctx.m_errors.str(std::string());
    ctx.m_errors.clear();
    xsltTransformContextPtr xslt = ctx.m_xslt;
    const xmlChar* prefix = calling_prefix(xslt);
    if (prefix) {
        const xmlChar* function = xslt->xpathCtxt->function;
        xsltTransformError(xslt, nullptr, nullptr, "%s:%s() : %s", reinterpret_cast<const char*>(prefix),
                           function ? reinterpret_cast<const char*>(function) : "", text.c_str());
    } else {
        xsltTransformError(xslt, nullptr, nullptr, "%s", text.c_str());
    }
}

}  // namespace

std::ostream& xslFlush(std::ostream& os) {
    QXCPXSLTransformationContextImpl* ctx = QXCPXSLTransformationContextImpl::current();
    // The stream is recognised by its address; on any other stream this does nothing.
    if (ctx && &os == &ctx->m_errors) report(*ctx);
    return os;
}

xslLogLevel operator<<(xslLogLevel level, const xmlChar* value) {
    xslErrorStream() << (value ? reinterpret_cast<const char*>(value) : "");
    return level;
}

xslLogLevel operator<<(xslLogLevel level, xmlChar* value) {
    return level << static_cast<const xmlChar*>(value);
}

// A warning does not run the manipulator: its arrival alone triggers the report. An error applies
// it to the stream, so xslFlush reports and other manipulators only format.
xslLogLevel operator<<(xslLogLevel level, std::ostream& (*manipulator)(std::ostream&)) {
    if (level == xslLevelWarning) {
        QXCPXSLTransformationContextImpl* ctx = QXCPXSLTransformationContextImpl::current();
        if (ctx && ctx->m_xslt) {
            // xsltTransformError puts the transformation into the error
            // state; a warning must not stop it.
            xsltTransformState state = ctx->m_xslt->state;
            report(*ctx);
            ctx->m_xslt->state = state;
        }
    } else if (level == xslLevelError) {
        xslErrorStream() << manipulator;
    }
    return level;
}
