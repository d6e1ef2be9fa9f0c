// The quick matcher for simple patterns over ASCII bytes, set beside the
// library's matcher on the same compiled pattern: which patterns it takes,
// and for random simple patterns, subjects, starts and flags, the same
// answer, whole match, prefix and groups as the library's search; a
// search beyond its step bound is left undecided, never answered wrong.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/regex_quick.h"
#include "regex/regex_syntax.h"
#include "regex/regex_traits.h"

namespace {

namespace rc = boost::regex_constants;

std::unique_ptr<const QuickRegex> quick_of(const std::string& pattern, RegexSyntax options) {
    const AsciiRegexPattern re(pattern.data(), pattern.data() + pattern.size(), options);
    return QuickRegex::compile(pattern, options, re.mark_count());
}

TEST(RegexQuickTest, TakesSimplePatternsAndLeavesTheRestToTheLibrary) {
    const struct {
        const char* pattern;
        const char* flags;
        bool taken;
    } cases[] = {
        {"(\\w+)=(\\w*)", "", true},
        {"^user-\\d+@", "i", true},
        {"(\\d+)-(\\d+)-(\\d+)", "", true},
        {"[a-f0-9]{2,}|x{3}|y{1,4}?", "", true},
        {"(?:ab)(c)", "", true},
        {"^$", "", true},
        {"a.*?b\\.\\-", "", true},
        {"[^\\s,]+", "", true},
        {"(a|b)", "", false},       // an alternative inside a group
        {"(ab)?", "", false},       // a repeated group
        {"(?:ab)+", "", false},
        {"\\bx", "", false},        // an assertion
        {"a\\<", "", false},
        {"(a)\\1", "", false},      // a back-reference
        {"[[:alpha:]]", "", false}, // a class name in a set
        {"[]a]", "", false},
        {"a++", "", false},         // possessive
        {"(?i)a", "", false},       // options inside the pattern
        {"(?=a)", "", false},
        {"^a", "m", false},         // lines
        {"a$", "m", false},
        {"a", "m", true},
        {"\\x41", "", false},
        {"a{2", "", false},
        {"a]", "", false},
        {"(((((((((((((((((x)))))))))))))))))", "", false},  // more groups than kept
    };
    for (const auto& c : cases) {
        const RegexSyntax options = regexSyntax(c.flags, true);
        EXPECT_EQ(c.taken, quick_of(c.pattern, options) != nullptr) << c.pattern << " /" << c.flags;
    }
}

// Random patterns of the kinds the quick matcher takes, with some it does
// not, over a few characters so that they match often and in many ways.
class PatternMaker {
public:
    explicit PatternMaker(unsigned seed) : m_random(seed) {}

    std::string pattern() {
        std::string out;
        const int alternatives = pick(4) == 0 ? 2 + pick(2) : 1;
        for (int a = 0; a < alternatives; ++a) {
            if (a) out += '|';
            if (pick(6) == 0) out += '^';
            int open = 0;
            for (int items = 1 + pick(5); items > 0; --items) {
                if (pick(5) == 0) {
                    out += pick(3) == 0 ? "(?:" : "(";
                    ++open;
                }
                out += atom();
                out += quantifier();
                if (open && pick(3) == 0) {
                    out += ')';
                    --open;
                }
            }
            for (; open; --open) out += ')';
            if (pick(6) == 0) out += '$';
        }
        return out;
    }

    std::string subject() {
        static const char kChars[] = "aab-1 2_Bx.\n";
        std::string out;
        for (int n = pick(14); n > 0; --n) out += kChars[pick(sizeof kChars - 1)];
        return out;
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

private:
    std::string atom() {
        static const char* const kAtoms[] = {"a", "b", "B", "x", "-", "1", " ", ".", "\\d", "\\w", "\\s",
                                             "\\D", "\\W", "\\.", "[ab]", "[^a]", "[a-c1]", "[\\d-]", "_", "\\n"};
        return kAtoms[pick(sizeof kAtoms / sizeof *kAtoms)];
    }
    std::string quantifier() {
        static const char* const kQuantifiers[] = {"", "", "", "*", "+", "?", "*?", "+?", "??", "{2}", "{1,3}",
                                                   "{0,2}?", "{2,}"};
        return kQuantifiers[pick(sizeof kQuantifiers / sizeof *kQuantifiers)];
    }

    std::mt19937 m_random;
};

std::string describe(const boost::match_results<const char*>& m, const char* first) {
    std::string out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        out += '[' + std::to_string(i) + ':';
        if (m[i].matched)
            out += std::to_string(m[i].first - first) + ',' + std::to_string(m[i].second - first);
        else
            out += "-";
        out += ']';
    }
    out += " prefix " + std::to_string(m.prefix().first - first) + ',' + std::to_string(m.prefix().second - first) +
           " suffix " + std::to_string(m.suffix().first - first) + ',' + std::to_string(m.suffix().second - first);
    return out;
}

TEST(RegexQuickTest, AnswersAsTheLibrarysSearch) {
    PatternMaker maker(20261217);
    const char* const flagSets[] = {"", "i"};
    int taken = 0, patterns = 0, searches = 0, matches = 0;
    boost::match_results<const char*> theirs, ours;
    for (int p = 0; p < 3000; ++p) {
        const std::string pattern = maker.pattern();
        for (const char* flags : flagSets)
            for (const bool record : {true, false}) {
                const RegexSyntax options = regexSyntax(flags, record);
                std::unique_ptr<AsciiRegexPattern> re;
                try {
                    re = std::make_unique<AsciiRegexPattern>(pattern.data(), pattern.data() + pattern.size(), options);
                } catch (const boost::regex_error&) {
                    continue;
                }
                ++patterns;
                const auto quick = QuickRegex::compile(pattern, options, re->mark_count());
                if (!quick) continue;
                ++taken;
                for (int s = 0; s < 8; ++s) {
                    const std::string subject = maker.subject();
                    const char* const first = subject.data();
                    const char* const last = first + subject.size();
                    const char* const start = first + maker.pick(static_cast<int>(subject.size()) + 1);
                    for (const bool notInitialNull : {false, true}) {
                        const auto flagsOfSearch = notInitialNull ? rc::match_not_initial_null : rc::match_default;
                        const bool found = boost::regex_search(start, last, theirs, *re, flagsOfSearch, first);
                        const QuickRegex::Outcome outcome = quick->search(first, last, start, notInitialNull, ours);
                        const std::string where = "/" + pattern + "/" + flags + (record ? "" : " nosubs") +
                                                  " over \"" + subject + "\" from " +
                                                  std::to_string(start - first) +
                                                  (notInitialNull ? " not initial null" : "");
                        ++searches;
                        ASSERT_NE(QuickRegex::Outcome::Undecided, outcome) << where;
                        ASSERT_EQ(found, outcome == QuickRegex::Outcome::Match) << where;
                        if (!found) continue;
                        ++matches;
                        ASSERT_EQ(describe(theirs, first), describe(ours, first)) << where;
                    }
                }
            }
    }
    // The random patterns must exercise the matcher, not only its refusals.
    EXPECT_GT(taken, patterns / 2);
    EXPECT_GT(matches, searches / 6);
}

// A repeat after "$" runs only where "$" holds, at the subject's end: the
// starts before it do not pass over that end.
TEST(RegexQuickTest, ARepeatAfterTheEndIsTriedAtTheEnd) {
    const struct {
        const char* pattern;
        const char* subject;
    } cases[] = {{"$\\w*", "user-4"}, {"($$\\d*)", "ab12"}, {"$a*", ""}, {"$[a-z]*?", "abc"}};
    boost::match_results<const char*> theirs, ours;
    for (const auto& c : cases) {
        const std::string pattern = c.pattern, subject = c.subject;
        const RegexSyntax options = regexSyntax("", true);
        const AsciiRegexPattern re(pattern.data(), pattern.data() + pattern.size(), options);
        const auto quick = QuickRegex::compile(pattern, options, re.mark_count());
        ASSERT_NE(nullptr, quick) << pattern;
        const char* const first = subject.data();
        const char* const last = first + subject.size();
        ASSERT_TRUE(boost::regex_search(first, last, theirs, re));
        ASSERT_EQ(QuickRegex::Outcome::Match, quick->search(first, last, first, false, ours)) << pattern;
        EXPECT_EQ(describe(theirs, first), describe(ours, first)) << pattern;
    }
}

// A pattern whose repeats can share a long run in very many ways: the
// quick matcher gives up within its bound and leaves the subject to the
// library, which answers (here, that nothing matches).
TEST(RegexQuickTest, ASearchPastItsBoundIsLeftUndecided) {
    const std::string pattern = "\\d*\\d*\\d*\\d*\\d*x";
    const RegexSyntax options = regexSyntax("", true);
    const auto quick = quick_of(pattern, options);
    ASSERT_NE(nullptr, quick);
    const std::string subject(60, '7');
    boost::match_results<const char*> match;
    EXPECT_EQ(QuickRegex::Outcome::Undecided,
              quick->search(subject.data(), subject.data() + subject.size(), subject.data(), false, match));
    const std::string shorter(4, '7');
    EXPECT_EQ(QuickRegex::Outcome::NoMatch,
              quick->search(shorter.data(), shorter.data() + shorter.size(), shorter.data(), false, match));
}

}  // namespace
