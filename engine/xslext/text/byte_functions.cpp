// The text functions that rewrite or count a string's bytes: form encoding,
// SQL quoting, the hex escape of Base64 data and the byte length.
#include <string>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_escape.h"
#include "text_functions.h"

extern "C" void xslEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (pop_one_string(ctxt, nargs, text)) xslPushString(ctxt, url_encode(text.c_str()));
}

extern "C" void xslSqlEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'') out += c;
    }
    xslPushString(ctxt, out);
}

extern "C" void xslEscapeBytes(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (pop_one_string(ctxt, nargs, text)) xslPushString(ctxt, base64_to_escaped_bytes(text));
}

extern "C" void xslSizeOf(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (pop_one_string(ctxt, nargs, text)) xslPushNumber(ctxt, static_cast<double>(text.size()));
}
