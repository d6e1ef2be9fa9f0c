// What the two translation elements share: their attributes, their
// xsl:with-param children and the text node they output.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include "xml_owners.h"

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

// The locale an element translates in: its lang attribute, else the page's.
std::string elementLocale(const boost::optional<std::string>& lang);
