#include "regex_traits.h"

#include <vector>

#include <unicode/uchar.h>

namespace {

// The ICU traits that name classes and characters and make collation keys
// for the ASCII traits.
const boost::icu_regex_traits& icu_traits() {
    static const boost::icu_regex_traits traits;
    return traits;
}

std::vector<UChar32> code_points(const char* p1, const char* p2) {
    std::vector<UChar32> out;
    out.reserve(static_cast<std::size_t>(p2 - p1));
    for (; p1 != p2; ++p1) out.push_back(static_cast<unsigned char>(*p1));
    return out;
}

// A collation key of code points as bytes, four to each, most significant
// first: the bytes of two keys compare as the keys do.
std::string key_bytes(const std::vector<UChar32>& key) {
    std::string out;
    out.reserve(key.size() * 4);
    for (UChar32 element : key) {
        const auto value = static_cast<std::uint32_t>(element);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return out;
}

RegexTraits::AsciiTables makeTables() {
    const boost::icu_regex_traits icu;
    RegexTraits::AsciiTables tables{};
    const unsigned bits = sizeof(RegexTraits::char_class_type) * 8;
    for (UChar32 c = 0; c < 0x80; ++c) {
        RegexTraits::char_class_type classes = 0;
        for (unsigned bit = 0; bit < bits; ++bit) {
            const RegexTraits::char_class_type mask = RegexTraits::char_class_type(1) << bit;
            if (icu.isctype(c, mask)) classes |= mask;
        }
        tables.classes[static_cast<unsigned>(c)] = classes;
        tables.lower[static_cast<unsigned>(c)] = icu.translate_nocase(c);
        tables.upper[static_cast<unsigned>(c)] = icu.toupper(c);
    }
    return tables;
}

}  // namespace

const RegexTraits::AsciiTables& RegexTraits::tables() {
    static const AsciiTables made = makeTables();
    return made;
}

bool RegexTraits::icuIsctype(char_type c, char_class_type f) const { return boost::icu_regex_traits::isctype(c, f); }

RegexTraits::char_type RegexTraits::icuTranslateNocase(char_type c) const {
    return boost::icu_regex_traits::translate_nocase(c);
}

AsciiRegexTraits::string_type AsciiRegexTraits::transform(const char_type* p1, const char_type* p2) const {
    const std::vector<UChar32> text = code_points(p1, p2);
    return key_bytes(icu_traits().transform(text.data(), text.data() + text.size()));
}

AsciiRegexTraits::string_type AsciiRegexTraits::transform_primary(const char_type* p1, const char_type* p2) const {
    const std::vector<UChar32> text = code_points(p1, p2);
    return key_bytes(icu_traits().transform_primary(text.data(), text.data() + text.size()));
}

AsciiRegexTraits::char_class_type AsciiRegexTraits::lookup_classname(const char_type* p1, const char_type* p2) const {
    const std::vector<UChar32> name = code_points(p1, p2);
    return icu_traits().lookup_classname(name.data(), name.data() + name.size());
}

// A name for a character beyond ASCII answers nothing, which the parser
// reports as an unknown name: the pattern is then matched over code points.
AsciiRegexTraits::string_type AsciiRegexTraits::lookup_collatename(const char_type* p1, const char_type* p2) const {
    const std::vector<UChar32> name = code_points(p1, p2);
    const std::vector<UChar32> found = icu_traits().lookup_collatename(name.data(), name.data() + name.size());
    string_type out;
    for (UChar32 c : found) {
        if (c < 0 || c >= 0x80) return string_type();
        out.push_back(static_cast<char>(c));
    }
    return out;
}

int AsciiRegexTraits::value(char_type c, int radix) const {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? u_digit(byte, static_cast<int8_t>(radix)) : -1;
}
