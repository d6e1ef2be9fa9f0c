#include "reply_packet.h"

#include "protocol/element_ids.h"
#include "sdk/message_factory.h"

namespace {

constexpr int kWebcpElement = QXL::elementId("webcp");
const char kBodyPath[] = "/data/webcp/http_response/body";

}  // namespace

ConnectorReply::ConnectorReply() : m_message(QXL::QXLMsgFactory::createNew()) {
    if (!m_message.get() || m_message->create("packet") != 0) return;
    std::unique_ptr<QXL::QXLMessageIterator> it(m_message->newIterator());
    if (!it || it->newChild(std::string("data")) != 0 || it->newChild(kWebcpElement) != 0) return;
    m_answer = std::move(it);
}

bool ConnectorReply::body(std::string& bytes) const {
    if (!m_message.get()) return false;
    std::unique_ptr<QXL::QXLMessageIterator> it(m_message->newIterator());
    if (!it || it->seek(std::string(kBodyPath)) != 0) return false;
    // The body is a binary value: its bytes as written, NULs included.
    if (it->getValue(bytes, std::string()) != 0) return false;
    // A page that serialised to nothing is stored as one zero byte, which
    // no text result and no image can be: it stands for no bytes at all.
    if (bytes.size() == 1 && bytes[0] == '\0') bytes.clear();
    return true;
}
