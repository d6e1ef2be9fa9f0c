// QXL::QXLBinary: the message object of the binary protocol. Its content
// (tree and header) is shared between messages only through attach().
//
// A message read from a frame keeps its tree in the wire form until
// something reads or writes the tree: the daemon relays most messages on
// their header alone, and a relayed frame is written out again with the
// tree's bytes as they came.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "binary_internal.h"
#include "protocol/binary.h"

namespace QXL {

using binary::Content;
using binary::Header;
using binary::HeaderField;
using binary::Node;

namespace {

std::shared_ptr<Content> newContent() { return std::make_shared<Content>(); }

// A message read from a file is held whole in memory before parsing; no
// frame may be larger, and no XML text we would accept is.
constexpr size_t kMaxFile = QXL_BINARY_MAX_FRAME;

struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Registered here rather than beside the factory: this unit is linked into
// every program that names the protocol (its type is what
// setDefaultProtocol takes), so the registration cannot be left out of a
// static link. The registry holds the only reference and lives for the whole
// process.
[[maybe_unused]] const bool registered = [] {
    getMsgVocabulary()["QXLBinary"] = new QXLBinaryFactory;
    return true;
}();

}  // namespace

QXLBinary::QXLBinary() : m_content(newContent()), m_generation(0) {}

QXLBinary::~QXLBinary() {}

void QXLBinary::replaceContent(std::shared_ptr<Content> content) {
    m_content = std::move(content);
    ++m_generation;
}

Node* QXLBinary::root() const { return m_content ? m_content->materialize() : nullptr; }

bool QXLBinary::lacksTopChild(const char* name, size_t length) const {
    if (!m_content || !m_content->lazy()) return false;
    const std::string_view wanted(name, length);
    for (const std::string_view& present : m_content->summary.topNames) {
        if (present == wanted) return false;
    }
    return true;
}

int QXLBinary::parse(char* text) {
    auto content = newContent();
    int rc = text != nullptr ? binary::parseXml(text, std::strlen(text), &content->root, &content->header) : -1;
    replaceContent(rc == 0 ? std::move(content) : newContent());
    return rc;
}

int QXLBinary::create(const char* rootName) {
    if (rootName == nullptr || rootName[0] == '\0' || std::strchr(rootName, '/') != nullptr) return -1;
    try {
        auto content = newContent();
        content->root.reset(new Node);
        content->root->name = rootName;
        replaceContent(std::move(content));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int QXLBinary::serialize(char** out, int* length, const QXLMessageIterator*, int) {
    if (out == nullptr || length == nullptr || validate() != 0) return -1;
    size_t size = 0;
    if (m_content->lazy()) {
        if (binary::encodeFrame(m_content->header, m_content->treeBytes(), out, &size) != 0) return -1;
    } else if (root() == nullptr || binary::encodeFrame(m_content->header, root(), out, &size) != 0) {
        return -1;
    }
    *length = static_cast<int>(size);
    return 0;
}

int QXLBinary::parseElement(_xmlNode* element) {
    auto content = newContent();
    const int rc = binary::readXmlElement(element, &content->root, &content->header);
    replaceContent(rc == 0 ? std::move(content) : newContent());
    return rc;
}

int QXLBinary::parse(const char* buffer, int length, int) {
    auto content = newContent();
    int rc = -1;
    if (buffer != nullptr && length > 0) {
        size_t size = static_cast<size_t>(length);
        if (!binary::hasMagic(buffer, size)) {
            rc = binary::parseXml(buffer, size, &content->root, &content->header);
        } else {
            if (size > binary::kFramePrefix && buffer[size - 1] == '\0' &&
                binary::frameStatus(buffer, size) == static_cast<long>(size - 1)) {
                --size;
            }
            rc = binary::decodeFrameLazily(buffer, size, content.get());
        }
    }
    // A failed parse leaves no tree behind, as in the XML protocol.
    replaceContent(rc == 0 ? std::move(content) : newContent());
    return rc;
}

int QXLBinary::parseFrame(std::string&& frame) {
    auto content = newContent();
    const int rc = binary::decodeFrameLazily(std::move(frame), content.get());
    replaceContent(rc == 0 ? std::move(content) : newContent());
    return rc;
}

char* QXLBinary::toText(const QXLMessageIterator*, const std::string&, int) const {
    if (root() == nullptr) return nullptr;
    return binary::writeMessageXml(*m_content, true, nullptr);
}

int QXLBinary::load(const std::string& file) {
    std::unique_ptr<FILE, FileClose> f(std::fopen(file.c_str(), "rb"));
    std::vector<char> data;
    if (f) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
            if (data.size() + n > kMaxFile) {
                data.clear();
                break;
            }
            data.insert(data.end(), chunk, chunk + n);
        }
        if (std::ferror(f.get())) data.clear();
    }
    if (data.empty()) {
        replaceContent(newContent());
        return -1;
    }
    return parse(data.data(), static_cast<int>(data.size()), 0);
}

QXLMessage* QXLBinary::newInstance() { return new QXLBinary; }

QXLMessageIterator* QXLBinary::newIterator() { return new QXLBinaryIterator(this); }

const QXLMessageIterator* QXLBinary::newIterator() const {
    return new QXLBinaryIterator(const_cast<QXLBinary*>(this));
}

namespace {

// A content of its own with the same header and tree: a tree still in its
// wire form is shared (nobody writes those bytes), a decoded one is copied.
std::shared_ptr<Content> separateCopy(const Content& from) {
    auto content = newContent();
    content->header = from.header;
    if (from.lazy()) {
        content->tree = from.tree;
        content->treeOffset = from.treeOffset;
        content->summary = from.summary;
    } else if (from.root) {
        content->root.reset(binary::cloneTree(from.root.get()));
        if (!content->root) return nullptr;
    } else {
        return nullptr;
    }
    return content;
}

}  // namespace

QXLMessage* QXLBinary::copy(bool) const {
    try {
        auto content = separateCopy(*m_content);
        if (!content) return nullptr;
        QXLBinary* m = new QXLBinary;
        m->replaceContent(std::move(content));
        return m;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

QXLMessage* QXLBinary::hardcopy() const { return copy(false); }

void QXLBinary::attach(QXLMessage* other) {
    QXLBinary* o = dynamic_cast<QXLBinary*>(other);
    if (o == nullptr || o == this) return;
    replaceContent(o->m_content);
}

int QXLBinary::detach() {
    if (m_content.use_count() <= 1) return m_content->lazy() || root() != nullptr ? 0 : -1;
    std::shared_ptr<Content> content;
    try {
        content = separateCopy(*m_content);
    } catch (const std::bad_alloc&) {
    }
    bool ok = content != nullptr;
    replaceContent(ok ? std::move(content) : newContent());
    return ok ? 0 : -1;
}

QXLMessage* QXLBinary::release() {
    // Whoever else shares the content keeps it alive.
    replaceContent(newContent());
    return this;
}

long QXLBinary::frameLength(const char* buffer, size_t length) {
    if (buffer == nullptr) return -1;
    return binary::frameStatus(buffer, length);
}

// Addressing fields: kept beside the tree, not in it.

std::string QXLBinary::getOrigin() const { return m_content->header.origin; }

int QXLBinary::setOrigin(const std::string& origin) {
    m_content->header.origin = origin;
    m_content->header.mark(binary::kOriginBit);
    return 0;
}

std::string QXLBinary::getTarget() const {
    const auto& targets = m_content->header.targets;
    return targets.empty() ? std::string() : targets.front();
}

int QXLBinary::setTarget(const std::string& target) {
    auto& targets = m_content->header.targets;
    if (targets.empty()) {
        targets.push_back(target);
    } else {
        targets.front() = target;
    }
    m_content->header.mark(binary::kTargetsBit);
    return 0;
}

int QXLBinary::addTarget(const std::string& target) {
    m_content->header.targets.push_back(target);
    m_content->header.mark(binary::kTargetsBit);
    return 0;
}

int QXLBinary::removeTarget(const std::string& target) {
    auto& targets = m_content->header.targets;
    auto found = std::find(targets.begin(), targets.end(), target);
    if (found == targets.end()) return -1;
    targets.erase(found);
    m_content->header.mark(binary::kTargetsBit);
    return 0;
}

std::vector<std::string> QXLBinary::getTargets() const { return m_content->header.targets; }

int QXLBinary::getSession(std::string& v) const {
    if (!m_content->header.has(binary::kSessionBit)) return -1;
    v = m_content->header.session;
    return 0;
}

int QXLBinary::setSession(const std::string& v) {
    m_content->header.session = v;
    m_content->header.mark(binary::kSessionBit);
    return 0;
}

int QXLBinary::getSessionID(std::string& v) const {
    if (!m_content->header.has(binary::kSessionIdBit)) return -1;
    v = m_content->header.sessionId;
    return 0;
}

int QXLBinary::setSessionID(const std::string& v) {
    m_content->header.sessionId = v;
    m_content->header.mark(binary::kSessionIdBit);
    return 0;
}

// Header fields.

namespace {

// Setting a field drops a root attribute of its name: one left over from XML
// whose text the field could not hold.
void dropShadow(Content& c, HeaderField f) {
    // A tree not decoded yet is decoded only when it holds such an attribute.
    if (c.lazy() && (c.summary.rootAttributeFields & (1u << f)) == 0) return;
    Node* r = c.materialize();
    if (r == nullptr || !r->hasAttributes()) return;
    auto& attrs = r->extra->attributes;
    const char* name = binary::headerName(f);
    for (auto it = attrs.begin(); it != attrs.end(); ++it) {
        if (it->first == name) {
            attrs.erase(it);
            return;
        }
    }
}

template <class T, class V>
int getField(const Content& c, HeaderField f, const T& field, V& out) {
    if (!c.header.has(f)) return -1;
    out = static_cast<V>(field);
    return 0;
}

template <class T, class V>
int setField(Content& c, HeaderField f, T& field, const V& value) {
    field = static_cast<T>(value);
    c.header.mark(f);
    dropShadow(c, f);
    return 0;
}

}  // namespace

int QXLBinary::getVersion(int& v) const { return getField(*m_content, binary::kVersion, m_content->header.version, v); }
int QXLBinary::setVersion(int v) { return setField(*m_content, binary::kVersion, m_content->header.version, v); }
int QXLBinary::getTime(time_t& v) const { return getField(*m_content, binary::kTime, m_content->header.time, v); }
int QXLBinary::setTime(time_t v) { return setField(*m_content, binary::kTime, m_content->header.time, v); }
int QXLBinary::getProgress(int& v) const {
    return getField(*m_content, binary::kProgress, m_content->header.progress, v);
}
int QXLBinary::setProgress(int v) { return setField(*m_content, binary::kProgress, m_content->header.progress, v); }
int QXLBinary::getLog(int& v) const { return getField(*m_content, binary::kLog, m_content->header.log, v); }
int QXLBinary::setLog(int v) { return setField(*m_content, binary::kLog, m_content->header.log, v); }
int QXLBinary::getType(int& v) const { return getField(*m_content, binary::kType, m_content->header.type, v); }
int QXLBinary::setType(int v) { return setField(*m_content, binary::kType, m_content->header.type, v); }
int QXLBinary::getID(std::string& v) const { return getField(*m_content, binary::kId, m_content->header.id, v); }
int QXLBinary::setID(const std::string& v) { return setField(*m_content, binary::kId, m_content->header.id, v); }
int QXLBinary::getPriority(int& v) const {
    return getField(*m_content, binary::kPriority, m_content->header.priority, v);
}
int QXLBinary::setPriority(int v) { return setField(*m_content, binary::kPriority, m_content->header.priority, v); }
int QXLBinary::getUID(std::string& v) const { return getField(*m_content, binary::kUid, m_content->header.uid, v); }
int QXLBinary::setUID(const std::string& v) { return setField(*m_content, binary::kUid, m_content->header.uid, v); }
int QXLBinary::getTimeout(int& v) const { return getField(*m_content, binary::kTimeout, m_content->header.timeout, v); }
int QXLBinary::setTimeout(int v) { return setField(*m_content, binary::kTimeout, m_content->header.timeout, v); }
int QXLBinary::getTimeoutLimit(int& v) const {
    return getField(*m_content, binary::kTimeoutLimit, m_content->header.timeoutLimit, v);
}
int QXLBinary::setTimeoutLimit(int v) {
    return setField(*m_content, binary::kTimeoutLimit, m_content->header.timeoutLimit, v);
}

}  // namespace QXL
