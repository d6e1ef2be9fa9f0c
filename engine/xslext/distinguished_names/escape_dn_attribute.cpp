// kp:escape-dn-attribute.
#include <cstddef>
#include <cstring>
#include <string>

#include "distinguished_name_functions.h"
#include "dn_escape.h"
#include "dn_plain_runs.h"
#include "extension_args.h"
#include "extension_results.h"
#include "utf8_sequences.h"

namespace {

// dn_is_special for every byte, looked up for each byte that ends a run
// of plain text.
struct BackslashBytes {
    BackslashBytes() {
        for (int c = 0; c < 256; ++c) before[c] = dn_is_special(static_cast<unsigned char>(c));
    }
    bool before[256];
};
const BackslashBytes kBackslashBytes;

// What of the value is escaped: the well-formed UTF-8 it starts with, and
// whether it has a space to escape at its start and at its end. A last
// space that comes after the value stopped being UTF-8 is not written at
// all, so it has none there.
struct Escapes {
    std::size_t kept;
    std::size_t backslashes;
    // Where the first character to escape lies (but for edge spaces).
    std::size_t firstSpecial;
    bool firstSpace;
    bool lastSpace;
};

// The characters to escape are counted sixteen bytes at a time up to a
// byte past ASCII (dn_plain_runs.h), where a UTF-8 sequence is checked.
Escapes escapes_of(std::string_view value) {
    Escapes e{0, 0, 0, false, false};
    const char* const begin = value.data();
    const char* const end = begin + value.size();
    const char* at = begin;
    const char* first = nullptr;
    while ((at = dn_count_specials(at, end, e.backslashes, first)) < end) {
        const std::size_t length = utf8_long_sequence_length(value, static_cast<std::size_t>(at - begin));
        if (length == 0) break;
        at += length;
    }
    e.kept = static_cast<std::size_t>(at - begin);
    e.firstSpecial = first ? static_cast<std::size_t>(first - begin) : e.kept;
    e.firstSpace = e.kept > 0 && value[0] == ' ';
    e.lastSpace = e.kept == value.size() && e.kept > 1 && value[e.kept - 1] == ' ';
    e.backslashes += e.firstSpace + e.lastSpace;
    return e;
}

// Writes the escaped value (e.kept + e.backslashes bytes) at `out`, the
// plain runs between the characters to escape copied whole; past the last
// of them, counted by escapes_of, the rest is copied without looking.
void write_escaped(std::string_view value, const Escapes& e, char* out) {
    const char* at = value.data();
    const char* end = at + e.kept;
    std::size_t specials = e.backslashes - e.firstSpace - e.lastSpace;
    if (e.firstSpace) {
        *out++ = '\\';
        *out++ = *at++;
    }
    if (e.lastSpace) --end;
    if (specials > 0) {
        // The first was found while measuring.
        const char* const run = value.data() + e.firstSpecial;
        std::memcpy(out, at, static_cast<std::size_t>(run - at));
        out += run - at;
        *out++ = '\\';
        *out++ = *run;
        at = run + 1;
        --specials;
    }
    while (specials > 0) {
        const char* const run = dn_plain_run_end(at, end);
        std::memcpy(out, at, static_cast<std::size_t>(run - at));
        out += run - at;
        if (kBackslashBytes.before[static_cast<unsigned char>(*run)]) {
            *out++ = '\\';
            --specials;
        }
        *out++ = *run;
        at = run + 1;
    }
    // Most values (names of people and things) have nothing to escape and
    // are copied whole here.
    if (end > at) {
        std::memcpy(out, at, static_cast<std::size_t>(end - at));
        out += end - at;
    }
    if (e.lastSpace) {
        *out++ = '\\';
        *out = ' ';
    }
}

}  // namespace

std::string escaped_dn_attribute(std::string_view value) {
    const Escapes e = escapes_of(value);
    std::string out(e.kept + e.backslashes, '\0');
    write_escaped(value, e, &out[0]);
    return out;
}

// The value is measured first and then written once, into the string the
// call pushes.
extern "C" void xslEscapeDnAttribute(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText value;
    if (args.popText(value) != 0 || value.view().empty()) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    const Escapes e = escapes_of(value.view());
    xslStringBuffer out(e.kept + e.backslashes);
    if (!out.data()) return;
    write_escaped(value.view(), e, out.data());
    out.push(ctxt, e.kept + e.backslashes);
}
