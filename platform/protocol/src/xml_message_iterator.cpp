// Navigation, values, subtree text and copies of the XML message iterator.
// Attributes and element types are in xml_message_iterator_types.cpp.
#include "protocol/xml_message_iterator.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/base64.h"
#include "protocol/xml_message.h"
#include "protocol/xml_node_text.h"
#include "protocol/xml_owners.h"

using qxaxml::findChild;
using qxaxml::isContentNode;
using qxaxml::tagName;

namespace {

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

bool isAncestorOrSelf(const xmlNode* ancestor, const xmlNode* node) {
    for (; node != nullptr; node = node->parent) {
        if (node == ancestor) return true;
    }
    return false;
}

// One step of the way from the document node to a node: its name, its kind
// and how many earlier siblings share both.
struct Step {
    const xmlChar* name;
    xmlElementType type;
    // The second of two b siblings has ordinal 1; text nodes and elements of other names between
    // them are not counted.
    int ordinal;
};

bool sameKind(const xmlNode* a, const Step& step) { return a->type == step.type && xmlStrEqual(a->name, step.name); }

// Lists the steps from the node upwards and stops below the document node, so the last entry is
// the topmost. The document node itself gives an empty list.
std::vector<Step> wayTo(const xmlNode* node) {
    std::vector<Step> way;
    for (; node != nullptr && node->parent != nullptr; node = node->parent) {
        Step step{node->name, node->type, 0};
        for (const xmlNode* s = node->prev; s != nullptr; s = s->prev) {
            if (sameKind(s, step)) ++step.ordinal;
        }
        way.push_back(step);
    }
    return way;
}

// Takes the steps in reverse, from the top down. An empty way returns the starting node, and a
// step without a match returns null.
xmlNodePtr follow(xmlNodePtr from, const std::vector<Step>& way) {
    for (auto it = way.rbegin(); it != way.rend() && from != nullptr; ++it) {
        int left = it->ordinal;
        xmlNodePtr child = from->children;
        for (; child != nullptr; child = child->next) {
            // The count goes down for matching siblings alone, as the second test is skipped for
            // others: ordinal 1 passes one match and stops at the next.
            if (sameKind(child, *it) && left-- == 0) break;
        }
        from = child;
    }
    return from;
}

}  // namespace

QXAXMLIterator::QXAXMLIterator(QXAXML* message)
    : QXL::QXLMessageIterator(message),
      m_current(nullptr),
      m_root(nullptr),
      m_saved(nullptr),
      m_generation(message ? message->generation() : 0) {
    if (message != nullptr && message->m_doc != nullptr) m_root = m_current = xmlDocGetRootElement(message->m_doc);
}

QXAXMLIterator::QXAXMLIterator(const QXAXMLIterator& other)
    : QXL::QXLMessageIterator(other),
      m_current(other.m_current),
      m_root(other.m_root),
      m_saved(nullptr),
      m_generation(other.m_generation) {}

QXAXMLIterator::~QXAXMLIterator() {}

QXAXML* QXAXMLIterator::xml() const { return static_cast<QXAXML*>(m_message); }

void QXAXMLIterator::synchronize() { anchor(); }

// Brings the position up to date before a node pointer is used. Once the message has a new tree
// the old nodes may be freed, so the current, root and saved positions move to the new root. The
// generation is compared as well because a new root may be allocated at the old one's address.
void QXAXMLIterator::anchor() const {
    QXAXML* message = xml();
    xmlNodePtr root = (message && message->m_doc) ? xmlDocGetRootElement(message->m_doc) : nullptr;
    unsigned generation = message ? message->generation() : 0;
    if (root != m_root || generation != m_generation) {
        m_root = m_current = m_saved = root;
        m_generation = generation;
    }
}

// A node remembered under an older generation belongs to a replaced tree, so the root is used in
// its place.
void QXAXMLIterator::restore(xmlNodePtr start, unsigned generation) const {
    m_current = (generation == m_generation) ? start : m_root;
}

// Must run before the tree is changed. While a text is kept, serialize writes that text and an
// edit to the tree would be lost, so the payload is parsed first. That replaces the tree and moves
// the position to the root.
int QXAXMLIterator::prepareWrite() {
    if (validateInternals() != 0) return -1;
    QXAXML* message = xml();
    if (message->isParsed()) {
        anchor();
        return 0;
    }
    int result = message->parseDeferred();
    anchor();
    return result;
}

// Parses a deferred payload when the position is the root element or the document node, whose
// content may still lack it. Other positions are left as they are and give 0.
int QXAXMLIterator::completeAtRoot() const {
    anchor();
    QXAXML* message = xml();
    if (message == nullptr || message->isParsed() || m_current == nullptr) return 0;
    // Read before parsing, which may free the node. anchor then moves to the root element, so a
    // position on the document is put back afterwards.
    bool onDocument = m_current->type == XML_DOCUMENT_NODE;
    if (m_current != m_root && !onDocument) return 0;
    int result = message->parseDeferred();
    anchor();
    if (onDocument && message->m_doc != nullptr) m_current = reinterpret_cast<xmlNodePtr>(message->m_doc);
    return result;
}

// Without copy, the new iterator shares this message and starts at the same node. With copy, it
// stands in a duplicate of the message.
QXL::QXLMessageIterator* QXAXMLIterator::clone(bool copy) {
    anchor();
    if (!copy) return new QXAXMLIterator(*this);
    if (validateInternals() != 0) return nullptr;
    QXL::QXLMessagePtr duplicate(xml()->copy(false));
    if (!duplicate) return nullptr;
    QXAXML* xmlCopy = dynamic_cast<QXAXML*>(duplicate.get());
    if (xmlCopy == nullptr) return duplicate.release()->newIterator();
    if (xmlCopy->m_doc == nullptr) return nullptr;
    // The caller owns the copy from here on, through the iterator.
    QXAXMLIterator* it = new QXAXMLIterator(static_cast<QXAXML*>(duplicate.release()));
    // The same node in the copy; where the copy's tree differs (a payload
    // parsed on the way), its root element.
    if (m_current != nullptr) {
        xmlNodePtr same = follow(reinterpret_cast<xmlNodePtr>(xmlCopy->m_doc), wayTo(m_current));
        if (same != nullptr) it->m_current = same;
    }
    return it;
}

// From the root element this reaches the document node, which has no parent and gives -1 on the
// next call.
int QXAXMLIterator::seekParent() const {
    anchor();
    if (m_current == nullptr) return -2;
    if (m_current->parent == nullptr) return -1;
    m_current = m_current->parent;
    return 0;
}

// Follows child names separated by slashes. A leading slash starts at the root element, whose own
// name is not part of the path: with root m and child a, "/a" finds a and "/" is m itself. When a
// component is missing or empty, as in "a//b" or "a/", the position goes back to where the walk
// began.
int QXAXMLIterator::seek(const std::string& path) const {
    QXAXML* message = xml();
    if (message == nullptr) return -1;
    // A path that merely contains "data", such as "metadata", also completes the tree: a needless
    // parse costs time, while a skipped one could miss the payload.
    if (!message->isParsed() && path.find("data") != std::string::npos) {
        int result = message->parseDeferred();
        if (result != 0) {
            anchor();
            return result;
        }
    }
    anchor();
    if (m_current == nullptr) return -2;
    if (path.empty()) return 0;
    xmlNodePtr start = m_current;
    size_t pos = 0;
    if (path[0] == '/') {
        m_current = m_root;
        if (path.size() == 1) return 0;
        pos = 1;
    }
    for (;;) {
        size_t slash = path.find('/', pos);
        size_t length = (slash == std::string::npos ? path.size() : slash) - pos;
        xmlNodePtr child = length ? findChild(m_current, path.data() + pos, length) : nullptr;
        if (!isElement(child)) {
            m_current = start;
            return -1;
        }
        m_current = child;
        if (slash == std::string::npos) return 0;
        pos = slash + 1;
    }
}

int QXAXMLIterator::seek(int id) const { return seek(tagName(id)); }

// Reuses existing elements for the leading components but makes a new one for the last: "a/b"
// called twice from the same node gives one a with two b. The position ends on the new element. An
// empty path or "/" succeeds without creating anything.
int QXAXMLIterator::createPath(const std::string& path) {
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr) return -2;
    m_saved = m_current;
    xmlNodePtr start = m_current;
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        m_current = m_root;
        pos = 1;
    }
    if (pos >= path.size()) return 0;
    // An empty component would make an element without a name.
    for (size_t p = pos;;) {
        size_t slash = path.find('/', p);
        size_t end = slash == std::string::npos ? path.size() : slash;
        // Checked for the whole path before the first element is made, so "a//b" leaves the tree
        // unchanged.
        if (end == p) {
            m_current = start;
            return -1;
        }
        if (slash == std::string::npos) break;
        p = slash + 1;
    }
    for (;;) {
        size_t slash = path.find('/', pos);
        bool last = slash == std::string::npos;
        size_t length = (last ? path.size() : slash) - pos;
        std::string name = path.substr(pos, length);
        xmlNodePtr child = last ? nullptr : findChild(m_current, name.data(), name.size());
        if (child == nullptr) {
            // New children go under elements; a position on the document node or a text node gives
            // -3.
            if (!isElement(m_current)) {
                m_current = start;
                return -3;
            }
            child = xmlNewDocNode(m_current->doc, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
            if (child == nullptr) {
                m_current = start;
                return -1;
            }
            xmlAddChild(m_current, child);
        }
        m_current = child;
        if (last) return 0;
        pos = slash + 1;
    }
}

int QXAXMLIterator::newChild(const std::string& path) { return createPath(path); }
int QXAXMLIterator::newChild(int id) { return createPath(tagName(id)); }

int QXAXMLIterator::firstChild(const std::string& name) const {
    // The name decides whether the payload is needed; for other names the header tree is enough
    // and parsing is put off further.
    if (name.find("data") != std::string::npos) {
        int result = completeAtRoot();
        if (result != 0) return result;
    } else {
        anchor();
    }
    if (m_current == nullptr) return -2;
    xmlNodePtr child = findChild(m_current, name.data(), name.size());
    if (child == nullptr) return -1;
    m_current = child;
    return 0;
}

int QXAXMLIterator::firstChild(int id) const { return firstChild(tagName(id)); }

// The payload may be the first child, so it is parsed here whatever its name. The child need not
// be an element: white space before the first tag is a text node of its own.
int QXAXMLIterator::firstChild() const {
    int result = completeAtRoot();
    if (result != 0) return result;
    if (m_current == nullptr) return -2;
    if (m_current->children == nullptr) return -1;
    m_current = m_current->children;
    return 0;
}

int QXAXMLIterator::nextSibling() const {
    anchor();
    if (m_current == nullptr) return -2;
    if (m_current->next == nullptr) return -1;
    m_current = m_current->next;
    return 0;
}

// The search starts after the current node, so repeated calls visit siblings of the same name in
// turn; -1 leaves the position unchanged.
int QXAXMLIterator::nextSibling(const std::string& name) const {
    anchor();
    if (m_current == nullptr) return -2;
    for (xmlNodePtr node = m_current->next; node != nullptr; node = node->next) {
        if (qxaxml::nameIs(node, name.data(), name.size())) {
            m_current = node;
            return 0;
        }
    }
    return -1;
}

int QXAXMLIterator::nextSibling(int id) const { return nextSibling(tagName(id)); }

std::string QXAXMLIterator::getName() const {
    anchor();
    if (m_current == nullptr || m_current->name == nullptr) return std::string();
    return reinterpret_cast<const char*>(m_current->name);
}

// Writes the current node itself with its subtree, without added indentation. The caller releases
// the text with free(), and the length counts the closing NUL.
int QXAXMLIterator::serializeFromChild(char** out, int* length) const {
    if (out == nullptr || length == nullptr) return -1;
    if (completeAtRoot() != 0) return -1;
    if (m_current == nullptr) return -1;
    XmlOutputBufferOwner buffer(xmlAllocOutputBuffer(nullptr));
    if (!buffer) return -1;
    xmlNodeDumpOutput(buffer.get(), m_current->doc, m_current, 0, 0, "UTF-8");
    xmlOutputBufferFlush(buffer.get());
    const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
    size_t size = xmlOutputBufferGetSize(buffer.get());
    if (content == nullptr || size >= static_cast<size_t>(INT_MAX)) return -1;
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) return -1;
    std::memcpy(text, content, size);
    text[size] = '\0';
    *out = text;
    *length = static_cast<int>(size + 1);
    return 0;
}

// Parses a text and appends its root element as the last child of the current element; the
// position stays on the parent.
int QXAXMLIterator::deserializeToChild(const void* buffer, int length) {
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr || buffer == nullptr || length < 0) return -1;
    if (!isElement(m_current)) return -3;
    const char* text = static_cast<const char*>(buffer);
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    if (nul != nullptr) length = static_cast<int>(static_cast<const char*>(nul) - text);
    // Subtrees arrive from peers: no entities, DTDs or network.
    XmlDocOwner doc(xmlReadMemory(text, length, nullptr, nullptr, XML_PARSE_NONET));
    if (!doc) return -1;
    xmlNodePtr top = xmlDocGetRootElement(doc.get());
    if (top == nullptr) return -1;
    // The parsed tree is freed with its owner on return, so a deep copy made for the target
    // document is attached instead.
    xmlNodePtr copy = xmlDocCopyNode(top, m_current->doc, 1);
    if (copy == nullptr) return -1;
    if (xmlAddChild(m_current, copy) == nullptr) {
        xmlFreeNode(copy);
        return -1;
    }
    return 0;
}

int QXAXMLIterator::copyToChild(const QXL::QXLMessageIterator* from) {
    if (prepareWrite() != 0) return -1;
    if (from == nullptr || m_current == nullptr) return -1;
    if (!isElement(m_current)) return -3;
    const QXAXMLIterator* source = dynamic_cast<const QXAXMLIterator*>(from);
    if (source == nullptr) {
        return copyForeignNode(from, m_current, NsMap());
    }
    // A payload still deferred is part of the source root's content.
    if (source->completeAtRoot() != 0) return -1;
    // Parsing the source's payload replaces its tree, which may be ours.
    anchor();
    xmlNodePtr node = source->m_current;
    if (node == nullptr || m_current == nullptr || !isContentNode(node)) return -1;
    // The copy is complete before it is attached, so a node can be copied below itself without the
    // copy taking in its own result.
    xmlNodePtr copy = xmlDocCopyNode(node, m_current->doc, 1);
    if (copy == nullptr) return -1;
    if (xmlAddChild(m_current, copy) == nullptr) {
        xmlFreeNode(copy);
        return -1;
    }
    return 0;
}

int QXAXMLIterator::remove() {
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr) return -1;
    xmlNodePtr parent = m_current->parent;
    // The root element holds the message and declarations belong to the
    // DTD: only the content of an element is removed.
    if (!isElement(parent)) return -1;
    xmlNodePtr node = m_current;
    // The position leaves the subtree before it is freed and ends on the parent. A saved position
    // inside the subtree is cleared, since it would dangle.
    m_current = parent;
    if (m_saved != nullptr && isAncestorOrSelf(node, m_saved)) m_saved = nullptr;
    // xmlFreeNode does not unlink, so without this step the parent and siblings would keep
    // pointing at freed memory.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    return 0;
}

// Reading.

int QXAXMLIterator::getValue(std::string& value, const std::string& path) const {
    anchor();
    if (m_current == nullptr) return -2;
    xmlNodePtr start = m_current;
    // Taken before seek, which may parse the payload and replace the tree that start points into;
    // restore compares it with the generation afterwards.
    unsigned generation = m_generation;
    if (!path.empty()) {
        int result = seek(path);
        if (result < 0) return result;
    }
    value = qxaxml::firstText(m_current);
    restore(start, generation);
    return 0;
}

int QXAXMLIterator::getValue(std::string& value, int id) const { return getValue(value, tagName(id)); }

// Writing.

int QXAXMLIterator::putValue(const std::string& value, const std::string& path) {
    if (prepareWrite() != 0) return -1;
    if (m_current == nullptr) return -2;
    xmlNodePtr start = m_current;
    m_saved = start;
    // An existing element is written in place, otherwise createPath adds what is missing: for
    // "a/b" under an element that holds just a, a is kept and b is new. prepareWrite has already
    // parsed the payload, so seek cannot replace the tree and start stays valid.
    if (seek(path) != 0) {
        int result = createPath(path);
        if (result != 0) {
            m_current = start;
            return result;
        }
    }
    xmlNodePtr target = m_current;
    if (!isElement(target)) {
        m_current = start;
        return -3;
    }
    // Writing "/" from below replaces the content the iterator stood in.
    bool startReplaced = isAncestorOrSelf(target, start);
    qxaxml::setElementText(target, value);
    m_current = startReplaced ? target : start;
    return 0;
}

int QXAXMLIterator::putValueBase64(const char* data, int length, const std::string& path) {
    // Null data is accepted together with length 0.
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    return putValue(QXL::Base64::encode(data, static_cast<size_t>(length)), path);
}

int QXAXMLIterator::putValue(const std::string& value, int id) { return putValue(value, tagName(id)); }
