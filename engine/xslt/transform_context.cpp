/*
 * Builds a transformation context in steps, giving up with null as soon as the security
 * preferences are missing or cannot be attached. One preferences object, made on first use, serves
 * every context made here; a context only borrows it, so freeing the context leaves it intact.
 */
#include "transform_context.h"

#include <libxslt/security.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "logger.h"

namespace {

class SecurityPrefs {
public:
    SecurityPrefs() : m_prefs(xsltNewSecurityPrefs()) {
        if (!m_prefs) return;
        xsltSetSecurityPrefs(m_prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(m_prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(m_prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    }
    ~SecurityPrefs() {
        if (m_prefs) xsltFreeSecurityPrefs(m_prefs);
    }
    SecurityPrefs(const SecurityPrefs&) = delete;
    SecurityPrefs& operator=(const SecurityPrefs&) = delete;
    xsltSecurityPrefsPtr get() const { return m_prefs; }

private:
    xsltSecurityPrefsPtr m_prefs;
};

}  // namespace

xsltSecurityPrefsPtr xslSecurityPrefs() {
    // Made once and kept until the process exits. A failed creation is kept too: later calls
    // answer null again and no transformation starts.
    static SecurityPrefs prefs;
    return prefs.get();
}

xsltTransformContextPtr xslNewTransformContext(xsltStylesheetPtr style, xmlDocPtr doc, QXCPXsltUserData* user) {
    xsltSecurityPrefsPtr prefs = xslSecurityPrefs();
    if (!prefs) {
        // Without the preferences a stylesheet could write files: no run.
        mainLog.error("cannot make the stylesheet security preferences");
        return nullptr;
    }
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, doc);
    if (!ctxt) return nullptr;
    if (xsltSetCtxtSecurityPrefs(prefs, ctxt) != 0) {
        // The context is already allocated here, so it must be freed before giving up.
        xsltFreeTransformContext(ctxt);
        mainLog.error("cannot set the stylesheet security preferences");
        return nullptr;
    }
    ctxt->xinclude = 1;
    // Set before the extension module is initialised below, so that the context handed to it
    // already carries user. The context does not own user, which must outlive the transformation.
    ctxt->_private = user;
    xsltSetTransformErrorFunc(ctxt, &mainLog, log_xslt_error);
    // Initialising the module now makes this transformation's extension
    // context current whether or not the stylesheet names the namespace
    // among its extension prefixes.
    xsltGetExtData(ctxt, BAD_CAST QXCP_XSL_NAMESPACE);
    return ctxt;
}
