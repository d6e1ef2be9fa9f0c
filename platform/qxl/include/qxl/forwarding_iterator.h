// QXL::QXLForwardingIterator: a message iterator that does every move, read
// and write through an inner iterator it owns. The vocabulary iterators are
// built on it, so that they are message iterators of whatever protocol the
// vocabulary message has, with their own stepping added on top.
//
// It forwards every virtual operation of the interface, so that the inner
// iterator's own forms (a seekPresence without a copied iterator, a text
// taken over without a copy) stay in use; the operations the interface
// writes once reach the inner iterator through these.
#pragma once

#include <memory>
#include <string>

#include "sdk/message_iterator.h"

namespace QXL {

class QXLForwardingIterator : public QXLMessageIterator {
public:
    // Takes `inner` over; it must not be null.
    explicit QXLForwardingIterator(QXLMessageIterator* inner);

    using QXLMessageIterator::deserializeToChild;
    using QXLMessageIterator::getValue;
    using QXLMessageIterator::putValue;
    using QXLMessageIterator::serializeFromChild;

    // A plain iterator of the message's protocol at the same node.
    QXLMessageIterator* clone(bool copy) override;
    int seekParent() const override;
    int seek(const std::string& path) const override;
    int seekPresence(const std::string& path) const override;
    int setItemNamespace(const std::string& ns) override;
    void setNamespace(const std::string& ns) override;
    int setType(const std::string& ns, const std::string& type) override;
    int newChild(const std::string& path) override;
    int putChild(const std::string& name) override;
    int firstChild(const std::string& name) const override;
    int nextSibling() const override;
    int nextSibling(const std::string& name) const override;
    std::string getName() const override;
    std::string getType() const override;
    int curNamespaceID() const override;
    int firstChild() const override;
    int serializeFromChild(char** out, int* length) const override;
    int deserializeToChild(const void* buffer, int length) override;
    int copyToChild(const QXLMessageIterator* from) override;
    int remove() override;
    int deleteChild(int id) override;
    int appendEncoded(const QXLEncodedElements& elements) override;
    char* toText() const override;
    int serialize(char** out, int* length, int flag) const override;

    int getValue(std::string& value, const std::string& path) const override;
    int putValue(const std::string& value, const std::string& path) override;
    int putValue(std::string&& value, const std::string& path) override;

    int seek(int id) const override;
    int newChild(int id) override;
    int setItemNamespace(int id) override;
    void setNamespace(int id) override;
    int setType(int nsId, int typeId) override;
    int firstChild(int id) const override;
    int nextSibling(int id) const override;
    int seekPresence(int id) const override;
    int putChild(int id) override;
    int getValue(std::string& value, int id) const override;
    int putValue(const std::string& value, int id) override;
    int putValue(std::string&& value, int id) override;
    void synchronize() override;

protected:
    QXLMessageIterator& inner() const { return *m_inner; }

private:
    std::unique_ptr<QXLMessageIterator> m_inner;
};

}  // namespace QXL
