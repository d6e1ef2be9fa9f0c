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
    struct AsciiTables {
        std::array<char_class_type, 0x80> classes;
        std::array<char_type, 0x80> lower;
    };

    RegexTraits() : m_ascii(&tables()) {}

    // Whether `c` belongs to any of the classes in `f`. The library's test
    // is an "or" of one test per class bit, so for ASCII the bits each
    // character has, found once, answer every mask.
    bool isctype(char_type c, char_class_type f) const {
        if (static_cast<std::uint32_t>(c) < 0x80) return (m_ascii->classes[static_cast<unsigned>(c)] & f) != 0;
        return icuIsctype(c, f);
    }
    char_type translate(char_type c) const { return c; }
    char_type translate_nocase(char_type c) const {
        if (static_cast<std::uint32_t>(c) < 0x80) return m_ascii->lower[static_cast<unsigned>(c)];
        return icuTranslateNocase(c);
    }
    char_type translate(char_type c, bool icase) const { return icase ? translate_nocase(c) : c; }
    char_type tolower(char_type c) const { return translate_nocase(c); }

    // Made from the ICU traits on first use.
    static const AsciiTables& tables();

private:
    // Out of line, so that the ASCII paths above stay small enough to be
    // inlined into the matcher's loops.
    bool icuIsctype(char_type c, char_class_type f) const;
    char_type icuTranslateNocase(char_type c) const;

    const AsciiTables* m_ascii;
};

// A pattern compiled for matching over code points with these traits.
typedef boost::basic_regex<UChar32, RegexTraits> RegexPattern;
