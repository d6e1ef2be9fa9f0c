// Small facts a page needs about where it runs: the environment, node and
// directory unit the web session works on, the cluster's master and local
// node, the built-in realm, the panel's platform, simple checks on values,
// destination documents for agent requests, and the element
// kp:noauth-redirect that ends a page with the access-denied screen.
// current_environment.cpp registers them; none of them talks to the agent.
//
// A function whose argument count is wrong reports "invalid number of args
// <n>" and sets XPath error 12; what it pushes then is said per function.
// Every other failure (no session, an unknown environment, no agent
// configuration) gives the function's empty value and at most a line in the
// main log at level 6.
#pragma once

#include <libxml/xpath.h>
#include <libxslt/xsltInternals.h>

extern "C" {

// Session values; the empty string without a session. Arguments are not
// looked at.
// kp:ve-eid(): the session value "eid", the container being worked on.
void xslVeEid(xmlXPathParserContextPtr ctxt, int nargs);
// kp:hn-eid(): the session value "hn-eid", the node being worked on.
void xslHnEid(xmlXPathParserContextPtr ctxt, int nargs);
// units:current-dn(): the session value "farmdir-parent-dn".
void xslCurrentDn(xmlXPathParserContextPtr ctxt, int nargs);
// kp:context-object-id(kind): the id of the current object of that kind
// (exact, case-sensitive kinds): a container kind the session's "eid", a
// node kind its "hn-eid", "unit.farm" its "farmdir-parent-dn", a panel kind
// the kind itself, any other "null". A wrong count pushes "null".
void xslContextObjectId(xmlXPathParserContextPtr ctxt, int nargs);

// The agent configuration; arguments are not looked at.
// kp:master-eid(): the master node's EID, else this node's, else "".
void xslMasterEid(xmlXPathParserContextPtr ctxt, int nargs);
// kp:local-hn-eid(): this node's EID, or "".
void xslLocalHnEid(xmlXPathParserContextPtr ctxt, int nargs);
// kp:internal-realm-id(): the built-in realm's id, or "".
void xslInternalRealmId(xmlXPathParserContextPtr ctxt, int nargs);

// Platforms ("vt:"). The two tests take one text and push nothing on a
// wrong count; the local ones take nothing and do not look.
// vt:is-platform-linux(p) / vt:is-platform-windows(p): p begins with
// "linux" / "windows".
void xslIsPlatformLinux(xmlXPathParserContextPtr ctxt, int nargs);
void xslIsPlatformWindows(xmlXPathParserContextPtr ctxt, int nargs);
// vt:local-platform(): "linux.i386".
void xslLocalPlatform(xmlXPathParserContextPtr ctxt, int nargs);
// vt:is-local-platform-linux(): true; vt:is-local-platform-windows(): false.
void xslIsLocalPlatformLinux(xmlXPathParserContextPtr ctxt, int nargs);
void xslIsLocalPlatformWindows(xmlXPathParserContextPtr ctxt, int nargs);

// Checks ("check:").
// check:num(text [, allow-decimal]): the text is ASCII digits, with, when
// allowed, one "." between two digits. No sign, blank or exponent. A wrong
// count pushes nothing.
void xslCheckNum(xmlXPathParserContextPtr ctxt, int nargs);
// check:nan(value): number(value) is NaN. A wrong count pushes false.
void xslCheckNan(xmlXPathParserContextPtr ctxt, int nargs);
// kp:is-fy-package(name): the name begins with ".". A wrong count pushes
// false.
void xslIsFyPackage(xmlXPathParserContextPtr ctxt, int nargs);

// Destinations. A destination document is <dst><host>HOST</host></dst>.
// kp:env-dst(host): the destination with the text as its host, as written
// (an EID, or a name the agent routes by such as "master"); an empty
// node-set for the empty text. A wrong count pushes an empty node-set.
void xslEnvDst(xmlXPathParserContextPtr ctxt, int nargs);
// kp:hn-dst(eid): the destination of the node that holds the environment
// (the environment itself when it is a node); an empty node-set when the
// environment cache does not know it or on a wrong count.
void xslHnDst(xmlXPathParserContextPtr ctxt, int nargs);
// kp:ve-parent([eid]): a <parent_id> element holding the parent EID of the
// environment (default: the session's "eid"); an empty node-set when it is
// unknown or on more than one argument.
void xslEnvParent(xmlXPathParserContextPtr ctxt, int nargs);

// <kp:noauth-redirect select="expression"/>: when the expression is true,
// or cannot be evaluated, the transformation stops and the operator's
// redirect state becomes 2, so the web request operator answers with its
// access-denied screen. The expression is evaluated at the current node
// without namespace prefixes. An element without a select that compiles
// refuses the stylesheet.
xsltElemPreCompPtr xslNoAuthRedirectElemPreComp(xsltStylesheetPtr style, xmlNodePtr inst,
                                                xsltTransformFunction function);
void xslNoAuthRedirectElem(xsltTransformContextPtr ctxt, xmlNodePtr node, xmlNodePtr inst,
                           xsltElemPreCompPtr comp);
}
