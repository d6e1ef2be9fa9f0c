// Extension functions and elements are called by libxslt from C frames, and
// a C++ exception must never unwind through them. Every entry is registered
// with libxslt through one of the guards below, which run the real entry
// inside a handler: an exception becomes a transformation error naming the
// function or element, the call leaves an empty result and the
// transformation stops; the process lives on.
#pragma once

#include <libxml/xpath.h>
#include <libxslt/extensions.h>

namespace extension_guard {

// Keep the entry's real callbacks under (namespace, name); the callers
// below register the guards with libxslt in their place.
void keep_function(const char* namespaceURI, const char* name, xmlXPathFunction function);

// The guard libxslt is given for a function just kept: one bound to it
// alone, which calls it without looking anything up (a page may call a
// function on every row), or guarded_function once the bound guards are
// all taken.
xmlXPathFunction function_guard(const char* namespaceURI, const char* name);
void keep_element(const char* namespaceURI, const char* name, xsltPreComputeFunction precompute,
                  xsltTransformFunction transform);
void keep_top_level(const char* namespaceURI, const char* name, xsltTopLevelFunction function);

// What libxslt calls. guarded_function looks the function up by the name
// libxslt is calling, the elements' guards likewise.
extern "C" void guarded_function(xmlXPathParserContextPtr ctxt, int nargs);
extern "C" xsltElemPreCompPtr guarded_precompute(xsltStylesheetPtr style, xmlNodePtr inst,
                                                 xsltTransformFunction function);
extern "C" void guarded_transform(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                                  xsltElemPreCompPtr comp);
extern "C" void guarded_top_level(xsltStylesheetPtr style, xmlNodePtr inst);

}  // namespace extension_guard
