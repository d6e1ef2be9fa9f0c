// The character traits the compiled patterns match with: the library's ICU
// traits, with the answers for ASCII read from tables made once from those
// same traits. A pattern such as "\w+" asks a class test of every character
// it passes, and a case-blind one folds every character; for the ASCII
// text most pages hold, a table lookup replaces a call into ICU per
// character and answers exactly what ICU would.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/regex/icu.hpp>

class RegexTraits : public boost::icu_regex_traits {
public:
    struct AsciiTables {
        std::array<char_class_type, 0x80> classes;
        std::array<char_type, 0x80> lower;
        std::array<char_type, 0x80> upper;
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

// The same traits over the bytes of ASCII text, for matching an ASCII
// subject against a pattern written in ASCII without decoding either: every
// class test and case mapping answers from the tables above, so an ASCII
// character is treated exactly as over code points. Sets become byte maps
// the matcher tests in one lookup. Names of classes and characters and
// collation keys are ICU's own; a character name or pattern escape that
// stands for a character beyond ASCII makes the pattern fail to compile
// this way, and it is then matched over code points only.
class AsciiRegexTraits {
public:
    typedef char char_type;
    typedef std::size_t size_type;
    typedef std::string string_type;
    typedef U_NAMESPACE_QUALIFIER Locale locale_type;
    typedef RegexTraits::char_class_type char_class_type;
    struct boost_extensions_tag {};

    AsciiRegexTraits() : m_ascii(&RegexTraits::tables()) {}

    static size_type length(const char_type* p) { return std::strlen(p); }

    // As the ICU traits: only the printable ASCII characters have syntax.
    boost::regex_constants::syntax_type syntax_type(char_type c) const {
        return c > 0 && c < 0x7f ? boost::BOOST_REGEX_DETAIL_NS::get_default_syntax_type(c)
                                 : boost::regex_constants::syntax_char;
    }
    boost::regex_constants::escape_syntax_type escape_syntax_type(char_type c) const {
        return c > 0 && c < 0x7f ? boost::BOOST_REGEX_DETAIL_NS::get_default_escape_syntax_type(c)
                                 : boost::regex_constants::syntax_char;
    }

    bool isctype(char_type c, char_class_type f) const {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x80 && (m_ascii->classes[byte] & f) != 0;
    }
    char_type translate(char_type c) const { return c; }
    char_type translate_nocase(char_type c) const { return mapped(c, m_ascii->lower); }
    char_type translate(char_type c, bool icase) const { return icase ? translate_nocase(c) : c; }
    char_type tolower(char_type c) const { return mapped(c, m_ascii->lower); }
    char_type toupper(char_type c) const { return mapped(c, m_ascii->upper); }

    string_type transform(const char_type* p1, const char_type* p2) const;
    string_type transform_primary(const char_type* p1, const char_type* p2) const;
    char_class_type lookup_classname(const char_type* p1, const char_type* p2) const;
    string_type lookup_collatename(const char_type* p1, const char_type* p2) const;

    int value(char_type c, int radix) const;
    boost::intmax_t toi(const char_type*& p1, const char_type* p2, int radix) const {
        return boost::BOOST_REGEX_DETAIL_NS::global_toi(p1, p2, radix, *this);
    }

    locale_type imbue(locale_type) { return locale_type(); }
    locale_type getloc() const { return locale_type(); }
    std::string error_string(boost::regex_constants::error_type n) const {
        return boost::BOOST_REGEX_DETAIL_NS::get_default_error_string(n);
    }

private:
    template <std::size_t N>
    static char_type mapped(char_type c, const std::array<RegexTraits::char_type, N>& table) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte < 0x80 ? static_cast<char_type>(table[byte]) : c;
    }

    const RegexTraits::AsciiTables* m_ascii;
};

// A pattern written in ASCII, compiled for matching ASCII text byte by byte.
typedef boost::basic_regex<char, AsciiRegexTraits> AsciiRegexPattern;
