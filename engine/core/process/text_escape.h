// Text conversions shared by the engine and the extension library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Each byte through tolower of the current locale.
std::string lowercase(const std::string& text);
// Form encoding: space as "+", alphanumerics as they are, every other byte
// as "%xx" (lower-case hex).
std::string url_encode(const char* text);
// The same into a caller's buffer: the length the encoding of `text` takes,
// and the encoding written at `out` (room for that length); the place after
// it.
std::size_t url_encoded_length(std::string_view text);
char* url_encode_to(std::string_view text, char* out);
// Resolves "&lt;", "&gt;" and "&amp;" once; every other "&" stays as it is.
std::string xml_unescape(const char* text);
// Base64 text decoded into bytes written as "\xx" (lower-case hex). A "=" in
// the third or fourth place of a group ends the decoding; a character outside
// the alphabet counts as 63.
std::string base64_to_escaped_bytes(const std::string& text);
// %XX sequences decoded; null gives "".
std::string uri_unescape(const char* text);
