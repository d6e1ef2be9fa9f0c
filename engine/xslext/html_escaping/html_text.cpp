// kp:html-escape and kp:html-unescape. Both work on bytes: every byte they
// replace, add or remove is ASCII, and no ASCII byte is part of a multi-byte
// UTF-8 sequence, so the text's other characters pass through whole.
#include <cstring>
#include <string>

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
    char replacement;
};

// Tried in this order at every "&".
const Entity kEntities[] = {
    {AMP, "amp;", '&'}, {LTGT, "lt;", '<'}, {LTGT, "gt;", '>'}, {QUOTE, "apos;", '\''}, {DQUOTE, "quot;", '"'},
};

// Pops the text and the options; the option bits, or -1 when the call was
// refused or its options could not be read (reported, nothing pushed).
int pop_text_and_options(xmlXPathParserContextPtr ctxt, int nargs, const optionType* table, std::string& text) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return -1;
    std::string options;
    if (nargs == 2) args.popString(options);
    args.popString(text);
    if (nargs < 2) return DEFAULT_BITS;
    const int bits = xslGetOptions(options, table, 0);
    if (bits < 0) xslLevelError << "invalid option(s)" << xslFlush;
    return bits;
}

std::string escaped(const std::string& text, int bits) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&' && (bits & AMP))
            out += "&amp;";
        else if (c == '<' && (bits & LTGT))
            out += "&lt;";
        else if (c == '>' && (bits & LTGT))
            out += "&gt;";
        else if ((c == '\'' && (bits & QUOTE)) || (c == '"' && (bits & DQUOTE)) || (c == '\\' && (bits & BACKSLASH)))
            out.append(1, '\\').append(1, c);
        else
            out += c;
    }
    return out;
}

// One pass over the text: a replacement is never looked at again, so
// "&amp;lt;" gives "&lt;".
std::string without_entities(const std::string& text, int bits) {
    if (!(bits & (QUOTE | DQUOTE | AMP | LTGT))) return text;
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t amp = text.find('&', at);
        if (amp == std::string::npos) break;
        out.append(text, at, amp - at);
        at = amp + 1;
        const Entity* match = nullptr;
        for (const Entity& e : kEntities) {
            if ((bits & e.bit) && text.compare(at, std::strlen(e.text), e.text) == 0) {
                match = &e;
                break;
            }
        }
        if (match) {
            out += match->replacement;
            at += std::strlen(match->text);
        } else {
            out += '&';
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Each backslash goes; the character after it stays whatever it is.
std::string without_backslashes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\') {
            if (++at == text.size()) break;
        }
        out += text[at];
    }
    return out;
}

}  // namespace

extern "C" void xslHtmlEscape(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    const int bits = pop_text_and_options(ctxt, nargs, kEscapeOptions, text);
    if (bits < 0) return;
    xslPushString(ctxt, escaped(text, bits));
}

extern "C" void xslHtmlUnescape(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    const int bits = pop_text_and_options(ctxt, nargs, kUnescapeOptions, text);
    if (bits < 0) return;
    std::string out = without_entities(text, bits);
    if (bits & BACKSLASH) out = without_backslashes(out);
    xslPushString(ctxt, out);
}
