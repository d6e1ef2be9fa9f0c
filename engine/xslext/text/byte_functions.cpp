// The text functions that rewrite or count a string's bytes: form encoding,
// SQL quoting, the hex escape of Base64 data and the byte length. Each
// result is sized first and written once into the pushed string.
#include <string>
#include <string_view>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_escape.h"
#include "text_functions.h"

extern "C" void xslEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    const std::size_t length = url_encoded_length(text.view());
    xslStringBuffer out(length);
    if (!out.data()) return;
    url_encode_to(text.view(), out.data());
    out.push(ctxt, length);
}

extern "C" void xslSqlEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    const std::string_view in = text.view();
    std::size_t length = in.size();
    for (char c : in) length += c == '\'';
    xslStringBuffer out(length);
    char* at = out.data();
    if (!at) return;
    for (char c : in) {
        *at++ = c;
        if (c == '\'') *at++ = c;
    }
    out.push(ctxt, length);
}

extern "C" void xslEscapeBytes(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (pop_one_string(ctxt, nargs, text)) xslPushString(ctxt, base64_to_escaped_bytes(std::string(text.view())));
}

extern "C" void xslSizeOf(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (pop_one_string(ctxt, nargs, text)) xslPushNumber(ctxt, static_cast<double>(text.view().size()));
}
