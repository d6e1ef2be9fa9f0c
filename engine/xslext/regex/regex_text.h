// Checks on the text that goes into and comes out of the matcher: it works
// on Unicode code points, so every text must be well-formed UTF-8, and a
// result handed back to the stylesheet must hold no NUL, which would cut it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

// Well-formed UTF-8: no stray continuation bytes, no truncated, overlong or
// surrogate sequences, nothing above U+10FFFF.
bool regexIsUtf8(std::string_view text);

// The code points of `text` into `out` when it is well-formed UTF-8 (as
// regexIsUtf8 judges it); false, with `out` unspecified, when it is not.
// One pass where the check and a decoding would take two.
bool regexDecodeUtf8(std::string_view text, std::vector<UChar32>& out);

// UTF-8 without NUL characters: text an XPath string can hold whole.
bool regexIsXPathText(std::string_view text);

// The text for a report: UTF-8 as it is, every byte of a sequence that is
// not UTF-8 written as \xNN.
std::string regexPrintable(std::string_view text);
