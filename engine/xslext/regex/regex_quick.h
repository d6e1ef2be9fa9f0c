// A small matcher over ASCII bytes for the simple patterns most pages
// write: a few alternatives, each a sequence of characters, escapes such as
// \d and \w, sets and the dot, with greedy or lazy repeats, groups around
// parts of the sequence, and ^ and $ at the subject's ends. On a row's
// short text the library's matcher spends most of a search setting itself
// up and stepping through its general machine; this one walks a flat list
// of steps and keeps the repeats it may take back on a small stack.
//
// It answers exactly what the library answers: a pattern holding anything
// else (an alternative inside a group, a repeated group, an assertion, a
// back-reference...) is not compiled this way, every character test is
// read off the library's own compilation of that character's atom, and a
// search that takes more steps than this matcher allows itself is left
// undecided, for the library to search and to bound as it bounds any.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

#include "regex_syntax.h"

class QuickRegex {
public:
    // The most groups, and steps, a pattern may have to be compiled this way.
    static constexpr std::size_t kMostGroups = 15;
    static constexpr std::size_t kMostSteps = 64;

    // The pattern compiled for this matcher, or null when it holds anything
    // the matcher does not read (the library then matches it). `groups` is
    // the library's count of the compiled pattern's groups (mark_count).
    // The pattern must have compiled with the library under `options`.
    static std::unique_ptr<const QuickRegex> compile(std::string_view pattern, RegexSyntax options,
                                                     std::size_t groups);

    enum class Outcome { NoMatch, Match, Undecided };

    // Searches [start, last) of the subject [first, last) as
    // boost::regex_search(start, last, match, re, flags, first) does, with
    // flags match_default, or match_not_initial_null when `notInitialNull`:
    // the same answer, and on a match the same whole match and groups in
    // `match` (its prefix, suffix and groups as the library leaves them).
    // Undecided, with `match` unspecified, past this matcher's step bound.
    Outcome search(const char* first, const char* last, const char* start, bool notInitialNull,
                   boost::match_results<const char*>& match) const;

    QuickRegex(const QuickRegex&) = delete;
    QuickRegex& operator=(const QuickRegex&) = delete;

    // Which bytes a character atom matches: one entry per byte value.
    typedef std::array<bool, 256> ByteTable;

    struct Step {
        enum Kind : std::uint8_t { Set, Open, Close, Begin, End };
        static constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;
        Kind kind = Set;
        bool greedy = true;
        // Open and Close: the group's number.
        std::uint8_t group = 0;
        std::uint32_t min = 1;
        std::uint32_t max = 1;
        // Set: the bytes it takes.
        const ByteTable* bytes = nullptr;
        // A repeat: what the step after it needs, to spare trying the rest
        // of the pattern where it cannot go on. A byte of `next`, when
        // that step is a set that takes one; the subject's end, when it is
        // End; else nothing.
        const ByteTable* next = nullptr;
        bool nextIsEnd = false;
        // No byte the repeat takes is one `next` takes: a greedy repeat
        // can go on only from the end of its run ("\w+=").
        bool nextApart = false;
    };

    struct Alternative {
        std::vector<Step> steps;
        // The groups it records: the others take no part in its match.
        std::vector<std::uint8_t> groups;
    };

private:
    friend class QuickRegexBuilder;
    QuickRegex() = default;

    std::vector<Alternative> m_alternatives;
    // The tables the steps point into, each made apart, so that none moves
    // when another is added.
    std::vector<std::unique_ptr<ByteTable>> m_tables;
    std::size_t m_groups = 0;
    // The bytes a match can start with, when every match takes one.
    bool m_filtered = false;
    ByteTable m_firsts{};
    // Every match starts at the subject's start.
    bool m_anchored = false;
    // The pattern's one alternative starts with a greedy unbounded repeat
    // of these bytes: when no match starts at a byte, none starts within
    // that repeat's run of bytes from there either.
    const ByteTable* m_leadingRun = nullptr;
};
