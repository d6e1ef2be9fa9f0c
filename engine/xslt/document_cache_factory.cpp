// The makers of the application's XML document and stylesheet caches: the
// cache level in force when a cache is made decides its kind for the cache's
// lifetime.
#include "application.h"
#include "xml_documents.h"
#include "xsl_documents.h"

namespace {

QXCPXMLDocumentCacheSP make_xml_document_cache(const std::string& directory) {
    switch (QXCPApplication::instance().getCacheLevel()) {
    case 1:
        return new QXCPSharedDocumentCachePrototypeT<CacheCheckTraits, xmlDocumentTraits>(directory);
    case 2:
        return new QXCPSharedDocumentCachePrototypeT<QXCPSharedCacheTraits, xmlDocumentTraits>(directory);
    default:
        return new QXCPSharedDocumentCachePrototypeT<NoCacheTraits, xmlDocumentTraits>(directory);
    }
}

QXCPXSLDocumentCacheSP make_xsl_document_cache(const std::string& directory, const std::string& root) {
    switch (QXCPApplication::instance().getCacheLevel()) {
    case 1:
        return new QXCPSharedXSLDocumentCachePrototypeT<CacheCheckTraits>(directory, root);
    case 2:
        return new QXCPSharedXSLDocumentCachePrototypeT<QXCPSharedCacheTraits>(directory, root);
    default:
        return new QXCPSharedXSLDocumentCachePrototypeT<NoCacheTraits>(directory, root);
    }
}

// QXCPApplication::createXMLDocumentCache and createXSLDocumentCache reach
// the makers through this seam.
const bool g_documentCacheMakers =
    (QXCPApplication::setDocumentCacheMakers(&make_xml_document_cache, &make_xsl_document_cache), true);

}  // namespace
