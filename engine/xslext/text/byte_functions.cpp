// The text functions that rewrite or count a string's bytes: form encoding,
// SQL quoting, the hex escape of Base64 data and the byte length. Each
// result is sized first and written once into the pushed string.
#include <cstring>
#include <string>
#include <string_view>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_escape.h"
#include "text_functions.h"

namespace {

// Texts up to this long are encoded on the stack (three bytes per byte at
// most), the cells of a row and their like.
constexpr std::size_t kShortEscape = 256;

}  // namespace

extern "C" void xslEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    // A short text is encoded in one pass into room for its longest
    // encoding and copied out once, which costs less than the pass that
    // measures the encoding first; a long one is measured and written once
    // into the pushed string, holding no more than it needs.
    if (text.view().size() <= kShortEscape) {
        char encoded[3 * kShortEscape];
        const char* end = url_encode_to(text.view(), encoded);
        xslPushString(ctxt, encoded, static_cast<std::size_t>(end - encoded));
        return;
    }
    const std::size_t length = url_encoded_length(text.view());
    xslStringBuffer out(length);
    if (!out.data()) return;
    url_encode_to(text.view(), out.data());
    out.push(ctxt, length);
}

namespace {

// Apostrophes are few: each is found by a search for it, and the text
// between them is copied whole. `first` is where the first one is.
[[gnu::noinline]] void push_quotes_doubled(xmlXPathParserContextPtr ctxt, std::string_view in, std::size_t first) {
    std::size_t length = in.size();
    for (std::size_t at = first; at != std::string_view::npos; at = in.find('\'', at + 1)) ++length;
    xslStringBuffer out(length);
    char* to = out.data();
    if (!to) return;
    std::size_t from = 0;
    for (std::size_t at = first; at != std::string_view::npos; at = in.find('\'', at + 1)) {
        // Up to and with the apostrophe, then the apostrophe once more.
        std::memcpy(to, in.data() + from, at + 1 - from);
        to += at + 1 - from;
        *to++ = '\'';
        from = at + 1;
    }
    if (from < in.size()) std::memcpy(to, in.data() + from, in.size() - from);
    out.push(ctxt, length);
}

}  // namespace

extern "C" void xslSqlEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    const std::string_view in = text.view();
    const std::size_t first = in.find('\'');
    // Most texts hold no apostrophe and are pushed as they are.
    if (first == std::string_view::npos) {
        xslPushString(ctxt, in.data(), in.size());
        return;
    }
    push_quotes_doubled(ctxt, in, first);
}

extern "C" void xslEscapeBytes(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (pop_one_string(ctxt, nargs, text)) xslPushString(ctxt, base64_to_escaped_bytes(std::string(text.view())));
}

extern "C" void xslSizeOf(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (pop_one_string(ctxt, nargs, text)) xslPushNumber(ctxt, static_cast<double>(text.view().size()));
}
