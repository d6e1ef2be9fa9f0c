// Decoded bytes made into text for an XML document: whole UTF-8 characters
// that XML 1.0 allows, never a cut sequence and never a NUL.
#pragma once

#include <cstddef>
#include <string>

enum class XmlTextStatus {
    Complete,     // every character was kept
    Dropped,      // characters XML does not allow were left out
    NotUtf8,      // the bytes stopped being UTF-8; the text ends before them
};

// Appends to `out` the characters of `bytes` that XML allows (tab, newline,
// carriage return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF), in
// order, up to the first byte sequence that is not well-formed UTF-8 (a cut
// or overlong sequence, a surrogate, a value above U+10FFFF).
XmlTextStatus xml_text_from_bytes(const std::string& bytes, std::string& out);

// The same in place: the `length` bytes at `text` become the characters
// kept, their count in `length`.
XmlTextStatus keep_xml_text(char* text, std::size_t& length);
