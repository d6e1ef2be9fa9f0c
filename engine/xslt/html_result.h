// A transformation's result as the text a page sends: what libxslt's
// xsltSaveResultToString writes, byte for byte, with the common case (the
// html output method in UTF-8) written here in one pass. libxml2's own
// HTML writer looks every tag up in a linear table, copies each text and
// attribute value twice and grows its buffer a piece at a time: on a
// list page it was a third of the page's cost.
#pragma once

#include <string>

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

// The result of `style` on `result` as text into `out`; false when it
// cannot be written (libxslt's own failure). Like libxslt's writer, it
// first sets the HTML result's meta encoding.
bool xslSaveResult(xmlDocPtr result, xsltStylesheetPtr style, std::string& out);

// libxml2's HTML writing of the document `doc` (htmlDocContentDumpFormatOutput
// without an encoder), into `out`. False, with `out` unspecified, when the
// tree holds a node this writer leaves to libxml2: an element or attribute
// in a namespace, an entity reference, a CDATA section or anything else
// outside plain HTML.
bool xslWriteHtmlDocument(xmlDocPtr doc, bool format, std::string& out);
