// kp:lc, kp:uc and kp:title. Only ASCII letters change: the user's locale
// may be a single-byte one (Latin-1 and the like) whose tolower and toupper
// would rewrite single bytes of a UTF-8 character into bytes that are no
// UTF-8 at all, so the mapping does not go through the locale.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_functions.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with each byte mapped (only the first `mapped` ones), written
// once into the pushed string.
template <char (*Map)(char)>
void map_bytes(xmlXPathParserContextPtr ctxt, int nargs, std::size_t mapped) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    const std::string_view in = text.view();
    xslStringBuffer out(in.size());
    char* at = out.data();
    if (!at) return;
    const std::size_t end = mapped < in.size() ? mapped : in.size();
    for (std::size_t i = 0; i < end; ++i) at[i] = Map(in[i]);
    if (end < in.size()) std::memcpy(at + end, in.data() + end, in.size() - end);
    out.push(ctxt, in.size());
}

}  // namespace

extern "C" void xslLowerCase(xmlXPathParserContextPtr ctxt, int nargs) {
    map_bytes<ascii_lower>(ctxt, nargs, std::string_view::npos);
}

extern "C" void xslUpperCase(xmlXPathParserContextPtr ctxt, int nargs) {
    map_bytes<ascii_upper>(ctxt, nargs, std::string_view::npos);
}

extern "C" void xslTitle(xmlXPathParserContextPtr ctxt, int nargs) { map_bytes<ascii_upper>(ctxt, nargs, 1); }
