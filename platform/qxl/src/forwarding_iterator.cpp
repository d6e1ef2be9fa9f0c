/*
 * Passes calls on to the wrapped iterator with the same arguments and hands back its result, so
 * position, default namespace and errors are those of m_inner. A derived class can override the
 * few methods it wants to change and inherit plain forwarding for the others. Calls made inside
 * the wrapped iterator do not come back through the wrapper, so an override sees only calls made
 * on the wrapper itself.
 */
#include "qxl/forwarding_iterator.h"

#include <utility>

namespace QXL {

// inner must not be null: it is dereferenced here to give the base class its message. The
// parameter is used, not m_inner, because the base is built before the members.
QXLForwardingIterator::QXLForwardingIterator(QXLMessageIterator* inner)
    : QXLMessageIterator(inner->getMessage()), m_inner(inner) {}

// The result is the wrapped iterator's own clone, not a new wrapper: what a derived class
// overrides does not apply to it.
QXLMessageIterator* QXLForwardingIterator::clone(bool copy) { return m_inner->clone(copy); }
int QXLForwardingIterator::seekParent() const { return m_inner->seekParent(); }
int QXLForwardingIterator::seek(const std::string& path) const { return m_inner->seek(path); }
int QXLForwardingIterator::seekPresence(const std::string& path) const { return m_inner->seekPresence(path); }
int QXLForwardingIterator::setItemNamespace(const std::string& ns) { return m_inner->setItemNamespace(ns); }
void QXLForwardingIterator::setNamespace(const std::string& ns) { m_inner->setNamespace(ns); }
int QXLForwardingIterator::setType(const std::string& ns, const std::string& type) { return m_inner->setType(ns, type); }
int QXLForwardingIterator::newChild(const std::string& path) { return m_inner->newChild(path); }
int QXLForwardingIterator::putChild(const std::string& name) { return m_inner->putChild(name); }
int QXLForwardingIterator::firstChild(const std::string& name) const { return m_inner->firstChild(name); }
int QXLForwardingIterator::nextSibling() const { return m_inner->nextSibling(); }
int QXLForwardingIterator::nextSibling(const std::string& name) const { return m_inner->nextSibling(name); }
std::string QXLForwardingIterator::getName() const { return m_inner->getName(); }
std::string QXLForwardingIterator::getType() const { return m_inner->getType(); }
int QXLForwardingIterator::curNamespaceID() const { return m_inner->curNamespaceID(); }
int QXLForwardingIterator::firstChild() const { return m_inner->firstChild(); }
// The out buffer comes from the wrapped iterator, so it is released in whatever way that
// iterator's buffers are.
int QXLForwardingIterator::serializeFromChild(char** out, int* length) const {
    return m_inner->serializeFromChild(out, length);
}
int QXLForwardingIterator::deserializeToChild(const void* buffer, int length) {
    return m_inner->deserializeToChild(buffer, length);
}
int QXLForwardingIterator::copyToChild(const QXLMessageIterator* from) { return m_inner->copyToChild(from); }
int QXLForwardingIterator::remove() { return m_inner->remove(); }
int QXLForwardingIterator::deleteChild(int id) { return m_inner->deleteChild(id); }
int QXLForwardingIterator::appendEncoded(const QXLEncodedElements& elements) { return m_inner->appendEncoded(elements); }
char* QXLForwardingIterator::toText() const { return m_inner->toText(); }
int QXLForwardingIterator::serialize(char** out, int* length, int flag) const {
    return m_inner->serialize(out, length, flag);
}

int QXLForwardingIterator::getValue(std::string& value, const std::string& path) const {
    return m_inner->getValue(value, path);
}
int QXLForwardingIterator::putValue(const std::string& value, const std::string& path) {
    return m_inner->putValue(value, path);
}
// A named rvalue reference is an lvalue: without std::move the call would pick the const overload.
int QXLForwardingIterator::putValue(std::string&& value, const std::string& path) {
    return m_inner->putValue(std::move(value), path);
}

// The overloads by id go straight to their counterparts by id, not through the string ones above.
// A derived class that changes how a child is found or written must override both families.
int QXLForwardingIterator::seek(int id) const { return m_inner->seek(id); }
int QXLForwardingIterator::newChild(int id) { return m_inner->newChild(id); }
int QXLForwardingIterator::setItemNamespace(int id) { return m_inner->setItemNamespace(id); }
void QXLForwardingIterator::setNamespace(int id) { m_inner->setNamespace(id); }
int QXLForwardingIterator::setType(int nsId, int typeId) { return m_inner->setType(nsId, typeId); }
int QXLForwardingIterator::firstChild(int id) const { return m_inner->firstChild(id); }
int QXLForwardingIterator::nextSibling(int id) const { return m_inner->nextSibling(id); }
int QXLForwardingIterator::seekPresence(int id) const { return m_inner->seekPresence(id); }
int QXLForwardingIterator::putChild(int id) { return m_inner->putChild(id); }
int QXLForwardingIterator::getValue(std::string& value, int id) const { return m_inner->getValue(value, id); }
int QXLForwardingIterator::putValue(const std::string& value, int id) { return m_inner->putValue(value, id); }
int QXLForwardingIterator::putValue(std::string&& value, int id) { return m_inner->putValue(std::move(value), id); }
void QXLForwardingIterator::synchronize() { m_inner->synchronize(); }

}  // namespace QXL
