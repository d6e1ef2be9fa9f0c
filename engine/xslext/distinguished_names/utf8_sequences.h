// Well-formed UTF-8 as the DN functions need it: they hand text to libxml2,
// which expects it, so a value they build must never hold a broken or
// overlong sequence, a surrogate or a code point above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `at`, or 0 when none does (also at or past the end).
size_t utf8_sequence_length(const std::string& text, size_t at);

// True when the whole text is well-formed UTF-8.
bool is_utf8(const std::string& text);
