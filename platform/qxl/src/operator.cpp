// QXLOperatorPrototype: identity, accesser, configuration copy and the
// packets an operator starts.
#include <memory>

#include "qxl/accesser.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/operator.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"

namespace {

// Gives an operator its basic state (id, accesser, configuration and EID) and the means to build
// and send packets. An accesser must be set through initAccesser before post can succeed.
// setConfiguration keeps a copy of the message and derives the EID from it, and the remaining
// hooks have plain defaults.
constexpr int kData = QXL::elementId("data");

}  // namespace

namespace QXL {

QXLOperatorPrototype::QXLOperatorPrototype() {}

QXLOperatorPrototype::~QXLOperatorPrototype() {}

void QXLOperatorPrototype::initAccesser(const QXLAccesserSP& accesser) { m_Accesser = accesser; }

const std::string& QXLOperatorPrototype::getID() const { return m_id; }

void QXLOperatorPrototype::setID(const std::string& id) { m_id = id; }

// The caller owns the packet returned; on a failure the half-built one is destroyed and null comes
// back. An empty target, id or operator ID leaves its field unset, and the packet already has an
// empty data element for the caller to fill.
QXLMessage* QXLOperatorPrototype::genPacket(const std::string& target, int type, const std::string& id,
                                            int version) {
    QXLMessage* made = QXLMsgFactory::createNew();
    auto_destroy<QXLMessage> packet(made ? made : new QXLBinary());
    if (packet->create("packet") != 0) return nullptr;
    if (!target.empty() && packet->setTarget(target) != 0) return nullptr;
    if (!getID().empty() && packet->setOrigin(getID()) != 0) return nullptr;
    if (packet->setType(type) != 0 || packet->setVersion(version) != 0) return nullptr;
    if (!id.empty() && packet->setID(id) != 0) return nullptr;
    std::unique_ptr<QXLMessageIterator> it(packet->newIterator());
    if (!it || it->newChild(kData) != 0) return nullptr;
    return packet.release();
}

void QXLOperatorPrototype::init() {}

int QXLOperatorPrototype::initAll() {
    init();
    return 0;
}

int QXLOperatorPrototype::post(QXLMessage* message, int timeout) {
    // Takes the message over at once, so it is destroyed on the early returns too, and the caller
    // must not use it after the call whatever the result.
    QXLMessagePtr owned(message);
    if (!owned) return -1;
    QXLAccesserSP accesser = m_Accesser;
    if (!accesser) return -1;
    return accesser->send(owned.release(), timeout) ? 0 : -1;
}

// Owns the message and destroys it unread. An override takes on the same duty.
void QXLOperatorPrototype::handleIncoming(QXLMessage* message, const QXLAccesserSP&) { QXLMessagePtr dropped(message); }

void QXLOperatorPrototype::notify(QXLMessage*, int, const std::string&) {}

void QXLOperatorPrototype::disconnect(const QXLAccesserSP&) {}

void QXLOperatorPrototype::setConfiguration(const QXLMessage* message) {
    m_configuration.reset();
    if (!message) return;
    // A copy is kept, so the caller's message stays its own.
    m_configuration.reset(message->copy(false));
    updateEID(false);
}

int QXLOperatorPrototype::reconfigure() { return 0; }

void QXLOperatorPrototype::updateEID(bool) {
    // Reset first, so a missing or unreadable "/eid" leaves EID_INVALID and not the value of an
    // earlier configuration.
    m_eid = QXLEID::EID_INVALID;
    if (!m_configuration) return;
    std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(m_configuration.get())->newIterator());
    std::string text;
    if (!it || it->getValue(text, std::string("/eid")) != 0) return;
    QXLGUID guid;
    if (guid.fromString(text) == 0) m_eid = guid;
}

}  // namespace QXL
