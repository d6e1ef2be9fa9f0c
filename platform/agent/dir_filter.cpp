/*
 * Turns filter text into a tree of nodes by recursive descent and evaluates that tree against the
 * attributes of one entry. DirFilter::parse checks the length, lets a Parser fill a fresh tree
 * while one cursor moves through the text, and stores the tree in the output filter once the whole
 * text has been consumed. matches then walks the tree recursively and stops at the first child
 * that decides an AND or an OR. A filter that holds no tree matches nothing.
 */
#include "dir_filter.h"

namespace qxagent {

// The kind decides which fields count: AND, OR and NOT use children, EQUAL uses attribute and
// value, PRESENT uses attribute alone. The parser gives a NOT exactly one child, and matchNode
// relies on that when it takes the front one.
struct DirFilter::Node {
    enum Kind { AND, OR, NOT, EQUAL, PRESENT } kind = EQUAL;
    std::string attribute;
    std::string value;
    std::vector<Node> children;
};

namespace {

// Bounds for hostile text: filters nest no deeper and are no longer.
const int kMaxDepth = 32;
const size_t kMaxLength = 64 * 1024;

// Folds ASCII letters by adding 32, so 'M' (77) equals 'm' (109). Bytes above 127 must be
// identical, whatever the locale.
bool sameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAttributeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ';';
}

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool parse(DirFilter::Node* root) {
        if (!filter(root, 0)) return false;
        // "(a=b)x" parses as a filter up to offset 5 and is then refused here, because one
        // character is left.
        if (m_pos != m_text.size()) return fail("text after the filter");
        return true;
    }
    const std::string& error() const { return m_error; }

private:
    // The first message wins, so the error keeps the offset where parsing actually stopped. The
    // constant false lets callers return the call directly.
    bool fail(const std::string& why) {
        if (m_error.empty()) m_error = why + " at offset " + std::to_string(m_pos);
        return false;
    }
    bool take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Parses one parenthesised filter at the cursor. The root has depth 0, so a filter at depth 32
    // is still read and one at depth 33 is refused, which also bounds the recursion of matchNode.
    bool filter(DirFilter::Node* node, int depth) {
        if (depth > kMaxDepth) return fail("filter nested too deeply");
        if (!take('(')) return fail("\"(\" expected");
        if (m_pos >= m_text.size()) return fail("unterminated filter");
        const char c = m_text[m_pos];
        if (c == '&' || c == '|') {
            ++m_pos;
            node->kind = c == '&' ? DirFilter::Node::AND : DirFilter::Node::OR;
            while (m_pos < m_text.size() && m_text[m_pos] == '(') {
                node->children.emplace_back();
                // The pointer to the new child stays valid during the call: the recursion adds to
                // that child's own list, and this list grows again only after it returns.
                if (!filter(&node->children.back(), depth + 1)) return false;
            }
            if (node->children.empty()) return fail("empty filter list");
        } else if (c == '!') {
            ++m_pos;
            node->kind = DirFilter::Node::NOT;
            node->children.emplace_back();
            if (!filter(&node->children.back(), depth + 1)) return false;
        } else if (!item(node)) {
            return false;
        }
        if (!take(')')) return fail("\")\" expected");
        return true;
    }

    bool item(DirFilter::Node* node) {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && isAttributeChar(m_text[m_pos])) ++m_pos;
        if (m_pos == start) return fail("attribute name expected");
        node->attribute = m_text.substr(start, m_pos - start);
        if (!take('=')) return fail("only equality and presence filters are supported");
        // The cursor is at most at the end of the text here, where compare reports a mismatch.
        // Just the "*" is consumed, as filter still expects the ")". "(mail=*x)" does not match
        // this test and fails in the loop below.
        if (m_text.compare(m_pos, 2, "*)") == 0) {
            ++m_pos;
            node->kind = DirFilter::Node::PRESENT;
            return true;
        }
        node->kind = DirFilter::Node::EQUAL;
        // An empty value, as in "(a=)", is accepted. If the text ends before a ")", the loop
        // simply stops and filter reports the missing parenthesis.
        while (m_pos < m_text.size() && m_text[m_pos] != ')') {
            const char c = m_text[m_pos];
            if (c == '(' || c == '*' || c == '\0') return fail("unescaped special character in a value");
            if (c == '\\') {
                // The length test comes first so that both digits can be read. "\2a" gives 2 * 16
                // + 10 = 42, a literal "*", which goes straight into the value and is not examined
                // as syntax.
                if (m_pos + 2 >= m_text.size() || hexDigit(m_text[m_pos + 1]) < 0 ||
                    hexDigit(m_text[m_pos + 2]) < 0)
                    return fail("malformed escape in a value");
                node->value += static_cast<char>(hexDigit(m_text[m_pos + 1]) * 16 + hexDigit(m_text[m_pos + 2]));
                m_pos += 3;
                continue;
            }
            node->value += c;
            ++m_pos;
        }
        return true;
    }

    // A reference, so the text must outlive the parser.
    const std::string& m_text;
    size_t m_pos = 0;
    std::string m_error;
};

// An attribute with several values appears as several pairs, and one fitting pair is enough. A NOT
// therefore also holds for an entry that lacks the attribute: "(!(mail=a))" matches an entry
// without mail.
bool matchNode(const DirFilter::Node& node, const DirAttributes& entry) {
    switch (node.kind) {
    case DirFilter::Node::AND:
        for (const DirFilter::Node& c : node.children)
            if (!matchNode(c, entry)) return false;
        return true;
    case DirFilter::Node::OR:
        for (const DirFilter::Node& c : node.children)
            if (matchNode(c, entry)) return true;
        return false;
    case DirFilter::Node::NOT:
        return !matchNode(node.children.front(), entry);
    case DirFilter::Node::PRESENT:
        for (const auto& a : entry)
            if (sameNoCase(a.first, node.attribute)) return true;
        return false;
    case DirFilter::Node::EQUAL:
        for (const auto& a : entry)
            if (sameNoCase(a.first, node.attribute) && sameNoCase(a.second, node.value)) return true;
        return false;
    }
    return false;
}

}  // namespace

// These members are defined here because destroying the unique_ptr needs the complete Node, which
// the header merely declares.
DirFilter::DirFilter() {}
DirFilter::~DirFilter() {}
DirFilter::DirFilter(DirFilter&&) noexcept = default;
DirFilter& DirFilter::operator=(DirFilter&&) noexcept = default;

int DirFilter::parse(const std::string& text, DirFilter* out, std::string* error) {
    if (text.size() > kMaxLength) {
        if (error) *error = "the filter is too long";
        return -1;
    }
    std::unique_ptr<Node> root(new Node);
    Parser parser(text);
    if (!parser.parse(root.get())) {
        if (error) *error = parser.error();
        return -1;
    }
    // Reached after a full parse only, so a refused text leaves the filter in out as it was.
    out->m_root = std::move(root);
    return 0;
}

bool DirFilter::matches(const DirAttributes& entry) const { return m_root && matchNode(*m_root, entry); }

}  // namespace qxagent
