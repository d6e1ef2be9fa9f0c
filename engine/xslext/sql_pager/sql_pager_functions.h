// The SQL pager query: kp:xchg-sql asks the agent's pager ("pager/select")
// for rows, from a query that the stylesheet describes as a small tree
// (fields, sort, where, count, limit), and answers the pager's rows with
// each row's values as elements named after the fields. sql_pager.cpp
// registers it in the panel's namespace ("kp:").
#pragma once

#include <string>

#include <libxml/xpath.h>

extern "C" {

// kp:xchg-sql(request [, auth]): the answer document "pager" (its
// document node). With auth true the select carries an empty "qxcpauth"
// and, in a logged-on request, the session in its session header. A
// request that cannot be built, or a reply that is no pager answer (an
// agent's error reply included), fails the transformation; a failed
// exchange reports "Failed to xchg message" and answers an empty node-set.
void xslXchgSql(xmlXPathParserContextPtr ctxt, int nargs);
}

// The filter clause with every placeholder "{a/b}" replaced by
// "pager.a.b". Text inside a quoted literal ('...', a quote doubled inside
// it) is copied as it is, braces included, so a searched text stays what
// the page wrote. False, with `out` unspecified, on a "{" inside a
// placeholder, a "}" outside one, an empty "{}" or a "{" left open.
bool rewrite_pager_placeholders(const std::string& clause, std::string& out);
