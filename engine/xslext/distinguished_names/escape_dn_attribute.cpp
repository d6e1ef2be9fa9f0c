// kp:escape-dn-attribute.
#include <string>

#include "distinguished_name_functions.h"
#include "dn_escape.h"
#include "extension_args.h"
#include "extension_results.h"
#include "utf8_sequences.h"

namespace {

bool needs_backslash(char c) {
    switch (c) {
        case '#':
        case '+':
        case ',':
        case ';':
        case '<':
        case '=':
        case '>':
        case '\\':
        case '"':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Runs of bytes that need nothing are copied whole; only a byte that takes
// a backslash, an edge space or the start of a multi-byte sequence is
// looked at on its own.
std::string escaped_dn_attribute(std::string_view value) {
    std::string out;
    out.reserve(value.size() + value.size() / 4);
    size_t at = 0;
    while (at < value.size()) {
        size_t run = at;
        while (run < value.size()) {
            const unsigned char c = static_cast<unsigned char>(value[run]);
            if (c >= 0x80 || needs_backslash(static_cast<char>(c)) || c == ' ') break;
            ++run;
        }
        out.append(value.data() + at, run - at);
        at = run;
        if (at == value.size()) break;
        const size_t length = utf8_sequence_length(value, at);
        if (length == 0) break;
        const char c = value[at];
        const bool edge_space = c == ' ' && (at == 0 || at + 1 == value.size());
        if (length == 1 && (needs_backslash(c) || edge_space)) out += '\\';
        out.append(value.data() + at, length);
        at += length;
    }
    return out;
}

extern "C" void xslEscapeDnAttribute(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    xslArgText value;
    if (args.popText(value) != 0 || value.view().empty()) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushString(ctxt, escaped_dn_attribute(value.view()));
}
