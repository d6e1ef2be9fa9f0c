// The syntax options of one call, built from the default and the call's
// flag letters.
#pragma once

#include <string>
#include <string_view>

#include <boost/regex.hpp>

typedef boost::regex_constants::syntax_option_type RegexSyntax;

// Perl syntax with "^" and "$" matching only at the subject's ends, groups
// recorded unless `recordGroups` is false, then each flag letter in turn.
RegexSyntax regexSyntax(std::string_view flags, bool recordGroups);

// One flag letter applied to the options: "i" sets icase, "m" clears
// no_mod_m; any other letter leaves them as they are.
RegexSyntax regexFlagLetter(RegexSyntax options, char letter);

// Whether a replacement replaces every match ("g" anywhere in the flags).
bool regexReplacesAll(std::string_view flags);

// The key a pattern compiled under `options` is kept by: the options, then
// the pattern's text.
std::string regexCacheKey(std::string_view pattern, RegexSyntax options);
