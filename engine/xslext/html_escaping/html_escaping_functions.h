// The HTML escaping functions: text prepared for HTML pages and for script
// string literals inside them, and that preparation undone.
// html_escaping.cpp registers them in the panel's namespace ("kp:").
//
// Both take the text and an optional comma-separated list of options that
// selects the replacements (without the list: the ampersand, less-than and
// greater-than; with it the list alone decides). An option outside the
// table (an empty one too) reports "invalid option(s)" as an error and
// pushes nothing. A wrong argument count reports "invalid number of args
// <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:html-escape(text [, options]): "&" -> "&amp;" (escape-amp),
// "<" and ">" -> "&lt;", "&gt;" (escape-ltgt), a quote -> backslash and the
// quote (escape-quote, escape-dquote, escape-quotes), a backslash -> two
// (escape-backslash); escape-all is all of them.
void xslHtmlEscape(xmlXPathParserContextPtr ctxt, int nargs);
// kp:html-unescape(text [, options]): the entities &amp; &lt; &gt; &apos;
// &quot; back to their characters (each once, left to right), then every
// backslash removed with the character after it kept as it is; the options
// are named "unescape-..." after those of kp:html-escape.
void xslHtmlUnescape(xmlXPathParserContextPtr ctxt, int nargs);
}
