// The reply that the web request operator writes its answer into, as the
// daemon would send it back: root "packet", "data", and "webcp" under it.
#pragma once

#include <memory>
#include <string>

#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

class ConnectorReply {
public:
    // A reply of the default protocol; check isValid().
    ConnectorReply();
    ConnectorReply(const ConnectorReply&) = delete;
    ConnectorReply& operator=(const ConnectorReply&) = delete;

    bool isValid() const { return m_answer != nullptr; }
    // At "/data/webcp": where the operator writes the response.
    QXL::QXLMessageIterator* answer() const { return m_answer.get(); }
    // The whole reply (its header included).
    QXL::QXLMessage* message() const { return m_message.get(); }
    // The bytes of the response body ("/data/webcp/http_response/body"),
    // none for a page that serialised to nothing; false when the reply has
    // no body.
    bool body(std::string& bytes) const;

private:
    QXL::auto_destroy<QXL::QXLMessage> m_message;
    std::unique_ptr<QXL::QXLMessageIterator> m_answer;
};
