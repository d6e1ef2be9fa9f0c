// A translated text with placeholders, and the values put in their place.
//
//   %name, %{name}        a named parameter (or, with the session flag, a
//                         value of the web session)
//   %{session:x}, %{S:x}  the web session's value x
//   %{get:x}, %{post:x}   recognised; nothing takes their place
//   %%                    one %
// A "%" before anything else, or at the end, stays; a "%{" without its
// closing brace ends the text there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A formatted text as its parts in order: the translation's own text and
// the values put in place of its placeholders. A page that writes the text
// unescaped, so that a translation may hold markup, writes the values
// escaped all the same; where the text is used as a string it is the
// parts joined, with nothing escaped.
class FormattedText {
public:
    struct Piece {
        std::string text;
        bool isValue;
    };
    // Appends to the last piece when it is of the same kind.
    void literal(const std::string& text) { append(text, false); }
    void value(const std::string& text) { append(text, true); }
    const std::vector<Piece>& pieces() const { return m_pieces; }
    std::string joined() const;
    bool empty() const;

private:
    void append(const std::string& text, bool isValue);
    std::vector<Piece> m_pieces;
};

class TextFormat {
public:
    enum Kind : int32_t { QUERY = 0, LITERAL = 1, FORM = 2, NAMED = 3, SESSION = 4 };
    struct Segment {
        int32_t start = -1;  // -1: the segment produces nothing
        int32_t length = -1;
        int32_t kind = LITERAL;
    };
    // The text of a session value by name ("" when there is none).
    typedef std::function<std::string(const std::string&)> SessionValues;

    // `fromSession`: named placeholders are read from the session instead
    // of the parameters.
    TextFormat(const std::string& text, bool fromSession);

    // A later value of the same name replaces an earlier one.
    void setParam(const std::string& name, const std::string& value);
    FormattedText pieces(const SessionValues& session) const;
    std::string format(const SessionValues& session) const { return pieces(session).joined(); }

    const std::vector<Segment>& segments() const { return m_segments; }

private:
    void parse();
    std::string part(const Segment& s) const { return m_text.substr(s.start, s.length); }

    std::string m_text;
    bool m_fromSession;
    std::vector<Segment> m_segments;
    std::map<std::string, std::string> m_params;
};

// Letters and digits of ASCII, whatever the locale in force.
bool isAsciiAlnum(char c);
