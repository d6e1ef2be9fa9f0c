/*
 * Splits a translated text once into segments and later joins them with the values of its
 * placeholders. The constructor parses; setParam may then be called in any order, and pieces
 * builds the result from the parameters known at that moment. Segments hold offsets into the kept
 * text rather than copies, so that text must not change after parsing. The result keeps
 * translation and values apart, which lets the writer treat them differently.
 */
#include "text_format.h"

namespace {

// The casts cannot overflow because the constructor limits the text to INT32_MAX bytes before
// parsing.
TextFormat::Segment segment(size_t start, size_t length, int32_t kind) {
    TextFormat::Segment s;
    s.start = static_cast<int32_t>(start);
    s.length = static_cast<int32_t>(length);
    s.kind = kind;
    return s;
}

// The kind a braced placeholder's prefix selects; -1 for an unknown one.
int32_t kind_of(const std::string& prefix) {
    if (prefix == "get" || prefix == "G") return TextFormat::QUERY;
    if (prefix == "post" || prefix == "P") return TextFormat::FORM;
    if (prefix == "session" || prefix == "S") return TextFormat::SESSION;
    return -1;
}

}  // namespace

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Empty parts are dropped, so a formatted text whose values are all empty and which has no
// literals counts as empty.
void FormattedText::append(const std::string& text, bool isValue) {
    if (text.empty()) return;
    if (!m_pieces.empty() && m_pieces.back().isValue == isValue)
        m_pieces.back().text += text;
    else
        m_pieces.push_back(Piece{text, isValue});
}

std::string FormattedText::joined() const {
    std::string out;
    for (const Piece& p : m_pieces) out += p.text;
    return out;
}

bool FormattedText::empty() const { return m_pieces.empty(); }

TextFormat::TextFormat(const std::string& text, bool fromSession) : m_text(text), m_fromSession(fromSession) {
    // Offsets are 32-bit: a longer text keeps its first 2 GB.
    if (m_text.size() > INT32_MAX) m_text.resize(INT32_MAX);
    parse();
}

// For "50%% of %{name}" the segments are "50" at 0, "%" at 3, " of " at 4 and the name at 10 with
// length 4.
void TextFormat::parse() {
    const std::string& t = m_text;
    size_t i = 0;
    while (i < t.size()) {
        const size_t percent = t.find('%', i);
        if (percent == std::string::npos) {
            m_segments.push_back(segment(i, t.size() - i, LITERAL));
            break;
        }
        if (percent > i) m_segments.push_back(segment(i, percent - i, LITERAL));
        const size_t next = percent + 1;
        if (next < t.size() && t[next] == '%') {
            // The second percent sign is itself the literal, so no text has to be made for the
            // escape.
            m_segments.push_back(segment(next, 1, LITERAL));
            i = next + 1;
        } else if (next < t.size() && isAsciiAlnum(t[next])) {
            size_t end = next;
            while (end < t.size() && isAsciiAlnum(t[end])) ++end;
            m_segments.push_back(segment(next, end - next, NAMED));
            i = end;
        } else if (next < t.size() && t[next] == '{') {
            // The brace that closes the first one; inner braces are counted.
            size_t depth = 1;
            // Counting makes "%{a{b}c}" one placeholder named "a{b}c" instead of ending it at the
            // first closing brace.
            size_t end = next + 1;
            for (; end < t.size(); ++end) {
                if (t[end] == '{') ++depth;
                if (t[end] == '}' && --depth == 0) break;
            }
            if (end >= t.size()) return;  // no closing brace: the rest gives nothing
            const size_t start = next + 1;
            // The search can run past the closing brace, hence the comparison with end: in
            // "%{name}: x" the colon is ordinary text.
            const size_t colon = t.find(':', start);
            if (colon != std::string::npos && colon < end) {
                const int32_t kind = kind_of(t.substr(start, colon - start));
                // An unknown prefix leaves a segment with start -1, which pieces skips.
                if (kind < 0)
                    m_segments.push_back(Segment());
                else
                    m_segments.push_back(segment(colon + 1, end - colon - 1, kind));
            } else {
                m_segments.push_back(segment(start, end - start, NAMED));
            }
            i = end + 1;
        } else {
            m_segments.push_back(segment(percent, 1, LITERAL));
            i = next;
        }
    }
}

void TextFormat::setParam(const std::string& name, const std::string& value) { m_params[name] = value; }

FormattedText TextFormat::pieces(const SessionValues& session) const {
    FormattedText out;
    for (const Segment& s : m_segments) {
        if (s.start < 0) continue;
        switch (s.kind) {
        case LITERAL:
            out.literal(part(s));
            break;
        case NAMED:
            if (m_fromSession) {
                if (session) out.value(session(part(s)));
            } else {
                // A name without a parameter stays visible as %name, even when it was written as
                // %{name}.
                auto it = m_params.find(part(s));
                if (it != m_params.end())
                    out.value(it->second);
                else
                    out.literal("%" + part(s));
            }
            break;
        case SESSION:
            if (session) out.value(session(part(s)));
            break;
        default:
            // Query and form values have no source here.
            break;
        }
    }
    return out;
}
