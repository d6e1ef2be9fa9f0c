// kp:html-escape and kp:html-unescape. Both work on bytes: every byte they
// replace, add or remove is ASCII, and no ASCII byte is part of a multi-byte
// UTF-8 sequence, so the text's other characters pass through whole.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_options.h"
#include "extension_results.h"
#include "html_escaping_functions.h"

namespace {

enum {
    QUOTE = 1,
    DQUOTE = 2,
    AMP = 4,
    LTGT = 8,
    BACKSLASH = 16,
    ALL = QUOTE | DQUOTE | AMP | LTGT | BACKSLASH,
    DEFAULT_BITS = AMP | LTGT,
};

const optionType kEscapeOptions[] = {
    optionType("escape-quote", QUOTE),   optionType("escape-dquote", DQUOTE),
    optionType("escape-quotes", QUOTE | DQUOTE), optionType("escape-amp", AMP),
    optionType("escape-ltgt", LTGT),     optionType("escape-backslash", BACKSLASH),
    optionType("escape-all", ALL),       optionType(),
};

const optionType kUnescapeOptions[] = {
    optionType("unescape-quote", QUOTE),   optionType("unescape-dquote", DQUOTE),
    optionType("unescape-quotes", QUOTE | DQUOTE), optionType("unescape-amp", AMP),
    optionType("unescape-ltgt", LTGT),     optionType("unescape-backslash", BACKSLASH),
    optionType("unescape-all", ALL),       optionType(),
};

struct Entity {
    int bit;
    const char* text;  // what follows the "&"
    std::size_t length;  // of the text, which is compared as bytes
    char replacement;
};

// Tried in this order at every "&".
const Entity kEntities[] = {
    {AMP, "amp;", 4, '&'},        {LTGT, "lt;", 3, '<'},         {LTGT, "gt;", 3, '>'},
    {QUOTE, "apos;", 5, '\''}, {DQUOTE, "quot;", 5, '"'},
};

// Pops the text and the options; the option bits, or -1 when the call was
// refused or its options could not be read (reported, nothing pushed).
int pop_text_and_options(xmlXPathParserContextPtr ctxt, int nargs, const optionType* table, xslArgText& text) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return -1;
    std::string options;
    if (nargs == 2) args.popString(options);
    args.popText(text);
    if (nargs < 2) return DEFAULT_BITS;
    const int bits = xslGetOptions(options, table, 0);
    if (bits < 0) xslLevelError << "invalid option(s)" << xslFlush;
    return bits;
}

// What kp:html-escape writes for the byte, or null when the byte stays.
const char* replacement(char c, int bits) {
    switch (c) {
    case '&': return bits & AMP ? "&amp;" : nullptr;
    case '<': return bits & LTGT ? "&lt;" : nullptr;
    case '>': return bits & LTGT ? "&gt;" : nullptr;
    case '\'': return bits & QUOTE ? "\\'" : nullptr;
    case '"': return bits & DQUOTE ? "\\\"" : nullptr;
    case '\\': return bits & BACKSLASH ? "\\\\" : nullptr;
    default: return nullptr;
    }
}

// The bytes replacement() may replace, whatever the options.
struct SpecialBytes {
    SpecialBytes() {
        for (int c = 0; c < 256; ++c) special[c] = replacement(static_cast<char>(c), ALL) != nullptr;
    }
    bool special[256];
};
const SpecialBytes kSpecialBytes;

bool special(char c) { return kSpecialBytes.special[static_cast<unsigned char>(c)]; }

// Texts up to this long are escaped on the stack, in room for five bytes
// per byte ("&amp;" for "&"): the cells of a row and their like.
constexpr std::size_t kShortEscape = 256;

// The escaped text written at `out` (room for it: five bytes per byte of
// the text at most) in one pass; the place after it.
char* escape_to(std::string_view text, int bits, char* out) {
    for (char c : text) {
        const char* with = special(c) ? replacement(c, bits) : nullptr;
        if (!with) {
            *out++ = c;
            continue;
        }
        while (*with) *out++ = *with++;
    }
    return out;
}

// A short text is escaped in one pass into room for its longest escaping
// and copied out once, which costs less than a pass that measures the
// result first; a long one is measured, then written once into the pushed
// string, holding no more than it needs.
int push_escaped(xmlXPathParserContextPtr ctxt, std::string_view text, int bits) {
    if (text.size() <= kShortEscape) {
        char escaped[5 * kShortEscape];
        const char* end = escape_to(text, bits, escaped);
        return xslPushString(ctxt, escaped, static_cast<std::size_t>(end - escaped));
    }
    std::size_t length = text.size();
    for (char c : text) {
        if (!special(c)) continue;
        if (const char* with = replacement(c, bits)) length += std::strlen(with) - 1;
    }
    xslStringBuffer out(length);
    if (!out.data()) return -1;
    escape_to(text, bits, out.data());
    return out.push(ctxt, length);
}

// One pass over the text into `out` (room for the text at least): a
// replacement is never looked at again, so "&amp;lt;" gives "&lt;". The
// length written.
std::size_t without_entities(std::string_view text, int bits, char* out) {
    char* const start = out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t amp = (bits & (QUOTE | DQUOTE | AMP | LTGT)) ? text.find('&', at) : std::string_view::npos;
        const std::size_t end = amp == std::string_view::npos ? text.size() : amp;
        if (end > at) std::memcpy(out, text.data() + at, end - at);
        out += end - at;
        if (amp == std::string_view::npos) break;
        at = amp + 1;
        const Entity* match = nullptr;
        for (const Entity& e : kEntities) {
            if ((bits & e.bit) && text.size() - at >= e.length &&
                std::memcmp(text.data() + at, e.text, e.length) == 0) {
                match = &e;
                break;
            }
        }
        if (match) {
            *out++ = match->replacement;
            at += match->length;
        } else {
            *out++ = '&';
        }
    }
    return static_cast<std::size_t>(out - start);
}

// Each backslash goes; the character after it stays whatever it is. In
// place: the length left.
std::size_t without_backslashes(char* text, std::size_t length) {
    std::size_t kept = 0;
    for (std::size_t at = 0; at < length; ++at) {
        if (text[at] == '\\') {
            if (++at == length) break;
        }
        text[kept++] = text[at];
    }
    return kept;
}

}  // namespace

extern "C" void xslHtmlEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    const int bits = pop_text_and_options(ctxt, nargs, kEscapeOptions, text);
    if (bits < 0) return;
    push_escaped(ctxt, text.view(), bits);
}

extern "C" void xslHtmlUnescape(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    const int bits = pop_text_and_options(ctxt, nargs, kUnescapeOptions, text);
    if (bits < 0) return;
    // Neither step makes the text longer.
    xslStringBuffer out(text.view().size());
    if (!out.data()) return;
    std::size_t length = without_entities(text.view(), bits, out.data());
    if (bits & BACKSLASH) length = without_backslashes(out.data(), length);
    out.push(ctxt, length);
}
