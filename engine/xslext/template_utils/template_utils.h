// General tools XSLT 1.0 lacks: an XML text as a node-set, a conditional
// expression, the template call stack for diagnostics, bitwise integer
// operations, and the element kp:die that stops the transformation with a
// message. xslutils.cpp registers them in the panel's namespace ("kp:").
//
// Each function pushes one value; a wrong argument count reports "invalid
// number of args <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <string>

#include <libxml/xpath.h>
#include <libxslt/xsltInternals.h>

// One line per active template, innermost first: "template name='n'
// match='m'  (first-instruction at url:line)\n"; empty when none is active.
std::string templateBacktrace(xsltTransformContextPtr ctxt);

extern "C" {

// kp:node-set(xml [, strip namespaces]): the parsed document's node, read
// without entities, DTDs or network; an empty node-set for a text that is
// not well-formed or whose root element is empty. With true, elements lose
// their namespaces.
void xslNodeSet(xmlXPathParserContextPtr ctxt, int nargs);
// kp:backtrace(): templateBacktrace of the running transformation.
void xslBacktrace(xmlXPathParserContextPtr ctxt, int nargs);
// kp:if(condition, then, else): one of the two values, unchanged.
void xslIf(xmlXPathParserContextPtr ctxt, int nargs);
// kp:bitwise-or / -and (two or more), -not (one), -xor (two): the numbers as
// 32-bit integers (truncated; out of range: the top bit alone), the result
// as an unsigned 32-bit number.
void xslBitwiseOr(xmlXPathParserContextPtr ctxt, int nargs);
void xslBitwiseAnd(xmlXPathParserContextPtr ctxt, int nargs);
void xslBitwiseNot(xmlXPathParserContextPtr ctxt, int nargs);
void xslBitwiseXor(xmlXPathParserContextPtr ctxt, int nargs);

// <kp:die test="...">message</kp:die>: when the test is absent or true,
// reports "<prefix>:die : XSL transformation stops", logs the backtrace and
// the message and stops the transformation. A test that does not compile
// refuses the stylesheet.
xsltElemPreCompPtr xslPreElemDie(xsltStylesheetPtr style, xmlNodePtr inst, xsltTransformFunction function);
void xslElemDie(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst, xsltElemPreCompPtr comp);
}
