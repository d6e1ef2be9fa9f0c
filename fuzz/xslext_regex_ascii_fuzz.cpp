// ASCII text and patterns are matched byte by byte rather than over code
// points: for arbitrary ASCII subjects, patterns, replacements and flags,
// every operation must answer exactly what it answers over code points
// (the same success, match, groups, replaced text and error code).
//
// Input: one byte of flags (bit 0 "i", bit 1 "m", bit 2 "g"), then the
// subject, the pattern and the replacement separated by NUL bytes; every
// other byte is taken modulo 128.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "regex/regex_operations.h"
#include "regex/regex_syntax.h"

namespace {

// Longer subjects only make the matcher's own bound slower to reach.
constexpr std::size_t kLongestText = 256;

std::string next_part(const uint8_t*& data, const uint8_t* end) {
    std::string part;
    while (data < end && *data != 0) {
        if (part.size() < kLongestText) part.push_back(static_cast<char>(*data & 0x7F));
        ++data;
    }
    if (data < end) ++data;
    return part;
}

void expect(bool same) {
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t bits = data[0];
    const uint8_t* at = data + 1;
    const uint8_t* end = data + size;
    std::string flags;
    if (bits & 1) flags += 'i';
    if (bits & 2) flags += 'm';
    const bool all = (bits & 4) != 0;
    const std::string subject = next_part(at, end);
    const std::string pattern = next_part(at, end);
    const std::string format = next_part(at, end);
    const RegexMatching slow = RegexMatching::CodePoints;

    RegexFailure fastFailure, slowFailure;
    bool fastFound = false, slowFound = false;
    expect(regexTest(subject, pattern, regexSyntax(flags, false), fastFound, fastFailure) ==
           regexTest(subject, pattern, regexSyntax(flags, false), slowFound, slowFailure, slow));
    expect(fastFound == slowFound && fastFailure.code == slowFailure.code);

    std::vector<std::string> fastTexts, slowTexts;
    fastFailure = slowFailure = RegexFailure();
    expect(regexFirstMatch(subject, pattern, regexSyntax(flags, true), fastTexts, fastFailure) ==
           regexFirstMatch(subject, pattern, regexSyntax(flags, true), slowTexts, slowFailure, slow));
    expect(fastTexts == slowTexts && fastFailure.code == slowFailure.code);

    std::string fastResult, slowResult;
    fastFailure = slowFailure = RegexFailure();
    expect(regexReplace(subject, pattern, regexSyntax(flags, true), format, all, fastResult, fastFailure) ==
           regexReplace(subject, pattern, regexSyntax(flags, true), format, all, slowResult, slowFailure, slow));
    expect(fastResult == slowResult && fastFailure.code == slowFailure.code);
    return 0;
}
