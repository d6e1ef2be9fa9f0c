// The environment functions: the state of the request's container as the
// web request operator keeps it, and documents describing environments by
// their EIDs, read from the agent's environment cache without asking the
// agent. environments.cpp registers them in the panel's namespace ("kp:").
//
// A wrong argument count reports "invalid number of args <n>", sets XPath
// error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:envstate([refresh]) and kp:envtransition([refresh]): the container's
// state or transition as the operator has it cached; any argument, whatever
// its value, makes the operator read the environment cache again. A failed
// read sets XPath error 12 and pushes nothing. Outside the web request
// operator: "cannot get WebCP in operator->" and an empty node-set.
void xslEnvState(xmlXPathParserContextPtr ctxt, int nargs);
void xslEnvTransition(xmlXPathParserContextPtr ctxt, int nargs);
// kp:envsetstate(state) and kp:envsettransition(transition): replace the
// operator's cached value; an empty node-set.
void xslEnvSetState(xmlXPathParserContextPtr ctxt, int nargs);
void xslEnvSetTransition(xmlXPathParserContextPtr ctxt, int nargs);

// kp:veconfig(a, b) and kp:veconfig-totext(a): retired; each logs "no more
// supported" and answers an empty node-set.
void xslVEConfig(xmlXPathParserContextPtr ctxt, int nargs);
void xslVEConfigToText(xmlXPathParserContextPtr ctxt, int nargs);

// kp:envinfo(eids[, flag]): one document per valid EID of a GUID string or
// of a node-set's GUID texts, in EID order, each a root holding "env" with
// the environment's record; an EID the cache does not know is described
// with an empty configuration and the status pair (1, 0). Documents are
// built once per transformation and handed out again on later calls. The
// flag is read and has no effect. Without the environment cache: "cannot
// open environments cache" as an error (the transformation fails), with
// the documents built earlier still answered.
void xslEnvInfo(xmlXPathParserContextPtr ctxt, int nargs);
}
