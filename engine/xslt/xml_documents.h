// XML data files: the one routine that reads an XML file from disk
// (xmlDocumentTraits, the document traits of the XML document caches and of
// uncached reads), and the documents container through which running
// stylesheets get the data files of the configured directories.
#pragma once

#include <map>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "document_cache.h"

struct xmlDocumentTraits {
    typedef xmlDocPtr document_type;
    // Reads the file with XInclude done (an inclusion that fails does not
    // fail the load), without entity substitution, DTD loading or any
    // network access; a document that declares an external entity is
    // refused. Null on failure (logged).
    static xmlDocPtr load(const std::string& path);
    // The same, with the names interned in `dict` (taken as the document's
    // dictionary) instead of a dictionary of the document's own.
    static xmlDocPtr load(const std::string& path, xmlDictPtr dict);
    static void free(xmlDocPtr doc);
    // The document's URL, URI-unescaped; "" when none.
    static std::string url(xmlDocPtr doc);
};

typedef QXCPDocumentCachePrototypeT<xmlDocumentTraits> QXCPXMLDocumentCache;
typedef boost::intrusive_ptr<QXCPXMLDocumentCache> QXCPXMLDocumentCacheSP;

// One per XSLT-driven operator: one XML document cache per directory used.
// Directory names are the names of the configuration's "/paths" entries;
// the empty name stands for "etc".
class QXCPXMLDocumentsContainer {
public:
    // The configured directory of the name. 0, or -1 (logged).
    static int resolve_directory(const std::string& name, std::string& path);
    // The file name alone when the directory is empty, the directory alone
    // when the file name is empty, otherwise directory + "/" + file name.
    static std::string join_path(const std::string& directory, const std::string& file);

    // Pushes a node-set holding the cached document onto the context's
    // value stack. At level 0 the stylesheet gets a copy that the running
    // transformation frees; at levels 1 and 2 the shared document itself.
    // 0, or -1 (logged) with nothing pushed.
    int get_cached_document(const std::string& directory, const std::string& file, xmlXPathParserContext* ctxt) const;
    // The same, bypassing the caches: the document is read anew and belongs
    // to the running transformation.
    int get_document(const std::string& directory, const std::string& file, xmlXPathParserContext* ctxt);

private:
    mutable std::map<std::string, QXCPXMLDocumentCacheSP> m_caches;
};
