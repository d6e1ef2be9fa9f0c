#include "dn_plain_runs.h"


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool ends_run(unsigned char c) { return dn_is_special(c) || c < 0x20 || c >= 0x80; }

// ends_run for every byte, for the bytes looked at one by one.
struct RunEnds {
    RunEnds() {
        for (int c = 0; c < 256; ++c) end[c] = ends_run(static_cast<unsigned char>(c));
    }
    bool end[256];
};
const RunEnds kRunEnds;

#if defined(__SSE2__)
// Each byte that lies in [low, high]: moved down by `low` (wrapping), it
// is then at most high - low, and only then.
__m128i in_range(__m128i bytes, char low, char high) {
    const __m128i moved = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_subs_epu8(moved, _mm_set1_epi8(static_cast<char>(high - low))), _mm_setzero_si128());
}

// Each of the 16 bytes that is one of the nine. They lie in four runs of
// the code table ('"' and '#', '+' and ',', ';' to '>', the backslash),
// fewer tests than nine comparisons.
__m128i specials_of_16(__m128i bytes) {
    const __m128i first = _mm_or_si128(in_range(bytes, '"', '#'), in_range(bytes, '+', ','));
    const __m128i second = _mm_or_si128(in_range(bytes, ';', '>'), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    return _mm_or_si128(first, second);
}

__m128i load_16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// A bit per byte of the 16 at `at` that ends a run. Compared as signed
// bytes, those below 0x20 are the control characters and every byte from
// 0x80 on, so one comparison covers both.
int run_ends_of_16(const char* at) {
    const __m128i bytes = load_16(at);
    return _mm_movemask_epi8(_mm_or_si128(specials_of_16(bytes), _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
}
#endif

}  // namespace

bool dn_is_special(unsigned char c) {
    switch (c) {
        case '#':
        case '+':
        case ',':
        case ';':
        case '<':
        case '=':
        case '>':
        case '\\':
        case '"':
            return true;
        default:
            return false;
    }
}

const char* dn_plain_run_end(const char* at, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time; the last sixteen of the text are read as a
    // whole too, whatever of them was seen already being left out, so that
    // no byte past `end` is ever read and no tail goes byte by byte.
    if (end - at >= 16) {
        const char* const last = end - 16;
        for (; at < last; at += 16) {
            if (const int ends = run_ends_of_16(at)) return at + __builtin_ctz(ends);
        }
        const int ends = run_ends_of_16(last) >> (at - last);
        return ends ? at + __builtin_ctz(ends) : end;
    }
#endif
    while (at < end && !kRunEnds.end[static_cast<unsigned char>(*at)]) ++at;
    return at;
}

const char* dn_count_specials(const char* at, const char* end, size_t& count, const char*& first) {
#if defined(__SSE2__)
    // As dn_plain_run_end: sixteen bytes at a time, the last sixteen read
    // whole with what was seen of them left out. A byte past ASCII is the
    // sign bit of its lane.
    if (end - at >= 16) {
        const char* const last = end - 16;
        int skip = 0;
        for (const char* chunk = at;; chunk += 16) {
            if (chunk > last) {
                skip = static_cast<int>(chunk - last);
                chunk = last;
            }
            const __m128i bytes = load_16(chunk);
            unsigned specials = static_cast<unsigned>(_mm_movemask_epi8(specials_of_16(bytes))) >> skip;
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes)) >> skip;
            // Only the specials before the first byte past ASCII count.
            const int stop = high ? __builtin_ctz(high) : 16;
            if (stop < 16) specials &= (1u << stop) - 1;
            if (specials && !first) first = chunk + skip + __builtin_ctz(specials);
            // Counted a bit at a time: they are few, and a population
            // count is a library call on the processors built for.
            for (; specials; specials &= specials - 1) ++count;
            if (stop < 16) return chunk + skip + stop;
            if (chunk == last) return end;
        }
    }
#endif
    for (; at < end; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 0x80) return at;
        if (!dn_is_special(c)) continue;
        if (!first) first = at;
        ++count;
    }
    return end;
}
