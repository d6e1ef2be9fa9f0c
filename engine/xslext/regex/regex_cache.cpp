#include "regex_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Zeros after a pattern's last code point (see RegexCache::compile).
const std::size_t kParserSlack = 8;

// A pattern that ends in an escape character with nothing to escape. The
// matcher's own parser reads past the end of such a pattern inside a
// character set (an open "[" and then the escape), so it is refused before
// the parser sees it, with the error it gives such a pattern outside a set.
bool ends_in_lone_escape(std::string_view pattern) {
    std::size_t escapes = 0;
    for (auto it = pattern.rbegin(); it != pattern.rend() && *it == '\\'; ++it) ++escapes;
    return escapes % 2 == 1;
}

// A pattern that leaves a character set open ("[a", "[a-"): the parser
// reads past the end of some of them, so they are refused before it sees
// them, with the error it gives the others. Escapes, \Q...\E quoting and the
// [:class:], [=equivalence=] and [.collating.] forms inside a set are
// skipped as the parser skips them.
bool leaves_set_open(std::string_view p) {
    const std::size_t n = p.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] == '\\') {
            if (i + 1 < n && p[i + 1] == 'Q') {
                const std::size_t end = p.find("\\E", i + 2);
                if (end == std::string_view::npos) return false;
                i = end + 2;
            } else {
                i += 2;
            }
            continue;
        }
        if (p[i] != '[') {
            ++i;
            continue;
        }
        ++i;
        if (i < n && p[i] == '^') ++i;
        if (i < n && p[i] == ']') ++i;
        bool closed = false;
        while (i < n && !closed) {
            if (p[i] == '\\') {
                i += 2;
            } else if (p[i] == '[' && i + 1 < n && (p[i + 1] == ':' || p[i + 1] == '=' || p[i + 1] == '.')) {
                const char closing[] = {p[i + 1], ']', '\0'};
                const std::size_t end = p.find(closing, i + 2);
                if (end == std::string_view::npos) return true;
                i = end + 2;
            } else {
                closed = p[i] == ']';
                ++i;
            }
        }
        if (!closed) return true;
    }
    return false;
}

}  // namespace

RegexCache& RegexCache::instance() {
    static RegexCache cache;
    return cache;
}

RegexCache::Pattern RegexCache::compile(std::string_view pattern, RegexSyntax options) {
    if (ends_in_lone_escape(pattern)) throw boost::regex_error(boost::regex_constants::error_escape);
    if (leaves_set_open(pattern)) throw boost::regex_error(boost::regex_constants::error_brack);
    // The parser of the installed Boost looks one character past the end of
    // some unfinished patterns (a set left open, a range at the end): the
    // code points it parses are followed by zeros it may read but never
    // takes as part of the pattern.
    typedef boost::u8_to_u32_iterator<const char*, UChar32> Decoder;
    const char* const first = pattern.data();
    const char* const last = first + pattern.size();
    std::vector<UChar32> text(Decoder(first, first, last), Decoder(last, first, last));
    const std::size_t length = text.size();
    text.resize(length + kParserSlack, 0);
    // Given as pointers to const code points, the regex parses this buffer
    // itself; any other iterator type would be copied without the zeros.
    const UChar32* const begin = text.data();
    auto compiled = std::make_shared<CompiledRegex>();
    compiled->codePoints.assign(begin, begin + length, options);
    if (length == pattern.size()) {
        // Every code point was one byte: ASCII. The bytes get the same zeros.
        std::string bytes(pattern);
        bytes.append(kParserSlack, '\0');
        try {
            compiled->ascii = std::make_unique<const AsciiRegexPattern>(bytes.data(), bytes.data() + length, options);
            compiled->quick = QuickRegex::compile(pattern, options, compiled->ascii->mark_count());
        } catch (const boost::regex_error&) {
            // An escape for a character beyond ASCII: over code points only.
        }
    }
    return compiled;
}

RegexCache::Pattern RegexCache::compileCounted(std::string_view pattern, RegexSyntax options) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_compilations;
    }
    return compile(pattern, options);
}

namespace {

// The patterns this thread used last: a page that tests a few patterns on
// every row finds them here without building the key or taking the lock.
// They are the cache's own compilations. Each remembers when it was last
// used, so a hit moves nothing; a miss replaces the oldest.
struct Recent {
    RegexSyntax options;
    std::string pattern;
    RegexCache::Pattern compiled;
    unsigned long used;
};

struct RecentPatterns {
    std::vector<Recent> entries;
    unsigned long clock = 0;
};

RecentPatterns& recent_patterns() {
    thread_local RecentPatterns kept;
    return kept;
}

// The thread's entry for the pattern, marked used now, or null.
Recent* find_recent(RecentPatterns& recent, std::string_view pattern, RegexSyntax options) {
    ++recent.clock;
    for (Recent& entry : recent.entries) {
        // Lengths first: the patterns of a row seldom share one, and then
        // no bytes are compared.
        if (entry.options != options || entry.pattern.size() != pattern.size() ||
            std::memcmp(entry.pattern.data(), pattern.data(), pattern.size()) != 0)
            continue;
        entry.used = recent.clock;
        return &entry;
    }
    return nullptr;
}

}  // namespace

const CompiledRegex* RegexCache::recent(std::string_view pattern, RegexSyntax options) {
    const Recent* found = find_recent(recent_patterns(), pattern, options);
    return found ? found->compiled.get() : nullptr;
}

RegexCache::Pattern RegexCache::get(std::string_view pattern, RegexSyntax options) {
    if (pattern.size() > kLongestKept) return compileCounted(pattern, options);
    RecentPatterns& recent = recent_patterns();
    if (const Recent* found = find_recent(recent, pattern, options)) return found->compiled;
    Pattern compiled = shared(pattern, options);
    if (recent.entries.size() < kRecentPerThread) {
        recent.entries.push_back(Recent{options, std::string(pattern), compiled, recent.clock});
    } else {
        Recent& oldest = *std::min_element(recent.entries.begin(), recent.entries.end(),
                                           [](const Recent& a, const Recent& b) { return a.used < b.used; });
        oldest = Recent{options, std::string(pattern), compiled, recent.clock};
    }
    return compiled;
}

RegexCache::Pattern RegexCache::shared(std::string_view pattern, RegexSyntax options) {
    const std::string key = regexCacheKey(pattern, options);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, found->second);
            return found->second->second;
        }
    }
    // Compiled outside the lock: another thread's call need not wait for
    // it, and two threads compiling the same pattern at once keep one.
    Pattern compiled = compileCounted(pattern, options);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(key);
    if (found != m_index.end()) return found->second->second;
    m_entries.emplace_front(key, compiled);
    m_index.emplace(key, m_entries.begin());
    if (m_entries.size() > kCapacity) {
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    return compiled;
}

unsigned long RegexCache::compilations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_compilations;
}

std::size_t RegexCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
