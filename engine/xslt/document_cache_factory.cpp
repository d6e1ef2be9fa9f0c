// The application's factory of XML document caches: the cache level in
// force when a cache is made decides its kind for the cache's lifetime.
#include "application.h"
#include "xml_documents.h"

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
