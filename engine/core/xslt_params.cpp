/*
 * Builds the parameter list of an XSLT run as alternating entries, a name followed by its XPath
 * expression. Each setter pushes one such pair, in that order, and then logs it at level 6. Text
 * goes through xpath_string_literal first, so that it is read as a string and not as an
 * expression.
 */
#include "xslt_params.h"

#include "logger.h"

std::string xpath_string_literal(const std::string& value) {
    if (value.find('\'') == std::string::npos) return "'" + value + "'";
    if (value.find('"') == std::string::npos) return "\"" + value + "\"";
    // XPath 1.0 has no escape inside a literal: split at every apostrophe and
    // quote the apostrophes with double quotes.
    std::string expr = "concat(";
    // Only values holding both kinds of quote get here: a'b"c becomes concat('a',"'",'b"c','').
    size_t start = 0;
    bool first = true;
    while (true) {
        size_t pos = value.find('\'', start);
        std::string chunk = value.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (!chunk.empty()) {
            expr += (first ? "'" : ",'") + chunk + "'";
            first = false;
        }
        if (pos == std::string::npos) break;
        expr += first ? "\"'\"" : ",\"'\"";
        first = false;
        start = pos + 1;
    }
    // concat() needs two arguments at least.
    expr += ",'')";
    return expr;
}

void set_xslt_param_int(const std::string& name, int value, QXCPXSLTInputValues& params) {
    params.push_back(name);
    params.push_back(std::to_string(value));
    transformationLog.log(6, "XSLT processor setVariable (string) %s => %d", name.c_str(), value);
}

// The expression is passed on unquoted, so plain text belongs in set_xslt_string_param instead.
void set_xslt_param(const std::string& name, const std::string& expression, QXCPXSLTInputValues& params) {
    params.push_back(name);
    params.push_back(expression);
    transformationLog.log(6, "XSLT processor setVariable (string) %s => %s", name.c_str(), expression.c_str());
}

void set_xslt_string_param(const std::string& name, const std::string& value, QXCPXSLTInputValues& params) {
    params.push_back(name);
    params.push_back(xpath_string_literal(value));
    transformationLog.log(6, "XSLT processor setVariable (string) %s => %s", name.c_str(), value.c_str());
}
