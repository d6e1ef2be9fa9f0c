// The process's compiled patterns, by pattern text and syntax options, so
// that a page testing one pattern on every row compiles it once. The cache
// is bounded: it holds at most kCapacity patterns, dropping the least
// recently used, and a pattern longer than kLongestKept bytes is compiled
// for its call and not kept, so no page can make it grow without bound.
// Each thread also holds on to the few patterns it used last, which it
// finds again without the lock. A pattern written in ASCII is compiled a
// second time for matching ASCII text byte by byte, and a simple one a third
// time for the quick matcher.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "regex_quick.h"
#include "regex_syntax.h"
#include "regex_traits.h"

// One pattern, compiled for each way it can be matched.
struct CompiledRegex {
    // Over code points: any subject.
    RegexPattern codePoints;
    // Over bytes, for an ASCII subject: set when the pattern is ASCII and
    // compiles so.
    std::unique_ptr<const AsciiRegexPattern> ascii;
    // Over bytes with the quick matcher, for an ASCII subject: set beside
    // `ascii` when the pattern is simple enough (regex_quick.h).
    std::unique_ptr<const QuickRegex> quick;
};

class RegexCache {
public:
    static constexpr std::size_t kCapacity = 256;
    static constexpr std::size_t kLongestKept = 4096;
    // Patterns each thread finds again without the lock.
    static constexpr std::size_t kRecentPerThread = 8;

    typedef std::shared_ptr<const CompiledRegex> Pattern;

    static RegexCache& instance();

    // The compiled pattern; throws boost::regex_error when it does not
    // compile over code points (a failed pattern is not kept). `pattern`
    // must be UTF-8.
    Pattern get(std::string_view pattern, RegexSyntax options);
    // The pattern when this thread used it lately, else null; compiles
    // nothing. A pattern found here compiled, so it is UTF-8. The thread's
    // list holds it until this thread's next get(), so a call that only
    // matches with it need not share its ownership (two atomic counts).
    static const CompiledRegex* recent(std::string_view pattern, RegexSyntax options);

    // How many patterns this cache has compiled since the process started
    // (for tests and diagnostics).
    unsigned long compilations() const;
    std::size_t size() const;

private:
    typedef std::list<std::pair<std::string, Pattern>> Entries;

    static Pattern compile(std::string_view pattern, RegexSyntax options);
    Pattern compileCounted(std::string_view pattern, RegexSyntax options);
    // The shared cache's entry, compiled when it has none.
    Pattern shared(std::string_view pattern, RegexSyntax options);

    mutable std::mutex m_mutex;
    Entries m_entries;  // most recently used first
    std::unordered_map<std::string, Entries::iterator> m_index;
    unsigned long m_compilations = 0;
};
