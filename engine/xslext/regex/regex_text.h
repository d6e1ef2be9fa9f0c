// Checks on the text that goes into and comes out of the matcher: it works
// on Unicode code points, so every text must be well-formed UTF-8, and a
// result handed back to the stylesheet must hold no NUL, which would cut it.
#pragma once

#include <string>
#include <string_view>

// Well-formed UTF-8: no stray continuation bytes, no truncated, overlong or
// surrogate sequences, nothing above U+10FFFF.
bool regexIsUtf8(std::string_view text);

// UTF-8 without NUL characters: text an XPath string can hold whole.
bool regexIsXPathText(std::string_view text);

// The text for a report: UTF-8 as it is, every byte of a sequence that is
// not UTF-8 written as \xNN.
std::string regexPrintable(std::string_view text);
