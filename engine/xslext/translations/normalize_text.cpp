/*
 * Checks text byte by byte for valid UTF-8 and collapses its white space in a single pass. Both
 * entry points cut the text at its first zero character, and normalizeText goes on only when
 * isUtf8 accepts what is left.
 */
#include "normalize_text.h"

#include "extension_error_stream.h"

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 sequence at `i`, or 0 when it is none.
size_t sequence_length(const std::string& text, size_t i) {
    // For example E2 82 AC gives 0x20AC and length 3, while C0 80 gives 0, below the two-byte
    // minimum 0x80, and is refused.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t length;
    unsigned long code;
    unsigned long minimum;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
        minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
        minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop reads the following bytes, so a sequence cut off by the end counts
    // as none.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The text up to its first zero character.
std::string up_to_zero(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

bool isUtf8(const std::string& text) {
    const std::string t = up_to_zero(text);
    for (size_t i = 0; i < t.size();) {
        const size_t n = sequence_length(t, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

boost::optional<std::string> normalizeText(const std::string& input) {
    const std::string text = up_to_zero(input);
    if (!isUtf8(text)) {
        xslLevelError << "input non-UTF8" << xslFlush;
        return boost::none;
    }
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (unsigned char c : text) {
        if (is_space(c)) {
            // Leading space is never pending, and trailing space stays pending without being
            // written: "  a \n b " gives "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += static_cast<char>(c);
    }
    return out;
}
