// The quick matcher for simple patterns must answer every search as the
// library's matcher does on the same pattern: the same answer, whole match,
// prefix and groups, or no answer at all (undecided).
//
// Input: one byte of options (bit 0 "i", bit 1 groups unrecorded, bit 2 an
// empty match refused where the search starts), one byte for where the
// search starts, then the pattern, written one piece per byte from a list
// of the pieces simple patterns are made of, up to a NUL byte; the rest is
// the subject, each byte taken modulo 128.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "regex/regex_quick.h"
#include "regex/regex_syntax.h"
#include "regex/regex_traits.h"

namespace {

namespace rc = boost::regex_constants;

const char* const kPieces[] = {
    "a", "b", "A", "-", "1", " ", ".", "\\d", "\\w", "\\s", "\\D", "\\W", "\\S", "\\.", "[ab]", "[^a]",
    "[a-c1]", "[\\d-]", "[A-Z]", "_", "\\n", "*", "+", "?", "*?", "+?", "??", "{2}", "{1,3}", "{0,2}?",
    "{2,}", "(", "(?:", ")", "|", "^", "$", "x", "\\-", "[^\\s,]", "@", "=",
};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof *kPieces;
constexpr std::size_t kLongestSubject = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t bits = data[0];
    const uint8_t startByte = data[1];
    const uint8_t* at = data + 2;
    const uint8_t* const end = data + size;
    std::string pattern;
    for (; at < end && *at != 0; ++at) pattern += kPieces[*at % kPieceCount];
    if (at < end) ++at;
    std::string subject;
    for (; at < end && subject.size() < kLongestSubject; ++at) subject += static_cast<char>(*at & 0x7F);

    const RegexSyntax options = regexSyntax(bits & 1 ? "i" : "", (bits & 2) == 0);
    const bool notInitialNull = (bits & 4) != 0;
    std::unique_ptr<AsciiRegexPattern> re;
    try {
        re = std::make_unique<AsciiRegexPattern>(pattern.data(), pattern.data() + pattern.size(), options);
    } catch (const boost::regex_error&) {
        return 0;
    }
    const auto quick = QuickRegex::compile(pattern, options, re->mark_count());
    if (!quick) return 0;

    const char* const first = subject.data();
    const char* const last = first + subject.size();
    const char* const start = first + startByte % (subject.size() + 1);
    boost::match_results<const char*> theirs, ours;
    bool found = false;
    try {
        found = boost::regex_search(start, last, theirs, *re,
                                    notInitialNull ? rc::match_not_initial_null : rc::match_default, first);
    } catch (const std::runtime_error&) {
        // Beyond the library's own bound: the quick matcher must not have
        // decided what the library could not.
        if (quick->search(first, last, start, notInitialNull, ours) != QuickRegex::Outcome::Undecided) std::abort();
        return 0;
    }
    const QuickRegex::Outcome outcome = quick->search(first, last, start, notInitialNull, ours);
    if (outcome == QuickRegex::Outcome::Undecided) return 0;
    if (found != (outcome == QuickRegex::Outcome::Match)) std::abort();
    if (!found) return 0;
    if (theirs.size() != ours.size() || theirs.prefix().first != ours.prefix().first ||
        theirs.prefix().second != ours.prefix().second || theirs.suffix().first != ours.suffix().first)
        std::abort();
    for (std::size_t i = 0; i < theirs.size(); ++i)
        if (theirs[i].matched != ours[i].matched ||
            (theirs[i].matched && (theirs[i].first != ours[i].first || theirs[i].second != ours[i].second)))
            std::abort();
    return 0;
}
