#include "xml_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 character at p (n bytes left) with its
// code point, or 0 when the bytes there are none.
size_t utf8_char(const unsigned char* p, size_t n, uint32_t& code) {
    const unsigned char lead = p[0];
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

bool xml_char(uint32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

// Whether the 8 bytes at p are all U+0020..U+007F, which XML keeps as they
// are: decoded text is mostly such runs, and a word at a time spares the
// character-by-character decoding of each. A byte of 0x80 or above shows in
// its top bit; the lowest byte below 0x20 turns the top bit of its own
// place in (word - 0x20 in every byte) on, since the places below it, all
// 0x20 or above, borrow nothing from it.
bool printable_ascii8(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t kSpaces = 0x2020202020202020u;
    constexpr uint64_t kTopBits = 0x8080808080808080u;
    return ((word | (word - kSpaces)) & kTopBits) == 0;
}

}  // namespace

XmlTextStatus keep_xml_text(char* text, size_t& length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = length;
    XmlTextStatus status = XmlTextStatus::Complete;
    // Characters kept move down a run at a time, up to the next dropped
    // one; `kept` never passes the run it copies.
    size_t kept = 0;
    size_t run = 0;
    const auto keep_run = [&](size_t end) {
        if (run != kept && end > run) std::memmove(text + kept, text + run, end - run);
        kept += end - run;
    };
    for (size_t i = 0; i < n;) {
        if (n - i >= 8 && printable_ascii8(p + i)) {
            i += 8;
            continue;
        }
        uint32_t code = 0;
        const size_t step = utf8_char(p + i, n - i, code);
        if (step == 0) {
            keep_run(i);
            length = kept;
            return XmlTextStatus::NotUtf8;
        }
        if (!xml_char(code)) {
            keep_run(i);
            run = i + step;
            status = XmlTextStatus::Dropped;
        }
        i += step;
    }
    keep_run(n);
    length = kept;
    return status;
}

XmlTextStatus xml_text_from_bytes(const std::string& bytes, std::string& out) {
    const size_t at = out.size();
    out.append(bytes);
    size_t length = bytes.size();
    const XmlTextStatus status = keep_xml_text(&out[at], length);
    out.resize(at + length);
    return status;
}
