// Base64 of RFC 4648 with '=' padding. The decoder is strict about the
// alphabet and the padding, lenient only about whitespace (agent texts and
// stylesheet output wrap long values), and writes its result only when the
// whole text decoded.
#include "qxl/base64.h"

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

std::string Base64::encode(const char* data, size_t length) {
    std::string out;
    if (length == 0) return out;
    out.reserve((length + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Groups of four significant characters; '=' may fill only the last one or
// two places of the last group, and nothing but whitespace may follow it.
int Base64::decode(const char* text, size_t length, std::string* out) {
    if (out == nullptr || (text == nullptr && length != 0)) return -1;
    std::string result;
    result.reserve(length / 4 * 3);
    uint32_t group = 0;
    int filled = 0;   // significant characters in the current group
    int padding = 0;  // '=' seen; once set, only more '=' or whitespace
    for (size_t i = 0; i < length; ++i) {
        int8_t v = kDecode[static_cast<unsigned char>(text[i])];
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
            result.push_back(static_cast<char>((group >> 16) & 0xff));
            result.push_back(static_cast<char>((group >> 8) & 0xff));
            result.push_back(static_cast<char>(group & 0xff));
            group = 0;
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) return -1;
        if (filled == 2) {
            result.push_back(static_cast<char>((group >> 4) & 0xff));
        } else {  // filled == 3
            result.push_back(static_cast<char>((group >> 10) & 0xff));
            result.push_back(static_cast<char>((group >> 2) & 0xff));
        }
    } else if (filled != 0) {
        return -1;  // a text cut short, or missing its padding
    }
    out->swap(result);
    return 0;
}

}  // namespace QXL
