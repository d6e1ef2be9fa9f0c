// Translation of page texts through the message catalogues of the text
// domain "qxcp" (glibc's gettext) in the page's language, with placeholders
// filled from stylesheet parameters or from the user's web session.
// translations.cpp registers them in the panel's namespace ("kp:").
//
// The page's locale is the one kp:setlocale chose for this transformation,
// else the web session's "active_locale", else "C". Every lookup switches
// to it and back under one process-wide lock, so no page's language is left
// behind in the process.
//
// Functions (a wrong argument count reports "invalid number of args <n>",
// sets XPath error 12 and pushes nothing):
//   kp:setlocale(name)                 chooses the page's locale; an empty node-set
//   kp:text(message [, domain])        the translation, %name placeholders left as written
//   kp:text-subst(message [, domain])  the translation, %name read from the session
// A message that is not UTF-8 reports "input non-UTF8" and gives "".
//
// Elements:
//   <kp:text [lang] [domain] [select] [disable-output-escaping]
//            [disable-text-normalize]>message<xsl:with-param .../></kp:text>
//   <kp:text-plural [lang] [domain] [disable-output-escaping]>
//       <kp:text-zero/>? <kp:text-single/>? <kp:text-multiple/>
//       <xsl:with-param name="num" .../> ...</kp:text-plural>
// Both output the text, by default without output escaping so that a
// catalogue text may hold markup; the parameter and session values put into
// such a text are text nodes of their own that the output escapes once, so
// a value is always shown as text, and where the result is used as a string
// (a variable, an attribute, string()) it is the plain text, escaped by
// nobody before it is written out.
#pragma once

#include <libxml/xpath.h>
#include <libxslt/xsltInternals.h>

extern "C" {

void xslSetLocale(xmlXPathParserContextPtr ctxt, int nargs);
void xslTextSubst(xmlXPathParserContextPtr ctxt, int nargs);
void xslText(xmlXPathParserContextPtr ctxt, int nargs);

xsltElemPreCompPtr xslPreElemText(xsltStylesheetPtr style, xmlNodePtr inst, xsltTransformFunction function);
void xslElemText(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst, xsltElemPreCompPtr comp);
xsltElemPreCompPtr xslPreElemTextPlural(xsltStylesheetPtr style, xmlNodePtr inst, xsltTransformFunction function);
void xslElemTextPlural(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst, xsltElemPreCompPtr comp);
}
