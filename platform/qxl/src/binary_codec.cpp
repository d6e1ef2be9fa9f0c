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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "binary_internal.h"
#include "qxl/binary.h"
#include "qxl/element_map.h"

namespace QXL {
namespace binary {

namespace {

// Encoding sends the header and the tree through the same emit templates twice, first into a sink
// that only counts bytes and then into one that writes them into a malloc'ed block of that size.
// Both passes must therefore produce the same bytes. Decoding is a single forward pass of a
// Reader, header first and then the tree by recursion, with the result gathered in a local Content
// that moves to the caller only after every check has passed. The emit and decode functions mirror
// each other field by field, so a change to one side needs the same change on the other.
// frameStatus reads just the start of a buffer to tell how long its frame is.
const char kMagic[4] = {'Q', 'X', 'B', '1'};
// Prefix, an empty header and the smallest element (id and flags).
constexpr size_t kMinFrame = kFramePrefix + 1 + 2;

// The decoder refuses bits outside kKnownFlags, so a new optional part needs its bit in that mask
// too.
enum : uint8_t {
    kHasType = 0x01,
    kHasAttributes = 0x02,
    kHasText = 0x04,
    kHasChildren = 0x08,
    kHasTail = 0x10,
    kKnownFlags = 0x1f,
};

// Moves the sign into bit 0 so that small negative numbers stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. The shift is done on the unsigned value, where it is defined for negative input as well.
uint64_t zigzag(long long v) {
    uint64_t u = static_cast<uint64_t>(v);
    return (u << 1) ^ (v < 0 ? ~uint64_t(0) : uint64_t(0));
}

// The right-hand term is 0 for even input and all ones for odd, which flips the halved value back
// to negative: 3 gives 1 with every bit flipped, which is -2.
long long unzigzag(uint64_t u) { return static_cast<long long>((u >> 1) ^ (~(u & 1) + 1)); }

// Seven bits go in each byte: 127 takes one byte, 128 two and a full 64-bit value ten. Must agree
// with WriteSink::varint, since the buffer is sized from this.
size_t varintSize(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// Each method must count exactly what its namesake in WriteSink writes; counting less would let
// the write pass run past the buffer.
struct SizeSink {
    size_t n = 0;
    void byte(uint8_t) { ++n; }
    void varint(uint64_t v) { n += varintSize(v); }
    void str(const std::string& s) { n += varintSize(s.size()) + s.size(); }
};

// Has no bounds check: p must point into a buffer sized by a SizeSink pass over the same,
// unchanged header and tree.
struct WriteSink {
    uint8_t* p;
    void byte(uint8_t b) { *p++ = b; }
    void varint(uint64_t v) {
        // The lowest seven bits go first, and the top bit says that more follow: 300 is written as
        // 0xAC 0x02.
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
};

// The bit set is the only thing on the wire that says which fields follow, so the order here must
// be that of decodeHeader. A value whose bit is not set is left out.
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

// Writes what comes before an element's children. The children and the tail are left to emitTree.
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
    // The top element's tail is dropped, as the decoder refuses a root that carries one.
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
        // The count stands before the children on the wire, so the sibling list is walked once
        // just for it.
        uint64_t count = 0;
        for (const Node* c = n->first; c != nullptr; c = c->next) ++count;
        s.varint(count);
    }
}

// Pre-order walk without recursion; false when the tree is deeper than a
// decoder would accept.
template <class Sink>
bool emitTree(const Node* top, Sink& s) {
    const Node* n = top;
    int depth = 1;
    for (;;) {
        if (depth > QXL_BINARY_MAX_DEPTH) return false;
        emitStart(n, n == top, s);
        if (n->first != nullptr) {
            n = n->first;
            ++depth;
            continue;
        }
        // The subtree of n is finished: write its tail, then go on to its sibling or climb to the
        // parent, whose own tail is due next. For a root with children b and c the order is root,
        // b, tail of b, c, tail of c.
        for (;;) {
            // Tested before the tail and the sibling link, so that encoding an element inside a
            // larger tree does not run on into its siblings.
            if (n == top) return true;
            if (n->hasTail()) s.str(n->extra->tail);
            if (n->next != nullptr) {
                n = n->next;
                break;
            }
            n = n->parent;
            --depth;
        }
    }
}

// A cursor over the frame's bytes. A failed read may already have consumed some of them, so
// callers give up at the first false.
class Reader {
public:
    Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool done() const { return p_ == end_; }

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
            // Nine bytes have filled 63 bits, so the tenth may only be 0 or 1; a continuation bit
            // there is refused by the same test.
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
        // A value outside int fails instead of being cut down, and leaves v as it was.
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
        // Compared before assign, so an overstated length fails before any memory is requested for
        // it.
        if (!varint(n) || n > left()) return false;
        s.assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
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
    // An unknown bit would announce a field that cannot be skipped, because fields carry no length
    // of their own.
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
        // A string takes at least one byte, its length. A count of zero is refused: having no
        // targets is expressed by leaving the bit unset.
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

bool plainName(const std::string& s) {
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
        // Checked before the cast, which could otherwise turn an oversized number into some valid
        // id.
        if (ref > static_cast<uint64_t>(INT_MAX)) return false;
        QXLMapEntry e = QXLDefaultMap::getMap().findID(static_cast<int>(ref));
        if (e.id <= 0) return false;
        // A node read by id gets its name as well, so later code can use either.
        n->name.assign(e.name, e.length);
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
        // The least an attribute takes is three bytes: the name's length, one character of name,
        // as empty names are refused, and the length of an empty value.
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
        // The smallest child is two bytes, its id and its flags.
        if (!r.count(count, 2)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            if (!decodeElement(r, n, depth + 1, nullptr)) return false;
        }
    }
    // The tail follows the whole subtree, where emitTree writes it.
    if ((flags & kHasTail) && !r.str(n->ext().tail)) return false;
    return true;
}

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 2C 01 00
// 00 gives 300.
uint32_t readLength(const char* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool hasMagic(const char* buffer, size_t length) {
    return length >= sizeof kMagic && std::memcmp(buffer, kMagic, sizeof kMagic) == 0;
}

// Returns -1 when the bytes cannot begin a frame, 0 when more are needed, otherwise the length of
// the first frame, which further bytes may follow. "QX" gives 0, "QY" gives -1.
long frameStatus(const char* buffer, size_t length) {
    size_t n = length < sizeof kMagic ? length : sizeof kMagic;
    for (size_t i = 0; i < n; ++i) {
        if (buffer[i] != kMagic[i]) return -1;
    }
    if (length < kFramePrefix) return 0;
    uint32_t total = readLength(buffer + sizeof kMagic);
    // An impossible length is refused as soon as the prefix is there, without waiting for the
    // rest.
    if (total < kMinFrame || total > QXL_BINARY_MAX_FRAME) return -1;
    if (length < total) return 0;
    return static_cast<long>(total);
}

// On success the caller owns *out and releases it with free(). On failure *out and *length are
// left untouched.
int encodeFrame(const Header& header, const Node* root, char** out, size_t* length) {
    if (root == nullptr) return -1;
    SizeSink size;
    emitHeader(header, size);
    if (!emitTree(root, size)) return -1;
    size_t total = kFramePrefix + size.n;
    if (total > QXL_BINARY_MAX_FRAME) return -1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(total));
    if (buf == nullptr) return -1;
    std::memcpy(buf, kMagic, sizeof kMagic);
    for (int i = 0; i < 4; ++i) buf[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    WriteSink w{buf + kFramePrefix};
    emitHeader(header, w);
    // The result can be ignored: the counting pass has already found the tree shallow enough.
    emitTree(root, w);
    *out = reinterpret_cast<char*>(buf);
    *length = total;
    return 0;
}

int decodeFrame(const char* buffer, size_t length, Content* out) {
    if (buffer == nullptr || frameStatus(buffer, length) != static_cast<long>(length)) return -1;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
    Reader r(p + kFramePrefix, p + length);
    // Owns the partial tree, so an early return frees it and leaves *out unchanged.
    Content c;
    try {
        if (!decodeHeader(r, c.header)) return -1;
        // Bytes left over after the root element make the frame invalid.
        if (!decodeElement(r, nullptr, 1, &c.root) || !r.done()) return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // A header field and a root attribute of the same name would make two
    // attributes of one name in the XML form.
    if (c.root->hasAttributes()) {
        for (const auto& a : c.root->extra->attributes) {
            // kHeaderFieldCount stands for a name that is no header field. A root attribute named
            // like a header field passes as long as the header does not set that field.
            HeaderField f = headerFieldOf(a.first);
            if (f != kHeaderFieldCount && c.header.has(f)) return -1;
        }
    }
    out->root = std::move(c.root);
    out->header = std::move(c.header);
    return 0;
}

}  // namespace binary
}  // namespace QXL
