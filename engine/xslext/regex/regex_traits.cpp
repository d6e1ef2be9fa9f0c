#include "regex_traits.h"

namespace {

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
