// Search filters of the directory manager, read from their text form
// (RFC 4515): "(&...)", "(|...)", "(!...)", equality "(attr=value)" and
// presence "(attr=*)". A value's special characters arrive escaped as "\XX"
// (two hex digits); an unescaped "*" inside a value (a substring filter),
// a lone "\" or any other malformed text is refused, never guessed at.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qxagent {

// One directory entry's attributes: (name, value) pairs.
typedef std::vector<std::pair<std::string, std::string> > DirAttributes;

class DirFilter {
public:
    DirFilter();
    ~DirFilter();
    DirFilter(DirFilter&&) noexcept;
    DirFilter& operator=(DirFilter&&) noexcept;

    // 0 and the filter, or -1 and why not.
    static int parse(const std::string& text, DirFilter* out, std::string* error);

    // Attribute names and values compare without regard to ASCII case, as
    // the directory compares names and mail addresses.
    bool matches(const DirAttributes& entry) const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

}  // namespace qxagent
