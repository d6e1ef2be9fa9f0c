// The interface of document caches: the documents of one directory served
// by name through reference-counted handles, over document traits D whose
// D::document_type is the document's pointer type. The stylesheet engine
// implements it (document_cache.h); the application hands caches out
// (QXCPApplication::createXMLDocumentCache), so the interface sits below
// both.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "sdk/ref_counter.h"

// One handle on one document; the document is valid while the handle lives.
template <class D>
class QXCPDocumentPrototypeT : public QXL::QXLRefCounter {
public:
    virtual typename D::document_type get() const = 0;
};

template <class D>
class QXCPDocumentCachePrototypeT : public QXL::QXLRefCounter {
public:
    typedef boost::intrusive_ptr<QXCPDocumentPrototypeT<D>> handle_type;
    // Whether a document stays valid after the last handle on it is gone.
    virtual bool keepsDocuments() const = 0;
    virtual bool exists(const std::string& name) = 0;
    // Empty when the document cannot be had.
    virtual handle_type get(const std::string& name) = 0;
};
