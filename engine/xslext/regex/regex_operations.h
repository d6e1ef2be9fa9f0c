// The three operations of the regular-expression functions over UTF-8 text,
// with their patterns compiled through the process's cache. Each answers
// true with its result, or false with the failure the matcher reported;
// none throws for a bad pattern, bad text or a match that exceeds the
// matcher's bounds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "regex_syntax.h"

// What went wrong: the matcher's error code (boost::regex_constants::
// error_type) and its text.
struct RegexFailure {
    int code = 0;
    std::string message;
};

// How a call may match. Text and pattern both in ASCII are matched byte by
// byte, and a plain replacement (regex_plain_format.h) is written without
// the library's formatter, with the same answers; `CodePoints` always
// decodes and formats with the library, so that the two can be set side by
// side.
enum class RegexMatching { Fastest, CodePoints };

// The most text one call may answer (all "m" elements together, or the
// replaced string), so that a short pattern repeated over a long subject
// cannot fill the memory.
constexpr std::size_t kRegexResultLimit = 16 * 1024 * 1024;

// Whether the pattern matches somewhere in the subject.
bool regexTest(std::string_view subject, std::string_view pattern, RegexSyntax options, bool& found,
               RegexFailure& failure, RegexMatching matching = RegexMatching::Fastest);

// The first match: the texts of the whole match and then of each group by
// its number, leaving out those that matched nothing or only empty text;
// empty when nothing matches.
bool regexFirstMatch(std::string_view subject, std::string_view pattern, RegexSyntax options,
                     std::vector<std::string>& texts, RegexFailure& failure,
                     RegexMatching matching = RegexMatching::Fastest);

// The same texts without a string each: views of the subject when it was
// matched as bytes, else of `encoded`, which holds them as UTF-8. A call
// that hands the texts on at once needs no copies, and one that keeps
// `found` from call to call keeps its capacity; each call empties it first.
struct RegexMatchTexts {
    std::vector<std::string_view> texts;
    std::string encoded;
};
bool regexFirstMatch(std::string_view subject, std::string_view pattern, RegexSyntax options, RegexMatchTexts& found,
                     RegexFailure& failure, RegexMatching matching = RegexMatching::Fastest);

// The subject with the first match, or every non-overlapping match when
// `all`, replaced by the Perl-style format; text between matches copied.
bool regexReplace(std::string_view subject, std::string_view pattern, RegexSyntax options, std::string_view format,
                  bool all, std::string& result, RegexFailure& failure,
                  RegexMatching matching = RegexMatching::Fastest);
