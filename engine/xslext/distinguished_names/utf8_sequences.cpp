#include "utf8_sequences.h"

#include <cstdint>
#include <cstring>

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

size_t utf8_long_sequence_length(std::string_view text, size_t at) {
    if (at >= text.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length;
    // The range of the second byte depends on the lead byte; it is what
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (!in(static_cast<unsigned char>(text[at + 1]), low, high)) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!in(static_cast<unsigned char>(text[at + i]), 0x80, 0xBF)) return 0;
    }
    return length;
}

bool is_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // ASCII, most of a name, is passed over eight bytes at a time.
        std::uint64_t eight;
        if (text.size() - at >= sizeof eight) {
            std::memcpy(&eight, text.data() + at, sizeof eight);
            if ((eight & 0x8080808080808080ull) == 0) {
                at += sizeof eight;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = utf8_long_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}
