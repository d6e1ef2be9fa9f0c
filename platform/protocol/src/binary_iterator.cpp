// QXL::QXLBinaryIterator: a cursor over a binary message with the results
// and movement rules of the XML protocol's iterator, so that code works on
// messages of either protocol alike.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "binary_internal.h"
#include "protocol/binary.h"
#include "protocol/element_map.h"

namespace QXL {

using binary::Node;
using binary::NodePtr;

namespace {

// Borrows its characters with an explicit length, so a lookup by id needs no std::string and
// nothing here has to be freed.
struct Name {
    const char* p;
    size_t n;
    int id;  // the element id of the name; 0 for none
};

const char kInvalidTag[] = "INVALID_XML_TAG";

// The element name of a protocol id; 0 is the current node.
Name tagName(int id) {
    // The empty name acts as an empty path: seekIn stays put and returns 0, writeText writes to
    // the current element, and newChildIn refuses it with -1.
    if (id == 0) return Name{"", 0, 0};
    QXLMapEntry e = QXLDefaultMap::getMap().findID(id);
    // The size leaves out the terminating NUL, giving 15 characters. The id stays 0, so a new
    // element made under this name is not stamped with an id the map does not know.
    if (e.id <= 0) return Name{kInvalidTag, sizeof kInvalidTag - 1, 0};
    return Name{e.name, e.length, e.id};
}

bool nameIs(const Node* n, const char* p, size_t len) {
    return n->name.size() == len && (len == 0 || std::memcmp(n->name.data(), p, len) == 0);
}

// Children may share a name; the first in document order wins. Names are compared byte by byte, so
// case matters.
Node* findChild(const Node* parent, const char* p, size_t len) {
    // Must come before first is read: children appended as an encoded block are not in the list
    // until they are expanded.
    binary::expandChildren(parent);
    for (Node* c = parent->first; c != nullptr; c = c->next) {
        if (nameIs(c, p, len)) return c;
    }
    return nullptr;
}

// A node counts as inside itself, because the walk up the parents begins with n.
bool isInside(const Node* n, const Node* ancestor) {
    for (; n != nullptr; n = n->parent) {
        if (n == ancestor) return true;
    }
    return false;
}

// For text that came from malloc, which must go back through free and not delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

// The iterator anchors at the root on first use rather than here: making an
// iterator must not decode a tree kept in its wire form.
QXLBinaryIterator::QXLBinaryIterator(QXLBinary* message)
    : QXLMessageIterator(message),
      m_current(nullptr),
      m_root(nullptr),
      m_generation(message != nullptr ? message->m_generation - 1 : 0) {}

// The generation travels with the position. A copy of an iterator that has not anchored yet
// therefore anchors by itself on first use.
QXLBinaryIterator::QXLBinaryIterator(const QXLBinaryIterator& other)
    : QXLMessageIterator(other),
      m_current(other.m_current),
      m_root(other.m_root),
      m_generation(other.m_generation) {}

// The current node, re-anchored at the root first when the message's tree
// was replaced since this iterator last looked.
Node* QXLBinaryIterator::current() const {
    QXLBinary* m = message();
    if (m == nullptr) return nullptr;
    // A new iterator holds one less than the message's generation, so its first call lands here.
    // Made at generation 4 it holds 3, anchors and then holds 4; a later parse makes the message 5
    // and sends the iterator back to the root.
    if (m_generation != m->m_generation) {
        m_root = m->root();
        m_current = m_root;
        m_generation = m->m_generation;
    }
    return m_current;
}

void QXLBinaryIterator::synchronize() { current(); }

// Every writer calls this before touching m_current or m_root directly, since it brings both up to
// date. It returns 0 even when the message has no tree, so callers still have to test for a null
// node.
int QXLBinaryIterator::prepareWrite() {
    if (validateInternals() != 0) return -1;
    current();
    return 0;
}

// Without copy, the result is a second cursor on the same message. With copy, the message is
// duplicated and the new cursor stands on the twin of the current node, found by position because
// the pointers differ between the trees.
QXLMessageIterator* QXLBinaryIterator::clone(bool copy) {
    Node* n = current();
    if (!copy) return new QXLBinaryIterator(*this);
    QXLBinary* m = static_cast<QXLBinary*>(message()->copy(false));
    if (m == nullptr) return nullptr;
    QXLBinaryIterator* it = new QXLBinaryIterator(m);
    if (n != nullptr) {
        // The same place in the copy: the child positions from the root down.
        std::vector<size_t> steps;
        // Positions are gathered from the node upwards, so they come out in reverse. For the third
        // child of the root's first child, steps is {2, 0}, and the walk down reads it from the
        // back: 0, then 2.
        for (const Node* x = n; x->parent != nullptr; x = x->parent) {
            size_t i = 0;
            for (const Node* s = x->parent->first; s != x; s = s->next) ++i;
            steps.push_back(i);
        }
        Node* y = m->root();
        for (size_t k = steps.size(); k-- > 0;) {
            y = y->first;
            for (size_t i = 0; i < steps[k]; ++i) y = y->next;
        }
        // Root and generation are set by hand so that the first current() sees a match and does
        // not move the new cursor back to the root.
        it->m_root = m->root();
        it->m_generation = m->m_generation;
        it->m_current = y;
    }
    return it;
}

// Navigation.

// An absolute path through a root child that a message still in its wire
// form lacks: answered from what parse learnt, without decoding the tree.
bool QXLBinaryIterator::knownAbsent(const char* path, size_t length) const {
    // False means "cannot tell", not "present". For "/a/b" the name tested is "a"; relative paths,
    // "/" and "//x" give false and go through the normal search.
    if (length < 2 || path[0] != '/') return false;
    size_t end = 1;
    while (end < length && path[end] != '/') ++end;
    QXLBinary* m = message();
    return end > 1 && m != nullptr && m->lacksTopChild(path + 1, end - 1);
}

// Returns 0 when found, -1 when a step is missing and -2 when there is no tree. On failure the
// cursor stays where it was, which callers rely on when they return early.
int QXLBinaryIterator::seekIn(const char* path, size_t length) const {
    // Has to precede current(), which would decode the tree and lose the saving.
    if (knownAbsent(path, length)) return -1;
    Node* n = current();
    if (n == nullptr) return -2;
    if (length == 0) return 0;
    size_t i = 0;
    // An absolute path starts below the root and does not name it: "/a" is the root's child "a",
    // and "/" alone is the root itself.
    if (path[0] == '/') {
        n = m_root;
        i = 1;
        if (length == 1) {
            m_current = n;
            return 0;
        }
    }
    for (;;) {
        size_t j = i;
        while (j < length && path[j] != '/') ++j;
        // An empty step counts as missing, so "a//b" and "a/" both fail with -1 even when "a"
        // exists.
        Node* c = j > i ? findChild(n, path + i, j - i) : nullptr;
        if (c == nullptr) return -1;
        n = c;
        if (j == length) break;
        i = j + 1;
    }
    m_current = n;
    return 0;
}

int QXLBinaryIterator::seek(const std::string& path) const { return seekIn(path.data(), path.size()); }

int QXLBinaryIterator::seek(int id) const {
    Name t = tagName(id);
    return seekIn(t.p, t.n);
}

int QXLBinaryIterator::seekPresence(const std::string& path) const {
    if (knownAbsent(path.data(), path.size())) return -1;
    // Taken through current() so that the pointer restored below belongs to the present tree, even
    // if the tree was replaced since the last use.
    Node* saved = current();
    int rc = seekIn(path.data(), path.size());
    m_current = saved;
    return rc;
}

int QXLBinaryIterator::seekPresence(int id) const {
    Node* saved = current();
    int rc = seek(id);
    m_current = saved;
    return rc;
}

int QXLBinaryIterator::seekParent() const {
    Node* n = current();
    if (n == nullptr) return -2;
    if (n->parent == nullptr) return -1;
    m_current = n->parent;
    return 0;
}

int QXLBinaryIterator::firstChild() const {
    Node* n = current();
    if (n == nullptr) return -2;
    binary::expandChildren(n);
    if (n->first == nullptr) return -1;
    m_current = n->first;
    return 0;
}

int QXLBinaryIterator::nextSibling() const {
    Node* n = current();
    if (n == nullptr) return -2;
    // Siblings after this node may still sit in an encoded block of the parent; without expanding
    // it, next could be null too early.
    if (n->parent != nullptr) binary::expandChildren(n->parent);
    if (n->next == nullptr) return -1;
    m_current = n->next;
    return 0;
}

// The argument is one name and not a path: "a/b" is compared whole with each child's name.
int QXLBinaryIterator::firstChild(const std::string& name) const {
    Node* n = current();
    if (n == nullptr) return -2;
    Node* c = findChild(n, name.data(), name.size());
    if (c == nullptr) return -1;
    m_current = c;
    return 0;
}

int QXLBinaryIterator::nextSibling(const std::string& name) const {
    Node* n = current();
    if (n == nullptr) return -2;
    if (n->parent != nullptr) binary::expandChildren(n->parent);
    // Starts after the current node, so repeated calls step through the siblings of one name.
    for (Node* s = n->next; s != nullptr; s = s->next) {
        if (nameIs(s, name.data(), name.size())) {
            m_current = s;
            return 0;
        }
    }
    return -1;
}

int QXLBinaryIterator::firstChild(int id) const {
    Name t = tagName(id);
    return firstChild(std::string(t.p, t.n));
}

int QXLBinaryIterator::nextSibling(int id) const {
    Name t = tagName(id);
    return nextSibling(std::string(t.p, t.n));
}

std::string QXLBinaryIterator::getName() const {
    Node* n = current();
    return n != nullptr ? n->name : std::string();
}

std::string QXLBinaryIterator::getType() const {
    Node* n = current();
    // A node without a type may have no extra part, so hasType() is asked before extra is read.
    return n != nullptr && n->hasType() ? n->extra->type : std::string();
}

// Element types.

int QXLBinaryIterator::setType(const std::string& ns, const std::string& type) {
    Node* n = current();
    if (n == nullptr || ns.empty()) return -1;
    std::string qualified = ns + ':' + type;
    // Only what the XML form can carry and read back.
    if (!binary::validType(qualified)) return -1;
    n->ext().type = std::move(qualified);
    return 0;
}

int QXLBinaryIterator::setType(int nsId, int typeId) {
    const QXLDefaultMap& map = QXLDefaultMap::getMap();
    // Namespace and type ids are looked up by separate calls, and both must be known or nothing is
    // set.
    QXLMapEntry ns = map.findID(nsId);
    QXLMapEntry type = map.findTypeID(typeId);
    if (ns.id <= 0 || type.id <= 0) return -1;
    return setType(std::string(ns.name, ns.length), std::string(type.name, type.length));
}

// Creating elements.

int QXLBinaryIterator::newChildIn(const char* path, size_t length, int id) {
    // Elements on the way are reused when present and created when missing, but the last one is
    // created each time. Calling this twice with "/a/b" under an empty root gives one "a" with two
    // "b" children. The cursor ends on the new element.
    int rc = prepareWrite();
    if (rc != 0) return rc;
    Node* n = m_current;
    size_t begin = 0;
    if (length > 0 && path[0] == '/') {
        n = m_root;
        begin = 1;
    }
    if (n == nullptr) return -2;
    // Check every name before creating anything: a path that names nothing
    // somewhere creates nothing. The name of an element id is one plain name
    // of the map, known good.
    for (size_t i = begin; id <= 0;) {
        size_t j = i;
        while (j < length && path[j] != '/' && path[j] != '\0') ++j;
        // Refuses empty steps and embedded NUL characters. In "a//b" the second step starts at
        // index 2 on a slash, so j equals i and the call returns -1 before "a" is made.
        if (j == i || (j < length && path[j] == '\0')) return -1;
        if (j == length) break;
        i = j + 1;
    }
    for (size_t i = begin;;) {
        size_t j = i;
        while (j < length && path[j] != '/') ++j;
        bool last = j == length;
        Node* c = last ? nullptr : findChild(n, path + i, j - i);
        if (c == nullptr) {
            c = new Node;
            c->name.append(path + i, j - i);  // a new node's name is empty
            // The id belongs to the last element alone; those created on the way are known by
            // name.
            if (last && id > 0) c->id = id;
            binary::appendChild(n, c);
        }
        n = c;
        if (last) break;
        i = j + 1;
    }
    m_current = n;
    return 0;
}

int QXLBinaryIterator::newChild(const std::string& path) { return newChildIn(path.data(), path.size()); }

int QXLBinaryIterator::newChild(int id) {
    Name t = tagName(id);
    return newChildIn(t.p, t.n, t.id);
}

int QXLBinaryIterator::putChild(const std::string& name) {
    int rc = prepareWrite();
    if (rc != 0) return rc;
    // Saved after prepareWrite, which may have re-anchored the cursor. The second call to it
    // inside newChildIn then finds nothing to change.
    Node* saved = m_current;
    rc = newChildIn(name.data(), name.size());
    m_current = saved;
    return rc;
}

int QXLBinaryIterator::putChild(int id) {
    Name t = tagName(id);
    return putChild(std::string(t.p, t.n));
}

// Values.

int QXLBinaryIterator::readText(std::string& value, const char* path, size_t length) const {
    if (knownAbsent(path, length)) return -1;
    Node* start = current();
    if (start == nullptr) return -2;
    Node* n = start;
    if (length > 0) {
        int rc = seekIn(path, length);
        // A failed seek has not moved the cursor, so returning here needs no restore; value is
        // left untouched as well.
        if (rc != 0) return rc;
        n = m_current;
        m_current = start;
    }
    value = binary::firstText(n);
    return 0;
}

// Writes to the first element the path finds and creates the path if there is none, so repeated
// writes replace the text instead of adding elements. An empty path means the current element.
// Apart from the case below, the cursor ends where it began.
int QXLBinaryIterator::writeText(std::string&& value, const char* path, size_t length, int id) {
    int rc = prepareWrite();
    if (rc != 0) return rc;
    Node* saved = m_current;
    if (saved == nullptr) return -2;
    Node* target = saved;
    if (length > 0) {
        // An element without children (one just made, as a rule) holds
        // nothing a relative path could find.
        const bool bare = path[0] != '/' && saved->first == nullptr && !(saved->flags & binary::kHasBlocks);
        // The shortcut is for relative paths: an absolute one starts at the root, about which an
        // empty current element says nothing.
        rc = bare ? -1 : seekIn(path, length);
        if (rc != 0) rc = newChildIn(path, length, id);
        target = m_current;
        m_current = saved;
        if (rc != 0) return rc;
    }
    // The text replaces the element's children; an iterator standing among
    // them moves up to the element rather than onto freed memory.
    if (path[0] == '/' && target != saved && target->first != nullptr && isInside(saved, target)) m_current = target;
    // Comes after the isInside test, which walks parent links of nodes that this call may free.
    binary::setText(target, std::move(value));
    return 0;
}

int QXLBinaryIterator::getValue(std::string& value, const std::string& path) const {
    return readText(value, path.data(), path.size());
}

int QXLBinaryIterator::getValue(std::string& value, int id) const {
    Name t = tagName(id);
    return readText(value, t.p, t.n);
}

int QXLBinaryIterator::putValue(const std::string& value, const std::string& path) {
    // writeText consumes its argument, so this overload hands it a copy and the caller's string
    // stays intact.
    return writeText(std::string(value), path.data(), path.size());
}

int QXLBinaryIterator::putValue(std::string&& value, const std::string& path) {
    return writeText(std::move(value), path.data(), path.size());
}

// By id, a new element keeps its id for the encoder.

int QXLBinaryIterator::putValue(const std::string& value, int id) {
    Name t = tagName(id);
    // A positive t.id lets newChildIn skip its name check and marks the element if it has to be
    // created; one that already exists just gets new text.
    return writeText(std::string(value), t.p, t.n, t.id);
}

int QXLBinaryIterator::putValue(std::string&& value, int id) {
    Name t = tagName(id);
    return writeText(std::move(value), t.p, t.n, t.id);
}

// Removing and copying subtrees.

int QXLBinaryIterator::remove() {
    int rc = prepareWrite();
    if (rc != 0) return rc;
    Node* n = m_current;
    // The root cannot be removed; it has no parent to take over the cursor or the trailing text.
    if (n == nullptr || n->parent == nullptr) return -1;
    Node* parent = n->parent;
    binary::expandChildren(parent);
    // Text that followed the element stays where it was.
    if (n->hasTail()) {
        // In <p>x<a/>y<b/>z</p>, removing b makes the tail of a "yz", while removing a makes the
        // text of p "xy". This has to happen before the node is freed, as the tail lives in it.
        std::string& before = n->prev != nullptr ? n->prev->ext().tail : parent->text;
        before += n->extra->tail;
    }
    binary::unlink(n);
    binary::freeTree(n);
    // The old position no longer exists, so the cursor moves up to the parent.
    m_current = parent;
    return 0;
}

int QXLBinaryIterator::appendEncoded(const QXLEncodedElements& elements) {
    if (!elements.valid()) return -1;
    int rc = prepareWrite();
    if (rc != 0) return rc;
    if (m_current == nullptr) return -2;
    // Running out of memory is reported through the return code, like the other failures here.
    try {
        binary::appendBlock(m_current, elements.m_block);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

QXLEncodedElements QXLEncodedElements::fromChildren(const QXLMessageIterator& at) {
    QXLEncodedElements elements;
    const QXLBinaryIterator* it = dynamic_cast<const QXLBinaryIterator*>(&at);
    // An iterator of another kind has no nodes to encode, so the caller gets an object without
    // elements.
    if (it == nullptr) return elements;
    if (const Node* n = it->current()) elements.m_block = binary::encodeChildren(n);
    return elements;
}

size_t QXLEncodedElements::count() const { return m_block ? m_block->count : 0; }

// Takes over the node, which callers release from their own pointers. They must have made sure
// that m_current is not null.
int QXLBinaryIterator::appendTree(Node* node) {
    binary::appendChild(m_current, node);
    return 0;
}

// Accepts a binary frame or XML text, told apart by the leading magic. The new tree is built
// completely before it is attached, so failed input leaves the message's elements as they were.
// The cursor stays on the parent.
int QXLBinaryIterator::deserializeToChild(const void* buffer, int length) {
    int rc = prepareWrite();
    if (rc != 0) return rc;
    if (m_current == nullptr || buffer == nullptr || length <= 0) return -1;
    const char* text = static_cast<const char*>(buffer);
    size_t size = static_cast<size_t>(length);
    NodePtr tree;
    if (binary::hasMagic(text, size)) {
        // Drops a NUL that follows the frame. A 40-byte frame passed with length 41 gets 40 from
        // frameStatus, which equals 41 - 1, so size becomes 40.
        if (text[size - 1] == '\0' && binary::frameStatus(text, size) == static_cast<long>(size - 1)) --size;
        binary::Content c;
        if (binary::decodeFrame(text, size, &c) != 0) return -1;
        try {
            // Only the tree is appended and c goes away here, so the header's fields must be moved
            // into the tree first.
            binary::headerToTree(c.header, c.root.get());
        } catch (const std::bad_alloc&) {
            return -1;
        }
        tree = std::move(c.root);
    } else if (binary::parseXml(text, size, &tree, nullptr) != 0) {
        return -1;
    }
    return appendTree(tree.release());
}

int QXLBinaryIterator::copyToChild(const QXLMessageIterator* from) {
    if (from == nullptr) return -1;
    int rc = prepareWrite();
    if (rc != 0) return rc;
    if (m_current == nullptr) return -1;
    if (const QXLBinaryIterator* src = dynamic_cast<const QXLBinaryIterator*>(from)) {
        Node* n = src->current();
        if (n == nullptr) return -1;
        // The copy is finished before it is appended, so a node can be copied beneath itself
        // without the copy running into its own output.
        NodePtr copy(binary::cloneTree(n));
        if (!copy) return -1;
        // The root brings its header as the XML form shows it.
        if (n->parent == nullptr && src->message() != nullptr) {
            try {
                binary::headerToTree(src->message()->m_content->header, copy.get());
            } catch (const std::bad_alloc&) {
                return -1;
            }
        }
        return appendTree(copy.release());
    }
    // A source of another protocol has no nodes to clone, so its subtree passes through XML text.
    std::unique_ptr<char, FreeDeleter> text(from->serializeFromChild());
    if (!text) return -1;
    NodePtr tree;
    if (binary::parseXml(text.get(), std::strlen(text.get()), &tree, nullptr) != 0) return -1;
    return appendTree(tree.release());
}

int QXLBinaryIterator::serializeFromChild(char** out, int* length) const {
    Node* n = current();
    if (n == nullptr || out == nullptr || length == nullptr) return -1;
    size_t size = 0;
    // At the root the whole content is written, because the header is kept beside the tree; a node
    // further down is written as its subtree alone.
    char* text = n->parent == nullptr ? binary::writeMessageXml(*message()->m_content, false, &size)
                                      : binary::writeXml(n, false, &size);
    if (text == nullptr) return -1;
    // The reported length counts the closing NUL, so size + 1 must fit an int; the largest size
    // let through is INT_MAX - 1. On success the caller owns the text and frees it with free.
    if (size >= static_cast<size_t>(INT_MAX)) {
        std::free(text);
        return -1;
    }
    *out = text;
    *length = static_cast<int>(size + 1);
    return 0;
}

}  // namespace QXL
