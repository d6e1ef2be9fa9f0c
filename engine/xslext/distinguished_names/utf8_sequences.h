// Well-formed UTF-8 as the DN functions need it: they hand text to libxml2,
// which expects it, so a value they build must never hold a broken or
// overlong sequence, a surrogate or a code point above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

// The length (2 to 4) of the well-formed sequence of more than one byte
// that starts at `at`, or 0 when none does.
size_t utf8_long_sequence_length(std::string_view text, size_t at);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `at`, or 0 when none does (also at or past the end). ASCII, most of what
// names hold, is answered here.
inline size_t utf8_sequence_length(std::string_view text, size_t at) {
    if (at >= text.size()) return 0;
    return static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8_long_sequence_length(text, at);
}

// True when the whole text is well-formed UTF-8.
bool is_utf8(std::string_view text);
