// Stylesheet loading of levels 0 and 1 and the plain loader.
#include "xsl_documents.h"

#include <cerrno>

#include <libxml/xmlerror.h>

#include "logger.h"
#include "shared_heap_allocator.h"
#include "shared_heap_locks.h"
#include "text_escape.h"
#include "xml_documents.h"
#include "xsl_include.h"

namespace {

// Clears libxml2's last error whichever way the scope is left.
struct ResetLastError {
    ~ResetLastError() { xmlResetLastError(); }
};

}  // namespace

// The document's _private stays null here, so the kp:include handler returns without doing
// anything. On success the stylesheet owns the document; on failure it is still ours to free.
xsltStylesheetPtr xslDocumentTraits::load(const std::string& path) {
    ResetLastError reset;
    xmlDocPtr doc = xmlDocumentTraits::load(path);
    if (!doc) return nullptr;
    xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
    if (style) return style;
    if (errno == 0) errno = EINVAL;
    // xmlFreeDoc may change errno, which the %m below prints.
    int saved = errno;
    xmlFreeDoc(doc);
    errno = saved;
    mainLog.error("failed to assign stylesheet: %m");
    return nullptr;
}

void xslDocumentTraits::free(xsltStylesheetPtr style) {
    if (!style) return;
    // A set _private marks a flattened copy and points to its compiled stylesheet, so it is read
    // before the copy is freed. At level 2 the same field holds an include tree, so those
    // stylesheets must go to the level-2 free instead.
    if (style->_private) {
        auto* compiled = static_cast<xsltStylesheetPtr>(style->_private);
        free_fake_style(style);
        xsltFreeStylesheet(compiled);
    } else {
        xsltFreeStylesheet(style);
    }
}

std::string xslDocumentTraits::url(xsltStylesheetPtr style) {
    if (!style || !style->doc || !style->doc->URL) return "";
    return uri_unescape(reinterpret_cast<const char*>(style->doc->URL));
}

template <class T>
xsltStylesheetPtr xslDocumentTraitsT<T>::load(const std::string& path) {
    ResetLastError reset;
    QXCPSharedAllocationBatch batch(shared_allocation());
    xmlDocPtr doc = xmlDocumentTraits::load(path);
    if (!doc) return nullptr;
    // Both loader and functor must outlive the compilation, which reaches them by pointer and
    // reference. A fresh loader per load means an included file is compiled again for the next
    // stylesheet.
    common_include loader;
    preprocess_functor functor = [&loader](xsltStylesheetPtr style, const std::string& included) {
        loader.include(style, included);
    };
    xsltStylesheetPtr style = compile_with_includes(doc, functor, &xsltParseStylesheetDoc);
    if (!style) {
        stylesheet_parse_failed(doc, path);
        return nullptr;
    }
    xsltStylesheetPtr flat = build_fake_style(style);
    if (!flat) {
        xsltFreeStylesheet(style);
        return nullptr;
    }
    // This link is what lets free release both stylesheets.
    flat->_private = style;
    return flat;
}

template struct xslDocumentTraitsT<NoCacheTraits>;
template struct xslDocumentTraitsT<CacheCheckTraits>;
