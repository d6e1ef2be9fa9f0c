// Inner parts of the binary protocol: the element tree, the header fields,
// the frame codec and the XML reader and writer. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recycled_allocation.h"

struct _xmlNode;

namespace QXL {
namespace binary {

// Elements already in their wire form, shared by every message they are
// appended to: `count` elements one after the other, each with its tail.
struct EncodedBlock {
    std::string bytes;
    size_t count = 0;
    int depth = 0;  // deepest nesting inside, 1 when every element is a leaf
};

// What few elements carry; kept out of line so that a plain element stays small.
struct NodeExtra : Recycled<NodeExtra, 4096> {
    std::string type;  // "namespace:typename"; empty when the element has none
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string tail;  // text after this element inside its parent (mixed content)
    std::shared_ptr<const EncodedBlock> block;  // only on a kBlockNode
};

enum NodeFlag : uint8_t {
    // Stands for the elements of an EncodedBlock among its parent's children.
    // Only the encoder reads it; everything else expands it into elements first.
    kBlockNode = 0x01,
    // Some children are block nodes.
    kHasBlocks = 0x02,
};

// One element. Children form a doubly linked list so that walking,
// appending and removing are O(1) however long a list grows.
struct Node : Recycled<Node, 16384> {
    std::string name;
    std::string text;  // text before the first child element
    Node* parent = nullptr;
    Node* first = nullptr;
    Node* last = nullptr;
    Node* prev = nullptr;
    Node* next = nullptr;
    std::unique_ptr<NodeExtra> extra;
    // Element id of the name: 0 not looked up yet, -1 the map has none.
    mutable int id = 0;
    uint8_t flags = 0;  // NodeFlag bits

    NodeExtra& ext() {
        if (!extra) extra.reset(new NodeExtra);
        return *extra;
    }
    bool hasType() const { return extra && !extra->type.empty(); }
    bool hasAttributes() const { return extra && !extra->attributes.empty(); }
    bool hasTail() const { return extra && !extra->tail.empty(); }
};

// Frees a whole subtree without recursion; the node must be unlinked.
void freeTree(Node* node);

struct TreeDeleter {
    void operator()(Node* node) const { freeTree(node); }
};
typedef std::unique_ptr<Node, TreeDeleter> NodePtr;

void appendChild(Node* parent, Node* child);
void unlink(Node* node);
// Replaces the block nodes among the element's children by the elements
// they stand for, so that whoever walks the children sees plain elements.
// The element is the same element afterwards, hence const; false only when
// memory ran out (the block nodes stay).
bool expandBlocks(const Node* parent);
inline void expandChildren(const Node* parent) {
    if (parent->flags & kHasBlocks) expandBlocks(parent);
}
// A block node standing for the block, appended to the parent.
void appendBlock(Node* parent, std::shared_ptr<const EncodedBlock> block);
// Deep copy of an element with everything below it (not its tail), or null
// when memory runs out.
Node* cloneTree(const Node* node);
// The value of an element: its first non-empty text segment.
const std::string& firstText(const Node* node);
// Replaces every child of the element by the text.
void setText(Node* node, std::string&& value);
// Unlinks and frees an element; text that followed it stays in place.
void removeNode(Node* node);
void prependChild(Node* parent, Node* child);
Node* childNamed(const Node* parent, std::string_view name);
// An element type the XML form can carry: "namespace:typename" split at the
// last ':', both parts present.
bool validType(std::string_view type);
// Element id of the node's name (cached in the node), or -1.
int elementId(const Node* node);
size_t depthOf(const Node* node);

enum HeaderField {
    kVersion,
    kTime,
    kProgress,
    kLog,
    kType,
    kId,
    kPriority,
    kUid,
    kTimeout,
    kTimeoutLimit,
    kHeaderFieldCount
};

// The addressing fields: not part of the element tree of a binary message
// (what a request carries as its own "src" or "dst" stays apart from its
// sender and receivers), written in the XML form as the base layout has
// them: the top-level leaves "origin", "target" (one per receiver),
// "session" and "session_id".
enum AddressBit { kOriginBit = kHeaderFieldCount, kTargetsBit, kSessionBit, kSessionIdBit, kHeaderBitCount };

struct Header {
    unsigned set = 0;  // bit per HeaderField and AddressBit
    int version = 0;
    long long time = 0;
    int progress = 0;
    int log = 0;
    int type = 0;
    std::string id;
    int priority = 0;
    std::string uid;
    int timeout = 0;
    int timeoutLimit = 0;
    std::string origin;
    std::vector<std::string> targets;  // the bit is set while it is not empty
    std::string session;
    std::string sessionId;

    bool has(int bit) const { return (set & (1u << bit)) != 0; }
    void mark(int bit) { set |= 1u << bit; }
};

// The attribute name of a header field in the XML layout.
const char* headerName(HeaderField f);
// The field whose attribute this is, or kHeaderFieldCount.
HeaderField headerFieldOf(std::string_view name);
// The field's text in the XML layout.
std::string headerText(const Header& header, HeaderField f);
// Reads the field from its text; false (nothing set) when the text is not
// a value of the field.
bool headerFromText(Header& header, HeaderField f, const std::string& text);
// The message element as the XML form shows it: the set header fields as
// attributes in front of the element's own, the addressing fields as
// top-level leaves in front of the payload.
void headerToTree(const Header& header, Node* root);
// The reverse for a tree read from XML: the plain top-level leaves
// "origin", "target", "session" and "session_id" become addressing fields.
void takeAddressing(Node* root, Header& header);

// What parse learnt of a frame's tree while checking it, so that the
// header-only uses of a relayed message need not decode the tree.
struct TreeSummary {
    // Names of the root's children, in order; views into `tree` or the map.
    std::vector<std::string_view> topNames;
    // Bit per HeaderField named by an attribute of the root.
    unsigned rootAttributeFields = 0;
};

struct Content {
    NodePtr root;
    Header header;
    // The element tree of a frame, checked but not decoded yet: the bytes
    // of `tree` from `treeOffset` on (a copy of the tree alone, or the whole
    // frame a pipe read, taken over as it was); null once the tree is
    // decoded. Shared read-only between copies.
    std::shared_ptr<const std::string> tree;
    size_t treeOffset = 0;
    TreeSummary summary;

    bool lazy() const { return root == nullptr && tree != nullptr; }
    std::string_view treeBytes() const { return std::string_view(*tree).substr(treeOffset); }
    // The root element, decoding the kept tree first when there is one; null
    // when there is no tree (or memory ran out decoding it).
    Node* materialize();
};

// Frame codec.
constexpr size_t kFramePrefix = 8;  // magic and length
bool hasMagic(const char* buffer, size_t length);
// >0 complete frame length, 0 incomplete, -1 never a frame.
long frameStatus(const char* buffer, size_t length);
// The frame of a header and tree in a new malloc'd buffer; -1 when the tree
// is too deep or the frame too large.
int encodeFrame(const Header& header, const Node* root, char** out, size_t* length);
// The frame of a header and a tree kept in its wire form.
int encodeFrame(const Header& header, std::string_view tree, char** out, size_t* length);
// Decodes exactly one frame of `length` bytes; 0, or -1 with nothing kept.
int decodeFrame(const char* buffer, size_t length, Content* out);
// Reads the header of one frame and checks its tree as decodeFrame would,
// keeping the tree's bytes for Content::materialize; 0, or -1 with nothing
// kept.
int decodeFrameLazily(const char* buffer, size_t length, Content* out);
// The same for a frame taken over whole: its tree is not copied.
int decodeFrameLazily(std::string&& frame, Content* out);
// The wire form of the children of an element (with their tails), or null
// when it has none or the block would be deeper than a frame may be.
std::shared_ptr<const EncodedBlock> encodeChildren(const Node* parent);

// XML reader: the document's root element as a tree; with a header, the
// root's header attributes become header fields. 0 or -1.
int parseXml(const char* text, size_t length, NodePtr* root, Header* header);
// The same for an element of a tree already parsed (namespaces declared
// above it come along, as in the element's copy written out).
int readXmlElement(_xmlNode* top, NodePtr* root, Header* header);
// XML writer: the element and everything below it, a declaration line first
// when asked. A new malloc'd NUL-terminated buffer, or null.
char* writeXml(const Node* node, bool declaration, size_t* length);
// The same for a message's root element, with its header (headerToTree).
char* writeMessageXml(const Content& content, bool declaration, size_t* length);

}  // namespace binary
}  // namespace QXL
