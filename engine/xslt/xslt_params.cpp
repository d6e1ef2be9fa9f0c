#include "xslt_params.h"

#include "protocol/log_masking.h"
#include "logger.h"

namespace {

// A parameter's value as the log shows it: a secret parameter (the session
// ticket, a posted password handed to an "xslt" request) masked whole, and
// secret fields masked in any other (a URL with a ticket in its query).
std::string logged_value(const std::string& name, const std::string& value) {
    if (is_secret_name(name)) return value.empty() ? value : masked_value(name, value);
    return mask_secret_fields(value);
}

}  // namespace

std::string xpath_string_literal(const std::string& value) {
    if (value.find('\'') == std::string::npos) return "'" + value + "'";
    if (value.find('"') == std::string::npos) return "\"" + value + "\"";
    // XPath 1.0 has no escape inside a literal: split at every apostrophe and
    // quote the apostrophes with double quotes.
    std::string expr = "concat(";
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

void set_xslt_param(const std::string& name, const std::string& expression, QXCPXSLTInputValues& params) {
    params.push_back(name);
    params.push_back(expression);
    // Masking costs a scan of the value; most runs do not log this level.
    if (!transformationLog.takes(6)) return;
    transformationLog.log(6, "XSLT processor setVariable (string) %s => %s", name.c_str(),
                          logged_value(name, expression).c_str());
}

void set_xslt_string_param(const std::string& name, const std::string& value, QXCPXSLTInputValues& params) {
    params.push_back(name);
    params.push_back(xpath_string_literal(value));
    if (!transformationLog.takes(6)) return;
    transformationLog.log(6, "XSLT processor setVariable (string) %s => %s", name.c_str(),
                          logged_value(name, value).c_str());
}
