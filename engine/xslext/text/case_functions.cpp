// kp:lc, kp:uc and kp:title. Only ASCII letters change: the user's locale
// may be a single-byte one (Latin-1 and the like) whose tolower and toupper
// would rewrite single bytes of a UTF-8 character into bytes that are no
// UTF-8 at all, so the mapping does not go through the locale.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "extension_results.h"
#include "one_string_argument.h"
#include "text_functions.h"

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101u;

// Eight bytes at once, each on its own: the bytes from `first` to
// `first` + 25 (the ASCII letters of one case) change case, every other
// byte stays, those of multi-byte characters (0x80 and above) included.
// With the top bit cleared, a byte plus 0x80 - c reaches 0x80 exactly
// when it is c or more, and no sum carries into the next byte.
uint64_t change_case(uint64_t bytes, unsigned char first) {
    const uint64_t ascii = bytes & (0x7f * kEachByte);
    const uint64_t fromFirst = ascii + (0x80u - first) * kEachByte;
    const uint64_t pastLast = ascii + (0x80u - first - 26) * kEachByte;
    const uint64_t letters = fromFirst & ~pastLast & ~bytes & (0x80 * kEachByte);
    // 0x80 >> 2 is the case bit, 0x20.
    return bytes ^ (letters >> 2);
}

// The eight bytes at `from` with their case changed, written at `to`.
void change_word(const char* from, char* to, unsigned char first) {
    uint64_t bytes;
    std::memcpy(&bytes, from, 8);
    bytes = change_case(bytes, first);
    // Texts are a few words long: the word stays in a register as written,
    // without the vector code the compiler would otherwise make of the
    // loop around it, which would only lengthen every call.
    __asm__("" : "+r"(bytes));
    std::memcpy(to, &bytes, 8);
}

// The text with the case of its first `mapped` bytes changed (the letters
// from `first` on), written once into the pushed string.
void push_case_changed(xmlXPathParserContextPtr ctxt, int nargs, unsigned char first, std::size_t mapped) {
    xslArgText text;
    if (!pop_one_string(ctxt, nargs, text)) return;
    const std::string_view in = text.view();
    xslStringBuffer out(in.size());
    char* at = out.data();
    if (!at) return;
    const std::size_t end = mapped < in.size() ? mapped : in.size();
    if (end >= 8) {
        for (std::size_t i = 0; i + 8 < end; i += 8) change_word(in.data() + i, at + i, first);
        // The last word ends where the mapping ends, over bytes done
        // already (read from the text, so they come out the same).
        change_word(in.data() + end - 8, at + end - 8, first);
    } else if (end > 0) {
        // Shorter than a word: through one word, the rest of it zero.
        uint64_t bytes = 0;
        std::memcpy(&bytes, in.data(), end);
        bytes = change_case(bytes, first);
        std::memcpy(at, &bytes, end);
    }
    if (end < in.size()) std::memcpy(at + end, in.data() + end, in.size() - end);
    out.push(ctxt, in.size());
}

}  // namespace

extern "C" void xslLowerCase(xmlXPathParserContextPtr ctxt, int nargs) {
    push_case_changed(ctxt, nargs, 'A', std::string_view::npos);
}

extern "C" void xslUpperCase(xmlXPathParserContextPtr ctxt, int nargs) {
    push_case_changed(ctxt, nargs, 'a', std::string_view::npos);
}

extern "C" void xslTitle(xmlXPathParserContextPtr ctxt, int nargs) { push_case_changed(ctxt, nargs, 'a', 1); }
