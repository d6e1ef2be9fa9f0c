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

// One attribute of a parsed name. The type is always a piece of the name;
// so is the value when the name spells it without escapes, which is most
// of the time, else it is the parser's decoding of it.
struct DnAttribute {
    std::string_view type;
    std::string_view value;  // unescaped
    bool startsRdn;          // the first attribute of its RDN
};

// Parses names one after another. The attributes of a name are kept in one
// list and its decoded values in one buffer, both filled again by the next
// name: a page exploding a name per row reuses their memory instead of
// making a string per type and value of every row.
class DnParser {
public:
    // The attributes of `name` in order, the RDNs one after another; false
    // (with attributes() holding whatever was read before the fault) when
    // the name does not parse. An empty name is one RDN holding one empty
    // attribute. The views are valid until the next parse or release() and
    // as long as the name's text is.
    bool parse(std::string_view name);
    const std::vector<DnAttribute>& attributes() const { return m_attributes; }
    // Lets go of the memory a name left behind.
    void release();

private:
    std::vector<DnAttribute> m_attributes;
    // Room for the decoded values of the name being parsed: never longer
    // than the name, so it is sized once per name and never moves during
    // a parse.
    std::string m_decoded;
};
