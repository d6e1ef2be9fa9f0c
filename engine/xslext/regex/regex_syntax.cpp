/*
 * Turns flag letters into Boost.Regex options and joins options and pattern text into one lookup
 * key.
 */
#include "regex_syntax.h"

RegexSyntax regexSyntax(std::string_view flags, bool recordGroups) {
    RegexSyntax options = boost::regex_constants::perl | boost::regex_constants::no_mod_m;
    if (!recordGroups) options |= boost::regex_constants::nosubs;
    for (char letter : flags) options = regexFlagLetter(options, letter);
    return options;
}

RegexSyntax regexFlagLetter(RegexSyntax options, char letter) {
    switch (letter) {
        case 'i':
            return options | boost::regex_constants::icase;
        case 'm':
            // The bit is a negative one: Perl syntax lets "^" and "$" match at line breaks unless
            // it is set.
            return options & ~boost::regex_constants::no_mod_m;
        default:
            return options;
    }
}

bool regexReplacesAll(std::string_view flags) { return flags.find('g') != std::string_view::npos; }

std::string regexCacheKey(std::string_view pattern, RegexSyntax options) {
    // Digits hold no colon, so the first one ends the number and different pairs cannot share a
    // key.
    std::string key = std::to_string(static_cast<unsigned long>(options)) + ':';
    key.append(pattern.data(), pattern.size());
    return key;
}
