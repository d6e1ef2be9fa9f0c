/*
 * Parses, builds, copies and writes XML messages held as a libxml2 tree. When a text has a plain
 * "data" element, parse(char*) builds the tree without that element and keeps the full text beside
 * it; parseDeferred later replaces the tree with the complete one. While a text is kept, serialize
 * writes it and not the tree, so the tree must be completed before it is changed. Header getters
 * and setters go through a short-lived iterator at the root element. Iterators notice a replaced
 * tree by the generation count.
 */
#include "protocol/xml_message.h"

#include "protocol/version_text.h"

#include <libxml/parser.h>

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "protocol/time_text.h"
#include "sdk/message_factory.h"
#include "protocol/xml_message_iterator.h"
#include "protocol/xml_owners.h"

namespace {

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

// Messages arrive from peers: no entity substitution, no DTD loading, no
// network access, and libxml2's default limits on depth and size.
const int kMessageParseOptions = XML_PARSE_NONET;
// The system's own files (configuration, data documents): CDATA merged into
// text so values read the same however they were written.
const int kFileParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

xmlDocPtr parseText(const char* buffer, int length) {
    if (buffer == nullptr || length < 0) return nullptr;
    // A NUL counted in the length ends the text.
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(length));
    if (nul != nullptr) length = static_cast<int>(static_cast<const char*>(nul) - buffer);
    return xmlReadMemory(buffer, length, nullptr, nullptr, kMessageParseOptions);
}

// Finds the outermost "<data>" element: sets *begin to its "<" and *end just
// past its matching "</data>". False when there is none or its end cannot be
// told from the text alone.
bool findDeferredData(const char* text, size_t* begin, size_t* end) {
    static const char kOpen[] = "<data>";
    static const char kName[] = "data>";
    const char* open = std::strstr(text, kOpen);
    if (open == nullptr) return false;
    // The search resumes at the '>' so that the opening tag's own name is not counted a second
    // time.
    const char* from = open + sizeof(kOpen) - 2;  // the '>' of the tag
    int depth = 1;
    // Nested elements of the same name are counted: one data element inside another takes depth
    // from 1 to 2, 1 and 0, so the cut ends at the outer closing tag.
    while (depth > 0) {
        const char* hit = std::strstr(from, kName);
        if (hit == nullptr) return false;
        // `hit` lies at least five characters after `open`, so the two
        // characters before it are inside the text.
        if (hit[-1] == '/' && hit[-2] == '<') {
            --depth;
        } else if (hit[-1] == '<') {
            ++depth;
        } else {
            // A name such as "metadata" also ends in the searched characters; the end is then
            // taken as unknown and the message is parsed whole.
            return false;
        }
        from = hit + sizeof(kName) - 1;
    }
    *begin = static_cast<size_t>(open - text);
    *end = static_cast<size_t>(from - text);
    // The tags were counted as plain text: inside a comment, CDATA section,
    // DOCTYPE or processing instruction they are no tags, and the cut would
    // not be the "data" element. Such a message is parsed whole.
    const char* stop = text + *end;
    for (const char* p = text; p < stop; ++p) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(stop - p)));
        if (p == nullptr) break;
        // A processing instruction opener is accepted at the very start, where the XML declaration
        // stands.
        if (p[1] == '!' || (p[1] == '?' && p != text)) return false;
    }
    return true;
}

std::string formatInt(int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%i", v);
    return buf;
}

// Header fields are read through a constant iterator at the root element
// and written through a writing one; a message without a tree has neither.
std::unique_ptr<const QXAXMLIterator> headerReader(const QXAXML* message) {
    if (message->m_doc == nullptr) return nullptr;
    return std::unique_ptr<const QXAXMLIterator>(static_cast<const QXAXMLIterator*>(message->newIterator()));
}

std::unique_ptr<QXAXMLIterator> headerWriter(QXAXML* message) {
    if (message->m_doc == nullptr) return nullptr;
    return std::unique_ptr<QXAXMLIterator>(static_cast<QXAXMLIterator*>(message->newIterator()));
}

}  // namespace

QXAXML::QXAXML() : m_doc(nullptr), m_text(nullptr), m_sharedDoc(nullptr), m_sharedText(nullptr), m_generation(0) {}

QXAXML::~QXAXML() {
    setTree(nullptr);
    dropText();
}

// Takes ownership of doc and frees the old tree unless it was borrowed through attach. The
// comparison with m_sharedDoc must come before that mark is cleared, or a borrowed tree would be
// freed here. The generation rises even for a null doc, which tells iterators that their node
// pointers are stale.
void QXAXML::setTree(xmlDocPtr doc) {
    if (m_doc != nullptr && m_doc != m_sharedDoc) xmlFreeDoc(m_doc);
    if (m_doc == m_sharedDoc) m_sharedDoc = nullptr;
    m_doc = doc;
    ++m_generation;
}

// Frees the kept text unless it is borrowed, and leaves the message marked as parsed, because
// isParsed looks at nothing but this pointer.
void QXAXML::dropText() {
    if (m_text != nullptr && m_text != m_sharedText) std::free(m_text);
    if (m_text == m_sharedText) m_sharedText = nullptr;
    m_text = nullptr;
}

int QXAXML::parseTree(const char* buffer, int length) {
    setTree(parseText(buffer, length));
    return m_doc ? 0 : -1;
}

// Copies what it needs and leaves the text to the caller. If there is no payload to cut out,
// memory runs out or the shortened text does not parse, the whole text is parsed at once.
int QXAXML::parse(char* text) {
    xmlIndentTreeOutput = 1;
    dropText();
    if (text == nullptr) {
        setTree(nullptr);
        return -1;
    }
    size_t length = std::strlen(text);
    // The length reaches libxml2 as an int and serialize also counts the NUL, so length + 1 has to
    // fit an int.
    if (length > static_cast<size_t>(INT_MAX) - 1) {
        setTree(nullptr);
        return -1;
    }
    size_t begin = 0, end = 0;
    if (findDeferredData(text, &begin, &end)) {
        std::unique_ptr<char, MallocFree> buffer(static_cast<char*>(std::malloc(length + 1)));
        if (buffer) {
            std::memcpy(buffer.get(), text, begin);
            // With length 100 and an element from 40 to 70, the 40 bytes before it and the 30
            // after it make a header of 70.
            std::memcpy(buffer.get() + begin, text + end, length - end);
            size_t headerLength = begin + (length - end);
            buffer.get()[headerLength] = '\0';
            if (parseTree(buffer.get(), static_cast<int>(headerLength)) == 0) {
                // The buffer was allocated for the full text, so it can be refilled with the
                // original and kept, now that the header has its own tree.
                std::memcpy(buffer.get(), text, length + 1);
                m_text = buffer.release();
                return 0;
            }
        }
    }
    return parseTree(text, static_cast<int>(length));
}

// Starts a message with a single root element. The old content is dropped first, so after a
// failure, an empty root name included, the message has no tree.
int QXAXML::create(const char* root) {
    dropText();
    setTree(nullptr);
    if (root == nullptr || *root == '\0') return -1;
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return -1;
    xmlNodePtr element = xmlNewDocNode(doc.get(), nullptr, BAD_CAST root, nullptr);
    if (element == nullptr) return -1;
    xmlDocSetRootElement(doc.get(), element);
    setTree(doc.release());
    return 0;
}

// Hands the caller a malloc buffer to release with free(). The length counts the closing NUL, so a
// text of 10 characters gives 11. On failure both outputs stay untouched.
int QXAXML::serialize(char** out, int* length, const QXL::QXLMessageIterator*, int) {
    if (out == nullptr || length == nullptr) return -1;
    if (validate() != 0) return -1;
    if (m_text != nullptr) {
        size_t size = std::strlen(m_text) + 1;
        char* copy = static_cast<char*>(std::malloc(size));
        if (copy == nullptr) return -1;
        std::memcpy(copy, m_text, size);
        *out = copy;
        *length = static_cast<int>(size);
        return 0;
    }
    if (m_doc == nullptr) return -1;
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpMemory(m_doc, &dump, &size);
    XmlStringOwner owned(dump);
    if (dump == nullptr || size < 0) return -1;
    // libxml2's allocator may be switched to a shared heap; callers free
    // with free().
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (copy != nullptr) {
        std::memcpy(copy, dump, static_cast<size_t>(size));
        copy[size] = '\0';
    }
    if (copy == nullptr) return -1;
    *out = copy;
    *length = size + 1;
    return 0;
}

int QXAXML::parse(const char* buffer, int length, int) {
    int result = parseTree(buffer, length);
    // The new tree is complete: a text kept for an earlier deferral would
    // otherwise replace it on the next write.
    dropText();
    return result;
}

int QXAXML::prepare() { return 0; }

int QXAXML::load(const std::string& file) {
    dropText();
    setTree(xmlReadFile(file.c_str(), "UTF-8", kFileParseOptions));
    return m_doc ? 0 : -1;
}

QXL::QXLMessage* QXAXML::newInstance() { return new QXAXML(); }

// The copy owns its tree and text even when this message borrows them, and a deferred payload
// stays deferred in it. Both parts are copied before the new message is created, so a failed copy
// returns null and the owners clean up.
QXL::QXLMessage* QXAXML::copy(bool) const {
    if (m_doc == nullptr) return nullptr;
    XmlDocOwner doc(xmlCopyDoc(m_doc, 1));
    if (!doc) return nullptr;
    std::unique_ptr<char, MallocFree> text;
    if (m_text != nullptr) {
        text.reset(strdup(m_text));
        if (!text) return nullptr;
    }
    QXAXML* duplicate = new QXAXML();
    duplicate->setTree(doc.release());
    duplicate->m_text = text.release();
    return duplicate;
}

QXL::QXLMessage* QXAXML::hardcopy() const { return copy(false); }

QXL::QXLMessageIterator* QXAXML::newIterator() {
    assert(m_doc != nullptr);
    return new QXAXMLIterator(this);
}

const QXL::QXLMessageIterator* QXAXML::newIterator() const {
    assert(m_doc != nullptr);
    // Constness is cast away because moving a constant iterator may still parse the deferred
    // payload and so replace the tree.
    return new QXAXMLIterator(const_cast<QXAXML*>(this));
}

int QXAXML::getStringAttribute(const char* name, std::string& v) const {
    auto it = headerReader(this);
    return it ? it->getAttribute(v, std::string(name)) : -1;
}

int QXAXML::getIntAttribute(const char* name, int& v) const {
    auto it = headerReader(this);
    return it ? it->getAttribute(v, std::string(name)) : -1;
}

int QXAXML::setStringAttribute(const char* name, const std::string& v) {
    auto it = headerWriter(this);
    return it ? it->setAttribute(v, std::string(name)) : -1;
}

// v is left alone unless the text is exactly "on" or "off"; other spellings give -1.
int QXAXML::getOnOff(const char* name, int& v) const {
    std::string text;
    int result = getStringAttribute(name, text);
    if (result != 0) return result;
    if (text == "on") {
        v = 1;
    } else if (text == "off") {
        v = 0;
    } else {
        return -1;
    }
    return 0;
}

int QXAXML::getVersion(int& v) const {
    std::string text;
    int result = getStringAttribute("version", text);
    if (result != 0) return result;
    v = QXL::versionFromText(text);
    return 0;
}

int QXAXML::setVersion(int v) {
    return setStringAttribute("version", QXL::versionToText(v));
}

int QXAXML::getTime(time_t& v) const {
    auto it = headerReader(this);
    return it ? it->getAttribute(v, std::string("time")) : -1;
}

int QXAXML::setTime(time_t v) { return setStringAttribute("time", QXL::time2str(v)); }

int QXAXML::getProgress(int& v) const { return getOnOff("progress", v); }
int QXAXML::setProgress(int v) { return setStringAttribute("progress", v ? "on" : "off"); }
int QXAXML::getLog(int& v) const { return getOnOff("log", v); }
int QXAXML::setLog(int v) { return setStringAttribute("log", v ? "on" : "off"); }
int QXAXML::getType(int& v) const { return getIntAttribute("type", v); }
int QXAXML::setType(int v) { return setStringAttribute("type", formatInt(v)); }
int QXAXML::getID(std::string& v) const { return getStringAttribute("id", v); }
int QXAXML::setID(const std::string& v) { return setStringAttribute("id", v); }
int QXAXML::getPriority(int& v) const { return getIntAttribute("priority", v); }
int QXAXML::setPriority(int v) { return setStringAttribute("priority", formatInt(v)); }
int QXAXML::getUID(std::string& v) const { return getStringAttribute("uid", v); }
int QXAXML::setUID(const std::string& v) { return setStringAttribute("uid", v); }
int QXAXML::getTimeout(int& v) const { return getIntAttribute("timeout", v); }
int QXAXML::setTimeout(int v) { return setStringAttribute("timeout", formatInt(v)); }
int QXAXML::getTimeoutLimit(int& v) const { return getIntAttribute("timeout_limit", v); }
int QXAXML::setTimeoutLimit(int v) { return setStringAttribute("timeout_limit", formatInt(v)); }

const char* QXAXML::getProtocolName() const { return "QXAXML"; }

int QXAXML::validate() { return 0; }

// Borrows another message's tree and text without copying. The shared marks keep setTree and
// dropText from freeing them, so the source must keep both alive while they are used here.
// Attaching a message to itself is ignored, as it would free the very data to be shared.
void QXAXML::attach(QXL::QXLMessage* other) {
    QXAXML* source = dynamic_cast<QXAXML*>(other);
    if (source == nullptr || source == this) return;
    dropText();
    setTree(nullptr);
    m_doc = source->m_doc;
    m_text = source->m_text;
    m_sharedDoc = m_doc;
    m_sharedText = m_text;
}

// Replaces borrowed data with data of its own. A kept text is parsed in full, which also ends the
// deferral; otherwise the tree is copied.
int QXAXML::detach() {
    xmlDocPtr doc = nullptr;
    if (m_text != nullptr) {
        doc = parseText(m_text, static_cast<int>(std::strlen(m_text)));
    } else if (m_doc != nullptr) {
        doc = xmlCopyDoc(m_doc, 1);
    }
    // The new tree has to exist by now, since both of its sources are let go here. The shared
    // marks must still be set, so that borrowed data is not freed.
    dropText();
    setTree(doc);
    m_sharedDoc = nullptr;
    m_sharedText = nullptr;
    return m_doc ? 0 : -1;
}

// Lets go of tree and text without freeing them, and raises the generation so that iterators
// re-anchor.
QXL::QXLMessage* QXAXML::release() {
    m_doc = nullptr;
    m_text = nullptr;
    m_sharedDoc = nullptr;
    m_sharedText = nullptr;
    ++m_generation;
    return this;
}

// Replaces the header tree with the full one. The text is the parser's input and can be dropped
// only after parsing. If it does not parse, tree and text are both gone and -1 is returned.
int QXAXML::parseDeferred() {
    if (m_text == nullptr) return m_doc ? 0 : -1;
    int result = parseTree(m_text, static_cast<int>(std::strlen(m_text)));
    dropText();
    return result;
}

bool QXAXML::isParsed() const { return m_text == nullptr; }

// The protocol's factory, registered under "QXAXML" before main.
namespace QXL {

template <class T>
class QXLMessageFactory;

template <>
class QXLMessageFactory<QXAXML> : public QXLMsgFactory {
public:
    QXLMessageFactory() {
        getMsgVocabulary()[getName()] = this;
        // The registry's pointer must never delete this static object.
        addRef();
    }

    // Messages are framed by their closing NUL, which is counted: four characters and a NUL give
    // 5. Zero means that the buffer is not in this format or that no NUL has arrived yet.
    int messageLength(const char* buffer, int length) override {
        if (buffer == nullptr || length <= 0 || buffer[0] != '<') return 0;
        const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(length));
        if (nul == nullptr) return 0;
        return static_cast<int>(static_cast<const char*>(nul) - buffer) + 1;
    }
    QXLMessage* createMessage() override { return new QXAXML(); }
    bool isOwnFormat(const char* buffer) override { return buffer != nullptr && buffer[0] == '<'; }
    std::string getName() override { return "QXAXML"; }
    const std::type_info& getMessageType() override { return typeid(QXAXML); }
};

}  // namespace QXL

namespace {
QXL::QXLMessageFactory<QXAXML> g_xmlFactory;
}
