#include "regex_traits.h"

RegexTraits::AsciiTables RegexTraits::makeTables() {
    const boost::icu_regex_traits icu;
    AsciiTables tables{};
    const unsigned bits = sizeof(char_class_type) * 8;
    for (UChar32 c = 0; c < 0x80; ++c) {
        char_class_type classes = 0;
        for (unsigned bit = 0; bit < bits; ++bit) {
            const char_class_type mask = char_class_type(1) << bit;
            if (icu.isctype(c, mask)) classes |= mask;
        }
        tables.classes[static_cast<unsigned>(c)] = classes;
        tables.lower[static_cast<unsigned>(c)] = icu.translate_nocase(c);
    }
    return tables;
}
