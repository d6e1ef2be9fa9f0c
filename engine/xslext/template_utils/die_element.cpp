// kp:die: stops the transformation, with its message and the template call
// stack in the main log.
#include <cstring>

#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/templates.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "logger.h"
#include "template_utils.h"
#include "protocol/xml_owners.h"

namespace {

// The precompiled element: libxslt's record first, so libxslt can hold it
// as its own; the compiled test (none without a test) and the namespaces
// in scope at the element, which the test's prefixes name.
struct DiePreComp {
    xsltElemPreComp base;
    xmlXPathCompExprPtr test;
    xmlNsPtr* namespaces;
    int namespaceCount;
};

extern "C" void free_die(xsltElemPreCompPtr comp) {
    DiePreComp* die = reinterpret_cast<DiePreComp*>(comp);
    if (!die) return;
    if (die->test) xmlXPathFreeCompExpr(die->test);
    if (die->namespaces) xmlFree(die->namespaces);
    xmlFree(die);
}

// The test attribute, without a namespace or in the panel's.
XmlStringOwner test_attribute(xmlNodePtr inst) {
    XmlStringOwner test(xmlGetNsProp(inst, BAD_CAST "test", nullptr));
    if (!test) test.reset(xmlGetNsProp(inst, BAD_CAST "test", BAD_CAST QXCP_XSL_NAMESPACE));
    return test;
}

const char* prefix_of(xmlNodePtr inst) {
    return inst && inst->ns && inst->ns->prefix ? reinterpret_cast<const char*>(inst->ns->prefix) : "";
}
const char* name_of(xmlNodePtr inst) {
    return inst && inst->name ? reinterpret_cast<const char*>(inst->name) : "";
}

// Evaluates the test at the current node; an evaluation that gives nothing
// counts as true, so a broken test never lets the page run on.
bool test_holds(xsltTransformContextPtr ctxt, xmlNodePtr node, const DiePreComp* die) {
    if (!die || !die->test) return true;
    xmlXPathContextPtr xp = ctxt->xpathCtxt;
    xmlNodePtr oldNode = xp->node;
    xmlNsPtr* oldNamespaces = xp->namespaces;
    const int oldNsNr = xp->nsNr;
    const int oldSize = xp->contextSize;
    const int oldPosition = xp->proximityPosition;
    xp->node = node;
    xp->namespaces = die->namespaces;
    xp->nsNr = die->namespaceCount;
    xmlXPathObjectPtr value = xmlXPathCompiledEval(die->test, xp);
    xp->node = oldNode;
    xp->namespaces = oldNamespaces;
    xp->nsNr = oldNsNr;
    xp->contextSize = oldSize;
    xp->proximityPosition = oldPosition;
    if (!value) return true;
    const bool holds = xmlXPathCastToBoolean(value) != 0;
    xmlXPathFreeObject(value);
    return holds;
}

}  // namespace

extern "C" xsltElemPreCompPtr xslPreElemDie(xsltStylesheetPtr style, xmlNodePtr inst,
                                            xsltTransformFunction function) {
    if (!style) {
        xsltGenericError(xsltGenericErrorContext, "%s: no transformation context\n", "xslPreElemDie");
        return nullptr;
    }
    if (!inst) {
        xsltTransformError(nullptr, style, nullptr, "%s: no instruction\n", "xslPreElemDie");
        style->errors++;
        return nullptr;
    }
    DiePreComp* die = static_cast<DiePreComp*>(xmlMalloc(sizeof(DiePreComp)));
    if (!die) {
        xsltTransformError(nullptr, style, inst, "%s: xmlMalloc failed\n", "xslPreElemDie");
        style->errors++;
        return nullptr;
    }
    std::memset(die, 0, sizeof *die);
    xsltInitElemPreComp(&die->base, style, inst, function, free_die);

    XmlStringOwner test = test_attribute(inst);
    if (test) {
        die->test = xsltXPathCompile(style, test.get());
        if (!die->test) {
            xsltTransformError(nullptr, style, inst, "%s : could not compile test expression '%s'\n",
                               "xslPreElemDie", reinterpret_cast<const char*>(test.get()));
            style->errors++;
            // The stylesheet holds the record now and frees it with itself.
            return nullptr;
        }
        die->namespaces = xmlGetNsList(inst->doc, inst);
        if (die->namespaces)
            while (die->namespaces[die->namespaceCount]) ++die->namespaceCount;
    }
    return &die->base;
}

extern "C" void xslElemDie(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                           xsltElemPreCompPtr comp) {
    if (!ctxt) {
        xsltTransformError(nullptr, nullptr, inst, "%s:%s : no transformation context\n", prefix_of(inst),
                           name_of(inst));
        return;
    }
    const char* guard = !node ? "no current node" : !inst ? "no instruction" : !ctxt->insert ? "no insertion point"
                                                                                             : nullptr;
    if (guard) {
        xsltTransformError(ctxt, nullptr, inst, "%s:%s : %s\n", prefix_of(inst), name_of(inst), guard);
        return;
    }
    // The message is made whether or not the element fires, as the page's
    // other instructions would be.
    XmlStringOwner message(xsltEvalTemplateString(ctxt, node, inst));
    if (!test_holds(ctxt, node, reinterpret_cast<DiePreComp*>(comp))) return;

    xsltTransformError(ctxt, nullptr, inst, "%s:%s : XSL transformation stops\n", prefix_of(inst), name_of(inst));
    const std::string backtrace = templateBacktrace(ctxt);
    if (!backtrace.empty()) mainLog.error("%s", backtrace.c_str());
    if (message)
        mainLog.error("%s:%s : message:\n%s", prefix_of(inst), name_of(inst),
                      reinterpret_cast<const char*>(message.get()));
    ctxt->state = XSLT_STATE_STOPPED;
}
