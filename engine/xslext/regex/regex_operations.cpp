#include "regex_operations.h"

#include <iterator>
#include <vector>
#include <stdexcept>

#include <boost/regex/icu.hpp>

#include "regex_cache.h"
#include "regex_text.h"

namespace {

namespace rc = boost::regex_constants;

// Thrown by the result's writer when the result would exceed the limit.
struct ResultTooLarge {};

void fail(RegexFailure& failure, int code, const std::string& message) {
    failure.code = code;
    failure.message = message;
}

// The matcher reports a match that ran out of bounds as a plain
// runtime_error carrying the text of its error code: the code is found
// again by that text.
int code_of_matcher_error(const std::runtime_error& e) {
    const boost::icu_regex_traits traits;
    for (rc::error_type code : {rc::error_complexity, rc::error_stack, rc::error_space})
        if (traits.error_string(code) == e.what()) return code;
    return rc::error_unknown;
}

// The code points of well-formed UTF-8. The matcher runs over them rather
// than over the bytes: decoding once is cheaper than decoding at every step
// the matcher takes, backtracking included.
std::vector<UChar32> decoded(const std::string& utf8) {
    std::vector<UChar32> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        UChar32 c = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// Appends code point `c` as UTF-8, as the matcher's own UTF-8 writer does:
// a surrogate is written as its three bytes (the caller's check of the
// result refuses it), a value beyond U+10FFFF is refused.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        throw std::out_of_range("Invalid UTF-32 code point passed to utf8_output_iterator");
    }
}

std::string encoded(const UChar32* first, const UChar32* last) {
    std::string out;
    out.reserve(static_cast<std::size_t>(last - first));
    for (; first != last; ++first) appendUtf8(out, static_cast<char32_t>(*first));
    return out;
}

// Runs `body` over the compiled pattern and turns every failure the matcher
// can raise into `failure`. The matcher's checks of UTF-8 are a last line:
// the texts were checked before.
template <class Body>
bool run(const std::string& subject, const std::string& pattern, RegexSyntax options, RegexFailure& failure,
         Body body) {
    if (!regexIsUtf8(pattern)) {
        fail(failure, rc::error_bad_pattern, "the pattern is not UTF-8");
        return false;
    }
    if (!regexIsUtf8(subject)) {
        fail(failure, rc::error_unknown, "the subject is not UTF-8");
        return false;
    }
    try {
        const std::vector<UChar32> text = decoded(subject);
        body(*RegexCache::instance().get(pattern, options), text.data(), text.data() + text.size());
        return true;
    } catch (const boost::regex_error& e) {
        fail(failure, e.code(), e.what());
    } catch (const ResultTooLarge&) {
        fail(failure, rc::error_space, "the result exceeds " + std::to_string(kRegexResultLimit) + " bytes");
    } catch (const std::runtime_error& e) {
        fail(failure, code_of_matcher_error(e), e.what());
    } catch (const std::out_of_range& e) {
        // A code point that UTF-8 cannot hold, made by an escape of the
        // replacement.
        fail(failure, rc::error_escape, e.what());
    }
    return false;
}

// Appends the replaced text's code points to a string as UTF-8, refusing
// to grow it past the limit.
class BoundedAppender {
public:
    typedef std::output_iterator_tag iterator_category;
    typedef void value_type;
    typedef void difference_type;
    typedef void pointer;
    typedef void reference;

    explicit BoundedAppender(std::string& out) : m_out(&out) {}
    BoundedAppender& operator*() { return *this; }
    BoundedAppender& operator++() { return *this; }
    BoundedAppender operator++(int) { return *this; }
    BoundedAppender& operator=(UChar32 c) {
        if (m_out->size() >= kRegexResultLimit) throw ResultTooLarge();
        appendUtf8(*m_out, static_cast<char32_t>(c));
        return *this;
    }

private:
    std::string* m_out;
};

}  // namespace

bool regexTest(const std::string& subject, const std::string& pattern, RegexSyntax options, bool& found,
               RegexFailure& failure) {
    return run(subject, pattern, options, failure, [&](const boost::u32regex& re, const UChar32* first,
                                                        const UChar32* last) {
        found = boost::u32regex_search(first, last, re);
    });
}

bool regexFirstMatch(const std::string& subject, const std::string& pattern, RegexSyntax options,
                     std::vector<std::string>& texts, RegexFailure& failure) {
    return run(subject, pattern, options, failure, [&](const boost::u32regex& re, const UChar32* first,
                                                        const UChar32* last) {
        texts.clear();
        boost::match_results<const UChar32*> match;
        if (!boost::u32regex_search(first, last, match, re)) return;
        std::size_t total = 0;
        for (std::size_t i = 0; i < match.size(); ++i) {
            if (!match[i].matched || match[i].length() == 0) continue;
            texts.push_back(encoded(match[i].first, match[i].second));
            total += texts.back().size();
            if (total > kRegexResultLimit) throw ResultTooLarge();
        }
    });
}

bool regexReplace(const std::string& subject, const std::string& pattern, RegexSyntax options,
                  const std::string& format, bool all, std::string& result, RegexFailure& failure) {
    if (!regexIsUtf8(format)) {
        fail(failure, rc::error_unknown, "the replacement is not UTF-8");
        return false;
    }
    const bool done = run(subject, pattern, options, failure, [&](const boost::u32regex& re, const UChar32* first,
                                                                   const UChar32* last) {
        result.clear();
        const boost::match_flag_type flags = all ? rc::format_perl : rc::format_perl | rc::format_first_only;
        boost::u32regex_replace(BoundedAppender(result), first, last, re, format.c_str(), flags);
    });
    if (done && !regexIsXPathText(result)) {
        // Escapes of the format (\0, \x{D800}) can make characters no text
        // holds.
        fail(failure, rc::error_escape, "the replacement makes a character that text cannot hold");
        return false;
    }
    return done;
}
