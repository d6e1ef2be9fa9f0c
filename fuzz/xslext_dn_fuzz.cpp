// The distinguished name parser behind kp:explode-dn on arbitrary bytes,
// and the escaping of kp:escape-dn-attribute. Whatever the parser accepts
// must be text a document can hold (UTF-8, no NUL) under types of the
// grammar; a value escaped for a name must read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "distinguished_names/dn_escape.h"
#include "distinguished_names/dn_parser.h"
#include "distinguished_names/utf8_sequences.h"

namespace {

bool is_type(std::string_view type) {
    for (char c : type) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    DnParser parser;
    if (parser.parse(input)) {
        const std::vector<DnAttribute>& attributes = parser.attributes();
        if (attributes.empty() || !attributes.front().startsRdn) abort();
        for (const DnAttribute& attribute : attributes) {
            if (!is_type(attribute.type)) abort();
            if (attribute.value.find('\0') != std::string_view::npos || !is_utf8(attribute.value)) abort();
        }
    }

    // The escaped form reads back, but for the spaces at either end, whose
    // backslash is no pair, and for control characters.
    const std::string escaped = escaped_dn_attribute(input);
    std::string kept;
    for (size_t at = 0, length; (length = utf8_sequence_length(input, at)) > 0; at += length)
        kept.append(input, at, length);
    if (escaped.size() < kept.size()) abort();
    // Control characters other than TAB, LF and CR have no place in a name.
    bool readable = !kept.empty() && kept.front() != ' ' && kept.back() != ' ';
    for (char c : kept) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') readable = false;
    }
    if (readable) {
        const std::string name = "cn=" + escaped;
        if (!parser.parse(name)) abort();
        if (parser.attributes().size() != 1 || parser.attributes()[0].value != kept) abort();
    }
    return 0;
}
