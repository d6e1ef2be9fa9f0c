// Standard Base64 (RFC 4648 alphabet, '=' padding).
#pragma once

#include <cstddef>
#include <string>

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
};

}  // namespace QXL
