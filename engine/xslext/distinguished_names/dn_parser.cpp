#include "dn_parser.h"

#include "utf8_sequences.h"

namespace {

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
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
// A byte of a plain value that stands for itself.
bool is_plain(int c) { return c != '\\' && c != '"' && is_allowed(c) && !is_special(c); }

// is_plain for every byte, looked up once per byte of a value.
struct PlainBytes {
    PlainBytes() {
        for (int c = 0; c < 256; ++c) plain[c] = is_plain(c);
    }
    bool plain[256];
};
const PlainBytes kPlainBytes;

bool is_plain_byte(int c) { return kPlainBytes.plain[c]; }

// One byte of look-ahead over the name; -1 at the end.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text), m_at(0) {}
    int peek() const { return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1; }
    int next() { return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at++]) : -1; }
    bool atEnd() const { return m_at >= m_text.size(); }
    // The bytes from here on for which `test` holds, taken.
    template <class Test>
    std::string_view takeWhile(Test test) {
        const size_t from = m_at;
        while (m_at < m_text.size() && test(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
        return m_text.substr(from, m_at - from);
    }

private:
    std::string_view m_text;
    size_t m_at;
};

bool read_type(Reader& in, std::string& type) {
    if (in.atEnd()) return true;
    int c = in.peek();
    if (is_alpha(c)) {
        type = in.takeWhile([](int k) { return is_alpha(k) || is_digit(k) || k == '-'; });
        return true;
    }
    if (!is_digit(c)) return false;
    // An object identifier: each component between dots has a digit.
    while (true) {
        if (!is_digit(in.peek())) return false;
        const std::string_view digits = in.takeWhile(is_digit);
        type.append(digits.data(), digits.size());
        if (in.peek() != '.') return true;
        type += static_cast<char>(in.next());
    }
}

// After a backslash: a special character, the backslash or the double
// quote for itself, or two hex digits for one byte. Hex digits are the
// only way a NUL gets into a value (the name's own NULs and control
// characters end it as faults), so a decoded NUL is refused here.
bool read_pair(Reader& in, std::string& value) {
    const int c = in.next();
    if (c == '\\' || c == '"' || is_special(c)) {
        value += static_cast<char>(c);
        return true;
    }
    const int high = hex_value(c);
    const int low = hex_value(in.next());
    if (high < 0 || low < 0 || high * 16 + low == 0) return false;
    value += static_cast<char>(high * 16 + low);
    return true;
}

bool read_hex_string(Reader& in, std::string& value) {
    size_t digits = 0;
    int high = 0;
    while (hex_value(in.peek()) >= 0) {
        const int digit = hex_value(in.next());
        if (digits++ % 2 == 0)
            high = digit;
        else if (high * 16 + digit == 0)
            return false;
        else
            value += static_cast<char>(high * 16 + digit);
    }
    return digits > 0 && digits % 2 == 0;
}

// Up to the closing quote, which is consumed; a quote still open at the
// end of the input keeps what it holds.
bool read_quoted(Reader& in, std::string& value) {
    while (!in.atEnd()) {
        const int c = in.next();
        if (c == '"') return true;
        if (c == '\\') {
            if (!read_pair(in, value)) return false;
        } else if (is_allowed(c)) {
            value += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return true;
}

// Up to (not including) a special character or the end.
bool read_plain(Reader& in, std::string& value) {
    while (true) {
        // Bytes that stand for themselves are copied a run at a time.
        const std::string_view run = in.takeWhile(is_plain_byte);
        value.append(run.data(), run.size());
        if (in.atEnd() || is_special(in.peek())) return true;
        // Anything else is a backslash pair or a fault (a quote, a control
        // character).
        if (in.next() != '\\' || !read_pair(in, value)) return false;
    }
}

bool read_value(Reader& in, std::string& value) {
    bool read;
    if (in.peek() == '#') {
        in.next();
        read = read_hex_string(in, value);
    } else if (in.peek() == '"') {
        in.next();
        read = read_quoted(in, value);
    } else {
        read = read_plain(in, value);
    }
    // Escapes can spell any byte but NUL (read_pair, read_hex_string);
    // text handed on must stay UTF-8.
    return read && is_utf8(value);
}

bool read_attribute(Reader& in, DnAttribute& attribute) {
    if (!read_type(in, attribute.type)) return false;
    if (in.atEnd()) return true;
    if (in.next() != '=') return false;
    return read_value(in, attribute.value);
}

}  // namespace

// The RDNs and attributes already in `rdns` are filled again rather than
// made anew, so a caller that keeps the vector from name to name reuses
// their memory; what this name does not use is dropped at the end.
bool parse_dn(std::string_view name, std::vector<DnRdn>& rdns) {
    Reader in(name);
    size_t rdnCount = 0;
    size_t attributeCount = 0;
    auto nextRdn = [&] {
        if (rdnCount > 0) rdns[rdnCount - 1].resize(attributeCount);
        if (rdnCount == rdns.size()) rdns.emplace_back();
        ++rdnCount;
        attributeCount = 0;
    };
    auto nextAttribute = [&]() -> DnAttribute& {
        DnRdn& rdn = rdns[rdnCount - 1];
        if (attributeCount == rdn.size()) rdn.emplace_back();
        DnAttribute& attribute = rdn[attributeCount++];
        attribute.type.clear();
        attribute.value.clear();
        return attribute;
    };
    auto finish = [&](bool parsed) {
        rdns[rdnCount - 1].resize(attributeCount);
        rdns.resize(rdnCount);
        return parsed;
    };
    nextRdn();
    while (true) {
        if (!read_attribute(in, nextAttribute())) return finish(false);
        const int separator = in.next();
        if (separator == -1) return finish(true);
        if (separator == ',')
            nextRdn();
        else if (separator != '+')
            return finish(false);
    }
}
