// What the two translation elements share: their attributes, their
// xsl:with-param children and the text node they output.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "text_format.h"
#include "xml_allocated.h"
#include "protocol/xml_owners.h"

// An attribute of the element, without a namespace or in the panel's.
XmlStringOwner elementAttribute(xmlNodePtr inst, const char* name);

// The attributes both elements check when the stylesheet is compiled; a
// value they do not allow is reported as a warning ("<element>:
// disable-output-escaping allows only yes or no") and the default kept.
struct OutputAttributes {
    bool noEscape = true;
    bool noNormalize = false;
    bool indent = false;
};
void readOutputAttributes(xsltStylesheetPtr style, xmlNodePtr inst, const char* element, OutputAttributes& out);

// "kp:text" for the element (its namespace prefix and name).
const char* prefixOf(xmlNodePtr inst);
const char* nameOf(xmlNodePtr inst);

bool isXsltElement(xmlNodePtr node, const char* name = nullptr);

// One evaluated xsl:with-param: its name and string value.
struct ElementParam {
    std::string name;
    std::string value;
};
// The value of one xsl:with-param child, evaluated as a template's
// parameter at the current node; false when it gives none.
bool evaluateParam(xsltTransformContextPtr ctxt, xmlNodePtr param, ElementParam& out);

// Appends the text at the insertion point, marked for output without
// escaping when `noEscape` is set.
void outputText(xsltTransformContextPtr ctxt, const std::string& text, bool noEscape);
// Appends a formatted text. With `noEscape` only the translation's own
// parts are marked for output without escaping (they may hold markup); each
// value put into it is a text node of its own that the output escapes
// once, so a value never becomes markup and the string value of the result
// is the plain text. Without it the whole text is one ordinary text node.
void outputText(xsltTransformContextPtr ctxt, const FormattedText& text, bool noEscape);

inline boost::optional<std::string> plain_optional(const boost::optional<XmlAllocatedString>& text) {
    return text ? boost::make_optional(plain_string(*text)) : boost::none;
}

// The locale an element translates in: its lang attribute, else the page's.
std::string elementLocale(const boost::optional<std::string>& lang);

// The precompiled record of a translation element: libxslt's record first,
// so libxslt holds and frees it as its own, then the element's settings.
// Both live in libxml2's heap (see xml_allocated.h): the settings' texts
// are XmlAllocatedString.
template <class Settings>
struct ElementPreComp {
    xsltElemPreComp base;
    Settings* settings;
};

// libxslt's precompile step of an element: the guards it needs, then
// `compile` (style, inst, Settings&) fills the settings. Null when the
// stylesheet or the instruction is missing, the settings do not compile
// (the compile step said why) or memory runs out; `deallocator` frees the
// record with its settings (xml_delete, then xmlFree).
template <class Settings, class Compile>
xsltElemPreCompPtr precompileElement(xsltStylesheetPtr style, xmlNodePtr inst, xsltTransformFunction function,
                                     xsltElemPreCompDeallocator deallocator, Compile compile) {
    if (!style) {
        xsltGenericError(xsltGenericErrorContext, "xsltExtElementTest: no transformation context\n");
        return nullptr;
    }
    if (!inst) {
        xsltGenericError(xsltGenericErrorContext, "xsltExtElementPreCompTest: no instruction\n");
        style->errors++;
        return nullptr;
    }
    struct SettingsFree {
        void operator()(Settings* s) const { xml_delete(s); }
    };
    std::unique_ptr<Settings, SettingsFree> settings(xml_new<Settings>());
    if (!settings) {
        xsltGenericError(xsltGenericErrorContext, "malloc failed\n");
        return nullptr;
    }
    if (!compile(style, inst, *settings)) return nullptr;
    ElementPreComp<Settings>* record = static_cast<ElementPreComp<Settings>*>(xmlMalloc(sizeof(ElementPreComp<Settings>)));
    if (!record) {
        xsltGenericError(xsltGenericErrorContext, "malloc failed\n");
        return nullptr;
    }
    std::memset(record, 0, sizeof *record);
    xsltInitElemPreComp(&record->base, style, inst, function, deallocator);
    record->settings = settings.release();
    return &record->base;
}
