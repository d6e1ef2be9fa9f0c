/*
 * Serves the translation elements at two stages: attributes are read and checked against the
 * stylesheet at compile time, while parameters are evaluated and text is written through the
 * transform context at run time. Bad attribute values only add warnings, so compilation goes on.
 */
#include "element_support.h"

#include <libxml/xpathInternals.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltutils.h>

#include "extension_registration.h"
#include "message_catalogue.h"

// The attribute without a namespace wins, even when it is empty; the panel's namespace is tried
// only when that one is absent.
XmlStringOwner elementAttribute(xmlNodePtr inst, const char* name) {
    XmlStringOwner value(xmlGetNsProp(inst, BAD_CAST name, nullptr));
    if (!value) value.reset(xmlGetNsProp(inst, BAD_CAST name, BAD_CAST QXCP_XSL_NAMESPACE));
    return value;
}

namespace {

void warn(xsltStylesheetPtr style, xmlNodePtr inst, const std::string& text) {
    xsltTransformError(nullptr, style, inst, "%s", text.c_str());
    style->warnings++;
}

}  // namespace

// Only an allowed value changes `out`, so the caller's defaults stand for an absent or a wrong
// one. The comparison is exact: "Yes" draws the warning.
void readOutputAttributes(xsltStylesheetPtr style, xmlNodePtr inst, const char* element, OutputAttributes& out) {
    XmlStringOwner escaping = elementAttribute(inst, "disable-output-escaping");
    if (escaping) {
        if (xmlStrEqual(escaping.get(), BAD_CAST "yes"))
            out.noEscape = true;
        else if (xmlStrEqual(escaping.get(), BAD_CAST "no"))
            out.noEscape = false;
        else
            warn(style, inst, std::string(element) + ": disable-output-escaping allows only yes or no\n");
    }
    XmlStringOwner normalize = elementAttribute(inst, "disable-text-normalize");
    if (normalize) {
        if (xmlStrEqual(normalize.get(), BAD_CAST "yes")) {
            out.noNormalize = true;
        } else if (xmlStrEqual(normalize.get(), BAD_CAST "no")) {
            out.noNormalize = false;
        } else if (xmlStrEqual(normalize.get(), BAD_CAST "indent")) {
            out.noNormalize = true;
            out.indent = true;
        } else {
            warn(style, inst, std::string(element) + ": disable-text-normalize allows only yes,no or indent\n");
        }
    }
}

const char* prefixOf(xmlNodePtr inst) {
    return inst && inst->ns && inst->ns->prefix ? reinterpret_cast<const char*>(inst->ns->prefix) : "";
}

const char* nameOf(xmlNodePtr inst) { return inst && inst->name ? reinterpret_cast<const char*>(inst->name) : ""; }

// Compares the namespace rather than the prefix, so any prefix bound to XSLT works; without a name
// any XSLT element matches. The type is tested first because not every node kind has the ns field.
bool isXsltElement(xmlNodePtr node, const char* name) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->ns || !xmlStrEqual(node->ns->href, XSLT_NAMESPACE))
        return false;
    return !name || xmlStrEqual(node->name, BAD_CAST name);
}

// The stack element belongs to this function, so name and value are copied before it is freed. On
// false, `out` is untouched.
bool evaluateParam(xsltTransformContextPtr ctxt, xmlNodePtr param, ElementParam& out) {
    xsltStackElemPtr elem = xsltParseStylesheetCallerParam(ctxt, param);
    if (!elem) return false;
    bool ok = false;
    if (elem->name && elem->value) {
        XmlStringOwner value(xmlXPathCastToString(elem->value));
        out.name = reinterpret_cast<const char*>(elem->name);
        out.value = xml_text(value);
        ok = true;
    }
    xsltFreeStackElemList(elem);
    return ok;
}

void outputText(xsltTransformContextPtr ctxt, const std::string& text, bool noEscape) {
    xsltCopyTextString(ctxt, ctxt->insert, BAD_CAST text.c_str(), noEscape ? 1 : 0);
}

// With noEscape, the pieces "<b>", value "x<y" and "</b>" become three nodes, and only the middle
// one is escaped.
void outputText(xsltTransformContextPtr ctxt, const FormattedText& text, bool noEscape) {
    if (!noEscape) {
        outputText(ctxt, text.joined(), false);
        return;
    }
    // libxslt joins a text only to a last node of the same kind, so the
    // parts stay apart.
    for (const FormattedText::Piece& piece : text.pieces()) outputText(ctxt, piece.text, !piece.isValue);
}

// An empty lang counts as given; the page's locale is used only when there is none.
std::string elementLocale(const boost::optional<std::string>& lang) { return lang ? *lang : pageLocale(); }
