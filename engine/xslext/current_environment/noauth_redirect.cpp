// kp:noauth-redirect: a page that finds its user may not see it stops, and
// the web request operator answers with its access-denied screen instead.
#include <algorithm>
#include <cstring>

#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "current_environment_functions.h"
#include "extension_context.h"
#include "transformation_manager.h"
#include "protocol/xml_owners.h"

namespace {

// The redirect state that sends the user to the access-denied screen.
const int kAccessDenied = 2;

// The compiled element: libxslt's record first, so that libxslt holds it
// as its own, then the select text and its compiled expression.
struct NoAuthRedirectComp {
    xsltElemPreComp base;
    xmlChar* select;
    xmlXPathCompExprPtr comp;
};

extern "C" void freeNoAuthRedirect(xsltElemPreCompPtr record) {
    NoAuthRedirectComp* comp = reinterpret_cast<NoAuthRedirectComp*>(record);
    if (!comp) return;
    if (comp->comp) xmlXPathFreeCompExpr(comp->comp);
    xmlFree(comp->select);
    xmlFree(comp);
}

// Our record, or null when libxslt made a plain one for the element (its
// compilation failed).
const NoAuthRedirectComp* ownRecord(xsltElemPreCompPtr record) {
    return record && record->free == freeNoAuthRedirect ? reinterpret_cast<const NoAuthRedirectComp*>(record)
                                                        : nullptr;
}

// The expression at the current node, without namespace prefixes; an
// expression that yields nothing counts as true, so a broken test never
// lets the page through.
bool selectHolds(xsltTransformContextPtr ctxt, xmlNodePtr node, const NoAuthRedirectComp& comp) {
    xmlXPathContextPtr xp = ctxt->xpathCtxt;
    xmlDocPtr oldDoc = xp->doc;
    xmlNodePtr oldNode = xp->node;
    const int oldSize = xp->contextSize;
    const int oldPosition = xp->proximityPosition;
    xmlNsPtr* oldNamespaces = xp->namespaces;
    const int oldNsNr = xp->nsNr;

    if (node && node->type != XML_NAMESPACE_DECL) xp->doc = node->doc;
    xp->node = node;
    xp->namespaces = nullptr;
    xp->nsNr = 0;
    xmlXPathObjectPtr value = xmlXPathCompiledEval(comp.comp, xp);

    xp->doc = oldDoc;
    xp->node = oldNode;
    xp->contextSize = oldSize;
    xp->proximityPosition = oldPosition;
    xp->namespaces = oldNamespaces;
    xp->nsNr = oldNsNr;

    if (!value) return true;
    const bool holds = xmlXPathCastToBoolean(value) != 0;
    xmlXPathFreeObject(value);
    return holds;
}

}  // namespace

extern "C" xsltElemPreCompPtr xslNoAuthRedirectElemPreComp(xsltStylesheetPtr style, xmlNodePtr inst,
                                                           xsltTransformFunction function) {
    if (!style) {
        xsltTransformError(nullptr, nullptr, inst, "xslNoAuthRedirectElemPreComp: undefined stylesheet\n");
        return nullptr;
    }
    if (!inst || inst->type != XML_ELEMENT_NODE) {
        xsltTransformError(nullptr, style, inst, "xslNoAuthRedirectElemPreComp: undefined element node\n");
        style->errors++;
        return nullptr;
    }
    XmlStringOwner select(xmlGetNsProp(inst, BAD_CAST "select", nullptr));
    xmlXPathCompExprPtr compiled = select ? xsltXPathCompile(style, select.get()) : nullptr;
    if (!compiled) {
        xsltTransformError(nullptr, style, inst, "xslNoAuthRedirectElemPreComp: select attribute not defined\n");
        style->errors++;
        return nullptr;
    }
    // Sized like libxslt's records of its own instructions, which its
    // debugging code may read any element's record as.
    const size_t size = std::max(sizeof(NoAuthRedirectComp), sizeof(xsltStylePreComp));
    NoAuthRedirectComp* comp = static_cast<NoAuthRedirectComp*>(xmlMalloc(size));
    if (!comp) {
        xmlXPathFreeCompExpr(compiled);
        xsltTransformError(nullptr, style, inst, "xslNoAuthRedirectElemPreComp: out of memory\n");
        style->errors++;
        return nullptr;
    }
    std::memset(comp, 0, size);
    xsltInitElemPreComp(&comp->base, style, inst, function, freeNoAuthRedirect);
    comp->select = select.release();
    comp->comp = compiled;
    return &comp->base;
}

extern "C" void xslNoAuthRedirectElem(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                                      xsltElemPreCompPtr record) {
    const NoAuthRedirectComp* comp = ownRecord(record);
    if (!ctxt || !comp) {
        xsltTransformError(ctxt, nullptr, inst,
                           "xslNoAuthRedirectElem : pre-compilation failed, pre-comp element undefined\n");
        return;
    }
    if (!selectHolds(ctxt, node, *comp)) return;
    QXCPXsltUserData* user = xslUserData();
    if (user && user->m_operator) user->m_operator->setRedirectState(kAccessDenied);
    ctxt->state = XSLT_STATE_STOPPED;
}
