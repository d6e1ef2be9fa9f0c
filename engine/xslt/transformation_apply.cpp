// TransformationManager: the stylesheet caches per directory and the one
// transformation of applyStylesheet.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <libxml/hash.h>
#include <libxml/tree.h>
#include <libxml/xpathInternals.h>
#include <libxslt/transform.h>

#include "application.h"
#include "extension_context.h"
#include "extension_registration.h"
#include "file_paths.h"
#include "log_dump.h"
#include "logger.h"
#include "protocol/msg_xml_document.h"
#include "time_profile.h"
#include "transform_context.h"
#include "transformation_manager.h"
#include "user_params.h"
#include "protocol/xml_message.h"

namespace {

const QXL::QXLMessage* operator_configuration(TransformationManager* op) {
    return op ? op->getConfiguration() : nullptr;
}

// Extension functions reach the running operator's configuration through
// this, once any transformation manager is linked in.
struct ConfigurationAccessInstaller {
    ConfigurationAccessInstaller() { xslSetOperatorConfigurationAccess(operator_configuration); }
} g_installer;

void log_document(const char* what, const std::string& url, xmlDocPtr doc, const LogSecrets& secrets) {
    transformationLog.dump(4, std::string("XSLT processor ") + what + " message (stylesheet " + url + "): ",
                           xml_dump_text(doc, secrets));
}

void free_prefix(void* payload, const xmlChar*) { xmlFree(payload); }
void* copy_prefix(void* payload, const xmlChar*) { return xmlStrdup(static_cast<const xmlChar*>(payload)); }

// The transformation's own namespace table while it lives.
class PrefixTable {
public:
    explicit PrefixTable(xsltTransformContextPtr ctxt) : m_ctxt(ctxt), m_table(nullptr) {
        if (!ctxt->xpathCtxt) return;
        xmlHashTablePtr shared = ctxt->xpathCtxt->nsHash;
        m_table = shared ? xmlHashCopy(shared, copy_prefix) : xmlHashCreate(4);
        if (!m_table) return;
        xmlHashUpdateEntry(m_table, BAD_CAST "kp", xmlStrdup(BAD_CAST QXCP_XSL_NAMESPACE), free_prefix);
        ctxt->xpathCtxt->nsHash = m_table;
    }
    // Called before the context is freed, which must not free the table.
    void release() {
        if (m_ctxt && m_ctxt->xpathCtxt && m_ctxt->xpathCtxt->nsHash == m_table)
            m_ctxt->xpathCtxt->nsHash = m_ctxt->style ? m_ctxt->style->nsHash : nullptr;
        m_ctxt = nullptr;
    }
    ~PrefixTable() {
        release();
        if (m_table) xmlHashFree(m_table, free_prefix);
    }
    PrefixTable(const PrefixTable&) = delete;
    PrefixTable& operator=(const PrefixTable&) = delete;

private:
    xsltTransformContextPtr m_ctxt;
    xmlHashTablePtr m_table;
};

}  // namespace

QXCPXSLDocumentCacheSP TransformationManager::getXslCache(const std::string& directory) {
    const auto key = std::make_pair(directory, getXslDirectory());
    auto it = m_xslCaches.find(key);
    if (it != m_xslCaches.end()) return it->second;
    QXCPXSLDocumentCacheSP cache = QXCPApplication::createXSLDocumentCache(directory, key.second);
    m_xslCaches[key] = cache;
    return cache;
}

QXCPXSLDocumentSP TransformationManager::getStylesheet(const std::string& name, const std::string& directory) {
    errno = 0;
    QXCPTimeCheckPointGuard point("doc:" + directory + "/" + name);
    QXCPXSLDocumentCacheSP cache = getXslCache(directory);
    if (!cache) return QXCPXSLDocumentSP();
    return cache->get(name);
}

QXAXML* TransformationManager::applyStylesheet(const QXCPXSLDocumentSP& stylesheet, QXL::QXLMessage* input) {
    xsltStylesheetPtr style = stylesheet ? stylesheet->get() : nullptr;
    if (!style || !input) return nullptr;
    const std::string url = xslDocumentTraits::url(style);
    QXCPTimeCheckPointGuard point("xsl:" + url);

    QXAMsgXmlDocument source(input);
    xmlDocPtr doc = source.get();
    if (!doc) {
        mainLog.error("fail to parse XML");
        return nullptr;
    }
    const bool dumps = transformationLog.takes(4);
    LogSecrets secrets;
    if (dumps) {
        collectLogSecrets(secrets);
        log_document("input", url, doc, secrets);
    }

    QXCPStylesheetRootScope root(getXslDirectory());
    QXCPXsltUserData user = {this, &m_documents};
    m_redirectState = 0;
    xsltTransformContextPtr ctxt = xslNewTransformContext(style, doc, &user);
    if (!ctxt) {
        mainLog.error("XSLT processor error state %d", XSLT_STATE_ERROR);
        return nullptr;
    }

    // The fixed parameters call the panel's functions by the prefix "kp",
    // which libxslt does not take from the stylesheet for user parameters.
    // The context shares the stylesheet's namespace table (cached, maybe in
    // shared memory): it gets a copy of its own with "kp" added instead.
    PrefixTable prefixes(ctxt);

    QXCPXSLTInputValues params;
    getXsltParams(params);
    std::vector<const char*> evaluated;
    xslBindParams(ctxt, params, evaluated);
    xmlDocPtr result = xsltApplyStylesheetUser(style, doc, evaluated.size() > 1 ? evaluated.data() : nullptr,
                                               nullptr, nullptr, ctxt);
    const int state = ctxt->state;
    prefixes.release();
    xsltFreeTransformContext(ctxt);

    if (result && state != XSLT_STATE_ERROR && state != XSLT_STATE_STOPPED) {
        if (dumps) log_document("output", url, result, secrets);
        QXAXML* output = new QXAXML();
        output->m_doc = result;
        return output;
    }
    if (result) xmlFreeDoc(result);
    // A page that may not be shown stops itself on purpose
    // (kp:noauth-redirect) and names the screen that answers instead: no
    // failure. Any other stop (xsl:message terminate="yes") or error is one.
    if (state == XSLT_STATE_STOPPED && m_redirectState != 0) {
        mainLog.log(3, "XSLT processor stopped by %s, redirect state %d", url.c_str(), m_redirectState);
        return nullptr;
    }
    mainLog.error("XSLT processor error state %d", state);
    return nullptr;
}
