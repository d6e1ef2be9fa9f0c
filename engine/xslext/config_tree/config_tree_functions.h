// Functions that edit XML trees a page holds and the panel's configuration.
//
//   kp:add-child(tree, path, nodes)  a copy of the tree, with copies of the
//                                    nodes added under the first node the
//                                    path selects in it (their text at the
//                                    end of a text node's or an attribute's
//                                    value); the answer is the copied tree
//                                    alone, or the added nodes when the tree
//                                    was empty
//   kp:del-child(tree, path)         a copy of the tree without the nodes
//                                    the path selects in it
//   kp:update-config(path, nodes)    replaces what the path selects in a copy
//                                    of the configuration (creating missing
//                                    plain steps) by the nodes, has the
//                                    daemon store the copy as the new
//                                    configuration and runs on with it; true
//                                    when accepted
//
// Paths are XPath expressions evaluated on the copy, its top element the
// context node, with the stylesheet's variables but without its namespaces
// or extension functions. Copies of kp:add-child and kp:del-child live until
// the transformation ends (the copy's top element is "root"). Errors of
// kp:add-child and kp:del-child end the transformation with XPath error 12;
// kp:update-config answers false and logs "config update failed with error
// "<reason>"", leaving the configuration, its file and the daemon as they
// were.
#pragma once

#include <libxml/xpath.h>

extern "C" {

void xslAddChild(xmlXPathParserContextPtr ctxt, int nargs);
void xslDelChild(xmlXPathParserContextPtr ctxt, int nargs);
void xslUpdateConfig(xmlXPathParserContextPtr ctxt, int nargs);
}
