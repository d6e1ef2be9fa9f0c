// The quick matcher's search: the leftmost match first; at each start the
// alternatives from the left, and in each the repeats in the library's
// order (greedy ones from the longest, lazy ones from the shortest), so the
// first match found is the one the library finds.
#include "regex_quick.h"

#include <algorithm>

namespace {

typedef QuickRegex::Step Step;

// Steps a search may take before it leaves the subject to the library: a
// base for short texts and a few per byte searched. Far below the library's
// own bound (100,000 states and more), so that nothing this matcher decides
// is a search the library would have given up.
constexpr std::size_t kBaseSteps = 10000;
constexpr std::size_t kStepsPerByte = 4;

// How many bytes from `text` on, up to `most`, the table takes: the
// length of a greedy repeat's run.
inline std::size_t run_length(const QuickRegex::ByteTable& table, const unsigned char* text, std::size_t most) {
    const bool* const takes = table.data();
    const unsigned char* at = text;
    const unsigned char* const stop = text + most;
    while (at != stop && takes[*at]) ++at;
    return static_cast<std::size_t>(at - text);
}

// A repeat that may give back (greedy) or take (lazy) more bytes.
struct Choice {
    std::size_t step;
    std::size_t from;
    std::size_t count;
};

class Search {
public:
    Search(const unsigned char* subject, std::size_t length, std::size_t start, bool notInitialNull,
           std::size_t steps)
        : m_subject(subject), m_length(length), m_start(start), m_notInitialNull(notInitialNull), m_steps(steps) {}

    // Whether the alternative matches from `at`; its end in `end` and its
    // groups in `spans` (only its own groups are written).
    bool match(const QuickRegex::Alternative& alternative, std::size_t at, std::size_t& end);
    bool undecided() const { return m_undecided; }

    std::size_t spans[2 * (QuickRegex::kMostGroups + 1)];

private:
    // Whether the rest of the alternative can go on from `pos` after a
    // repeat (Step::next).
    bool mayGoOn(const Step& step, std::size_t pos) const {
        if (step.next) return pos < m_length && (*step.next)[m_subject[pos]];
        return !step.nextIsEnd || pos == m_length;
    }
    // The repeat's next count to try, greedy: fewer; lazy: more. False when
    // none is left, or the search ran out of steps.
    bool retry(const Step& step, Choice& choice);
    // Counts `n` steps of work (each byte a repeat reads is one); false,
    // and the search undecided, when they are more than it has left.
    bool charge(std::size_t n) {
        if (n > m_steps) {
            m_steps = 0;
            m_undecided = true;
            return false;
        }
        m_steps -= n;
        return true;
    }

    const unsigned char* m_subject;
    std::size_t m_length;
    std::size_t m_start;
    bool m_notInitialNull;
    std::size_t m_steps;
    bool m_undecided = false;
};

bool Search::retry(const Step& step, Choice& choice) {
    if (step.greedy) {
        // Within the run every byte is the repeat's, so none is the next
        // step's.
        if (step.nextApart) return false;
        while (choice.count > step.min && charge(1)) {
            --choice.count;
            if (mayGoOn(step, choice.from + choice.count)) return true;
        }
        return false;
    }
    const std::size_t most = std::min<std::size_t>(step.max, m_length - choice.from);
    while (choice.count < most && (*step.bytes)[m_subject[choice.from + choice.count]] && charge(1)) {
        ++choice.count;
        if (mayGoOn(step, choice.from + choice.count)) return true;
    }
    return false;
}

bool Search::match(const QuickRegex::Alternative& alternative, std::size_t at, std::size_t& end) {
    const Step* const steps = alternative.steps.data();
    const std::size_t count = alternative.steps.size();
    Choice choices[QuickRegex::kMostSteps];
    std::size_t made = 0;
    std::size_t i = 0;
    std::size_t pos = at;
    for (;;) {
        if (!charge(1)) return false;
        bool failed = false;
        if (i == count) {
            // The whole alternative matched. An empty match where the
            // search began is refused when asked, and the search goes on.
            if (!(m_notInitialNull && pos == m_start)) {
                end = pos;
                return true;
            }
            failed = true;
        } else {
            const Step& step = steps[i];
            switch (step.kind) {
                case Step::Set:
                    if (step.min == 1 && step.max == 1) {
                        failed = pos == m_length || !(*step.bytes)[m_subject[pos]];
                        ++pos;
                        break;
                    }
                    {
                        Choice choice{i, pos, 0};
                        // Greedy: the whole run; lazy: the least it must take.
                        const std::size_t most = std::min<std::size_t>(step.greedy ? step.max : step.min,
                                                                       m_length - pos);
                        choice.count = run_length(*step.bytes, m_subject + pos, most);
                        if (!charge(choice.count)) return false;
                        failed = choice.count < step.min ||
                                 (!mayGoOn(step, pos + choice.count) && !retry(step, choice));
                        if (m_undecided) return false;
                        if (!failed) {
                            choices[made++] = choice;
                            pos += choice.count;
                        }
                    }
                    break;
                case Step::Open:
                    spans[2 * step.group] = pos;
                    break;
                case Step::Close:
                    spans[2 * step.group + 1] = pos;
                    break;
                case Step::Begin:
                    failed = pos != 0;
                    break;
                case Step::End:
                    failed = pos != m_length;
                    break;
            }
            ++i;
        }
        if (!failed) continue;
        // Back to the latest repeat that can change its count; the steps
        // after it are taken again from its new end.
        for (;;) {
            if (made == 0) return false;
            Choice& choice = choices[made - 1];
            if (retry(steps[choice.step], choice)) break;
            if (m_undecided) return false;
            --made;
        }
        const Choice& choice = choices[made - 1];
        i = choice.step + 1;
        pos = choice.from + choice.count;
    }
}

}  // namespace

QuickRegex::Outcome QuickRegex::search(const char* first, const char* last, const char* start, bool notInitialNull,
                                       boost::match_results<const char*>& match) const {
    const auto* const subject = reinterpret_cast<const unsigned char*>(first);
    const std::size_t length = static_cast<std::size_t>(last - first);
    std::size_t at = static_cast<std::size_t>(start - first);
    Search search(subject, length, at, notInitialNull, kBaseSteps + kStepsPerByte * (length - at));
    for (; at <= length; ++at) {
        if (m_anchored && at != 0) return Outcome::NoMatch;
        if (m_filtered) {
            while (at < length && !m_firsts[subject[at]]) ++at;
            // Every match takes a byte: none starts at the end.
            if (at == length) return Outcome::NoMatch;
        }
        for (const Alternative& alternative : m_alternatives) {
            std::size_t end = 0;
            if (search.match(alternative, at, end)) {
                // set_size leaves every group unmatched at `last`, as the
                // library's set_first(i) leaves them again: its escape_k
                // form sets the prefix and the match's start alone, without
                // that second pass over the groups.
                match.set_size(1 + m_groups, start, last);
                match.set_base(start);
                match.set_first(first + at, 0, true);
                match.set_second(first + end);
                if (m_groups != 0)
                    for (std::uint8_t group : alternative.groups) {
                        match.set_first(first + search.spans[2 * group], group);
                        match.set_second(first + search.spans[2 * group + 1], group);
                    }
                return Outcome::Match;
            }
            if (search.undecided()) return Outcome::Undecided;
        }
        if (m_leadingRun) {
            // No match starts here, so none starts within the run of the
            // leading repeat's bytes from here: from there the repeat
            // could only end where it could end from here, and the rest of
            // the pattern would be tried from the same places.
            const std::size_t run = run_length(*m_leadingRun, subject + at, length - at);
            if (run) at += run;
        }
    }
    return Outcome::NoMatch;
}
