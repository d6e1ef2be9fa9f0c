// Reading a pattern into the quick matcher's steps (regex_quick.h). The
// reader accepts only what it knows the library reads the same way and
// refuses the rest: the library then matches the pattern, so a refusal
// costs speed, never an answer.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "regex_quick.h"
#include "regex_traits.h"

typedef QuickRegex::Step Step;
typedef QuickRegex::ByteTable ByteTable;

namespace {

constexpr std::uint32_t kLargestCount = 65535;

// The bytes one character atom ("a", "\d", "[^a-z_]", ".") matches, as the
// library compiles it under the same options: asked of the library for each
// ASCII byte, so case folding, classes, ranges and the dot are its own.
// Kept by atom and options, since pages use the same few atoms in many
// patterns. False when the library does not read the text as one character.
bool atom_bytes(std::string_view atom, RegexSyntax options, ByteTable& out) {
    static std::mutex mutex;
    static std::unordered_map<std::string, ByteTable> kept;
    constexpr std::size_t kMostKept = 1024;
    std::string key = regexCacheKey(atom, options);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = kept.find(key);
        if (found != kept.end()) {
            out = found->second;
            return true;
        }
    }
    ByteTable bytes{};
    bool any = false;
    try {
        const AsciiRegexPattern re(atom.data(), atom.data() + atom.size(), options);
        if (re.mark_count() != 0) return false;
        // One character: never the empty text, never two.
        if (boost::regex_match("", re)) return false;
        for (unsigned c = 0; c < 0x80; ++c) {
            const char text[2] = {static_cast<char>(c), static_cast<char>(c)};
            if (!boost::regex_match(text, text + 1, re)) continue;
            if (boost::regex_match(text, text + 2, re)) return false;
            bytes[c] = any = true;
        }
    } catch (const std::exception&) {
        return false;
    }
    // An atom that matches no byte at all is more likely something this
    // reader took for a character than a set of nothing.
    if (!any) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= kMostKept) kept.clear();
    kept.emplace(std::move(key), bytes);
    out = bytes;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_one_of(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Escaped punctuation that stands for itself: \< \> \` and \' are the
// library's assertions, and are not among these.
const char kEscapedPunctuation[] = ".*+?()[]{}|^$\\/-!\"#%&,:;=@_~";

// Characters standing for themselves outside a set; "]" and "}", which do
// too, are left to the library with everything else.
bool is_literal(char c) { return c >= 0x20 && c < 0x7f && !is_one_of("\\^$.|?*+()[]{}", c); }

}  // namespace

class QuickRegexBuilder {
public:
    QuickRegexBuilder(std::string_view pattern, RegexSyntax options) : m_text(pattern), m_options(options) {}

    std::unique_ptr<const QuickRegex> build(std::size_t groups);

private:
    bool alternative(QuickRegex::Alternative& out);
    bool atom(Step& step);
    bool set();
    bool quantifier(Step& step);
    bool number(std::uint32_t& out);
    // Whether a repeat follows: refused after an anchor, a group or
    // another repeat.
    bool repeatFollows() const { return m_at < m_text.size() && is_one_of("*+?{", m_text[m_at]); }
    const ByteTable* table(const ByteTable& bytes);
    void link(QuickRegex::Alternative& alternative);

    std::string_view m_text;
    RegexSyntax m_options;
    std::size_t m_at = 0;
    std::size_t m_groups = 0;
    std::unique_ptr<QuickRegex> m_quick;
};

std::unique_ptr<const QuickRegex> QuickRegex::compile(std::string_view pattern, RegexSyntax options,
                                                      std::size_t groups) {
    namespace rc = boost::regex_constants;
    // Perl syntax with no options but case folding, lines ("m") and groups
    // left unrecorded.
    const RegexSyntax known = rc::perl | rc::no_mod_m | rc::icase | rc::nosubs;
    if ((options & ~known) != 0) return nullptr;
    return QuickRegexBuilder(pattern, options).build(groups);
}

std::unique_ptr<const QuickRegex> QuickRegexBuilder::build(std::size_t groups) {
    m_quick.reset(new QuickRegex);
    QuickRegex& quick = *m_quick;
    for (;;) {
        quick.m_alternatives.emplace_back();
        if (!alternative(quick.m_alternatives.back())) return nullptr;
        if (m_at == m_text.size()) break;
        ++m_at;  // the "|" between two alternatives
    }
    // Groups the library compiled unrecorded record nothing here either.
    if (groups == 0 && m_groups != 0) {
        for (QuickRegex::Alternative& alternative : quick.m_alternatives) {
            alternative.groups.clear();
            auto& steps = alternative.steps;
            steps.erase(std::remove_if(steps.begin(), steps.end(),
                                       [](const Step& step) { return step.kind == Step::Open || step.kind == Step::Close; }),
                        steps.end());
        }
    } else if (groups != m_groups) {
        return nullptr;
    }
    quick.m_groups = groups;

    quick.m_filtered = true;
    quick.m_anchored = true;
    for (QuickRegex::Alternative& alternative : quick.m_alternatives) {
        link(alternative);
        // The bytes its matches start with, unless it can match empty text.
        bool takesOne = false;
        bool first = true;
        for (const Step& step : alternative.steps) {
            if (step.kind == Step::Open || step.kind == Step::Close) continue;
            if (first && step.kind != Step::Begin) quick.m_anchored = false;
            first = false;
            if (step.kind != Step::Set) continue;
            for (std::size_t c = 0; c < quick.m_firsts.size(); ++c)
                if ((*step.bytes)[c]) quick.m_firsts[c] = true;
            if (step.min > 0) {
                takesOne = true;
                break;
            }
        }
        if (first) quick.m_anchored = false;
        if (!takesOne) quick.m_filtered = false;
    }
    if (quick.m_alternatives.size() == 1 && !quick.m_anchored) {
        // A repeat that starts a pattern of one alternative: after a start
        // from which nothing matched, the library goes on from the byte
        // after the farthest this repeat reached, not from the next byte.
        // For a repeat without a limit, no match starts in between; for a
        // limited one ("\d{0,2}?x") one may, and the library passes it, so
        // such a pattern is the library's. A repeat after "$" is tried only
        // at the subject's end, where no start follows, so it is no lead.
        for (const Step& step : quick.m_alternatives.front().steps) {
            if (step.kind == Step::Open || step.kind == Step::Close) continue;
            if (step.kind != Step::Set || (step.min == 1 && step.max == 1)) break;
            if (step.max != Step::kNoLimit) return nullptr;
            if (step.greedy) quick.m_leadingRun = step.bytes;
            break;
        }
    }
    return std::move(m_quick);
}

// One alternative: steps up to a "|" outside any group, or the pattern's
// end. Groups hold no alternatives of their own and are not repeated.
bool QuickRegexBuilder::alternative(QuickRegex::Alternative& out) {
    std::vector<std::uint8_t> open;
    while (m_at < m_text.size()) {
        if (out.steps.size() >= QuickRegex::kMostSteps) return false;
        const char c = m_text[m_at];
        Step step;
        if (c == '|') {
            if (!open.empty()) return false;
            break;
        }
        if (c == '(') {
            ++m_at;
            if (m_at < m_text.size() && m_text[m_at] == '?') {
                if (m_at + 1 >= m_text.size() || m_text[m_at + 1] != ':') return false;
                m_at += 2;
                open.push_back(0);
                continue;
            }
            if (++m_groups > QuickRegex::kMostGroups) return false;
            open.push_back(static_cast<std::uint8_t>(m_groups));
            step.kind = Step::Open;
            step.group = static_cast<std::uint8_t>(m_groups);
            out.groups.push_back(step.group);
            out.steps.push_back(step);
            continue;
        }
        if (c == ')') {
            if (open.empty()) return false;
            ++m_at;
            const std::uint8_t group = open.back();
            open.pop_back();
            if (repeatFollows()) return false;
            if (group == 0) continue;
            step.kind = Step::Close;
            step.group = group;
            out.steps.push_back(step);
            continue;
        }
        if (c == '^' || c == '$') {
            // At the subject's ends only: with the "m" flag they match at
            // lines, which is the library's to do.
            if (!(m_options & boost::regex_constants::no_mod_m)) return false;
            ++m_at;
            if (repeatFollows()) return false;
            step.kind = c == '^' ? Step::Begin : Step::End;
            out.steps.push_back(step);
            continue;
        }
        if (!atom(step) || !quantifier(step)) return false;
        out.steps.push_back(step);
    }
    return open.empty();
}

bool QuickRegexBuilder::atom(Step& step) {
    const std::size_t from = m_at;
    const char c = m_text[m_at];
    if (c == '[') {
        if (!set()) return false;
    } else if (c == '\\') {
        if (m_at + 1 >= m_text.size()) return false;
        const char escaped = m_text[m_at + 1];
        if (!is_one_of("dDwWsSntrf", escaped) && !is_one_of(kEscapedPunctuation, escaped)) return false;
        m_at += 2;
    } else if (c == '.' || is_literal(c)) {
        ++m_at;
    } else {
        return false;
    }
    ByteTable bytes;
    if (!atom_bytes(m_text.substr(from, m_at - from), m_options, bytes)) return false;
    step.kind = Step::Set;
    step.bytes = table(bytes);
    return true;
}

// A set of plain characters, ranges, class escapes and escaped
// punctuation; one that opens with "]" or holds a "[" (a class name, an
// equivalence or a collating element) is the library's.
bool QuickRegexBuilder::set() {
    ++m_at;
    if (m_at < m_text.size() && m_text[m_at] == '^') ++m_at;
    if (m_at < m_text.size() && m_text[m_at] == ']') return false;
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c == ']') {
            ++m_at;
            return true;
        }
        if (c == '[' || c < 0x20 || c >= 0x7f) return false;
        if (c == '\\') {
            if (m_at + 1 >= m_text.size()) return false;
            const char escaped = m_text[m_at + 1];
            if (!is_one_of("dDwWsS", escaped) && !is_one_of(kEscapedPunctuation, escaped)) return false;
            m_at += 2;
            continue;
        }
        ++m_at;
    }
    return false;
}

bool QuickRegexBuilder::number(std::uint32_t& out) {
    const std::size_t from = m_at;
    std::uint32_t value = 0;
    while (m_at < m_text.size() && is_digit(m_text[m_at])) {
        value = value * 10 + static_cast<std::uint32_t>(m_text[m_at] - '0');
        if (value > kLargestCount) return false;
        ++m_at;
    }
    out = value;
    return m_at != from;
}

bool QuickRegexBuilder::quantifier(Step& step) {
    if (m_at >= m_text.size()) return true;
    switch (m_text[m_at]) {
        case '*':
            step.min = 0;
            step.max = Step::kNoLimit;
            break;
        case '+':
            step.min = 1;
            step.max = Step::kNoLimit;
            break;
        case '?':
            step.min = 0;
            step.max = 1;
            break;
        case '{':
            ++m_at;
            if (!number(step.min)) return false;
            step.max = step.min;
            if (m_at < m_text.size() && m_text[m_at] == ',') {
                ++m_at;
                step.max = Step::kNoLimit;
                if (m_at < m_text.size() && is_digit(m_text[m_at]) && !number(step.max)) return false;
            }
            if (m_at >= m_text.size() || m_text[m_at] != '}' || step.max < step.min) return false;
            break;
        default:
            return true;
    }
    ++m_at;
    if (m_at < m_text.size() && m_text[m_at] == '?') {
        step.greedy = false;
        ++m_at;
    }
    // A possessive repeat, or a repeat of a repeat.
    return !repeatFollows();
}

// The pattern's table holding these bytes: a pattern using \d three times
// keeps one.
const ByteTable* QuickRegexBuilder::table(const ByteTable& bytes) {
    for (const auto& kept : m_quick->m_tables)
        if (*kept == bytes) return kept.get();
    m_quick->m_tables.push_back(std::make_unique<ByteTable>(bytes));
    return m_quick->m_tables.back().get();
}

// What each repeat's next step needs (Step::next and nextIsEnd).
void QuickRegexBuilder::link(QuickRegex::Alternative& alternative) {
    auto& steps = alternative.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        if (step.kind != Step::Set || (step.min == 1 && step.max == 1)) continue;
        std::size_t next = i + 1;
        while (next < steps.size() && (steps[next].kind == Step::Open || steps[next].kind == Step::Close)) ++next;
        if (next == steps.size()) continue;
        if (steps[next].kind == Step::Set && steps[next].min > 0) {
            step.next = steps[next].bytes;
            step.nextApart = true;
            for (std::size_t c = 0; c < step.bytes->size(); ++c)
                if ((*step.bytes)[c] && (*step.next)[c]) step.nextApart = false;
        }
        if (steps[next].kind == Step::End) step.nextIsEnd = true;
    }
}
