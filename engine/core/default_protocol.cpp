/*
 * Carries a message's tree into another protocol by writing it out as text and parsing that text
 * into a fresh message from the factory.
 */
#include "default_protocol.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"

QXL::QXLMessage* inDefaultProtocol(QXL::QXLMessage* message) {
    if (!message) return nullptr;
    QXL::auto_destroy<QXL::QXLMessage> converted(QXL::QXLMsgFactory::createNew());
    if (!converted.get() || std::strcmp(converted->getProtocolName(), message->getProtocolName()) == 0) return nullptr;
    std::unique_ptr<char, void (*)(void*)> text(message->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION),
                                                std::free);
    if (!text || converted->parse(text.get()) != 0) return nullptr;
    // Gives up ownership only here; a failed parse destroys the new message.
    return converted.release();
}
