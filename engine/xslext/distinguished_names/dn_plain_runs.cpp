#include "dn_plain_runs.h"

#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool ends_run(unsigned char c) {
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
            return c < 0x20 || c >= 0x80;
    }
}

// ends_run for every byte, for the bytes looked at one by one.
struct RunEnds {
    RunEnds() {
        for (int c = 0; c < 256; ++c) end[c] = ends_run(static_cast<unsigned char>(c));
    }
    bool end[256];
};
const RunEnds kRunEnds;

#if defined(__SSE2__)
// A bit per byte of the 16 at `at` that ends a run. Compared as signed
// bytes, those below 0x20 are the control characters and every byte from
// 0x80 on, so one comparison covers both.
int run_ends_of_16(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i ends = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    for (char special : {'#', '+', ',', ';', '<', '=', '>', '\\', '"'})
        ends = _mm_or_si128(ends, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(special)));
    return _mm_movemask_epi8(ends);
}
#endif

}  // namespace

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
