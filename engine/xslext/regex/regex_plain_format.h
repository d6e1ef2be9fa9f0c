// Replacements that only copy ASCII text and name the match or a group:
// "$n" (group n, "$0" the whole match), "$&" (the match), "$$" (a dollar)
// and a "$" that ends the format. Most replacements pages write are such.
// Written out here, a group costs a lookup; the matcher's own formatter
// copies the rest of the format into a new vector to read each group's
// number. Any other format (an escape, braces, "$+", "$`", "$'", a verb
// such as "$MATCH", a character beyond ASCII) is left to that formatter.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The most digits of a group number read here: a longer number is left to
// the matcher's formatter, whose conversion to int it would outgrow.
constexpr std::size_t kPlainFormatDigits = 9;

// Whether `format` is a plain format as described above.
bool regexIsPlainFormat(std::string_view format);

// Writes a plain format for `match` to `out` (an output iterator with a
// static copy(first, last, out) for runs of characters), as the matcher's
// Perl formatter writes it: a group that did not take part, or beyond the
// pattern's count, writes nothing.
template <class Match, class Out>
Out regexWritePlainFormat(std::string_view format, const Match& match, Out out) {
    const char* at = format.data();
    const char* const end = at + format.size();
    while (at != end) {
        const void* found = std::memchr(at, '$', static_cast<std::size_t>(end - at));
        const char* const dollar = found ? static_cast<const char*>(found) : end;
        if (dollar != at) out = Out::copy(at, dollar, out);
        if (dollar == end) break;
        at = dollar + 1;
        if (at == end || *at == '$') {
            *out = '$';
            ++out;
            if (at != end) ++at;
            continue;
        }
        int group = 0;
        if (*at == '&') {
            ++at;
        } else {
            for (; at != end && *at >= '0' && *at <= '9'; ++at) group = group * 10 + (*at - '0');
        }
        // A group past the pattern's count writes nothing, as the match's
        // own indexing would answer (out of line) with an empty one.
        if (static_cast<std::size_t>(group) >= match.size()) continue;
        const auto& sub = match.begin()[group];
        if (sub.first != sub.second) out = Out::copy(sub.first, sub.second, out);
    }
    return out;
}
