// Rights as the agent sees them, for pages that show or hide what a user
// may do. The panel decides nothing itself: the agent's security manager
// and vocabulary answer. access_checks.cpp registers the functions in the
// panel's namespace ("kp:").
//
// Failures are logged on the main log at level 6 (see each function); a
// refusal is an ordinary value, not an error of the transformation.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:access-check(operation [, scope]): true when the agent grants the
// operation (its numeric id) to the web session on the scope, a node-set
// or tree holding the scope element ("scope", typed with the scope's kind:
// an id scope is xsi:type "id_scope" of the agent's namespace, with "eid"
// and "kind"). Without a scope the agent judges the operation anywhere.
// The session goes with the request; without one the agent allows
// nothing. Every failure is false: a wrong argument count ("Invalid
// number of arguments", XPath error 12), a scope argument that is no
// node-set ("Failed to get scope parameter", XPath error 10), no scope
// element or one of no known kind ("Failed to parse scope parameter"), a
// failed agent call ("Access check failed"), an answer without a verdict.
void xslAccessCheck(xmlXPathParserContextPtr ctxt, int nargs);

// kp:get-builtin-roles(): the roles document, "roles" holding one "role"
// per named parameter of the master node's vocabulary category
// "builtin_roles", in order, each with "name" and, when the parameter has
// them, empty "readonly" and "wellknown". Arguments are ignored. A failure
// answers the error document "error" with "code" 1 and "message": "Failed
// to determine master node EID", "Failed to get vocabulary" or "Failed to
// read builtin_roles category from vocabulary".
void xslGetBuiltinRoles(xmlXPathParserContextPtr ctxt, int nargs);
}
