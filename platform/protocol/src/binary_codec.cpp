// The wire form of binary messages.
//
//   frame    = "QXB1" u32le(total length) header element
//   header   = varint(field bits) then each set field in field order:
//              ints and the time as zigzag varints, strings as str, the
//              receivers as varint(n) n*str
//   element  = varint(element id, or 0 and then str(name)) byte(flags)
//              [str(type)] [varint(n) n*(str(name) str(value))] [str(text)]
//              [varint(n) n*element] [str(tail)]
//   str      = varint(length) bytes
//
// The flags say which optional parts follow (type, attributes, text,
// children, tail). Frames come from other processes, so the decoder trusts
// nothing: every length is checked against what is left of the frame,
// varints may not overflow, ids must be known, nesting is bounded, and a
// failure frees whatever was built so far.
//
// An element's bytes do not depend on where it stands: a relayed frame
// keeps its tree's bytes, and a block of elements encoded once is copied
// verbatim into many frames.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "binary_internal.h"
#include "protocol/binary.h"
#include "protocol/element_map.h"

namespace QXL {
namespace binary {

namespace {

const char kMagic[4] = {'Q', 'X', 'B', '1'};
// Prefix, an empty header and the smallest element (id and flags).
constexpr size_t kMinFrame = kFramePrefix + 1 + 2;

enum : uint8_t {
    kHasType = 0x01,
    kHasAttributes = 0x02,
    kHasText = 0x04,
    kHasChildren = 0x08,
    kHasTail = 0x10,
    kKnownFlags = 0x1f,
};

uint64_t zigzag(long long v) {
    uint64_t u = static_cast<uint64_t>(v);
    return (u << 1) ^ (v < 0 ? ~uint64_t(0) : uint64_t(0));
}

long long unzigzag(uint64_t u) { return static_cast<long long>((u >> 1) ^ (~(u & 1) + 1)); }

size_t varintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

struct SizeSink {
    size_t n = 0;
    void byte(uint8_t) { ++n; }
    void varint(uint64_t v) { n += varintSize(v); }
    void str(const std::string& s) { n += varintSize(s.size()) + s.size(); }
    void raw(std::string_view s) { n += s.size(); }
};

struct WriteSink {
    uint8_t* p;
    void byte(uint8_t b) { *p++ = b; }
    void varint(uint64_t v) {
        while (v >= 0x80) {
            *p++ = static_cast<uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<uint8_t>(v);
    }
    void str(const std::string& s) {
        varint(s.size());
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void raw(std::string_view s) {
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
};

// Elements a child stands for: a block node stands for its whole block.
uint64_t elementCount(const Node* child) {
    return (child->flags & kBlockNode) ? child->extra->block->count : 1;
}

template <class Sink>
void emitHeader(const Header& h, Sink& s) {
    s.varint(h.set);
    if (h.has(kVersion)) s.varint(zigzag(h.version));
    if (h.has(kTime)) s.varint(zigzag(h.time));
    if (h.has(kProgress)) s.varint(zigzag(h.progress));
    if (h.has(kLog)) s.varint(zigzag(h.log));
    if (h.has(kType)) s.varint(zigzag(h.type));
    if (h.has(kId)) s.str(h.id);
    if (h.has(kPriority)) s.varint(zigzag(h.priority));
    if (h.has(kUid)) s.str(h.uid);
    if (h.has(kTimeout)) s.varint(zigzag(h.timeout));
    if (h.has(kTimeoutLimit)) s.varint(zigzag(h.timeoutLimit));
    if (h.has(kOriginBit)) s.str(h.origin);
    if (h.has(kTargetsBit)) {
        s.varint(h.targets.size());
        for (const std::string& t : h.targets) s.str(t);
    }
    if (h.has(kSessionBit)) s.str(h.session);
    if (h.has(kSessionIdBit)) s.str(h.sessionId);
}

template <class Sink>
void emitStart(const Node* n, bool top, Sink& s) {
    int id = elementId(n);
    if (id > 0) {
        s.varint(static_cast<uint64_t>(id));
    } else {
        s.varint(0);
        s.str(n->name);
    }
    uint8_t flags = 0;
    if (n->hasType()) flags |= kHasType;
    if (n->hasAttributes()) flags |= kHasAttributes;
    if (!n->text.empty()) flags |= kHasText;
    if (n->first != nullptr) flags |= kHasChildren;
    if (!top && n->hasTail()) flags |= kHasTail;
    s.byte(flags);
    if (flags & kHasType) s.str(n->extra->type);
    if (flags & kHasAttributes) {
        s.varint(n->extra->attributes.size());
        for (const auto& a : n->extra->attributes) {
            s.str(a.first);
            s.str(a.second);
        }
    }
    if (flags & kHasText) s.str(n->text);
    if (flags & kHasChildren) {
        uint64_t count = 0;
        for (const Node* c = n->first; c != nullptr; c = c->next) count += elementCount(c);
        s.varint(count);
    }
}

// Pre-order walk without recursion; false when the tree is deeper than a
// decoder would accept. A frame's root has no tail; an element of a block
// keeps its own. Block nodes are written as the bytes they hold.
template <class Sink>
bool emitTree(const Node* top, bool topTail, Sink& s, int* maxDepth = nullptr) {
    const Node* n = top;
    int depth = 1;
    int deepest = 0;
    for (;;) {
        if (n->flags & kBlockNode) {
            const EncodedBlock& block = *n->extra->block;
            if (depth + block.depth - 1 > QXL_BINARY_MAX_DEPTH) return false;
            if (depth + block.depth - 1 > deepest) deepest = depth + block.depth - 1;
            s.raw(block.bytes);
        } else {
            if (depth > QXL_BINARY_MAX_DEPTH) return false;
            if (depth > deepest) deepest = depth;
            emitStart(n, n == top && !topTail, s);
            if (n->first != nullptr) {
                n = n->first;
                ++depth;
                continue;
            }
        }
        for (;;) {
            if (n == top && !topTail) break;
            if (n->hasTail()) s.str(n->extra->tail);
            if (n == top) break;
            if (n->next != nullptr) {
                n = n->next;
                break;
            }
            n = n->parent;
            --depth;
        }
        if (n == top) break;
    }
    if (maxDepth != nullptr) *maxDepth = deepest;
    return true;
}

class Reader {
public:
    Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool done() const { return p_ == end_; }
    const uint8_t* position() const { return p_; }

    bool byte(uint8_t& b) {
        if (p_ == end_) return false;
        b = *p_++;
        return true;
    }

    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) return false;
            uint8_t b = *p_++;
            if (shift == 63 && b > 1) return false;  // more than 64 bits
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }

    bool int32(int& v) {
        uint64_t u;
        if (!varint(u)) return false;
        long long s = unzigzag(u);
        if (s < INT_MIN || s > INT_MAX) return false;
        v = static_cast<int>(s);
        return true;
    }

    bool int64(long long& v) {
        uint64_t u;
        if (!varint(u)) return false;
        v = unzigzag(u);
        return true;
    }

    bool str(std::string& s) {
        uint64_t n;
        if (!varint(n) || n > left()) return false;
        s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return true;
    }

    // A string left where it is in the buffer.
    bool view(std::string_view& s) {
        uint64_t n;
        if (!varint(n) || n > left()) return false;
        s = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return true;
    }

    // A count of items that take at least `each` bytes apiece.
    bool count(uint64_t& n, size_t each) { return varint(n) && n > 0 && n <= left() / each; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool decodeHeader(Reader& r, Header& h) {
    uint64_t set;
    if (!r.varint(set) || set >= (1u << kHeaderBitCount)) return false;
    h.set = static_cast<unsigned>(set);
    if (h.has(kVersion) && !r.int32(h.version)) return false;
    if (h.has(kTime) && !r.int64(h.time)) return false;
    if (h.has(kProgress) && !r.int32(h.progress)) return false;
    if (h.has(kLog) && !r.int32(h.log)) return false;
    if (h.has(kType) && !r.int32(h.type)) return false;
    if (h.has(kId) && !r.str(h.id)) return false;
    if (h.has(kPriority) && !r.int32(h.priority)) return false;
    if (h.has(kUid) && !r.str(h.uid)) return false;
    if (h.has(kTimeout) && !r.int32(h.timeout)) return false;
    if (h.has(kTimeoutLimit) && !r.int32(h.timeoutLimit)) return false;
    if (h.has(kOriginBit) && !r.str(h.origin)) return false;
    if (h.has(kTargetsBit)) {
        uint64_t count;
        if (!r.count(count, 1)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            std::string t;
            if (!r.str(t)) return false;
            h.targets.push_back(std::move(t));
        }
    }
    if (h.has(kSessionBit) && !r.str(h.session)) return false;
    if (h.has(kSessionIdBit) && !r.str(h.sessionId)) return false;
    return true;
}

bool plainName(std::string_view s) {
    return !s.empty() && std::memchr(s.data(), '/', s.size()) == nullptr &&
           std::memchr(s.data(), '\0', s.size()) == nullptr;
}

// Reads one element and its subtree; the new node is linked under the
// parent (or handed to *top) before anything below it is read, so a
// failure anywhere leaves every allocated node reachable for freeing.
bool decodeElement(Reader& r, Node* parent, int depth, NodePtr* top) {
    if (depth > QXL_BINARY_MAX_DEPTH) return false;
    uint64_t ref;
    if (!r.varint(ref)) return false;
    Node* n = new Node;
    if (parent != nullptr) {
        appendChild(parent, n);
    } else {
        top->reset(n);
    }
    if (ref == 0) {
        if (!r.str(n->name) || !plainName(n->name)) return false;
    } else {
        if (ref > static_cast<uint64_t>(INT_MAX)) return false;
        QXLMapEntry e = QXLDefaultMap::getMap().findID(static_cast<int>(ref));
        if (e.id <= 0) return false;
        // Appended to the new node's empty name: the general assign checks
        // for overlap and moves a tail that a fresh string has not got.
        n->name.append(e.name, e.length);
        n->id = e.id;
    }
    uint8_t flags;
    if (!r.byte(flags) || (flags & ~kKnownFlags) != 0) return false;
    if (parent == nullptr && (flags & kHasTail)) return false;
    if (flags & kHasType) {
        if (!r.str(n->ext().type) || !validType(n->extra->type)) return false;
    }
    if (flags & kHasAttributes) {
        uint64_t count;
        if (!r.count(count, 3)) return false;
        auto& attrs = n->ext().attributes;
        for (uint64_t i = 0; i < count; ++i) {
            std::string name, value;
            if (!r.str(name) || !r.str(value)) return false;
            if (name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr) return false;
            for (const auto& a : attrs) {
                if (a.first == name) return false;
            }
            attrs.emplace_back(std::move(name), std::move(value));
        }
    }
    if ((flags & kHasText) && !r.str(n->text)) return false;
    if (flags & kHasChildren) {
        uint64_t count;
        if (!r.count(count, 2)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            if (!decodeElement(r, n, depth + 1, nullptr)) return false;
        }
    }
    if ((flags & kHasTail) && !r.str(n->ext().tail)) return false;
    return true;
}

// The checks of decodeElement without building anything: what parse does
// with a frame whose tree may never be read. The element's name goes to
// *name; the root (no name asked for) also fills the summary.
bool scanElement(Reader& r, int depth, std::string_view* name, TreeSummary* summary) {
    if (depth > QXL_BINARY_MAX_DEPTH) return false;
    uint64_t ref;
    if (!r.varint(ref)) return false;
    std::string_view own;
    if (ref == 0) {
        if (!r.view(own) || !plainName(own)) return false;
    } else {
        if (ref > static_cast<uint64_t>(INT_MAX)) return false;
        QXLMapEntry e = QXLDefaultMap::getMap().findID(static_cast<int>(ref));
        if (e.id <= 0) return false;
        own = std::string_view(e.name, e.length);
    }
    if (name != nullptr) *name = own;
    const bool top = summary != nullptr;
    uint8_t flags;
    if (!r.byte(flags) || (flags & ~kKnownFlags) != 0) return false;
    if (top && (flags & kHasTail)) return false;
    std::string_view text;
    if (flags & kHasType) {
        if (!r.view(text) || !validType(text)) return false;
    }
    if (flags & kHasAttributes) {
        uint64_t count;
        if (!r.count(count, 3)) return false;
        const uint8_t* first = r.position();
        for (uint64_t i = 0; i < count; ++i) {
            std::string_view attr, value;
            if (!r.view(attr) || !r.view(value)) return false;
            if (attr.empty() || attr.find('\0') != std::string_view::npos) return false;
            // Earlier names are read again from the buffer: attributes are
            // few, and this keeps the check free of allocation.
            Reader again(first, r.position());
            for (uint64_t k = 0; k < i; ++k) {
                std::string_view seen, ignored;
                again.view(seen);
                again.view(ignored);
                if (seen == attr) return false;
            }
            if (top) {
                HeaderField f = headerFieldOf(attr);
                if (f != kHeaderFieldCount) summary->rootAttributeFields |= 1u << f;
            }
        }
    }
    if ((flags & kHasText) && !r.view(text)) return false;
    if (flags & kHasChildren) {
        uint64_t count;
        if (!r.count(count, 2)) return false;
        if (top) summary->topNames.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            std::string_view child;
            if (!scanElement(r, depth + 1, &child, nullptr)) return false;
            if (top) summary->topNames.push_back(child);
        }
    }
    if ((flags & kHasTail) && !r.view(text)) return false;
    return true;
}

void freeChildren(Node* parent) {
    while (Node* c = parent->first) {
        unlink(c);
        freeTree(c);
    }
}

uint32_t readLength(const char* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool hasMagic(const char* buffer, size_t length) {
    return length >= sizeof kMagic && std::memcmp(buffer, kMagic, sizeof kMagic) == 0;
}

long frameStatus(const char* buffer, size_t length) {
    size_t n = length < sizeof kMagic ? length : sizeof kMagic;
    for (size_t i = 0; i < n; ++i) {
        if (buffer[i] != kMagic[i]) return -1;
    }
    if (length < kFramePrefix) return 0;
    uint32_t total = readLength(buffer + sizeof kMagic);
    if (total < kMinFrame || total > QXL_BINARY_MAX_FRAME) return -1;
    if (length < total) return 0;
    return static_cast<long>(total);
}

namespace {

// The frame of a header and whatever `tree` emits into a sink (false when
// it cannot be written).
template <class Tree>
int writeFrame(const Header& header, const Tree& tree, char** out, size_t* length) {
    SizeSink size;
    emitHeader(header, size);
    if (!tree(size)) return -1;
    size_t total = kFramePrefix + size.n;
    if (total > QXL_BINARY_MAX_FRAME) return -1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(total));
    if (buf == nullptr) return -1;
    std::memcpy(buf, kMagic, sizeof kMagic);
    for (int i = 0; i < 4; ++i) buf[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    WriteSink w{buf + kFramePrefix};
    emitHeader(header, w);
    tree(w);
    *out = reinterpret_cast<char*>(buf);
    *length = total;
    return 0;
}

}  // namespace

int encodeFrame(const Header& header, const Node* root, char** out, size_t* length) {
    if (root == nullptr) return -1;
    return writeFrame(
        header, [root](auto& sink) { return emitTree(root, false, sink); }, out, length);
}

int encodeFrame(const Header& header, std::string_view tree, char** out, size_t* length) {
    return writeFrame(
        header,
        [tree](auto& sink) {
            sink.raw(tree);
            return true;
        },
        out, length);
}

int decodeFrame(const char* buffer, size_t length, Content* out) {
    if (buffer == nullptr || frameStatus(buffer, length) != static_cast<long>(length)) return -1;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    Reader r(p + kFramePrefix, p + length);
    Content c;
    try {
        if (!decodeHeader(r, c.header)) return -1;
        if (!decodeElement(r, nullptr, 1, &c.root) || !r.done()) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // A header field and a root attribute of the same name would make two
    // attributes of one name in the XML form.
    if (c.root->hasAttributes()) {
        for (const auto& a : c.root->extra->attributes) {
            HeaderField f = headerFieldOf(a.first);
            if (f != kHeaderFieldCount && c.header.has(f)) return -1;
        }
    }
    out->root = std::move(c.root);
    out->header = std::move(c.header);
    return 0;
}

namespace {

// Checks the tree that `tree` holds from `offset` on and fills the content
// around it (summary, tree) for Content::materialize.
bool keepLazyTree(std::shared_ptr<const std::string> tree, size_t offset, Content* c) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(tree->data());
    Reader tr(t + offset, t + tree->size());
    // The summary's names point into the kept bytes, so those are checked.
    if (!scanElement(tr, 1, nullptr, &c->summary) || !tr.done()) return false;
    // As decodeFrame: no header field beside a root attribute of its name.
    if ((c->summary.rootAttributeFields & c->header.set) != 0) return false;
    c->tree = std::move(tree);
    c->treeOffset = offset;
    return true;
}

}  // namespace

int decodeFrameLazily(const char* buffer, size_t length, Content* out) {
    if (buffer == nullptr || frameStatus(buffer, length) != static_cast<long>(length)) return -1;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    Reader r(p + kFramePrefix, p + length);
    Content c;
    try {
        if (!decodeHeader(r, c.header)) return -1;
        auto tree = std::make_shared<const std::string>(reinterpret_cast<const char*>(r.position()), r.left());
        if (!keepLazyTree(std::move(tree), 0, &c)) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    *out = std::move(c);
    return 0;
}

int decodeFrameLazily(std::string&& frame, Content* out) {
    if (frameStatus(frame.data(), frame.size()) != static_cast<long>(frame.size())) return -1;
    Content c;
    try {
        auto whole = std::make_shared<const std::string>(std::move(frame));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(whole->data());
        Reader r(p + kFramePrefix, p + whole->size());
        if (!decodeHeader(r, c.header)) return -1;
        const size_t offset = static_cast<size_t>(r.position() - p);
        if (!keepLazyTree(std::move(whole), offset, &c)) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    *out = std::move(c);
    return 0;
}

Node* Content::materialize() {
    if (root != nullptr || tree == nullptr) return root.get();
    const std::string_view bytes = treeBytes();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    Reader r(p, p + bytes.size());
    NodePtr top;
    try {
        if (!decodeElement(r, nullptr, 1, &top) || !r.done()) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    root = std::move(top);
    tree.reset();
    treeOffset = 0;
    summary = TreeSummary();
    return root.get();
}

// Blocks of encoded elements.

std::shared_ptr<const EncodedBlock> encodeChildren(const Node* parent) {
    if (parent == nullptr || parent->first == nullptr) return nullptr;
    try {
        auto block = std::make_shared<EncodedBlock>();
        SizeSink size;
        for (const Node* c = parent->first; c != nullptr; c = c->next) {
            int depth = 0;
            if (!emitTree(c, true, size, &depth)) return nullptr;
            if (depth > block->depth) block->depth = depth;
            block->count += elementCount(c);
        }
        block->bytes.resize(size.n);
        WriteSink w{reinterpret_cast<uint8_t*>(&block->bytes[0])};
        for (const Node* c = parent->first; c != nullptr; c = c->next) emitTree(c, true, w);
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void appendBlock(Node* parent, std::shared_ptr<const EncodedBlock> block) {
    Node* n = new Node;
    n->flags = kBlockNode;
    n->ext().block = std::move(block);
    appendChild(parent, n);
    parent->flags |= kHasBlocks;
}

bool expandBlocks(const Node* element) {
    Node* parent = const_cast<Node*>(element);
    bool whole = true;
    for (Node* c = parent->first; c != nullptr;) {
        Node* next = c->next;
        if (c->flags & kBlockNode) {
            // Decoded beside the tree first, so that a failure leaves the
            // block node as it was.
            Node holder;
            bool ok = false;
            try {
                const EncodedBlock& block = *c->extra->block;
                const uint8_t* p = reinterpret_cast<const uint8_t*>(block.bytes.data());
                Reader r(p, p + block.bytes.size());
                ok = true;
                for (size_t i = 0; ok && i < block.count; ++i) ok = decodeElement(r, &holder, 1, nullptr);
                ok = ok && r.done();
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            if (ok) {
                while (Node* e = holder.first) {
                    unlink(e);
                    e->parent = parent;
                    e->prev = c->prev;
                    e->next = c;
                    if (c->prev != nullptr) {
                        c->prev->next = e;
                    } else {
                        parent->first = e;
                    }
                    c->prev = e;
                }
                unlink(c);
                freeTree(c);
            } else {
                freeChildren(&holder);
                whole = false;
            }
        }
        c = next;
    }
    if (whole) parent->flags &= static_cast<uint8_t>(~kHasBlocks);
    return whole;
}

}  // namespace binary
}  // namespace QXL
