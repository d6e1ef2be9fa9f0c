// A fixed buffer of N bytes kept in place, all zero after construction: the
// key of an entry of the vocabulary cache file.
#pragma once

#include <cstring>

namespace QXL {

template <unsigned N, class C = unsigned char>
class limited_length_buffer {
public:
    enum { size = N };

    limited_length_buffer() { std::memset(m_data, 0, sizeof(m_data)); }

    C* data() { return m_data; }
    const C* data() const { return m_data; }

    bool operator==(const limited_length_buffer& o) const { return std::memcmp(m_data, o.m_data, sizeof(m_data)) == 0; }
    bool operator!=(const limited_length_buffer& o) const { return !(*this == o); }
    bool operator<(const limited_length_buffer& o) const { return std::memcmp(m_data, o.m_data, sizeof(m_data)) < 0; }

private:
    C m_data[N];
};

}  // namespace QXL
