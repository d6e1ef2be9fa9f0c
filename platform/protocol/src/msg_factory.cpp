// The protocol registry and the choice of the default protocol.
#include <atomic>
#include <cstring>

#include "sdk/message_factory.h"

namespace QXL {

// Protocols register from static initialisers of other units, in an order
// nobody controls: the registry is made on first use, and never destroyed,
// so that no exit-time destructor can see it gone.
QXLMsgVocabulary& getMsgVocabulary() {
    static QXLMsgVocabulary* vocabulary = new QXLMsgVocabulary;
    return *vocabulary;
}

namespace {

std::atomic<const std::type_info*> defaultProtocol{nullptr};

}  // namespace

void QXLMsgFactory::setDefaultProtocol(const std::type_info& type) { defaultProtocol.store(&type); }

QXLMessage* QXLMsgFactory::createNew() {
    const std::type_info* type = defaultProtocol.load();
    if (type == nullptr) return nullptr;
    for (auto& entry : getMsgVocabulary()) {
        if (entry.second && entry.second->getMessageType() == *type) return entry.second->createMessage();
    }
    return nullptr;
}

boost::intrusive_ptr<QXLMsgFactory> QXLMsgFactory::findByFormat(const char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return nullptr;
    // isOwnFormat reads from a bare pointer: give it a NUL-padded copy of the
    // first bytes, so that no protocol's check runs past a short buffer.
    char probe[16 + 1] = {};
    std::memcpy(probe, buffer, static_cast<size_t>(length) < sizeof probe - 1 ? static_cast<size_t>(length) : sizeof probe - 1);
    for (auto& entry : getMsgVocabulary()) {
        if (entry.second && entry.second->isOwnFormat(probe)) return entry.second;
    }
    return nullptr;
}

QXLMessage* QXLMsgFactory::newMessage(const char* buffer, int length) {
    QXLMessagePtr message(createMessage());
    if (!message || message->parse(buffer, length, 0) != 0) return nullptr;
    return message.release();
}

}  // namespace QXL
