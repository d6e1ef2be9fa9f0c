// Functions that keep a page's data between the requests of one user in the
// web session of the request in progress, and that open a session for
// another panel on the user's behalf.
//
// A name is a session path: a plain name is a private value, "/ub:key" a
// foreign value shared between requests, "/creds" the scratch credentials.
// Strings are stored as the value's text; node-sets and trees as copies of
// their nodes under one element "_", read back as a tree fragment.
//
//   kp:sesput(name, value)        a string, or the nodes of a node-set/tree
//   kp:sesget(name)               the stored tree, else the stored text
//   kp:sesputstr(name, string)    kp:sesgetstr(name)
//   kp:sesputtree(name, nodes)    kp:sesgettree(name)   trees only
//   kp:new-wd-session(login, password[, values])  administrator session id
//   kp:new-jn-session(EIDs, login)                 container-panel session id
//
// Without a current session the writers store nothing and the readers give
// their empty result. A wrong argument count reports "invalid number of
// args <n>" with XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

void xslSesPut(xmlXPathParserContextPtr ctxt, int nargs);
void xslSesGet(xmlXPathParserContextPtr ctxt, int nargs);
void xslSesPutStr(xmlXPathParserContextPtr ctxt, int nargs);
void xslSesGetStr(xmlXPathParserContextPtr ctxt, int nargs);
void xslSesPutTree(xmlXPathParserContextPtr ctxt, int nargs);
void xslSesGetTree(xmlXPathParserContextPtr ctxt, int nargs);
void xslNewWdSession(xmlXPathParserContextPtr ctxt, int nargs);
void xslNewJnSession(xmlXPathParserContextPtr ctxt, int nargs);
}
