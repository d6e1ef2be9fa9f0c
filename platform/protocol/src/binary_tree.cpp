// The element tree of binary messages: linking, copying and freeing
// subtrees without recursion, so that no depth of tree built through the
// iterator can exhaust the stack.
#include <new>

#include "binary_internal.h"
#include "protocol/element_map.h"

namespace QXL {
namespace binary {

// Walks down to a leaf, deletes it, then goes on to its sibling or, after the last one, back to
// the parent, which has become a leaf. With children A and B under the top, the order is A, B,
// top. The top's own siblings and parent are left alone, so a linked node must go through unlink()
// first or its parent keeps a dangling pointer.
void freeTree(Node* node) {
    Node* n = node;
    while (n != nullptr) {
        if (n->first != nullptr) {
            n = n->first;
            continue;
        }
        Node* next = n->next;
        Node* parent = n->parent;
        // Compared before the delete, while n is still a valid pointer.
        bool top = n == node;
        delete n;
        if (top) break;
        if (next != nullptr) {
            n = next;
        } else {
            // Every child of the parent is gone: it is a leaf now.
            parent->first = nullptr;
            n = parent;
        }
    }
}

// The child must be detached: its old links are overwritten, not repaired.
void appendChild(Node* parent, Node* child) {
    child->parent = parent;
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr) {
        parent->last->next = child;
    } else {
        parent->first = child;
    }
    parent->last = child;
}

// Takes the node out together with its subtree; its tail stays with it. A node without a parent is
// accepted.
void unlink(Node* node) {
    Node* parent = node->parent;
    if (parent != nullptr) {
        if (parent->first == node) parent->first = node->next;
        if (parent->last == node) parent->last = node->prev;
    }
    if (node->prev != nullptr) node->prev->next = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    node->parent = node->prev = node->next = nullptr;
}

void prependChild(Node* parent, Node* child) {
    child->parent = parent;
    child->prev = nullptr;
    child->next = parent->first;
    if (parent->first != nullptr) {
        parent->first->prev = child;
    } else {
        parent->last = child;
    }
    parent->first = child;
}

void removeNode(Node* node) {
    Node* parent = node->parent;
    if (parent != nullptr) expandChildren(parent);
    if (parent != nullptr && node->hasTail()) {
        // A tail is the text that follows an element inside its parent, so it outlives the
        // element. Removing b from <p>x<b/>y</p> appends "y" to the parent's text, giving "xy";
        // with an earlier sibling it would join that sibling's tail.
        std::string& before = node->prev != nullptr ? node->prev->ext().tail : parent->text;
        before += node->extra->tail;
    }
    unlink(node);
    freeTree(node);
}

Node* childNamed(const Node* parent, std::string_view name) {
    expandChildren(parent);
    for (Node* c = parent->first; c != nullptr; c = c->next) {
        if (c->name == name) return c;
    }
    return nullptr;
}

namespace {

Node* copyOne(const Node* src, bool withTail) {
    Node* n = new Node;
    n->name = src->name;
    n->text = src->text;
    n->id = src->id;
    // Block nodes stay blocks: the copy shares their bytes.
    n->flags = src->flags;
    if (src->extra) {
        NodeExtra& e = n->ext();
        e.type = src->extra->type;
        e.attributes = src->extra->attributes;
        if (withTail) e.tail = src->extra->tail;
        e.block = src->extra->block;
    }
    return n;
}

}  // namespace

Node* cloneTree(const Node* src) {
    try {
        // The top's tail belongs to the source's parent, so it is left out. The NodePtr owns the
        // copies linked so far if an allocation throws.
        NodePtr top(copyOne(src, false));
        const Node* s = src;
        Node* d = top.get();
        for (;;) {
            if (s->first != nullptr) {
                s = s->first;
                Node* c = copyOne(s, true);
                appendChild(d, c);
                d = c;
                continue;
            }
            // s and d climb in step, so d stays the copy of s. Testing for src first keeps the
            // walk from running into src's own siblings.
            while (s != src && s->next == nullptr) {
                s = s->parent;
                d = d->parent;
            }
            if (s == src) break;
            s = s->next;
            Node* c = copyOne(s, true);
            appendChild(d->parent, c);
            d = c;
        }
        return top.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Text of the children themselves is not searched: <a><b>x</b>y</a> gives "y". The reference
// points into the tree, so it lasts no longer than that string.
const std::string& firstText(const Node* node) {
    static const std::string empty;
    if (!node->text.empty()) return node->text;
    expandChildren(node);
    for (const Node* c = node->first; c != nullptr; c = c->next) {
        if (c->hasTail()) return c->extra->tail;
    }
    return empty;
}

// The children go with their tails, so value must not refer to a string held by one of them.
void setText(Node* node, std::string&& value) {
    Node* c = node->first;
    node->first = node->last = nullptr;
    node->flags &= static_cast<uint8_t>(~kHasBlocks);
    while (c != nullptr) {
        Node* next = c->next;
        c->parent = c->prev = c->next = nullptr;
        freeTree(c);
        c = next;
    }
    node->text = std::move(value);
}

bool validType(std::string_view type) {
    // The last colon separates the two parts, since a namespace may hold colons itself: "urn:x:t"
    // is "urn:x" and "t".
    size_t colon = type.rfind(':');
    return colon != std::string::npos && colon != 0 && colon + 1 < type.size();
}

int elementId(const Node* node) {
    // 0 means not looked up yet and -1 means looked up and unknown, so a failed search is not
    // repeated. The result is cached in the node even through a const pointer.
    if (node->id == 0) {
        QXLMapEntry e = QXLDefaultMap::getMap().findName(node->name.data(), node->name.size());
        node->id = e.id > 0 ? e.id : -1;
    }
    return node->id;
}

// Counts the node itself: a root is at depth 1, a null node at 0.
size_t depthOf(const Node* node) {
    size_t depth = 0;
    for (; node != nullptr; node = node->parent) ++depth;
    return depth;
}

}  // namespace binary
}  // namespace QXL
