/*
 * Holds one vocabulary as a message of its own, together with the ID read from it. Content arrives
 * either through the constructor, which takes over a finished message, or through Reader, which
 * copies one element out of a larger message; both store it with replace. Lookups and copies
 * search the held message with a fresh iterator each time.
 */
#include <memory>

#include "protocol/binary.h"
#include "qxl/voc_map.h"
#include "sdk/auto_destroy.h"
#include "voc_layout.h"

namespace QXL {

QXLVocPrototype::QXLVocPrototype(QXLMessage* message) : m_message(nullptr) {
    if (!message) return;
    auto_destroy<QXLMessage> owned(message);
    std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message)->newIterator());
    QXLVocID id;
    // A message without a vocabulary element is still kept, with an unset ID; getValue and copyTo
    // then return -1.
    if (it && it->seek(voclayout::VOCABULARY) == 0) id = voclayout::vocabularyID(*it);
    replace(owned.release(), id);
}

QXLVocPrototype::~QXLVocPrototype() { ifDestroy(m_message); }

// Takes ownership of the message. It must not be the one already held, which is destroyed before
// the new pointer is stored.
void QXLVocPrototype::replace(QXLMessage* message, const QXLVocID& id) {
    ifDestroy(m_message);
    m_message = message;
    m_id = id;
}

int QXLVocPrototype::Reader::operator()(const QXLMessageIterator& at, QXLVocPrototype& vocabulary) const {
    if (!voclayout::isVocabulary(at)) return -1;
    QXLVocID id = voclayout::vocabularyID(at);
    if (!id.getName().isSpecified()) return -1;
    // A plain iterator of the source's own protocol copies without a detour
    // through text.
    std::unique_ptr<QXLMessageIterator> from(const_cast<QXLMessageIterator&>(at).clone(false));
    auto_destroy<QXLMessage> copy(new QXLBinary);
    if (!from || copy->create("packet") != 0) return -1;
    std::unique_ptr<QXLMessageIterator> to(copy->newIterator());
    if (!to || to->copyToChild(from.get()) != 0) return -1;
    // The target changes only here, so every failure above leaves its old content in place.
    vocabulary.replace(copy.release(), id);
    return 0;
}

// The first item matching both category and id decides, even if its data cannot be read.
int QXLVocPrototype::getValue(const std::string& category, const std::string& id, std::string& value) const {
    if (!m_message) return -1;
    std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(m_message)->newIterator());
    if (!it || it->seek(voclayout::VOCABULARY) != 0 || it->firstChild(voclayout::ITEM) != 0) return -1;
    do {
        std::string c, i;
        if (it->getValue(c, voclayout::CATEGORY) == 0 && c == category && it->getValue(i, voclayout::PARAM_ID) == 0 &&
            i == id)
            return it->getValue(value, voclayout::DATA);
    } while (it->nextSibling(voclayout::ITEM) == 0);
    return -1;
}

int QXLVocPrototype::copyTo(QXLMessageIterator& at) const {
    if (!m_message) return -1;
    std::unique_ptr<const QXLMessageIterator> from(static_cast<const QXLMessage*>(m_message)->newIterator());
    if (!from || from->seek(voclayout::VOCABULARY) != 0) return -1;
    return at.copyToChild(from.get());
}

}  // namespace QXL
