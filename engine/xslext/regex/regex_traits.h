// The character traits the compiled patterns match with: the library's ICU
// traits, with the answers for ASCII read from tables made once from those
// same traits. A pattern such as "\w+" asks a class test of every character
// it passes, and a case-blind one folds every character; for the ASCII
// text most pages hold, a table lookup replaces a call into ICU per
// character and answers exactly what ICU would.
#pragma once

#include <array>
#include <cstdint>

#include <boost/regex/icu.hpp>

class RegexTraits : public boost::icu_regex_traits {
public:
    // Whether `c` belongs to any of the classes in `f`. The library's test
    // is an "or" of one test per class bit, so for ASCII the bits each
    // character has, found once, answer every mask.
    bool isctype(char_type c, char_class_type f) const {
        if (c >= 0 && c < 0x80) return (tables().classes[static_cast<unsigned>(c)] & f) != 0;
        return boost::icu_regex_traits::isctype(c, f);
    }
    char_type translate(char_type c) const { return c; }
    char_type translate_nocase(char_type c) const {
        if (c >= 0 && c < 0x80) return tables().lower[static_cast<unsigned>(c)];
        return boost::icu_regex_traits::translate_nocase(c);
    }
    char_type translate(char_type c, bool icase) const { return icase ? translate_nocase(c) : c; }
    char_type tolower(char_type c) const { return translate_nocase(c); }

    struct AsciiTables {
        std::array<char_class_type, 0x80> classes;
        std::array<char_type, 0x80> lower;
    };
    // Made from the ICU traits on first use.
    static const AsciiTables& tables() {
        static const AsciiTables made = makeTables();
        return made;
    }

private:
    static AsciiTables makeTables();
};

// A pattern compiled for matching over code points with these traits.
typedef boost::basic_regex<UChar32, RegexTraits> RegexPattern;
