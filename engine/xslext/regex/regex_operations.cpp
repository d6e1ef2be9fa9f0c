#include "regex_operations.h"

#include <iterator>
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
        body(*RegexCache::instance().get(pattern, options));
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

// Appends the replaced text to a string, refusing to grow it past the
// limit.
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
    BoundedAppender& operator=(char c) {
        if (m_out->size() >= kRegexResultLimit) throw ResultTooLarge();
        m_out->push_back(c);
        return *this;
    }

private:
    std::string* m_out;
};

}  // namespace

bool regexTest(const std::string& subject, const std::string& pattern, RegexSyntax options, bool& found,
               RegexFailure& failure) {
    return run(subject, pattern, options, failure,
               [&](const boost::u32regex& re) { found = boost::u32regex_search(subject, re); });
}

bool regexFirstMatch(const std::string& subject, const std::string& pattern, RegexSyntax options,
                     std::vector<std::string>& texts, RegexFailure& failure) {
    return run(subject, pattern, options, failure, [&](const boost::u32regex& re) {
        texts.clear();
        boost::smatch match;
        if (!boost::u32regex_search(subject.cbegin(), subject.cend(), match, re)) return;
        std::size_t total = 0;
        for (std::size_t i = 0; i < match.size(); ++i) {
            if (!match[i].matched || match[i].length() == 0) continue;
            total += static_cast<std::size_t>(match[i].length());
            if (total > kRegexResultLimit) throw ResultTooLarge();
            texts.push_back(match[i].str());
        }
    });
}

bool regexReplace(const std::string& subject, const std::string& pattern, RegexSyntax options,
                  const std::string& format, bool all, std::string& result, RegexFailure& failure) {
    if (!regexIsUtf8(format)) {
        fail(failure, rc::error_unknown, "the replacement is not UTF-8");
        return false;
    }
    const bool done = run(subject, pattern, options, failure, [&](const boost::u32regex& re) {
        result.clear();
        const boost::match_flag_type flags = all ? rc::format_perl : rc::format_perl | rc::format_first_only;
        boost::u32regex_replace(BoundedAppender(result), subject.cbegin(), subject.cend(), re, format.c_str(), flags);
    });
    if (done && !regexIsXPathText(result)) {
        // Escapes of the format (\0, \x{D800}) can make characters no text
        // holds.
        fail(failure, rc::error_escape, "the replacement makes a character that text cannot hold");
        return false;
    }
    return done;
}
