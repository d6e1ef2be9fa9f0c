// Stylesheet parameter lists: name, value, name, value, ... where each value
// is an XPath expression as libxslt's parameter array expects. Each one set
// is logged at level 6 on transformationLog, secret values masked.
#pragma once

#include <string>
#include <vector>

typedef std::vector<std::string> QXCPXSLTInputValues;

// Appends the name and the decimal value.
void set_xslt_param_int(const std::string& name, int value, QXCPXSLTInputValues& params);
// Appends the name and the XPath expression unchanged.
void set_xslt_param(const std::string& name, const std::string& expression, QXCPXSLTInputValues& params);
// Appends the name and the value as an XPath string literal that yields the
// value unchanged, whatever quotes it holds.
void set_xslt_string_param(const std::string& name, const std::string& value, QXCPXSLTInputValues& params);

// The XPath 1.0 expression whose string value is `value`: 'v' or "v", or
// concat() of both kinds of literal when the value holds both quotes.
std::string xpath_string_literal(const std::string& value);
