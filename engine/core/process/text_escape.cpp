/*
 * Converts strings between plain, form-encoded, XML-escaped, percent-encoded and Base64 forms.
 * Form encoding makes two passes over one byte classification: the first measures the result, the
 * second writes it into a buffer of that length without checking for its end. The functions that
 * take a C string turn null into an empty string.
 */
#include "text_escape.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libxml/uri.h>
#include <libxml/xmlmemory.h>

namespace {
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    // strchr also finds the terminating zero, which would give 64, so a zero byte is kept out and
    // counts as 63 like other characters outside the alphabet.
    const char* p = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return p ? static_cast<int>(p - kBase64Alphabet) : 63;
}

void append_escaped(std::string& out, unsigned char byte) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "\\%02x", byte);
    out += buf;
}
}  // namespace

std::string lowercase(const std::string& text) {
    std::string out(text);
    // tolower is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// How form encoding writes a byte.
enum FormByte : unsigned char { kPercent, kAsIs, kPlus, kByLocale };

// ASCII letters and digits, which isalnum finds alike in every locale, are
// looked up here rather than asked of the locale byte by byte; a byte past
// ASCII still goes by the locale's isalnum.
struct FormBytes {
    FormBytes() {
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            kind[c] = c >= 0x80 ? kByLocale : c == ' ' ? kPlus : alnum ? kAsIs : kPercent;
        }
    }
    FormByte kind[256];
};
const FormBytes kFormBytes;

FormByte form_byte(unsigned char byte) {
    const FormByte kind = kFormBytes.kind[byte];
    // Both passes come through here, so the locale must not change between them, or the measured
    // length may differ from what is written.
    if (kind != kByLocale) return kind;
    return std::isalnum(byte) ? kAsIs : kPercent;
}

}  // namespace

std::size_t url_encoded_length(std::string_view text) {
    std::size_t length = text.size();
    // A percent-encoded byte grows from one character to three: "a b&" measures 4 + 2 = 6 and
    // becomes "a+b%26".
    for (char c : text) length += form_byte(static_cast<unsigned char>(c)) == kPercent ? 2 : 0;
    return length;
}

char* url_encode_to(std::string_view text, char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (form_byte(byte)) {
            case kAsIs:
                *out++ = c;
                break;
            case kPlus:
                *out++ = '+';
                break;
            default:
                *out++ = '%';
                *out++ = kHex[byte >> 4];
                *out++ = kHex[byte & 0x0f];
                break;
        }
    }
    return out;
}

std::string url_encode(const char* text) {
    if (!text) return std::string();
    const std::string_view in(text);
    std::string out(url_encoded_length(in), '\0');
    url_encode_to(in, &out[0]);
    return out;
}

std::string xml_unescape(const char* text) {
    std::string out;
    if (!text) return out;
    static const struct {
        const char* entity;
        size_t length;
        char ch;
    } kEntities[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}};
    for (const char* p = text; *p;) {
        if (*p == '&') {
            bool matched = false;
            for (const auto& e : kEntities) {
                // The scan goes on after the matched entity and does not reread its own output, so
                // "&amp;lt;" becomes "&lt;" and not "<".
                if (std::strncmp(p, e.entity, e.length) == 0) {
                    out += e.ch;
                    p += e.length;
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out += *p++;
    }
    return out;
}

std::string base64_to_escaped_bytes(const std::string& text) {
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n; i += 4) {
        // A trailing group of one character carries no whole byte: stop there.
        if (i + 1 >= n) break;
        int a = base64_value(text[i]);
        int b = base64_value(text[i + 1]);
        // Four 6-bit values make three bytes: "TWFu" is 19, 22, 5, 46 and gives 77, 97, 110,
        // written "\4d\61\6e".
        append_escaped(out, static_cast<unsigned char>((a << 2) | (b >> 4)));
        if (i + 2 >= n || text[i + 2] == '=') break;
        int c = base64_value(text[i + 2]);
        append_escaped(out, static_cast<unsigned char>(((b & 0x0f) << 4) | (c >> 2)));
        if (i + 3 >= n || text[i + 3] == '=') break;
        int d = base64_value(text[i + 3]);
        append_escaped(out, static_cast<unsigned char>(((c & 0x03) << 6) | d));
    }
    return out;
}

std::string uri_unescape(const char* text) {
    if (!text) return std::string();
    // Length 0 makes libxml2 take the whole string; the result is its own allocation, so it is
    // copied and then released with xmlFree.
    char* raw = xmlURIUnescapeString(text, 0, nullptr);
    if (!raw) return std::string();
    std::string out(raw);
    xmlFree(raw);
    return out;
}
