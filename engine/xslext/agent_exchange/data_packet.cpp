// The data packet that the exchange functions (and the progress reports
// beside them) fill: an empty message of the operator's protocol.
#include <memory>

#include "agent_exchange_functions.h"
#include "extension_args.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "transformation_manager.h"

DataPacket::~DataPacket() { free(); }

DataPacket& DataPacket::operator=(DataPacket&& other) noexcept {
    if (this != &other) {
        free();
        m_at = other.m_at;
        other.m_at = nullptr;
    }
    return *this;
}

void DataPacket::free() {
    if (!m_at) return;
    QXL::QXLMessagePtr message(m_at->getMessage());
    delete m_at;
    m_at = nullptr;
}

QXL::QXLMessage* DataPacket::message() const { return m_at ? m_at->getMessage() : nullptr; }

DataPacket newDataPacket(TransformationManager& op) {
    QXL::auto_destroy<QXL::QXLMessage> packet(op.genPacket(std::string(), 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!packet.get()) return DataPacket();
    std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
    if (!at || at->seek(std::string("/data")) != 0) return DataPacket();
    packet.release();
    return DataPacket(at.release());
}

DataPacket popPacket(xslArgReader& args, TransformationManager& op) {
    DataPacket packet = newDataPacket(op);
    if (!packet) {
        // The argument is taken all the same: the call's value must stand
        // alone on the stack.
        XPathObjectImpostor ignored;
        args.popObject(ignored);
        return DataPacket();
    }
    if (args.popNodes(packet.at()) != 0) return DataPacket();
    return packet;
}
