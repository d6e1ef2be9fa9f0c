// Escaping one attribute value for the string form of a distinguished name
// (the counterpart of dn_parser.h for plain values).
#pragma once

#include <string>
#include <string_view>

// A backslash before each of # + , ; < = >, the backslash and the double
// quote, and before a space that is the first or the last character. The
// result ends where the value stops being well-formed UTF-8.
std::string escaped_dn_attribute(std::string_view value);
