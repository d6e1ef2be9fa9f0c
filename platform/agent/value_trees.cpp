/*
 * Parses each value text once into a tree of its own, then serves repeats of that text by copying
 * the tree's element into the caller's message.
 */
#include "value_trees.h"

#include "protocol/binary.h"

namespace qxagent {

ValueTrees::Tree ValueTrees::parse(const std::string& text) {
    Tree holder(new QXL::QXLBinary);
    if (holder->create("values") != 0) return Tree();
    std::unique_ptr<QXL::QXLMessageIterator> at(holder->newIterator());
    if (!at || at->deserializeToChild(text.c_str()) != 0) return Tree();
    return holder;
}

int ValueTrees::appendTo(QXL::QXLMessageIterator& at, const std::string& text) {
    auto found = m_trees.find(text);
    if (found == m_trees.end()) {
        // Read as deserializeToChild reads it: up to the first NUL.
        if (text.size() > kMaxText || text.find('\0') != std::string::npos) return at.deserializeToChild(text.c_str());
        // Parsing comes before the size check, so a text that fails cannot empty the map.
        Tree tree = parse(text);
        if (!tree) return -1;
        // Counts text bytes only, not the trees' memory: 64 texts of 65536 bytes just fit, and one
        // more clears the map.
        if (m_bytes + text.size() > kMaxBytes) {
            m_trees.clear();
            m_bytes = 0;
        }
        m_bytes += text.size();
        found = m_trees.emplace(text, std::move(tree)).first;
    }
    std::unique_ptr<QXL::QXLMessageIterator> from(found->second->newIterator());
    // Steps below the holder's root, which must stay out of the answer.
    if (!from || from->firstChild() != 0) return -1;
    return at.copyToChild(from.get());
}

}  // namespace qxagent
