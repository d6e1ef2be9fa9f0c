/*
 * Collects functions, elements and input callbacks during static initialisation, then completes
 * the setup of libxslt and libxml2 in one start-up call. An entry's real callbacks go into the
 * guard table and its guards to libxslt, while the families' input callbacks wait in a vector
 * until xslRegisterExtensions runs them. That call also puts entity_loader in front of the loader
 * already installed. Per transformation, module_init creates a context object and module_shutdown
 * deletes it.
 */
#include "extension_registration.h"

#include <cassert>
#include <vector>

#include <libexslt/exslt.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include "application.h"
#include "extension_context.h"
#include "extension_guard.h"
#include "file_paths.h"
#include "transform_context.h"

namespace {

const xmlChar* panel_namespace() { return BAD_CAST QXCP_XSL_NAMESPACE; }

// libxslt calls these when it initialises the module for a transformation
// and when it frees that transformation's context.
extern "C" void* module_init(xsltTransformContextPtr ctxt, const xmlChar*) {
    // The caller is a C frame, so an exception has to end here; libxslt then gets null as the
    // module's data.
    try {
        return new QXCPXSLTransformationContextImpl(ctxt);
    } catch (...) {
        return nullptr;
    }
}

extern "C" void module_shutdown(xsltTransformContextPtr, const xmlChar*, void* data) {
    // The data is what module_init returned; deleting null does nothing.
    delete static_cast<QXCPXSLTransformationContextImpl*>(data);
}

xmlExternalEntityLoader g_previousLoader = nullptr;

struct InputCallbacks {
    xmlInputMatchCallback match;
    xslInputCallbacksRegistration registration;
};

std::vector<InputCallbacks>& families_input_callbacks() {
    // Built on first use, because entries in other translation units may add to it before this
    // one's statics are initialised.
    static std::vector<InputCallbacks> callbacks;
    return callbacks;
}

bool claimed_by_a_family(const char* url) {
    for (const InputCallbacks& callbacks : families_input_callbacks())
        if (callbacks.match(url)) return true;
    return false;
}

// Stylesheet-relative names: a name that is not an existing file is looked
// up in the stylesheet directory.
extern "C" xmlParserInputPtr entity_loader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (url && g_previousLoader && claimed_by_a_family(url)) return g_previousLoader(url, id, ctxt);
    if (url && g_previousLoader) {
        std::string path;
        try {
            if (resolve_xsl_path(url, path) == 0) {
                // A null input, like a nonzero answer or an exception, falls through to the
                // warning; the unresolved name is not tried as it stands.
                xmlParserInputPtr input = g_previousLoader(path.c_str(), id, ctxt);
                if (input) return input;
            }
        } catch (...) {
        }
    }
    if (ctxt && ctxt->sax && ctxt->sax->warning && (url || id))
        ctxt->sax->warning(ctxt, "failed to load external entity \"%s\"\n", url ? url : id);
    return nullptr;
}

// The application registers the module at start-up through this step.
const bool g_startupStep = (QXCPApplication::setExtensionRegistration(&xslRegisterExtensions), true);

}  // namespace

// libxslt is given the guards, never the entries themselves (see
// extension_guard.h).
void _xsltExtEntry::addFunction(const char* name, const char* namespaceURI, xmlXPathFunction function) {
    assert(function && "function");
    extension_guard::keep_function(namespaceURI, name, function);
    xsltRegisterExtModuleFunction(BAD_CAST name, BAD_CAST namespaceURI,
                                  extension_guard::function_guard(namespaceURI, name));
}

void _xsltExtEntry::addTopLevel(const char* name, xsltTopLevelFunction function) {
    assert(function && "function");
    extension_guard::keep_top_level(QXCP_XSL_NAMESPACE, name, function);
    xsltRegisterExtModuleTopLevel(BAD_CAST name, panel_namespace(), extension_guard::guarded_top_level);
}

void _xsltExtEntry::addElement(const char* name, xsltPreComputeFunction precompute, xsltTransformFunction transform) {
    assert(precompute && "func1");
    assert(transform && "func2");
    // The shared guards find the entry by the node's namespace and name, so it must be kept under
    // the same pair that libxslt is given.
    extension_guard::keep_element(QXCP_XSL_NAMESPACE, name, precompute, transform);
    xsltRegisterExtModuleElement(BAD_CAST name, panel_namespace(), extension_guard::guarded_precompute,
                                 extension_guard::guarded_transform);
}

void _xsltInputCallbacksEntry::add(xmlInputMatchCallback match, xslInputCallbacksRegistration registration) {
    assert(match && registration && "input callbacks");
    // Only stored here: registered now, it would come before the default callbacks, and libxml2
    // asks the latest registered first.
    families_input_callbacks().push_back(InputCallbacks{match, registration});
}

int xslRegisterExtensions() {
    static bool done = false;
    // A second run would read entity_loader back as g_previousLoader, and the loader would then
    // call itself without end.
    if (done) return 0;
    done = true;
    (void)g_startupStep;
    xsltRegisterExtModule(panel_namespace(), module_init, module_shutdown);
    exsltRegisterAll();
    xmlRegisterDefaultInputCallbacks();
    for (const InputCallbacks& callbacks : families_input_callbacks()) callbacks.registration();
    // Must be read before the loader is replaced, for the same reason.
    g_previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(entity_loader);
    // Made now, before any shared-heap switch, so that it lives in the
    // process's own heap.
    xslSecurityPrefs();
    return 0;
}
