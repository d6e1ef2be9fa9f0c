// The parsed trees of session values. A session value is kept as the XML
// text of its value element and goes into every get_values answer; parsing
// that text again for each answer cost a page's request more than the rest
// of it. ValueTrees keeps the tree of each text it parsed and copies it
// into the answer instead, element for element what parsing would make.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace qxagent {

class ValueTrees {
public:
    // Appends the element `text` stands for as the last child of the
    // iterator's element, as QXLMessageIterator::deserializeToChild does.
    // 0, or -1 when the text does not parse (nothing is kept then).
    int appendTo(QXL::QXLMessageIterator& at, const std::string& text);

    size_t size() const { return m_trees.size(); }

    // Texts longer than this are parsed each time; once the texts kept
    // reach kMaxBytes, they are all dropped and kept anew as they come.
    static constexpr size_t kMaxText = 64 * 1024;
    static constexpr size_t kMaxBytes = 4 * 1024 * 1024;

private:
    typedef QXL::auto_destroy<QXL::QXLMessage> Tree;

    // A message whose root holds the parsed element as its only child.
    Tree parse(const std::string& text);

    std::unordered_map<std::string, Tree> m_trees;
    size_t m_bytes = 0;
};

}  // namespace qxagent
