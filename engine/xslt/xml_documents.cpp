/*
 * Reads XML files from disk under one policy and hands the documents to running stylesheets. The
 * load routine opens the file itself, parses it, turns down a document that declares an external
 * entity and only then runs XInclude, with libxml2's input opener swapped for a local-only one
 * throughout. The container turns a configured directory name into a path, then either asks that
 * directory's cache for the document or loads it anew, and pushes the result onto the XPath stack.
 * Failures come back as null or -1, and errno supplies the cause in the log text.
 */
#include "xml_documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xinclude.h>
#include <libxml/xpathInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>

#include "application.h"
#include "extension_results.h"
#include "logger.h"
#include "qxl/handle.h"
#include "shared_dictionary_pin.h"
#include "shared_heap_allocator.h"
#include "shared_heap_locks.h"
#include "text_escape.h"

namespace {

// No entity substitution, no DTD loading, no network.
const int kLoadOptions = XML_PARSE_NONET | XML_PARSE_XINCLUDE | XML_PARSE_NOCDATA;

// XInclude reads text inclusions past the parser's network switch: while a
// document loads, only local files can be opened at all.
extern "C" xmlParserInputBufferPtr local_only_input(const char* uri, xmlCharEncoding enc) {
    if (uri && std::strstr(uri, "://") && std::strncmp(uri, "file://", 7) != 0) {
        mainLog.error("refused to read '%s': documents read local files only", uri);
        return nullptr;
    }
    return __xmlParserInputBufferCreateFilename(uri, enc);
}

// Swaps libxml2's default input opener for the lifetime of the object. The setter returns the
// opener it replaced and the destructor puts that back, so guards must end in the reverse order of
// their making, as nested scopes do.
class LocalInputOnly {
public:
    LocalInputOnly() : m_previous(xmlParserInputBufferCreateFilenameDefault(&local_only_input)) {}
    ~LocalInputOnly() { xmlParserInputBufferCreateFilenameDefault(m_previous); }
    LocalInputOnly(const LocalInputOnly&) = delete;
    LocalInputOnly& operator=(const LocalInputOnly&) = delete;

private:
    xmlParserInputBufferCreateFilenameFunc m_previous;
};

// The first external entity the document declares, or null.
xmlEntityPtr external_entity(xmlDocPtr doc) {
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (!dtd) continue;
        for (xmlNodePtr n = dtd->children; n; n = n->next) {
            if (n->type != XML_ENTITY_DECL) continue;
            auto* e = reinterpret_cast<xmlEntityPtr>(n);
            // An entity declared with literal text passes. One declared with SYSTEM or PUBLIC is
            // returned, whether or not the document ever refers to it.
            if (e->etype != XML_INTERNAL_GENERAL_ENTITY && e->etype != XML_INTERNAL_PREDEFINED_ENTITY &&
                e->etype != XML_INTERNAL_PARAMETER_ENTITY)
                return e;
        }
    }
    return nullptr;
}

// The file at a path its caller has checked already, opened here: the
// external-entity loader would take the name as one of a stylesheet and
// look for it inside the stylesheet directory. With a dictionary, the names
// are interned in it.
xmlDocPtr read_file(const std::string& path, xmlDictPtr dict) {
    QXL::QXLHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid()) return nullptr;
    xmlDocPtr doc = nullptr;
    if (xmlParserCtxtPtr ctxt = xmlNewParserCtxt()) {
        // The swap has to come before parsing, while no name of the document is interned yet. The
        // reference taken here belongs to the context and goes with xmlFreeParserCtxt; the caller
        // keeps its own, and the parsed document holds another.
        if (dict) {
            if (ctxt->dict) xmlDictFree(ctxt->dict);
            ctxt->dict = dict;
            xmlDictReference(dict);
        }
        doc = xmlCtxtReadFd(ctxt, file.get(), path.c_str(), "UTF-8", kLoadOptions);
        xmlFreeParserCtxt(ctxt);
    }
    return doc;
}

}  // namespace

xmlDocPtr xmlDocumentTraits::load(const std::string& path) { return load(path, nullptr); }

xmlDocPtr xmlDocumentTraits::load(const std::string& path, xmlDictPtr dict) {
    QXCPSharedAllocationBatch batch(shared_allocation());
    LocalInputOnly localOnly;
    // Cleared so that a value found after a failure stems from this load: a missing file leaves
    // ENOENT, while a parse error that sets nothing becomes EINVAL below.
    errno = 0;
    xmlDocPtr doc = read_file(path, dict);
    if (doc) {
        // Tested before XInclude runs, so a refused document pulls in no further files.
        if (xmlEntityPtr e = external_entity(doc)) {
            mainLog.error("external entity '%s' refused in '%s'", reinterpret_cast<const char*>(e->name), path.c_str());
            xmlFreeDoc(doc);
            doc = nullptr;
            errno = EINVAL;
        }
    }
    if (doc) {
        // Included files are opened during this call, which is why localOnly must still be in
        // scope.
        xmlXIncludeProcessFlags(doc, kLoadOptions);
        if (shared_allocation()) pin_shared_dictionary(doc->dict);
        mainLog.log(5, "loading of XML document '%s' was successful", path.c_str());
    } else {
        if (errno == 0) errno = EINVAL;
        mainLog.error("failed to load '%s': %m", path.c_str());
    }
    xmlResetLastError();
    return doc;
}

void xmlDocumentTraits::free(xmlDocPtr doc) {
    if (doc) xmlFreeDoc(doc);
}

std::string xmlDocumentTraits::url(xmlDocPtr doc) {
    if (!doc || !doc->URL) return "";
    return uri_unescape(reinterpret_cast<const char*>(doc->URL));
}

int QXCPXMLDocumentsContainer::resolve_directory(const std::string& name, std::string& path) {
    const std::string key = name.empty() ? "etc" : name;
    path = QXCPApplication::instance().getConfiguration()->getPath(key);
    if (path.empty()) {
        mainLog.error("fail to find directory %s", name.c_str());
        return -1;
    }
    return 0;
}

// Nothing is normalized: "/d" and "a.xml" give "/d/a.xml", but "/d/" and "a.xml" give "/d//a.xml".
std::string QXCPXMLDocumentsContainer::join_path(const std::string& directory, const std::string& file) {
    if (directory.empty()) return file;
    if (file.empty()) return directory;
    return directory + "/" + file;
}

int QXCPXMLDocumentsContainer::get_cached_document(const std::string& directory, const std::string& file,
                                                   xmlXPathParserContext* ctxt) const {
    std::string path;
    if (resolve_directory(directory, path) != 0) return -1;
    // Keyed by the resolved path, not the name, so "" and "etc" share one cache. A new path first
    // gets a null entry, filled on the next line.
    QXCPXMLDocumentCacheSP& cache = m_caches[path];
    if (!cache) cache = QXCPApplication::createXMLDocumentCache(path);
    QXCPXMLDocumentCache::handle_type handle = cache->get(file);
    if (!handle || !handle->get()) {
        mainLog.error("%s", make_error_text("QXAMsgDocument", 115,
                                            "int QXCPXMLDocumentsContainer::get_cached_document(const std::string&, "
                                            "const std::string&, xmlXPathParserContext*) const",
                                            "%s error is %m.", "xml_cache_type::document")
                                .c_str());
        return -1;
    }
    // A cache that does not keep its documents hands out a copy of its own.
    if (!cache->keepsDocuments()) return xslPushNewDocument(ctxt, XmlDocOwner(xmlCopyDoc(handle->get(), 1)));
    // Pushed without a copy: the local handle ends on return, so it is the cache that keeps the
    // tree alive while the stylesheet uses it.
    return xslPushDocument(ctxt, handle->get());
}

int QXCPXMLDocumentsContainer::get_document(const std::string& directory, const std::string& file,
                                            xmlXPathParserContext* ctxt) {
    std::string dirPath;
    if (resolve_directory(directory, dirPath) != 0) return -1;
    std::string checked;
    if (!document_path(dirPath, file, checked)) return -1;
    return xslPushNewDocument(ctxt, XmlDocOwner(xmlDocumentTraits::load(join_path(dirPath, file))));
}
