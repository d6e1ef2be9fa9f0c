#include "regex_operations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "regex_cache.h"
#include "regex_plain_format.h"
#include "regex_quick.h"
#include "regex_text.h"
#include "regex_traits.h"

namespace {

namespace rc = boost::regex_constants;

// Thrown by the result's writer when the result would exceed the limit.
struct ResultTooLarge {};

void fail(RegexFailure& failure, int code, const std::string& message) {
    failure.code = code;
    failure.message = message;
}

// The matcher reports a match that ran out of bounds as a plain
// runtime_error carrying the text of its error code: the code is found
// again by that text.
int code_of_matcher_error(const std::runtime_error& e) {
    const boost::icu_regex_traits traits;
    for (rc::error_type code : {rc::error_complexity, rc::error_stack, rc::error_space})
        if (traits.error_string(code) == e.what()) return code;
    return rc::error_unknown;
}

// What one call of this thread works in, kept from call to call: a page
// calls the functions on every row, and buffers that keep their capacity
// spare the allocations of each call. Text beyond ASCII is matched over
// code points rather than over its UTF-8: decoding once is cheaper than
// decoding at every step the matcher takes, backtracking included; ASCII
// text needs no decoding and is matched as it is. A row often puts one subject
// to several patterns in turn, so the last subject's decoding is kept with
// its text and used again for the same text.
struct Scratch {
    std::vector<UChar32> subject;
    std::string subjectText;
    bool subjectKept = false;
    std::vector<UChar32> format;
    // The last replacement's text and whether it is plain: a page replaces
    // with one format on every row, and comparing it costs less than
    // reading it again. A format longer than kKeptFormatBytes is not kept.
    std::string lastFormat;
    bool lastFormatKept = false;
    bool lastFormatPlain = false;
    // The matcher sizes its match to the pattern's groups on every search,
    // growing or cutting its vector when the size changes; a row that puts
    // patterns with different group counts in turn would do that on every
    // call. So each count has its own match, which keeps its size; the
    // search refills it whole, so nothing of a former call is read.
    static constexpr std::size_t kSizedMatches = 8;
    std::array<boost::match_results<const UChar32*>, kSizedMatches> matches;
    std::array<boost::match_results<const char*>, kSizedMatches> asciiMatches;

    // The subject's code points in `subject`; false when it is not UTF-8.
    bool decodeSubject(std::string_view text);
};

// Past this many code points a buffer is let go after its call, so that one
// huge subject does not stay in the thread's memory.
constexpr std::size_t kKeptCodePoints = 16 * 1024;

bool Scratch::decodeSubject(std::string_view text) {
    if (subjectKept && text == subjectText) return true;
    subjectKept = false;
    if (!regexDecodeUtf8(text, subject)) return false;
    if (text.size() <= kKeptCodePoints) {
        subjectText.assign(text.data(), text.size());
        subjectKept = true;
    }
    return true;
}

// The thread's match for a pattern with `groups` groups: its own up to
// kSizedMatches - 2 groups, one shared by all larger counts.
template <class Match>
Match& match_for(std::array<Match, Scratch::kSizedMatches>& matches, std::size_t groups) {
    return matches[std::min(groups, Scratch::kSizedMatches - 1)];
}

Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
}

constexpr std::size_t kKeptFormatBytes = 256;

// regexIsPlainFormat, answered from the thread's last format when it is
// the same text.
bool is_plain_format(std::string_view format) {
    Scratch& work = scratch();
    if (work.lastFormatKept && std::string_view(work.lastFormat) == format) return work.lastFormatPlain;
    const bool plain = regexIsPlainFormat(format);
    work.lastFormatKept = format.size() <= kKeptFormatBytes;
    if (work.lastFormatKept) {
        work.lastFormat.assign(format.data(), format.size());
        work.lastFormatPlain = plain;
    }
    return plain;
}

void release_large(std::vector<UChar32>& buffer) {
    if (buffer.capacity() > kKeptCodePoints) std::vector<UChar32>().swap(buffer);
}

void release_large(Scratch& work) {
    if (work.subject.capacity() > kKeptCodePoints) {
        work.subjectKept = false;
        std::string().swap(work.subjectText);
    }
    release_large(work.subject);
    release_large(work.format);
}

// Appends code point `c`, at least U+0080, as UTF-8, as the matcher's own
// UTF-8 writer does: a surrogate is written as its three bytes (the
// caller's check of the result refuses it), a value beyond U+10FFFF is
// refused.
void appendLongUtf8(std::string& out, char32_t c) {
    if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        throw std::out_of_range("Invalid UTF-32 code point passed to utf8_output_iterator");
    }
}

inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else
        appendLongUtf8(out, c);
}

// Eight bytes at a time: every call asks it of its subject, and a row's
// text is tens of bytes.
bool is_ascii(std::string_view text) {
    const char* at = text.data();
    std::size_t left = text.size();
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        if (word & 0x8080808080808080u) return false;
    }
    for (; left != 0; ++at, --left)
        if (static_cast<unsigned char>(*at) >= 0x80) return false;
    return true;
}

// Appends the code points as UTF-8; a run of ASCII, the usual case, is
// written through a pointer.
void append_encoded(std::string& out, const UChar32* first, const UChar32* last) {
    if (first == last) return;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(last - first));
    char* const begin = &out[0];
    char* to = begin + start;
    for (; first != last && static_cast<char32_t>(*first) < 0x80; ++first) *to++ = static_cast<char>(*first);
    out.resize(static_cast<std::size_t>(to - begin));
    for (; first != last; ++first) appendUtf8(out, static_cast<char32_t>(*first));
}

// How many bytes append_encoded writes for the code points.
std::size_t encoded_length(const UChar32* first, const UChar32* last) {
    std::size_t length = 0;
    for (; first != last; ++first) {
        const auto c = static_cast<char32_t>(*first);
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return length;
}

// The first match in [start, last) of the subject [first, last), with flags
// match_default or match_not_initial_null (and format flags, which a search
// ignores), as boost::regex_search answers it: over bytes by the quick
// matcher when the pattern has one and it decides, by the library
// otherwise.
template <class Pattern, class Char>
bool search(const Pattern& re, const QuickRegex* quick, const Char* first, const Char* last, const Char* start,
            boost::match_results<const Char*>& match, boost::match_flag_type flags = rc::match_default) {
    if constexpr (std::is_same_v<Char, char>) {
        const boost::match_flag_type quickFlags = rc::match_not_initial_null | rc::format_first_only;
        if (quick && (flags & ~quickFlags) == 0) {
            const QuickRegex::Outcome outcome =
                quick->search(first, last, start, (flags & rc::match_not_initial_null) != 0, match);
            if (outcome != QuickRegex::Outcome::Undecided) return outcome == QuickRegex::Outcome::Match;
        }
    }
    return boost::regex_search(start, last, match, re, flags, first);
}

// What one operation does with the compiled pattern, over the subject's
// bytes or over its code points: the pattern, its quick matcher
// (regex_quick.h; null when it has none), the subject's first and last
// character and the thread's match. Two functions, so that the bytes' code,
// which most calls run, lies apart from the code points' code, and one
// run_body() serves every operation.
class RegexBody {
public:
    virtual void bytes(const AsciiRegexPattern& re, const QuickRegex* quick, const char* first, const char* last,
                       boost::match_results<const char*>& match) = 0;
    virtual void codePoints(const RegexPattern& re, const UChar32* first, const UChar32* last,
                            boost::match_results<const UChar32*>& match) = 0;

protected:
    ~RegexBody() = default;
};

// A generic lambda as a RegexBody: called with a null quick matcher over
// code points.
template <class Body>
class BodyOf final : public RegexBody {
public:
    explicit BodyOf(Body& body) : m_body(body) {}
    void bytes(const AsciiRegexPattern& re, const QuickRegex* quick, const char* first, const char* last,
               boost::match_results<const char*>& match) override {
        m_body(re, quick, first, last, match);
    }
    void codePoints(const RegexPattern& re, const UChar32* first, const UChar32* last,
                    boost::match_results<const UChar32*>& match) override {
        m_body(re, static_cast<const QuickRegex*>(nullptr), first, last, match);
    }

private:
    Body& m_body;
};

// Runs `body` over the compiled pattern and turns every failure the matcher
// can raise into `failure`: over bytes when the subject and the pattern are
// ASCII, over code points otherwise.
// The matcher's checks of UTF-8 are a last line: the texts were checked
// before.
bool run_body(std::string_view subject, std::string_view pattern, RegexSyntax options, RegexMatching matching,
              RegexFailure& failure, RegexBody& body) {
    // A pattern this thread used lately was checked then: only another one
    // is read again. The thread's list keeps such a pattern alive through
    // this call; one fetched from the shared cache now is held here.
    const CompiledRegex* compiled = RegexCache::recent(pattern, options);
    RegexCache::Pattern held;
    if (!compiled && !regexIsUtf8(pattern)) {
        fail(failure, rc::error_bad_pattern, "the pattern is not UTF-8");
        return false;
    }
    Scratch& work = scratch();
    const bool ascii = matching == RegexMatching::Fastest && is_ascii(subject);
    if (!ascii && !work.decodeSubject(subject)) {
        release_large(work);
        fail(failure, rc::error_unknown, "the subject is not UTF-8");
        return false;
    }
    try {
        if (!compiled) {
            held = RegexCache::instance().get(pattern, options);
            compiled = held.get();
        }
        if (ascii && compiled->ascii) {
            const AsciiRegexPattern& re = *compiled->ascii;
            body.bytes(re, compiled->quick.get(), subject.data(), subject.data() + subject.size(),
                       match_for(work.asciiMatches, re.mark_count()));
        } else {
            if (ascii) work.decodeSubject(subject);
            const UChar32* first = work.subject.data();
            body.codePoints(compiled->codePoints, first, first + work.subject.size(),
                            match_for(work.matches, compiled->codePoints.mark_count()));
        }
        release_large(work);
        return true;
    } catch (const boost::regex_error& e) {
        fail(failure, e.code(), e.what());
    } catch (const ResultTooLarge&) {
        fail(failure, rc::error_space, "the result exceeds " + std::to_string(kRegexResultLimit) + " bytes");
    } catch (const std::runtime_error& e) {
        fail(failure, code_of_matcher_error(e), e.what());
    } catch (const std::out_of_range& e) {
        // A code point that UTF-8 cannot hold, made by an escape of the
        // replacement.
        fail(failure, rc::error_escape, e.what());
    }
    release_large(work);
    return false;
}

// run_body() with a generic lambda for both bodies.
template <class Body>
bool run(std::string_view subject, std::string_view pattern, RegexSyntax options, RegexMatching matching,
         RegexFailure& failure, Body body) {
    BodyOf<Body> of(body);
    return run_body(subject, pattern, options, matching, failure, of);
}

// Appends the bytes, refusing to grow the string past the limit. Out of
// line: a replacement copies text from several places, and one copy of the
// check and of the string's append serves them all.
[[gnu::noinline]] void append_bounded(std::string& out, const char* text, std::size_t length) {
    if (out.size() + length > kRegexResultLimit) throw ResultTooLarge();
    out.append(text, length);
}

// Appends the replaced text's characters to a string as UTF-8, refusing
// to grow it past the limit.
template <class Char>
class BoundedAppender {
public:
    typedef std::output_iterator_tag iterator_category;
    typedef void value_type;
    typedef void difference_type;
    typedef void pointer;
    typedef void reference;

    explicit BoundedAppender(std::string& out) : m_out(&out) {}
    BoundedAppender& operator*() { return *this; }
    BoundedAppender& operator++() { return *this; }
    BoundedAppender operator++(int) { return *this; }
    BoundedAppender& operator=(Char c) {
        if (m_out->size() >= kRegexResultLimit) throw ResultTooLarge();
        append(c);
        return *this;
    }

    // Text copied as it is (before, between and after the matches): over
    // bytes, appended whole.
    template <class Iterator>
    static BoundedAppender copy(Iterator first, Iterator last, BoundedAppender out) {
        if constexpr (std::is_same_v<Char, char>) {
            append_bounded(*out.m_out, first, static_cast<std::size_t>(last - first));
            return out;
        } else {
            return std::copy(first, last, out);
        }
    }

private:
    void append(char c) { m_out->push_back(c); }
    void append(UChar32 c) { appendUtf8(*m_out, static_cast<char32_t>(c)); }

    std::string* m_out;
};

}  // namespace

bool regexTest(std::string_view subject, std::string_view pattern, RegexSyntax options, bool& found,
               RegexFailure& failure, RegexMatching matching) {
    return run(subject, pattern, options, matching, failure,
               [&](const auto& re, const QuickRegex* quick, auto first, auto last, auto& match) {
                   found = search(re, quick, first, last, first, match);
               });
}

bool regexFirstMatch(std::string_view subject, std::string_view pattern, RegexSyntax options, RegexMatchTexts& found,
                     RegexFailure& failure, RegexMatching matching) {
    found.texts.clear();
    found.encoded.clear();
    return run(subject, pattern, options, matching, failure,
               [&](const auto& re, const QuickRegex* quick, auto first, auto last, auto& match) {
        if (!search(re, quick, first, last, first, match)) return;
        typedef std::remove_const_t<std::remove_pointer_t<decltype(first)>> Char;
        found.texts.reserve(match.size());
        std::size_t total = 0;
        // Over the sub-matches in place: indexing the match checks each
        // index against its size, out of line.
        for (const auto& sub : match) {
            if (!sub.matched || sub.first == sub.second) continue;
            if constexpr (std::is_same_v<Char, char>) {
                found.texts.emplace_back(sub.first, static_cast<std::size_t>(sub.second - sub.first));
                total += found.texts.back().size();
            } else {
                append_encoded(found.encoded, sub.first, sub.second);
                total = found.encoded.size();
            }
            if (total > kRegexResultLimit) throw ResultTooLarge();
        }
        if constexpr (!std::is_same_v<Char, char>) {
            // The texts lie one after the other in `encoded`, which has
            // stopped growing.
            const char* at = found.encoded.data();
            for (const auto& sub : match) {
                if (!sub.matched || sub.first == sub.second) continue;
                const std::size_t length = encoded_length(sub.first, sub.second);
                found.texts.emplace_back(at, length);
                at += length;
            }
        }
    });
}

bool regexFirstMatch(std::string_view subject, std::string_view pattern, RegexSyntax options,
                     std::vector<std::string>& texts, RegexFailure& failure, RegexMatching matching) {
    RegexMatchTexts found;
    const bool done = regexFirstMatch(subject, pattern, options, found, failure, matching);
    texts.assign(found.texts.begin(), found.texts.end());
    return done;
}

namespace {

// Whether a search from the end of the text cannot find anything: the
// pattern matches no empty text and may start anywhere, so the library's
// search would try nothing there (perl_matcher::find_restart_any). A
// replacement whose last match ends the subject asks that, and is spared
// building the matcher for it; the library's way (`searchAtEnd`) searches.
template <class Pattern>
bool nothing_at_end(const Pattern& re) {
    return re.get_restart_type() == boost::regbase::restart_any && !re.can_be_null();
}

// u32regex_replace over code points, step for step as the library's own
// loop (a search from the start, then from the end of each match, an empty
// match not taken again at the same place; text between matches copied),
// with the thread's match instead of the iterator and the shared state the
// library makes per call. Over bytes the same, for ASCII text. `write`
// writes the replacement of one match.
template <class Pattern, class Char, class Write>
void replace(const Pattern& re, const QuickRegex* quick, const Char* first, const Char* last,
             boost::match_flag_type flags, boost::match_results<const Char*>& match, BoundedAppender<Char> out,
             bool searchAtEnd, Write write) {
    typedef BoundedAppender<Char> Out;
    bool found = search(re, quick, first, last, first, match, flags);
    if (!found) {
        Out::copy(first, last, out);
        return;
    }
    const Char* lastMatched = first;
    while (found) {
        out = Out::copy(match.prefix().first, match.prefix().second, out);
        out = write(match, out);
        lastMatched = match[0].second;
        if (flags & rc::format_first_only) break;
        boost::match_flag_type next = flags;
        if (!match.length() || (next & rc::match_posix)) next |= rc::match_not_initial_null;
        found = (lastMatched != last || searchAtEnd || !nothing_at_end(re)) &&
                search(re, quick, first, last, lastMatched, match, next);
        if (found) match.set_base(first);
    }
    Out::copy(lastMatched, last, out);
}

}  // namespace

bool regexReplace(std::string_view subject, std::string_view pattern, RegexSyntax options, std::string_view format,
                  bool all, std::string& result, RegexFailure& failure, RegexMatching matching) {
    // A plain format (regex_plain_format.h) is ASCII, so UTF-8, and is
    // written without the library's formatter or a decoded copy.
    const bool library = matching == RegexMatching::CodePoints;
    const bool plain = !library && is_plain_format(format);
    if (!plain && !regexDecodeUtf8(format, scratch().format)) {
        fail(failure, rc::error_unknown, "the replacement is not UTF-8");
        return false;
    }
    // A format escape can make a character beyond ASCII (\x{e9}) or change
    // the case of one (\u): a format with an escape is applied over code
    // points only.
    const bool escapes = !plain && format.find('\\') != std::string_view::npos;
    if (escapes || (!plain && !is_ascii(format))) matching = RegexMatching::CodePoints;
    const bool done = run(subject, pattern, options, matching, failure,
                          [&](const auto& re, const QuickRegex* quick, auto first, auto last, auto& match) {
        result.clear();
        // Room for the subject as it is: most replacements keep about its
        // length, and the string need not grow step by step.
        result.reserve(subject.size());
        const boost::match_flag_type flags = all ? rc::format_perl : rc::format_perl | rc::format_first_only;
        typedef std::remove_const_t<std::remove_pointer_t<decltype(first)>> Char;
        typedef BoundedAppender<Char> Out;
        typedef std::remove_reference_t<decltype(match)> Match;
        if (plain) {
            replace(re, quick, first, last, flags, match, Out(result), library,
                    [&](const Match& m, Out out) { return regexWritePlainFormat(format, m, out); });
            return;
        }
        const Char* formatFirst;
        const Char* formatLast;
        if constexpr (std::is_same_v<Char, char>) {
            formatFirst = format.data();
            formatLast = formatFirst + format.size();
        } else {
            const std::vector<UChar32>& decoded = scratch().format;
            formatFirst = decoded.empty() ? nullptr : decoded.data();
            formatLast = formatFirst ? formatFirst + decoded.size() : nullptr;
        }
        // The library's formatter reads more of the match than the quick
        // matcher writes (the last group closed, named groups).
        replace(re, nullptr, first, last, flags, match, Out(result), library, [&](const Match& m, Out out) {
            return boost::BOOST_REGEX_DETAIL_NS::regex_format_imp(out, m, formatFirst, formatLast, flags,
                                                                  re.get_traits());
        });
    });
    // Escapes of the format (\0, \x{D800}) can make characters no text
    // holds; without an escape the result holds only characters of the
    // subject and of the format, which were checked.
    if (done && escapes && !regexIsXPathText(result)) {
        fail(failure, rc::error_escape, "the replacement makes a character that text cannot hold");
        return false;
    }
    return done;
}
