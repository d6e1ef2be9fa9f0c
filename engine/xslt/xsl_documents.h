// Compiled stylesheets for the document caches: the stylesheet document
// traits (how a stylesheet file is compiled with its imports and kp:include
// elements at each cache level, freed and named) and the stylesheet cache
// that operators use, which hands out flattened copies (see
// flattened_stylesheet.h).
//
//   xslDocumentTraits        what operators see; its load compiles a file
//                            plainly (no flattening, kp:include ignored)
//   xslDocumentTraitsT<T>    levels 0 and 1: the document is a flattened
//                            copy whose _private holds the compiled
//                            stylesheet; kp:include compiles the included
//                            files into the stylesheet's own import tree
//   xslDocumentTraitsT<QXCPSharedCacheTraits>
//                            level 2: the document is the compiled
//                            stylesheet itself, in the shared heap; every
//                            included file is an import entry of its own in
//                            the shared index, shared by all stylesheets
//                            that include it, and the stylesheet reaches it
//                            through attached import records
#pragma once

#include <string>
#include <type_traits>

#include <boost/intrusive_ptr.hpp>
#include <libxslt/xsltInternals.h>

#include "cache_traits.h"
#include "document_cache.h"
#include "flattened_stylesheet.h"

struct xslDocumentTraits {
    typedef xsltStylesheetPtr document_type;
    // Compiles the file without flattening and without an include loader.
    // Null on failure (logged).
    static xsltStylesheetPtr load(const std::string& path);
    // Frees a stylesheet of levels 0 and 1 or a plainly compiled one: a
    // flattened copy (private pointer set) with the stylesheet it was made
    // from, otherwise the stylesheet. Nothing for null.
    static void free(xsltStylesheetPtr style);
    // The URI-unescaped URL of the stylesheet's document; "" when none.
    static std::string url(xsltStylesheetPtr style);
};

// Levels 0 and 1 (NoCacheTraits, CacheCheckTraits).
template <class T>
struct xslDocumentTraitsT : xslDocumentTraits {
    // Compiles the file with its kp:include elements and flattens it. Null
    // on failure (logged).
    static xsltStylesheetPtr load(const std::string& path);
};

// Level 2.
template <>
struct xslDocumentTraitsT<QXCPSharedCacheTraits> : xslDocumentTraits {
    // Compiles the file, its kp:include elements through the shared import
    // entries, and attaches those imports. Not flattened. Null on failure
    // (logged).
    static xsltStylesheetPtr load(const std::string& path);
    // Frees the attached import records, the include tree and the
    // stylesheet; the import entries are left alone.
    static void free(xsltStylesheetPtr style);
};

typedef QXCPDocumentCachePrototypeT<xslDocumentTraits> QXCPXSLDocumentCache;
typedef boost::intrusive_ptr<QXCPXSLDocumentCache> QXCPXSLDocumentCacheSP;
typedef QXCPXSLDocumentCache::handle_type QXCPXSLDocumentSP;

// The stylesheet cache of one directory, as operators use it: an inner
// cache of compiled stylesheets at the level T, whose handles it wraps.
template <class T>
class QXCPSharedXSLDocumentCachePrototypeT : public QXCPDocumentCachePrototypeT<xslDocumentTraits> {
public:
    typedef xslDocumentTraitsT<T> inner_traits;
    typedef QXCPSharedDocumentCachePrototypeT<T, inner_traits> inner_cache;
    typedef typename QXCPDocumentCachePrototypeT<inner_traits>::handle_type inner_handle;
    // Level 2 keeps compiled stylesheets unflattened in the shared heap;
    // each handle flattens its own copy.
    static constexpr bool kCopyPerHandle = std::is_same<T, QXCPSharedCacheTraits>::value;

    // One handle: keeps the inner handle (and so the entry) alive. At
    // level 2 it owns a flattened copy made in the process's own heap.
    class xsl_document : public QXCPDocumentPrototypeT<xslDocumentTraits> {
    public:
        explicit xsl_document(const inner_handle& inner)
            : m_inner(inner), m_style(kCopyPerHandle ? build_fake_style(inner->get()) : nullptr) {}
        ~xsl_document() override {
            if (m_style) free_fake_style(m_style);
        }
        // Null once a stale test has emptied the inner handle, and at level
        // 2 when the copy could not be made.
        xsltStylesheetPtr get() const override {
            xsltStylesheetPtr compiled = m_inner->get();
            if (!compiled) return nullptr;
            return kCopyPerHandle ? m_style : compiled;
        }

    private:
        inner_handle m_inner;
        xsltStylesheetPtr m_style;
    };

    explicit QXCPSharedXSLDocumentCachePrototypeT(const std::string& directory)
        : m_inner(new inner_cache(directory)) {}

    bool keepsDocuments() const override { return m_inner->keepsDocuments(); }
    bool exists(const std::string& name) override { return m_inner->exists(name); }
    handle_type get(const std::string& name) override {
        inner_handle inner = m_inner->get(name);
        if (!inner) return handle_type();
        return handle_type(new xsl_document(inner));
    }

private:
    boost::intrusive_ptr<inner_cache> m_inner;
};
