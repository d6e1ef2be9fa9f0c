// The request data functions: what a stylesheet learns of the request in
// progress and of the panel around it. They read the running operator's
// request message, its session and the transformation's named slots; none
// of them talks to the agent. webcpdata.cpp registers them in the panel's
// namespace ("kp:").
//
// Each pushes one value; a wrong argument count reports "invalid number of
// args <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:getreq(): the request message's own document (not a copy); an empty
// node-set without a request message or when it is not an XML message.
void xslGetReq(xmlXPathParserContextPtr ctxt, int nargs);
// kp:config(): the operator's configuration document (the slot
// "ConfigXMLDocument"); an empty node-set when there is none.
void xslConfig(xmlXPathParserContextPtr ctxt, int nargs);
// kp:login(): a document whose root "login" holds the session user's name
// record (name, domain, realm), built once per transformation (the slot
// "login"); an empty node-set without a session.
void xslLogin(xmlXPathParserContextPtr ctxt, int nargs);
// kp:document(file [, directory [, options]]): the XML file of a configured
// directory ("" stands for "etc"). Options "noerror" (a failure yields the
// empty node-set silently) and "nocache" (read past the document cache); an
// option list that cannot be parsed counts as both. A failure without
// "noerror" logs "Failed to read file <file>" and sets XPath error 11.
void xslDocument(xmlXPathParserContextPtr ctxt, int nargs);
// kp:postget(name): the first POST parameter of that name, trimmed; an
// empty node-set when there is none or its value is empty.
void xslPostGet(xmlXPathParserContextPtr ctxt, int nargs);
// kp:param(name [, section]): one element per matching parameter of the
// section (default: "post", then "get"), named after its section, holding
// the value unescaped once and trimmed; empty values are left out.
void xslParam(xmlXPathParserContextPtr ctxt, int nargs);
// kp:check-qxcp-credential, kp:check-ve-credential,
// kp:check-hn-credential(a, b): true.
void xslCheckCredential(xmlXPathParserContextPtr ctxt, int nargs);
// kp:get-access-rights(a, b): an empty node-set.
void xslGetAccessRights(xmlXPathParserContextPtr ctxt, int nargs);
// kp:super-user(): the super user's name.
void xslSuperUser(xmlXPathParserContextPtr ctxt, int nargs);
// kp:cred-set(credentials): reads the node-set or tree and answers an empty
// node-set; no credentials change.
void xslCredSet(xmlXPathParserContextPtr ctxt, int nargs);
}
