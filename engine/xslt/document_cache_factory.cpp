// The application's factories of XML document and stylesheet caches: the
// cache level in force when a cache is made decides its kind for the cache's
// lifetime.
#include "application.h"
#include "xml_documents.h"
#include "xsl_documents.h"

QXCPXMLDocumentCacheSP QXCPApplication::createXMLDocumentCache(const std::string& directory) {
    switch (instance().getCacheLevel()) {
    case 1:
        return new QXCPSharedDocumentCachePrototypeT<CacheCheckTraits, xmlDocumentTraits>(directory);
    case 2:
        return new QXCPSharedDocumentCachePrototypeT<QXCPSharedCacheTraits, xmlDocumentTraits>(directory);
    default:
        return new QXCPSharedDocumentCachePrototypeT<NoCacheTraits, xmlDocumentTraits>(directory);
    }
}

QXCPXSLDocumentCacheSP QXCPApplication::createXSLDocumentCache(const std::string& directory, const std::string& root) {
    switch (instance().getCacheLevel()) {
    case 1:
        return new QXCPSharedXSLDocumentCachePrototypeT<CacheCheckTraits>(directory, root);
    case 2:
        return new QXCPSharedXSLDocumentCachePrototypeT<QXCPSharedCacheTraits>(directory, root);
    default:
        return new QXCPSharedXSLDocumentCachePrototypeT<NoCacheTraits>(directory, root);
    }
}
