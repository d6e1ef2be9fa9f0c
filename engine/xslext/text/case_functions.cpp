// kp:lc, kp:uc and kp:title. Only ASCII letters change: the user's locale
// may be a single-byte one (Latin-1 and the like) whose tolower and toupper
// would rewrite single bytes of a UTF-8 character into bytes that are no
// UTF-8 at all, so the mapping does not go through the locale.
#include <string>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_functions.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

template <char (*Map)(char)>
void map_bytes(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    for (char& c : text) c = Map(c);
    xslPushString(ctxt, text);
}

}  // namespace

extern "C" void xslLowerCase(xmlXPathParserContextPtr ctxt, int nargs) { map_bytes<ascii_lower>(ctxt, nargs); }

extern "C" void xslUpperCase(xmlXPathParserContextPtr ctxt, int nargs) { map_bytes<ascii_upper>(ctxt, nargs); }

extern "C" void xslTitle(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    if (!text.empty()) text[0] = ascii_upper(text[0]);
    xslPushString(ctxt, text);
}
