// QXL::QXLBinary: the binary message protocol that carries every message
// between the panel's processes, and its iterator QXL::QXLBinaryIterator.
//
// A message is an in-memory tree (elements with a name, an optional element
// type, optional attributes, text and child elements) plus the native header
// fields. On the wire one message is one frame:
//
//   "QXB1"  u32 little-endian total frame length  header  tree
//
// with lengths and numbers as varints and element names as their element id
// when the element-id map knows them. The decoder answers -1 for anything it
// cannot read whole (bad magic, truncation, over-long lengths, unknown ids,
// nesting deeper than QXL_BINARY_MAX_DEPTH) and never keeps a partial tree.
//
// parse() also takes XML text (first byte '<'): a message of the XML protocol
// or a fixture becomes the same binary message, and toText() writes the
// message in that XML layout again.
//
// A message parsed from a frame decodes its header at once and checks its
// tree as strictly as a decoding would, but keeps the tree in the wire form
// until something reads or writes it; until then serialize() writes the
// (possibly changed) header followed by the tree's bytes as they came.
//
// The iterator behaves as the XML protocol's iterator for the same calls,
// with two differences of a tree that holds no text nodes: firstChild() and
// nextSibling() walk child elements only, and no path ever meets a node that
// is not an element (so -3 never arises). Text is stored as given: a binary
// message has no entity references to resolve.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sdk/message.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"

struct _xmlNode;

namespace QXL {

namespace binary {
struct Node;
struct Content;
struct EncodedBlock;
}  // namespace binary

class QXLBinaryIterator;

// Largest frame the protocol reads or writes.
constexpr unsigned QXL_BINARY_MAX_FRAME = 64u * 1024u * 1024u;
// Deepest element nesting (the root element is at depth 1).
constexpr int QXL_BINARY_MAX_DEPTH = 256;

class QXLBinary : public QXLMessage {
public:
    QXLBinary();

    using QXLMessage::serialize;

    // Parses XML text into the message.
    int parse(char* text) override;
    int create(const char* root) override;
    // The message as one frame (malloc'd); the length is the frame size.
    int serialize(char** out, int* length, const QXLMessageIterator* from, int flag) override;
    // A frame, or XML text when the first byte is '<'; a trailing NUL counted
    // in the length is allowed.
    int parse(const char* buffer, int length, int) override;
    // Exactly one whole frame, taken over (its bytes are not copied: a pipe
    // hands a long message over this way). 0, or -1 with the message left
    // empty.
    int parseFrame(std::string&& frame);
    // The message of an element of a parsed XML tree, as parsing the
    // element's copy written out as XML text would make it; the tree stays
    // as it is. 0, or -1 with the message left empty.
    int parseElement(_xmlNode* element);
    int prepare() override { return 0; }
    // The whole message as XML text in the XML protocol's layout.
    char* toText(const QXLMessageIterator* from, const std::string& ns, int version) const override;
    int load(const std::string& file) override;
    QXLMessage* newInstance() override;
    QXLMessageIterator* newIterator() override;
    const QXLMessageIterator* newIterator() const override;
    QXLMessage* copy(bool shallow) const override;
    QXLMessage* hardcopy() const override;

    int getVersion(int& v) const override;
    int setVersion(int v) override;
    int getTime(time_t& v) const override;
    int setTime(time_t v) override;
    int getProgress(int& v) const override;
    int setProgress(int v) override;
    int getLog(int& v) const override;
    int setLog(int v) override;
    int getType(int& v) const override;
    int setType(int v) override;
    int getID(std::string& v) const override;
    int setID(const std::string& v) override;
    int getPriority(int& v) const override;
    int setPriority(int v) override;
    int getUID(std::string& v) const override;
    int setUID(const std::string& v) override;
    int getTimeout(int& v) const override;
    int setTimeout(int v) override;
    int getTimeoutLimit(int& v) const override;
    int setTimeoutLimit(int v) override;

    // The addressing fields travel beside the tree, like the other header
    // fields, so that a request's own "src" or "dst" elements never mix with
    // its sender and receivers. The XML form shows them in the base layout.
    std::string getOrigin() const override;
    int setOrigin(const std::string& origin) override;
    std::string getTarget() const override;
    int setTarget(const std::string& target) override;
    int addTarget(const std::string& target) override;
    int removeTarget(const std::string& target) override;
    // Every target, in order (the first is getTarget()'s).
    std::vector<std::string> getTargets() const;
    int getSession(std::string& v) const override;
    int setSession(const std::string& v) override;
    int getSessionID(std::string& v) const override;
    int setSessionID(const std::string& v) override;

    const char* getProtocolName() const override { return "QXLBinary"; }

    int validate() override { return 0; }
    void attach(QXLMessage* other) override;
    int detach() override;
    QXLMessage* release() override;
    int parseDeferred() override { return 0; }
    bool isParsed() const override { return true; }

    // Where a frame stands at the start of a buffer: its total length once
    // the buffer holds all of it, 0 while it is incomplete, -1 when the bytes
    // can never become a frame (wrong magic, length out of range). Lets a
    // reader drop a peer that sends garbage instead of waiting for it.
    static long frameLength(const char* buffer, size_t length);

protected:
    ~QXLBinary() override;

private:
    friend class QXLBinaryIterator;

    // Replaces the whole content (tree and header); iterators re-anchor.
    void replaceContent(std::shared_ptr<binary::Content> content);
    // The root element, decoding a kept tree first.
    binary::Node* root() const;
    // True when the tree is still in its wire form and the root has no
    // child of the name: a path through it names nothing, known without
    // decoding the tree.
    bool lacksTopChild(const char* name, size_t length) const;

    std::shared_ptr<binary::Content> m_content;
    // Bumped whenever the tree is replaced, so that iterators standing in the
    // old tree notice it even when a new node reuses an old address.
    unsigned m_generation;
};

// Elements encoded once and appended, as they are, to many binary messages:
// what an operator writes alike into many answers. Immutable and cheap to
// copy (the bytes are shared). Whoever reads a message it was appended to
// sees ordinary elements.
class QXLEncodedElements {
public:
    QXLEncodedElements() = default;

    // The children of the iterator's current element, in order, each with
    // everything below it; an invalid value when the iterator is not a
    // binary one, stands nowhere, or the element has no children.
    static QXLEncodedElements fromChildren(const QXLMessageIterator& at);

    bool valid() const { return m_block != nullptr; }
    // The number of elements; 0 when invalid.
    size_t count() const;

private:
    friend class QXLBinaryIterator;
    std::shared_ptr<const binary::EncodedBlock> m_block;
};

class QXLBinaryIterator : public QXLMessageIterator {
public:
    explicit QXLBinaryIterator(QXLBinary* message);
    QXLBinaryIterator(const QXLBinaryIterator& other);

    using QXLMessageIterator::deserializeToChild;
    using QXLMessageIterator::getValue;
    using QXLMessageIterator::putValue;
    using QXLMessageIterator::serializeFromChild;

    QXLMessageIterator* clone(bool copy) override;
    int seekParent() const override;
    int seek(const std::string& path) const override;
    int seekPresence(const std::string& path) const override;
    int setType(const std::string& ns, const std::string& type) override;
    int newChild(const std::string& path) override;
    int putChild(const std::string& name) override;
    int firstChild(const std::string& name) const override;
    int nextSibling() const override;
    int nextSibling(const std::string& name) const override;
    std::string getName() const override;
    std::string getType() const override;
    int firstChild() const override;
    // XML text of the current element, NUL-terminated; the length counts the NUL.
    int serializeFromChild(char** out, int* length) const override;
    // A frame (its root element is appended) or XML text.
    int deserializeToChild(const void* buffer, int length) override;
    int copyToChild(const QXLMessageIterator* from) override;
    int remove() override;
    // Appends the elements as children of the current element and stays
    // there; -1 for an invalid value, -2 when standing nowhere.
    int appendEncoded(const QXLEncodedElements& elements) override;

    int getValue(std::string& value, const std::string& path) const override;
    int putValue(const std::string& value, const std::string& path) override;
    // The text becomes the element's own, without a copy.
    int putValue(std::string&& value, const std::string& path) override;

    int seek(int id) const override;
    int newChild(int id) override;
    int setType(int nsId, int typeId) override;
    int firstChild(int id) const override;
    int nextSibling(int id) const override;
    int seekPresence(int id) const override;
    int putChild(int id) override;
    int getValue(std::string& value, int id) const override;
    int putValue(const std::string& value, int id) override;
    int putValue(std::string&& value, int id) override;
    void synchronize() override;

private:
    friend class QXLEncodedElements;

    QXLBinary* message() const { return static_cast<QXLBinary*>(m_message); }
    binary::Node* current() const;
    int prepareWrite();
    bool knownAbsent(const char* path, size_t length) const;
    int seekIn(const char* path, size_t length) const;
    // `id`, when not 0, is the element id of the path's last name.
    int newChildIn(const char* path, size_t length, int id = 0);
    int readText(std::string& value, const char* path, size_t length) const;
    int writeText(std::string&& value, const char* path, size_t length, int id = 0);
    int appendTree(binary::Node* node);

    mutable binary::Node* m_current;
    mutable binary::Node* m_root;
    mutable unsigned m_generation;
};

class QXLBinaryFactory : public QXLMsgFactory {
public:
    int messageLength(const char* buffer, int length) override;
    QXLMessage* createMessage() override;
    bool isOwnFormat(const char* buffer) override;
    std::string getName() override { return "QXLBinary"; }
    const std::type_info& getMessageType() override;
};

}  // namespace QXL
