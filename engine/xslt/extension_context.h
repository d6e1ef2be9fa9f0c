// The context of one running transformation as extension functions see it:
// its error stream, its libxslt context, the transformation that was current
// on this thread before it (nesting) and the named slots that the functions
// of one transformation share; plus the accessors that reach the current
// context, the running operator and the per-transformation slots from
// anywhere in extension code.
//
// A context is created by the extension module's init function when libxslt
// initialises the module for a transformation (xslNewTransformContext makes
// sure it does) and deleted when the transformation context is freed. The
// current context is per thread; nested transformations on one thread stack,
// each making its outer context current again when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <libxml/xpath.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>

namespace QXL {
class QXLMessage;
}
class TransformationManager;
class QXCPXMLDocumentsContainer;

// The private data of a transformation run by the transformation manager,
// hung on the libxslt context's private pointer for exactly as long as the
// transformation runs.
struct QXCPXsltUserData {
    QXCPXsltUserData(TransformationManager* op, QXCPXMLDocumentsContainer* documents)
        : m_operator(op), m_documents(documents) {}

    // Holds `shared` until the user data ends, once however often it is
    // given.
    void hold(const std::shared_ptr<void>& shared);

    TransformationManager* m_operator;
    QXCPXMLDocumentsContainer* m_documents;
    // What the transformation's trees read and others own too (documents
    // kept for the process). The user data outlives libxslt's context,
    // which still reads the nodes its variables and caches hold while it is
    // freed.
    std::vector<std::shared_ptr<void>> m_held;
};

class QXCPXSLTransformationContextImpl {
public:
    // Makes the new context current on this thread, remembering the one it
    // replaces.
    explicit QXCPXSLTransformationContextImpl(xsltTransformContextPtr xslt);
    // Makes the remembered context current again.
    ~QXCPXSLTransformationContextImpl();
    QXCPXSLTransformationContextImpl(const QXCPXSLTransformationContextImpl&) = delete;
    QXCPXSLTransformationContextImpl& operator=(const QXCPXSLTransformationContextImpl&) = delete;

    // The user data on the libxslt context; null for a transformation that
    // the transformation manager did not start (it has none).
    QXCPXsltUserData* user() const;

    // The thread's current context, or null.
    static QXCPXSLTransformationContextImpl* current();

    std::ostringstream m_errors;
    xsltTransformContextPtr m_xslt;
    // A number no other context of the process had: what a function keeps
    // for the transformation of one context is known by it as that
    // transformation's, where an address could be a later context's.
    const std::uint64_t m_serial;
    QXCPXSLTransformationContextImpl* m_previous;
    std::map<std::string, boost::any> m_named;

    // The element names functions built this transformation's result trees
    // with (xslTreeName), by the text the function passed and as interned
    // in the transformation's dictionary: a page calling a function per row
    // looks each of its names up there once, not on every call. A fixed
    // number, so that names a page makes up row by row cannot grow it.
    struct TreeName {
        const char* asked;
        const xmlChar* interned;
    };
    static constexpr std::size_t kTreeNames = 16;
    TreeName m_treeNames[kTreeNames] = {};
    std::size_t m_treeNameCount = 0;
};

// The current context's error stream. Without a current context a stream of
// this thread's own that nothing reports (the text stays buffered there).
std::ostream& xslErrorStream();
// The current context's user data; null without one.
QXCPXsltUserData* xslUserData();
// The named slot of the current transformation, created empty on first use.
// "ConfigXMLDocument" is filled on first use with the operator's
// configuration document. Without a current context: an empty slot of this
// thread that is cleared on every such call.
boost::any& xslNamedData(const std::string& name);
// The current libxslt context; without one the failure is reported through
// libxslt's generic error channel, an empty node-set is pushed as the
// call's result and null is answered.
xsltTransformContextPtr xslGetTransformContext(xmlXPathParserContextPtr ctxt);

// The running operator's configuration message. The transformation manager
// installs this once (its configuration is the SDK operator base's); until
// then no operator has a configuration to give. Answers the access it
// replaces.
typedef const QXL::QXLMessage* (*xslOperatorConfigurationFn)(TransformationManager* op);
xslOperatorConfigurationFn xslSetOperatorConfigurationAccess(xslOperatorConfigurationFn fn);

// Accessors answering the object of type T that belongs to the current
// transformation (null when there is none).
template <class T>
class xsltImpostor {
public:
    virtual ~xsltImpostor() {}
    virtual T* operator->() const { return nullptr; }
    T* get() const { return operator->(); }
};

class xsltTransformContextImpostor : public xsltImpostor<_xsltTransformContext> {
public:
    _xsltTransformContext* operator->() const override;
};

// The running operator; reports "cannot get TransformationManager in
// operator->" as an error when the current transformation has none.
template <>
class xsltImpostor<TransformationManager> {
public:
    virtual ~xsltImpostor() {}
    virtual TransformationManager* operator->() const;
    TransformationManager* get() const { return operator->(); }
};

// Owns one XPath object and frees it when destroyed or given another.
class XPathObjectImpostor : public xsltImpostor<_xmlXPathObject> {
public:
    XPathObjectImpostor() : m_object(nullptr) {}
    ~XPathObjectImpostor() override { reset(nullptr); }
    XPathObjectImpostor(const XPathObjectImpostor&) = delete;
    XPathObjectImpostor& operator=(const XPathObjectImpostor&) = delete;
    _xmlXPathObject* operator->() const override { return m_object; }
    void reset(xmlXPathObjectPtr object);
    // Hands the object over to the caller, who frees or pushes it.
    xmlXPathObjectPtr release() {
        xmlXPathObjectPtr object = m_object;
        m_object = nullptr;
        return object;
    }

private:
    xmlXPathObjectPtr m_object;
};

extern const xsltTransformContextImpostor xslTransformContext;
extern const xsltImpostor<TransformationManager> xslTransformationManager;
