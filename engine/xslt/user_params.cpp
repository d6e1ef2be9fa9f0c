#include "user_params.h"

#include <cstring>
#include <string>

#include <libxslt/variables.h>

namespace {

// Whether `expression` is a literal with no quote of its own kind inside
// ('a"b' or "a'b"); its text goes to `text`.
bool plain_literal(const std::string& expression, std::string& text) {
    if (expression.size() < 2) return false;
    const char quote = expression.front();
    if ((quote != '\'' && quote != '"') || expression.back() != quote) return false;
    if (expression.find(quote, 1) != expression.size() - 1) return false;
    text.assign(expression, 1, expression.size() - 2);
    return true;
}

// Whether a name comes twice: libxslt keeps the first binding and reports
// the second, so such a list keeps libxslt's own order of evaluation.
bool has_repeated_name(const QXCPXSLTInputValues& params) {
    for (size_t i = 0; i + 1 < params.size(); i += 2)
        for (size_t j = i + 2; j + 1 < params.size(); j += 2)
            if (params[i] == params[j]) return true;
    return false;
}

}  // namespace

void xslBindParams(xsltTransformContextPtr ctxt, const QXCPXSLTInputValues& params,
                   std::vector<const char*>& evaluated) {
    evaluated.clear();
    const bool bindLiterals = ctxt != nullptr && !has_repeated_name(params);
    std::string text;
    for (size_t i = 0; i + 1 < params.size(); i += 2) {
        const std::string& name = params[i];
        const std::string& value = params[i + 1];
        if (bindLiterals && plain_literal(value, text)) {
            xsltQuoteOneUserParam(ctxt, reinterpret_cast<const xmlChar*>(name.c_str()),
                                  reinterpret_cast<const xmlChar*>(text.c_str()));
            continue;
        }
        evaluated.push_back(name.c_str());
        evaluated.push_back(value.c_str());
    }
    evaluated.push_back(nullptr);
}
