#include "dn_parser.h"

#include <cstring>

#include "dn_plain_runs.h"
#include "utf8_sequences.h"

namespace {

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_key_byte(int c) { return is_alpha(c) || is_digit(c) || c == '-'; }
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The characters a backslash makes literal, and those that end a plain
// value.
bool is_special(int c) {
    switch (c) {
        case ',':
        case '=':
        case '+':
        case '<':
        case '>':
        case '#':
        case ';':
            return true;
        default:
            return false;
    }
}
bool is_allowed(int c) { return c == '\t' || c == '\n' || c == '\r' || c >= 0x20; }

// Where one name is read, and where its decoded values go. A value the
// name spells without escapes is a view of the name itself; one with
// escapes is decoded from its first escape on, the plain runs before and
// between them copied whole.
struct Cursor {
    const char* at;
    const char* end;
    char* out;
    // Whether the value being read holds a byte past ASCII, so that only
    // such a value is checked for UTF-8.
    bool high;

    int peek() const { return at < end ? static_cast<unsigned char>(*at) : -1; }
    int next() { return at < end ? static_cast<unsigned char>(*at++) : -1; }
    void put(int c) {
        *out++ = static_cast<char>(c);
        high |= c >= 0x80;
    }
    void copy(const char* from, const char* to) {
        std::memcpy(out, from, static_cast<size_t>(to - from));
        out += to - from;
    }
};

bool read_type(Cursor& in, std::string_view& type) {
    const char* const from = in.at;
    const int c = in.peek();
    if (c == -1) {
        type = std::string_view();
        return true;
    }
    if (is_alpha(c)) {
        while (is_key_byte(in.peek())) ++in.at;
    } else {
        // An object identifier: each component between dots has a digit.
        while (true) {
            if (!is_digit(in.peek())) return false;
            while (is_digit(in.peek())) ++in.at;
            if (in.peek() != '.') break;
            ++in.at;
        }
    }
    type = std::string_view(from, static_cast<size_t>(in.at - from));
    return true;
}

// After a backslash: a special character, the backslash or the double
// quote for itself, or two hex digits for one byte. Hex digits are the
// only way a NUL gets into a value (the name's own NULs and control
// characters end it as faults), so a decoded NUL is refused here.
bool read_pair(Cursor& in) {
    const int c = in.next();
    if (c == '\\' || c == '"' || is_special(c)) {
        in.put(c);
        return true;
    }
    const int high = hex_value(c);
    const int low = hex_value(in.next());
    if (high < 0 || low < 0 || high * 16 + low == 0) return false;
    in.put(high * 16 + low);
    return true;
}

bool read_hex_string(Cursor& in, std::string_view& value) {
    const char* const from = in.at;
    while (hex_value(in.peek()) >= 0) ++in.at;
    const size_t digits = static_cast<size_t>(in.at - from);
    if (digits == 0 || digits % 2 != 0) return false;
    char* const start = in.out;
    for (const char* at = from; at < in.at; at += 2) {
        const int byte = hex_value(static_cast<unsigned char>(at[0])) * 16 + hex_value(static_cast<unsigned char>(at[1]));
        if (byte == 0) return false;
        in.put(byte);
    }
    value = std::string_view(start, static_cast<size_t>(in.out - start));
    return true;
}

// The value read from `from` up to here: the view of the name when nothing
// was decoded (`start` null), else the decoding with the run from `from`
// added.
std::string_view value_read(Cursor& in, const char* from, char* start) {
    if (!start) return std::string_view(from, static_cast<size_t>(in.at - from));
    in.copy(from, in.at);
    return std::string_view(start, static_cast<size_t>(in.out - start));
}

// Up to the closing quote, which is consumed; a quote still open at the
// end of the input keeps what it holds.
bool read_quoted(Cursor& in, std::string_view& value) {
    const char* from = in.at;
    char* start = nullptr;
    while (in.at < in.end) {
        const int c = static_cast<unsigned char>(*in.at);
        if (c == '"') {
            value = value_read(in, from, start);
            ++in.at;
            return true;
        }
        if (c == '\\') {
            if (!start) start = in.out;
            in.copy(from, in.at);
            ++in.at;
            if (!read_pair(in)) return false;
            from = in.at;
            continue;
        }
        if (!is_allowed(c)) return false;
        in.high |= c >= 0x80;
        ++in.at;
    }
    value = value_read(in, from, start);
    return true;
}

// Up to (not including) a special character or the end.
bool read_plain(Cursor& in, std::string_view& value) {
    const char* from = in.at;
    char* start = nullptr;
    while (true) {
        in.at = dn_plain_run_end(in.at, in.end);
        const int c = in.peek();
        if (c == -1 || is_special(c)) break;
        if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') {
            in.high |= c >= 0x80;
            ++in.at;
            continue;
        }
        // Anything else is a backslash pair or a fault (a quote, a control
        // character).
        if (c != '\\') return false;
        if (!start) start = in.out;
        in.copy(from, in.at);
        ++in.at;
        if (!read_pair(in)) return false;
        from = in.at;
    }
    value = value_read(in, from, start);
    return true;
}

bool read_value(Cursor& in, std::string_view& value) {
    in.high = false;
    bool read;
    if (in.peek() == '#') {
        ++in.at;
        read = read_hex_string(in, value);
    } else if (in.peek() == '"') {
        ++in.at;
        read = read_quoted(in, value);
    } else {
        read = read_plain(in, value);
    }
    // Escapes can spell any byte but NUL (read_pair, read_hex_string);
    // text handed on must stay UTF-8. ASCII alone is.
    return read && (!in.high || is_utf8(value));
}

bool read_attribute(Cursor& in, DnAttribute& attribute) {
    if (!read_type(in, attribute.type)) return false;
    if (in.at == in.end) return true;
    if (in.next() != '=') return false;
    return read_value(in, attribute.value);
}

}  // namespace

bool DnParser::parse(std::string_view name) {
    m_attributes.clear();
    if (m_decoded.size() < name.size()) m_decoded.resize(name.size());
    Cursor in{name.data(), name.data() + name.size(), &m_decoded[0], false};
    bool startsRdn = true;
    while (true) {
        DnAttribute& attribute = m_attributes.emplace_back(DnAttribute{{}, {}, startsRdn});
        if (!read_attribute(in, attribute)) return false;
        const int separator = in.next();
        if (separator == -1) return true;
        if (separator == ',')
            startsRdn = true;
        else if (separator == '+')
            startsRdn = false;
        else
            return false;
    }
}

void DnParser::release() {
    std::vector<DnAttribute>().swap(m_attributes);
    std::string().swap(m_decoded);
}
