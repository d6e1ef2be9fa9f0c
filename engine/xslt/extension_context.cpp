/*
 * Keeps the contexts of running transformations in a per-thread chain and answers extension code
 * from its head. Constructing a context links it in front and destroying it unlinks it, so code
 * called in a nested transformation reaches the inner one's error stream, user data and named
 * slots. The accessor objects hold no state and look the head up again on every use.
 */
#include "extension_context.h"

#include <algorithm>
#include <atomic>

#include <libxml/xpathInternals.h>
#include <libxslt/xsltutils.h>

#include "extension_documents.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "protocol/xml_message.h"

namespace {

// The serial number of the last context made (of any thread).
std::atomic<std::uint64_t> g_lastSerial{0};

// The current transformation context of each thread.
thread_local QXCPXSLTransformationContextImpl* t_current = nullptr;

// Shared by all threads, unlike the chain. While it is null, filling the configuration slot ends
// in an error report.
xslOperatorConfigurationFn g_operatorConfiguration = nullptr;

const char kConfigSlot[] = "ConfigXMLDocument";

// A failure leaves the slot empty, so the next xslNamedData call for it tries again. A converted
// document is stored as a bare pointer: clearing the slot does not free it.
void fill_config_slot(boost::any& slot) {
    TransformationManager* op = xslTransformationManager.get();
    // The accessor has already reported the missing operator.
    if (!op) return;
    const QXL::QXLMessage* config = g_operatorConfiguration ? g_operatorConfiguration(op) : nullptr;
    if (!config) {
        xslLevelError << "cannot get config of the operator" << xslFlush;
        return;
    }
    // An XML configuration lends its own document; any other is converted
    // into one that the transformation frees.
    if (const QXAXML* xml = dynamic_cast<const QXAXML*>(config)) {
        if (xml->m_doc) slot = xml->m_doc;
        return;
    }
    xmlDocPtr doc = xmlDocFromQXAMsg(const_cast<QXL::QXLMessage*>(config));
    if (doc) slot = doc;
}

}  // namespace

const xsltTransformContextImpostor xslTransformContext;
const xsltImpostor<TransformationManager> xslTransformationManager;

QXCPXSLTransformationContextImpl::QXCPXSLTransformationContextImpl(xsltTransformContextPtr xslt)
    : m_xslt(xslt), m_serial(++g_lastSerial), m_previous(t_current) {
    t_current = this;
}

QXCPXSLTransformationContextImpl::~QXCPXSLTransformationContextImpl() {
    if (t_current == this) {
        t_current = m_previous;
        return;
    }
    // Contexts end in the reverse order of their start; should one outlive
    // an inner one, it is unlinked from the chain all the same.
    for (QXCPXSLTransformationContextImpl* c = t_current; c; c = c->m_previous) {
        // With C current over B over A, ending B first links C to A; when C ends, A becomes
        // current rather than the deleted B.
        if (c->m_previous == this) {
            c->m_previous = m_previous;
            break;
        }
    }
}

void QXCPXsltUserData::hold(const std::shared_ptr<void>& shared) {
    if (!shared || std::find(m_held.begin(), m_held.end(), shared) != m_held.end()) return;
    m_held.push_back(shared);
}

QXCPXsltUserData* QXCPXSLTransformationContextImpl::user() const {
    // The cast is unchecked: whoever sets _private must store a QXCPXsltUserData there.
    return m_xslt ? static_cast<QXCPXsltUserData*>(m_xslt->_private) : nullptr;
}

QXCPXSLTransformationContextImpl* QXCPXSLTransformationContextImpl::current() { return t_current; }

std::ostream& xslErrorStream() {
    if (t_current) return t_current->m_errors;
    thread_local std::ostringstream orphan;
    return orphan;
}

QXCPXsltUserData* xslUserData() { return t_current ? t_current->user() : nullptr; }

boost::any& xslNamedData(const std::string& name) {
    if (!t_current) {
        thread_local boost::any none;
        none = boost::any();
        return none;
    }
    // A map keeps its elements in place, so the reference stays valid while other slots are added,
    // until the context ends.
    boost::any& slot = t_current->m_named[name];
    if (slot.empty() && name == kConfigSlot) fill_config_slot(slot);
    return slot;
}

// On null the call already has its result on the stack, so the caller returns without pushing
// another.
xsltTransformContextPtr xslGetTransformContext(xmlXPathParserContextPtr ctxt) {
    if (t_current && t_current->m_xslt) return t_current->m_xslt;
    const xmlChar* name = ctxt && ctxt->context ? ctxt->context->function : nullptr;
    xsltGenericError(xsltGenericErrorContext, "%s: failed to get the transformation context\n",
                     name ? reinterpret_cast<const char*>(name) : "");
    xslPushEmptyNodeSet(ctxt);
    return nullptr;
}

xslOperatorConfigurationFn xslSetOperatorConfigurationAccess(xslOperatorConfigurationFn fn) {
    xslOperatorConfigurationFn former = g_operatorConfiguration;
    g_operatorConfiguration = fn;
    return former;
}

_xsltTransformContext* xsltTransformContextImpostor::operator->() const {
    return t_current ? t_current->m_xslt : nullptr;
}

TransformationManager* xsltImpostor<TransformationManager>::operator->() const {
    if (!t_current) return nullptr;
    QXCPXsltUserData* user = t_current->user();
    TransformationManager* op = user ? user->m_operator : nullptr;
    if (!op) xslLevelError << "cannot get TransformationManager in " << "operator->" << xslFlush;
    return op;
}

// Given the object it already holds, it keeps it; freeing it first would leave a dangling pointer.
void XPathObjectImpostor::reset(xmlXPathObjectPtr object) {
    if (m_object && m_object != object) xmlXPathFreeObject(m_object);
    m_object = object;
}
