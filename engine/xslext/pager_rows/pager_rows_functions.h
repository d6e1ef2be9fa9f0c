// Pager rows for the browse pages: pager-get-rows sends the agent request a
// stylesheet built itself (a pager select) and answers the rows as a
// document of the namespace QXCP_XSL_NAMESPACE "/ui", one element per row
// and in it one element per wanted column. pager_rows.cpp registers it in
// the namespace QXCP_XSL_NAMESPACE "/browse".
#pragma once

#include <libxml/xpath.h>

extern "C" {

// pager-get-rows(request, columns): `request` holds a complete agent
// message (only the first is sent); `columns` holds elements with the
// attributes "id" (the element name of the column in each row) and
// "qxa-id" (the pager field without "pager.", such as env.name). Answers
// ui:browse-rows with "count" and "total" from the answer when it has rows,
// or "error" (code, message) when the pager answered an error. Cells are
// text: what they hold is never read as markup or references.
void xslPagerGetRows(xmlXPathParserContextPtr ctxt, int nargs);
}
