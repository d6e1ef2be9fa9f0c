// The string form of a distinguished name (the RFC 2253 grammar, stricter
// in places): RDNs separated by "," only, attributes of one RDN by "+",
// no white space around the separators, "type=value" where the type is a
// key (a letter, then letters, digits and "-") or an object identifier
// (digits separated by single dots) and the value is a "#" hex string, a
// quoted string or a plain string with backslash pairs.
//
// A type at the end of the input needs no "=" and gets an empty value, and
// nothing at all after a "+" or a "," is an attribute with an empty type
// and value. A decoded value that is not well-formed UTF-8 or that holds a
// NUL byte is refused like any other syntax fault, so a value always
// fits into the text of a document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DnAttribute {
    std::string type;
    std::string value;  // unescaped
};

typedef std::vector<DnAttribute> DnRdn;

// The RDNs of `name` in order, each with its attributes in order; false
// (with `rdns` holding whatever was read before the fault) when the name
// does not parse. An empty name is one RDN holding one empty attribute.
bool parse_dn(std::string_view name, std::vector<DnRdn>& rdns);
