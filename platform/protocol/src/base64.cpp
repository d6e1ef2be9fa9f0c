// Base64 of RFC 4648 with '=' padding. The decoder is strict about the
// alphabet and the padding, lenient only about whitespace (agent texts and
// stylesheet output wrap long values), and writes its result only when the
// whole text decoded.
#include "protocol/base64.h"

#include <array>
#include <cstdint>

namespace QXL {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1;
constexpr int8_t kSpace = -2;
constexpr int8_t kPad = -3;

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) table[static_cast<unsigned char>(c)] = kSpace;
    table[static_cast<unsigned char>('=')] = kPad;
    return table;
}

constexpr std::array<int8_t, 256> kDecode = makeDecodeTable();

}  // namespace

// Written through a pointer into the string sized once: appending a
// character at a time costs a bounds check and a terminator per character.
std::string Base64::encode(const char* data, size_t length) {
    std::string out;
    if (length == 0) return out;
    out.resize(encodedLength(length));
    encodeTo(data, length, &out[0]);
    return out;
}

void Base64::encodeTo(const char* data, size_t length, char* to) {
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        to[0] = kAlphabet[(v >> 18) & 63];
        to[1] = kAlphabet[(v >> 12) & 63];
        to[2] = kAlphabet[(v >> 6) & 63];
        to[3] = kAlphabet[v & 63];
        to += 4;
    }
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
        to[0] = kAlphabet[(v >> 18) & 63];
        to[1] = kAlphabet[(v >> 12) & 63];
        to[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        to[3] = '=';
    }
}

int Base64::decode(const char* text, size_t length, std::string* out) {
    if (out == nullptr || (text == nullptr && length != 0)) return -1;
    // Sized for the most the text can hold, written through a pointer and
    // cut to what it held at the end.
    std::string result;
    result.resize(decodedCapacity(length));
    const ssize_t written = decodeTo(text, length, result.empty() ? nullptr : &result[0]);
    if (written < 0) return -1;
    result.resize(static_cast<size_t>(written));
    out->swap(result);
    return 0;
}

// Groups of four significant characters; '=' may fill only the last one or
// two places of the last group, and nothing but whitespace may follow it.
ssize_t Base64::decodeTo(const char* text, size_t length, char* out) {
    if (text == nullptr && length != 0) return -1;
    char* to = out;
    uint32_t group = 0;
    int filled = 0;   // significant characters in the current group
    int padding = 0;  // '=' seen; once set, only more '=' or whitespace
    for (size_t i = 0; i < length;) {
        // Four alphabet characters starting a group, nearly every group of
        // any text, are decoded at once: whitespace, padding and anything
        // else are met a character at a time below. Padding leaves
        // `filled` above 0, so nothing is taken here after it.
        if (filled == 0 && length - i >= 4) {
            const int a = kDecode[static_cast<unsigned char>(text[i])];
            const int b = kDecode[static_cast<unsigned char>(text[i + 1])];
            const int c = kDecode[static_cast<unsigned char>(text[i + 2])];
            const int d = kDecode[static_cast<unsigned char>(text[i + 3])];
            if ((a | b | c | d) >= 0) {
                const uint32_t whole = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                to[0] = static_cast<char>((whole >> 16) & 0xff);
                to[1] = static_cast<char>((whole >> 8) & 0xff);
                to[2] = static_cast<char>(whole & 0xff);
                to += 3;
                i += 4;
                continue;
            }
        }
        int8_t v = kDecode[static_cast<unsigned char>(text[i++])];
        if (v == kSpace) continue;
        if (v == kInvalid) return -1;
        if (v == kPad) {
            // "x===" and "====" carry less than one byte.
            if (filled < 2 || filled + padding >= 4) return -1;
            ++padding;
            continue;
        }
        if (padding > 0) return -1;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++filled == 4) {
            to[0] = static_cast<char>((group >> 16) & 0xff);
            to[1] = static_cast<char>((group >> 8) & 0xff);
            to[2] = static_cast<char>(group & 0xff);
            to += 3;
            group = 0;
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) return -1;
        if (filled == 2) {
            *to++ = static_cast<char>((group >> 4) & 0xff);
        } else {  // filled == 3
            to[0] = static_cast<char>((group >> 10) & 0xff);
            to[1] = static_cast<char>((group >> 2) & 0xff);
            to += 2;
        }
    } else if (filled != 0) {
        return -1;  // a text cut short, or missing its padding
    }
    return to - out;
}

}  // namespace QXL
