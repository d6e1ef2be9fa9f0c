// The asynchronous request functions: what an input stylesheet asks the web
// request operator to do once it has finished. Each sets one field of the
// request in progress and answers an empty node-set; outside the web
// request operator each reports "cannot get WebCP in operator->" as an
// error and sets nothing. async_requests.cpp registers them in the panel's
// namespace ("kp:").
//
// A wrong argument count of the three that take one reports "invalid
// number of args <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:nextreq(path): the input stylesheet that runs next, over this one's
// result.
void kp_nextreq(xmlXPathParserContextPtr ctxt, int nargs);
// kp:waitfor(id): the agent reply the step waits for.
void kp_waitfor(xmlXPathParserContextPtr ctxt, int nargs);
// kp:response(path): the output stylesheet that renders the page.
void kp_response(xmlXPathParserContextPtr ctxt, int nargs);
// kp:asyncreq(): this stylesheet's message is sent without waiting for a
// reply. Its arguments are not checked and none is read.
void kp_asyncreq(xmlXPathParserContextPtr ctxt, int nargs);
}
