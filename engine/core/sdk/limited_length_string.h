// A string of at most N - 1 characters kept in place (no heap), as the
// shared environment cache stores its short texts. It knows three states:
// unspecified (all bytes 0), specified and empty (first byte 0, second byte
// 1) and specified with text (first byte not 0).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

namespace QXL {

template <unsigned N, class C = char>
class limited_length_string {
    static_assert(N >= 2, "room for the empty-but-specified mark");

public:
    enum { capacity = N - 1 };

    limited_length_string() { std::memset(m_data, 0, sizeof(m_data)); }
    limited_length_string(const C* text) { *this = text; }
    limited_length_string(const std::basic_string<C>& text) { *this = text; }

    // Null makes the string unspecified. A text longer than the capacity
    // keeps its first N - 1 characters.
    limited_length_string& operator=(const C* text) {
        if (!text) {
            std::memset(m_data, 0, sizeof(m_data));
            return *this;
        }
        assign(text, std::char_traits<C>::length(text));
        return *this;
    }
    limited_length_string& operator=(const std::basic_string<C>& text) {
        assign(text.c_str(), text.size());
        return *this;
    }

    bool isSpecified() const { return m_data[0] != 0 || m_data[1] == 1; }
    // Only an empty string can change state; one with text stays specified.
    void specify(bool specified) {
        if (m_data[0] == 0) m_data[1] = specified ? 1 : 0;
    }
    const C* c_str() const { return m_data; }

    // Both specified: the texts compared; only this one specified: 1; only
    // the other: -1; neither: 0.
    template <unsigned M>
    int compare(const limited_length_string<M, C>& other) const {
        bool mine = isSpecified(), theirs = other.isSpecified();
        if (mine && theirs) {
            typedef std::char_traits<C> traits;
            size_t a = traits::length(c_str()), b = traits::length(other.c_str());
            int r = traits::compare(c_str(), other.c_str(), std::min(a, b));
            if (r != 0) return r;
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        if (mine) return 1;
        if (theirs) return -1;
        return 0;
    }
    template <unsigned M>
    bool operator<(const limited_length_string<M, C>& other) const { return compare(other) < 0; }

private:
    void assign(const C* text, size_t length) {
        std::memmove(m_data, text, std::min<size_t>(length + 1, N) * sizeof(C));
        m_data[N - 1] = 0;
        specify(true);
    }

    C m_data[N];
};

}  // namespace QXL
