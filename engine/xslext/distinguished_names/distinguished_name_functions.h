// The distinguished name functions: a name of a directory realm taken apart
// into its RDNs and attributes, and one attribute value escaped for a name.
// distinguished_names.cpp registers them in the panel's namespace ("kp:").
//
// Each takes exactly one argument; a wrong count reports "invalid number of
// args <n>", sets XPath error 12 and pushes nothing. An empty argument gives
// the empty node-set.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:explode-dn(name): the "rdn" elements of a new document under its root
// "root", one per RDN in order, each holding one "attribute" per attribute
// with its "type" and its unescaped "value". A name that does not parse
// (dn_parser.h), a value that would not be UTF-8 or would hold a NUL
// included, reports "invalid dn format <name>" as an error and gives the
// empty node-set.
void rfc2253_explode_dn(xmlXPathParserContextPtr ctxt, int nargs);
// kp:escape-dn-attribute(value): a backslash before each of # + , ; < = >,
// the backslash and the double quote, and before a space at either end.
// The value ends at its first byte that is not well-formed UTF-8.
void xslEscapeDnAttribute(xmlXPathParserContextPtr ctxt, int nargs);
}
