// Standard Base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace QXL {

class Base64 {
public:
    static std::string encode(const char* data, size_t length);
    static std::string encode(const std::string& bytes) { return encode(bytes.data(), bytes.size()); }
    // Decodes into *out (replacing it); 0, or -1 on a character outside the
    // alphabet or a malformed end (missing or misplaced '=' padding, a cut
    // group). Whitespace is skipped. On failure *out is left unchanged.
    static int decode(const char* text, size_t length, std::string* out);
    static int decode(const std::string& text, std::string* out) { return decode(text.data(), text.size(), out); }

    // The same into a caller's buffer, for a caller that keeps the result
    // in memory of its own and would otherwise copy it out of a string.
    // The length of the encoding of `length` bytes, and the encoding written
    // at `out` (room for that length).
    static size_t encodedLength(size_t length) { return (length + 2) / 3 * 4; }
    static void encodeTo(const char* data, size_t length, char* out);
    // The most bytes a text of `length` characters decodes to, and the text
    // decoded at `out` (room for that many): the bytes written, or -1 as
    // decode() fails, with what was written at `out` then meaningless.
    static size_t decodedCapacity(size_t length) { return (length + 3) / 4 * 3; }
    static ssize_t decodeTo(const char* text, size_t length, char* out);
};

}  // namespace QXL
