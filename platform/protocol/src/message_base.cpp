// The operations that the message and iterator base classes implement for
// every protocol in terms of the protocol's own operations.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/base64.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"

namespace QXL {

namespace {

// Where the base class keeps the addressing fields inside the tree.
// The agent protocol's own "src" and "dst" elements (the nodes a request
// comes from and goes to) are payload: the operator names live apart.
const char kOrigin[] = "/origin";
const char kTarget[] = "/target";
const char kSession[] = "/session";
const char kSessionID[] = "/session_id";

// Buffers that serialize() and toText() hand out are released with free(), not delete.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// unique_ptr skips its deleter for a null pointer, so a failed fopen() does not reach fclose().
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// A copy made through the protocol's own text or frame.
QXLMessage* copyThroughWire(const QXLMessage* source) {
    // serialize() and newInstance() are not const, hence the cast. A failure at any step gives
    // nullptr, and auto_destroy disposes of the unfinished copy. The copy holds what the wire form
    // carries and nothing else.
    QXLMessage* self = const_cast<QXLMessage*>(source);
    auto_destroy<QXLMessage> copy(self->newInstance());
    if (!copy.get()) return nullptr;
    char* raw = nullptr;
    int length = 0;
    if (self->serialize(&raw, &length, nullptr, 0) != 0 || raw == nullptr) return nullptr;
    // The buffer is freed on return, so parse() must leave the copy with no pointers into it.
    std::unique_ptr<char, FreeDeleter> buffer(raw);
    if (copy->parse(buffer.get(), length, 0) != 0) return nullptr;
    return copy.release();
}

// A missing field and an empty one both come back as an empty string; the overload below tells
// them apart by its result.
std::string readField(const QXLMessage* m, const char* path) {
    std::unique_ptr<const QXLMessageIterator> it(m->newIterator());
    std::string value;
    if (!it || it->getValue(value, path) != 0) return std::string();
    return value;
}

// On failure the caller's old value is cleared rather than kept.
int readField(const QXLMessage* m, const char* path, std::string& value) {
    std::unique_ptr<const QXLMessageIterator> it(m->newIterator());
    if (!it || it->getValue(value, path) != 0) {
        value.clear();
        return -1;
    }
    return 0;
}

// Typed values from their text: 0, or the reader's result for a text that
// is no such value (the value then unchanged).

int fromText(const std::string& text, int& value) {
    // This reader reports no failure: "12abc" gives 12 and "abc" gives 0, both with result 0.
    value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return 0;
}

// The match is exact and case-sensitive, so "TRUE" or "yes" gives -1.
int fromText(const std::string& text, bool& value) {
    if (text == "true" || text == "1" || text == "on") {
        value = true;
    } else if (text == "false" || text == "0" || text == "off") {
        value = false;
    } else {
        return -1;
    }
    return 0;
}

int fromText(const std::string& text, long long& value) {
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // No digits were consumed, as with "abc" or an empty text. Trailing text is accepted: "12abc"
    // gives 12. A number out of range is clamped by strtoll to the nearest limit.
    if (end == text.c_str()) return 1;
    value = number;
    return 0;
}

// sscanf, not strtod: the two part over text such as "0x" or "0xg", which
// sscanf takes for no number and strtod for 0.
int fromText(const std::string& text, double& value) {
    double number = 0;
    // Covers both a text that does not match (0) and an empty one (EOF).
    if (std::sscanf(text.c_str(), "%lf", &number) != 1) return 1;
    value = number;
    return 0;
}

// As an overload next to those for int and long long, this needs a time_t that is a different type
// from both.
int fromText(const std::string& text, time_t& value) {
    time_t t = str2time(text);
    if (t == static_cast<time_t>(-1)) return 3;
    value = t;
    return 0;
}

// The text at the path or id, then its conversion; a failure of the string
// form comes back as it is.
template <class T, class Where>
int readValue(const QXLMessageIterator& it, T& value, const Where& where) {
    // A std::string picks the text form of getValue(), which the protocol supplies; the type of
    // value then picks the fromText() above. The caller's value is not touched when the lookup
    // fails.
    std::string text;
    int rc = it.getValue(text, where);
    return rc != 0 ? rc : fromText(text, value);
}

// The text of a number as printf writes it.
std::string format(const char* fmt, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    // vsnprintf returns the full length without the terminator, so 63 characters fit and 64 do
    // not. The longer path is real for "%f": 1e300 takes 301 digits, a point and 6 decimals, 308
    // in all.
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again. The extra byte in
    // out is room for the terminator, which the resize below drops.
    va_start(ap, fmt);
    std::vsnprintf(&out[0], out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

int writeField(QXLMessage* m, const char* path, const std::string& value) {
    std::unique_ptr<QXLMessageIterator> it(m->newIterator());
    if (!it) return -1;
    return it->putValue(value, path);
}

}  // namespace

// QXLMessage.

void QXLMessage::destroy() { delete this; }

// The base refuses this form; a protocol that supports it overrides it.
int QXLMessage::serialize(char*, unsigned int*, const QXLMessageIterator*) const { return -1; }

// The base ignores its arguments and converts the whole message. The caller owns the result and
// releases it with free().
char* QXLMessage::toText(const QXLMessageIterator*, const std::string&, int) const {
    char* raw = nullptr;
    int length = 0;
    if (const_cast<QXLMessage*>(this)->serialize(&raw, &length, nullptr, 0) != 0 || raw == nullptr) return nullptr;
    std::unique_ptr<char, FreeDeleter> buffer(raw);
    if (length <= 0) return nullptr;
    size_t size = static_cast<size_t>(length);
    // A terminator counted in the length has to go before the search below, or a text protocol
    // would be taken for a binary one.
    if (buffer.get()[size - 1] == '\0') --size;
    // Only a text protocol has a text form of its own.
    if (std::memchr(buffer.get(), '\0', size) != nullptr) return nullptr;
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr) return nullptr;
    std::memcpy(text, buffer.get(), size);
    text[size] = '\0';
    return text;
}

void QXLMessage::toTextFile(const std::string& file) const {
    // The text is made before the file is opened, so a message without a text form leaves an
    // existing file as it was.
    std::unique_ptr<char, FreeDeleter> text(toText(nullptr, std::string(), QXL_PROTOCOL_VERSION));
    if (!text) return;
    std::unique_ptr<FILE, FileClose> f(std::fopen(file.c_str(), "w"));
    if (!f) return;
    std::fputs(text.get(), f.get());
}

// With an iterator the text is added below its position; without one it is parsed as the message
// itself. Neither result is reported, so a caller that must know uses parse() or
// deserializeToChild().
void QXLMessage::fromText(const char* text, QXLMessageIterator* at) {
    if (text == nullptr) return;
    if (at != nullptr) {
        at->deserializeToChild(text);
        return;
    }
    // parse() gets a writable copy, terminator included, so the caller's const text cannot be
    // altered.
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    parse(copy.data());
}

// The flag makes no difference here: both kinds of copy are full ones through the wire form.
QXLMessage* QXLMessage::copy(bool) const { return copyThroughWire(this); }

QXLMessage* QXLMessage::hardcopy() const { return copyThroughWire(this); }

std::string QXLMessage::getOrigin() const { return readField(this, kOrigin); }

int QXLMessage::setOrigin(const std::string& origin) { return writeField(this, kOrigin, origin); }

std::string QXLMessage::getTarget() const { return readField(this, kTarget); }

int QXLMessage::setTarget(const std::string& target) { return writeField(this, kTarget, target); }

// Removes the first target with this value and leaves later duplicates. No match gives -1.
int QXLMessage::removeTarget(const std::string& target) {
    std::unique_ptr<QXLMessageIterator> it(newIterator());
    const std::string name("target");
    if (!it || it->firstChild(name) != 0) return -1;
    do {
        std::string value;
        // Returning at once matters: remove() moves the iterator to the parent, from where
        // nextSibling() would no longer walk the targets.
        if (it->getValue(value, std::string()) == 0 && value == target) return it->remove();
    } while (it->nextSibling(name) == 0);
    return -1;
}

// Unlike setTarget(), this creates a new element on each call, so a message can have several
// targets. newChild() leaves the iterator on the new element, and the empty path writes there.
int QXLMessage::addTarget(const std::string& target) {
    std::unique_ptr<QXLMessageIterator> it(newIterator());
    if (!it) return -1;
    int rc = it->newChild(kTarget);
    if (rc != 0) return rc;
    return it->putValue(target, std::string());
}

// A missing session gives -1 and an empty v.
int QXLMessage::getSession(std::string& v) const { return readField(this, kSession, v); }

int QXLMessage::setSession(const std::string& v) { return writeField(this, kSession, v); }

int QXLMessage::getSessionID(std::string& v) const { return readField(this, kSessionID, v); }

int QXLMessage::setSessionID(const std::string& v) { return writeField(this, kSessionID, v); }

// A protocol name that is not in the vocabulary gives a null pointer, which the caller must check.
boost::intrusive_ptr<QXLMsgFactory> QXLMessage::getFactory() const {
    QXLMsgVocabulary& vocabulary = getMsgVocabulary();
    auto it = vocabulary.find(getProtocolName());
    return it != vocabulary.end() ? it->second : nullptr;
}

// Answering a request with id 7 from "a" by genReply("b") gives a packet with id 7, target "a" and
// origin "b". Session fields and payload are not carried over. A missing id or origin in the
// request is no error, but a setter that fails discards the whole reply.
QXLMessage* QXLMessage::genReply(const std::string& origin) const {
    auto_destroy<QXLMessage> reply(const_cast<QXLMessage*>(this)->newInstance());
    // The packet is created first, since the setters below write into it.
    if (!reply.get() || reply->create("packet") != 0) return nullptr;
    if (reply->setVersion(QXL_PROTOCOL_VERSION) != 0) return nullptr;
    std::string id;
    if (getID(id) == 0 && reply->setID(id) != 0) return nullptr;
    std::string to = getOrigin();
    if (!to.empty() && reply->setTarget(to) != 0) return nullptr;
    if (!origin.empty() && reply->setOrigin(origin) != 0) return nullptr;
    return reply.release();
}

// QXLMessageIterator.

int QXLMessageIterator::seekPresence(const std::string& path) const {
    // seek() moves the iterator it is called on, so a clone does the search and this one keeps its
    // position. The result is that of seek(), or -1 when there is no clone.
    std::unique_ptr<QXLMessageIterator> probe(const_cast<QXLMessageIterator*>(this)->clone(false));
    if (!probe) return -1;
    return probe->seek(path);
}

int QXLMessageIterator::seekPresence(int id) const {
    std::unique_ptr<QXLMessageIterator> probe(const_cast<QXLMessageIterator*>(this)->clone(false));
    if (!probe) return -1;
    return probe->seek(id);
}

int QXLMessageIterator::putChild(const std::string& name) {
    // newChild() would move this iterator to the new element; the clone takes that move instead,
    // so successive calls add siblings.
    std::unique_ptr<QXLMessageIterator> writer(clone(false));
    if (!writer) return -1;
    return writer->newChild(name);
}

int QXLMessageIterator::putChild(int id) {
    std::unique_ptr<QXLMessageIterator> writer(clone(false));
    if (!writer) return -1;
    return writer->newChild(id);
}

// The base keeps no namespaces: setting one is accepted and ignored, with success, so callers need
// not ask which protocol they write to.
int QXLMessageIterator::setItemNamespace(const std::string&) { return 0; }
int QXLMessageIterator::setItemNamespace(int) { return 0; }
void QXLMessageIterator::setNamespace(const std::string&) {}
void QXLMessageIterator::setNamespace(int) {}

int QXLMessageIterator::curNamespaceID() const { return 0; }

int QXLMessageIterator::deleteChild(int id) {
    // This iterator itself has to stand on the element for remove(), so no clone is used as in
    // seekPresence(). If the element is not found, nothing is removed and the result of seek() is
    // returned.
    int rc = seek(id);
    if (rc != 0) return rc;
    // remove() moves to the parent: back where we started.
    return remove();
}

int QXLMessageIterator::appendEncoded(const QXLEncodedElements&) { return -1; }

// Gives the text of the whole message, not of the element the iterator stands on.
char* QXLMessageIterator::toText() const { return m_message->toText(nullptr, std::string(), QXL_PROTOCOL_VERSION); }

// The iterator's position plays no part here either; serializeFromChild() is the form that depends
// on it.
int QXLMessageIterator::serialize(char** out, int* length, int flag) const {
    return m_message->serialize(out, length, nullptr, flag);
}

// The length is dropped, so this suits text that ends in a terminator. The buffer passes to the
// caller.
char* QXLMessageIterator::serializeFromChild() const {
    char* text = nullptr;
    int length = 0;
    return serializeFromChild(&text, &length) == 0 ? text : nullptr;
}

int QXLMessageIterator::deserializeToChild(const char* text) {
    if (text == nullptr) return -1;
    size_t length = std::strlen(text);
    // Checked before the cast, as a longer text would not fit the int length.
    if (length > static_cast<size_t>(INT_MAX)) return -1;
    return deserializeToChild(static_cast<const void*>(text), static_cast<int>(length));
}

// Values: the text forms of every protocol, by path and by id alike.

int QXLMessageIterator::putValue(std::string&& value, const std::string& path) { return putValue(value, path); }
// A named rvalue reference is an lvalue, so this reaches the const reference overload and copies.
// With std::move here the function would call itself without end. A protocol that can take over
// the string overrides it.
int QXLMessageIterator::putValue(std::string&& value, int id) { return putValue(value, id); }

// The typed readers below differ in their failure codes: besides the lookup's own code, bool gives
// -1, long long and double give 1 and time_t gives 3. Callers should therefore test for nonzero,
// not for one code.
int QXLMessageIterator::getValue(int& value, const std::string& path) const { return readValue(*this, value, path); }
int QXLMessageIterator::getValue(int& value, int id) const { return readValue(*this, value, id); }
int QXLMessageIterator::getValue(bool& value, const std::string& path) const { return readValue(*this, value, path); }
int QXLMessageIterator::getValue(bool& value, int id) const { return readValue(*this, value, id); }
int QXLMessageIterator::getValue(long long& value, const std::string& path) const {
    return readValue(*this, value, path);
}
int QXLMessageIterator::getValue(long long& value, int id) const { return readValue(*this, value, id); }
int QXLMessageIterator::getValue(double& value, const std::string& path) const { return readValue(*this, value, path); }
int QXLMessageIterator::getValue(double& value, int id) const { return readValue(*this, value, id); }
int QXLMessageIterator::getValue(time_t& value, const std::string& path) const { return readValue(*this, value, path); }
int QXLMessageIterator::getValue(time_t& value, int id) const { return readValue(*this, value, id); }

// The decoder writes the value only when the whole text decoded.
int QXLMessageIterator::getValueBase64(std::string& value, const std::string& path) const {
    // Decoding starts from a separate string, so the encoded text does not show up in value when
    // decoding fails.
    std::string text;
    int rc = getValue(text, path);
    return rc != 0 ? rc : Base64::decode(text, &value);
}
int QXLMessageIterator::getValueBase64(std::string& value, int id) const {
    std::string text;
    int rc = getValue(text, id);
    return rc != 0 ? rc : Base64::decode(text, &value);
}

// The numeric writers pass a temporary string, so they go through the rvalue overload and end in
// the protocol's own text form.
int QXLMessageIterator::putValue(long long value, const std::string& path) { return putValue(format("%lld", value), path); }
int QXLMessageIterator::putValue(long long value, int id) { return putValue(format("%lld", value), id); }
// "%f" keeps six decimals: 0.1234567 is stored as "0.123457", and 0.0000001 reads back as 0.
int QXLMessageIterator::putValue(double value, const std::string& path) { return putValue(format("%f", value), path); }
int QXLMessageIterator::putValue(double value, int id) { return putValue(format("%f", value), id); }
int QXLMessageIterator::putValue(int value, const std::string& path) { return putValue(format("%d", value), path); }
int QXLMessageIterator::putValue(int value, int id) { return putValue(format("%d", value), id); }
// Written by time2str() and read back by str2time() in getValue().
int QXLMessageIterator::putValue(time_t value, const std::string& path) { return putValue(time2str(value), path); }
int QXLMessageIterator::putValue(time_t value, int id) { return putValue(time2str(value), id); }

int QXLMessageIterator::putValue(const char* data, int length, int id) {
    // A null pointer with length 0 is an empty value. A negative length is refused before the cast
    // to size_t, which would turn it into a huge one.
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    // The length decides where the value ends, so zero bytes inside it are kept.
    return putValue(std::string(data != nullptr ? data : "", static_cast<size_t>(length)), id);
}

// Base64 lets arbitrary bytes pass through a text protocol, at four characters for every three
// bytes.
int QXLMessageIterator::putValueBase64(const std::string& bytes, const std::string& path) {
    return putValue(Base64::encode(bytes), path);
}
int QXLMessageIterator::putValueBase64(const std::string& bytes, int id) { return putValue(Base64::encode(bytes), id); }
int QXLMessageIterator::putValueBase64(const char* data, int length, int id) {
    // Same rule as for the plain bytes above: null is accepted with length 0 alone.
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    return putValue(Base64::encode(data != nullptr ? data : "", static_cast<size_t>(length)), id);
}

}  // namespace QXL
