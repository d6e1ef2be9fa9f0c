// Compiled stylesheets for the document caches: the stylesheet document
// traits (how a stylesheet file is compiled with its imports and kp:include
// elements at each cache level, freed and named) and the stylesheet cache
// that operators use, which hands out flattened copies (see
// flattened_stylesheet.h), at level 2 one per compiled stylesheet and
// process.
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

#include <map>
#include <string>
#include <type_traits>

#include <boost/intrusive_ptr.hpp>
#include <libxslt/xsltInternals.h>

#include "cache_traits.h"
#include "document_cache.h"
#include "file_paths.h"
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
    // each process flattens its own copy.
    static constexpr bool kCopyPerProcess = std::is_same<T, QXCPSharedCacheTraits>::value;

    // The compiled stylesheet behind one inner handle (which keeps the entry
    // alive) and, at level 2, this process's flattened copy of it, made in
    // the process's own heap. Shared by every handle given out for the same
    // inner handle: a transformation changes neither the copy nor the
    // compiled stylesheet (libxslt keeps its per-run state in the
    // transformation context), so one copy serves any number of runs, one
    // after another or nested.
    class compiled_copy : public QXL::QXLRefCounter {
    public:
        explicit compiled_copy(const inner_handle& inner)
            : m_inner(inner), m_style(kCopyPerProcess ? build_fake_style(inner->get()) : nullptr) {}
        ~compiled_copy() override {
            if (m_style) free_fake_style(m_style);
        }
        // Null once a stale test has emptied the inner handle, and at level
        // 2 when the copy could not be made.
        xsltStylesheetPtr get() const {
            xsltStylesheetPtr compiled = m_inner->get();
            if (!compiled) return nullptr;
            return kCopyPerProcess ? m_style : compiled;
        }
        const inner_handle& inner() const { return m_inner; }

    private:
        inner_handle m_inner;
        xsltStylesheetPtr m_style;
    };
    typedef boost::intrusive_ptr<compiled_copy> compiled_copy_ptr;

    // One handle: keeps its compiled copy (and so the entry) alive.
    class xsl_document : public QXCPDocumentPrototypeT<xslDocumentTraits> {
    public:
        explicit xsl_document(const compiled_copy_ptr& copy) : m_copy(copy) {}
        xsltStylesheetPtr get() const override { return m_copy->get(); }

    private:
        compiled_copy_ptr m_copy;
    };

    // `root`: the stylesheet root its files are compiled under (their
    // imports and includes resolve inside it); empty: the root in force
    // when a file is compiled.
    explicit QXCPSharedXSLDocumentCachePrototypeT(const std::string& directory, const std::string& root = std::string())
        : m_inner(new inner_cache(directory, root)), m_root(root) {}

    bool keepsDocuments() const override { return m_inner->keepsDocuments(); }
    bool exists(const std::string& name) override { return m_inner->exists(name); }
    // At level 2 the flattened copy is made once per compiled stylesheet and
    // process: it is reused while the inner cache answers the same handle,
    // and made afresh once the entry was replaced (the inner cache then
    // answers a new handle). A copy that could not be made is tried again.
    handle_type get(const std::string& name) override {
        inner_handle inner = get_inner(name);
        if (!inner) return handle_type();
        if (!kCopyPerProcess || !inner->get()) return handle_type(new xsl_document(new compiled_copy(inner)));
        compiled_copy_ptr& kept = m_copies[name];
        if (!kept || kept->inner() != inner || !kept->get()) kept = new compiled_copy(inner);
        return handle_type(new xsl_document(kept));
    }

private:
    inner_handle get_inner(const std::string& name) {
        if (m_root.empty()) return m_inner->get(name);
        QXCPStylesheetRootScope root(m_root);
        return m_inner->get(name);
    }

    boost::intrusive_ptr<inner_cache> m_inner;
    std::string m_root;
    std::map<std::string, compiled_copy_ptr> m_copies;  // level 2 only
};
