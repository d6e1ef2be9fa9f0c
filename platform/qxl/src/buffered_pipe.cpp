// QXLBufferedPipePrototype: the byte queues of a pipe and the framing of
// messages on the wire.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <typeinfo>

#include "protocol/binary.h"
#include "qxl/pipe.h"
#include "sdk/message_factory.h"
#include "transport_internal.h"

namespace QXL {

namespace {

// Below this the consumed front of a buffer is left in place.
constexpr size_t kCompactAt = 64 * 1024;

unsigned long readLe32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<unsigned long>(u[0]) | static_cast<unsigned long>(u[1]) << 8 |
           static_cast<unsigned long>(u[2]) << 16 | static_cast<unsigned long>(u[3]) << 24;
}

}  // namespace

long long monotonicMs() { return transport::monotonicMs(); }

QXLBufferedPipePrototype::QXLBufferedPipePrototype()
    : m_readingStopped(false),
      m_inPos(0),
      m_outPos(0),
      m_maxMessage(QXL_PIPE_MAX_MESSAGE),
      m_lastActivityMs(transport::monotonicMs()),
      m_partialSinceMs(0) {}

QXLBufferedPipePrototype::~QXLBufferedPipePrototype() {
    if (m_budget) m_budget->update(this, 0);
}

void QXLBufferedPipePrototype::setInputBudget(const QXLInputBudgetSP& budget) {
    QXLGuard guard(m_lock);
    if (m_budget) m_budget->update(this, 0);
    m_budget = budget;
    reportInput();
}

bool QXLBufferedPipePrototype::withinInputBudget() {
    QXLInputBudgetSP budget = m_budget;
    return !budget || budget->makeRoom(this);
}

void QXLBufferedPipePrototype::reportInput() {
    if (m_budget) m_budget->update(this, m_in.size() - m_inPos);
}

long long QXLBufferedPipePrototype::lastActivityMs() const {
    QXLGuard guard(m_lock);
    return m_lastActivityMs;
}

long long QXLBufferedPipePrototype::partialSinceMs() const {
    QXLGuard guard(m_lock);
    return m_partialSinceMs;
}

void QXLBufferedPipePrototype::stopReading() {
    QXLGuard guard(m_lock);
    m_readingStopped = true;
}

void QXLBufferedPipePrototype::startReading() {
    QXLGuard guard(m_lock);
    m_readingStopped = false;
}

size_t QXLBufferedPipePrototype::queuedOutput() const {
    QXLGuard guard(m_lock);
    return outputLength();
}

size_t QXLBufferedPipePrototype::bufferedInput() const {
    QXLGuard guard(m_lock);
    return m_in.size() - m_inPos;
}

int QXLBufferedPipePrototype::queueOutput(QXLMessagePtr message) {
    if (!message) {
        errno = EINVAL;
        return -1;
    }
    char* bytes = nullptr;
    int length = 0;
    int rc = message->serialize(&bytes, &length, nullptr, 0);
    message.reset();
    // The wire carries binary frames only. A message of another protocol
    // (the XML messages a page builds) serialises as XML text: it travels as
    // the binary message of the same tree.
    if (rc == 0 && bytes != nullptr && length > 0 && bytes[0] == '<') {
        QXLMessagePtr frame(new QXLBinary);
        char* framed = nullptr;
        int framedLength = 0;
        rc = frame->parse(bytes, length, 0) == 0 ? frame->serialize(&framed, &framedLength, nullptr, 0) : -1;
        frame.reset();
        free(bytes);
        bytes = framed;
        length = framedLength;
    }
    if (rc != 0 || bytes == nullptr || length <= 0) {
        free(bytes);
        errno = EINVAL;
        return -1;
    }
    QXLGuard guard(m_lock);
    m_out.append(bytes, static_cast<size_t>(length));
    free(bytes);
    return 0;
}

void QXLBufferedPipePrototype::consumeOutput(size_t n) {
    if (n > 0) m_lastActivityMs = transport::monotonicMs();
    m_outPos += n;
    if (m_outPos >= m_out.size()) {
        m_out.clear();
        m_outPos = 0;
    } else if (m_outPos >= kCompactAt && m_outPos * 2 >= m_out.size()) {
        m_out.erase(0, m_outPos);
        m_outPos = 0;
    }
}

void QXLBufferedPipePrototype::appendInput(const char* data, size_t length) {
    if (length == 0) return;
    m_lastActivityMs = transport::monotonicMs();
    if (m_inPos == m_in.size()) m_partialSinceMs = m_lastActivityMs;
    if (m_inPos >= kCompactAt && m_inPos * 2 >= m_in.size()) {
        m_in.erase(0, m_inPos);
        m_inPos = 0;
    }
    m_in.append(data, length);
    reportInput();
}

void QXLBufferedPipePrototype::clearBuffers() {
    m_partialSinceMs = 0;
    std::string().swap(m_in);
    m_inPos = 0;
    std::string().swap(m_out);
    m_outPos = 0;
    reportInput();
}

std::string QXLBufferedPipePrototype::takeInput() {
    m_partialSinceMs = 0;
    std::string rest = m_in.substr(m_inPos);
    std::string().swap(m_in);
    m_inPos = 0;
    reportInput();
    return rest;
}

void QXLBufferedPipePrototype::inputConsumed() {
    const size_t rest = m_in.size() - m_inPos;
    if (rest == 0) {
        // A long message leaves a buffer of its size behind, which a
        // connection would keep for as long as it stays open.
        if (m_in.capacity() > kCompactAt)
            std::string().swap(m_in);
        else
            m_in.clear();
        m_inPos = 0;
    } else if (m_in.capacity() > kCompactAt && rest <= m_in.capacity() / 2) {
        // Halving at most each time: what is copied stays within what was
        // read.
        std::string(m_in, m_inPos).swap(m_in);
        m_inPos = 0;
    }
    reportInput();
}

int QXLBufferedPipePrototype::cutMessage(QXLMessage** out, std::string* why) {
    *out = nullptr;
    const char* buffer = m_in.data() + m_inPos;
    size_t length = m_in.size() - m_inPos;
    if (length == 0) return 0;

    size_t cut = 0;
    boost::intrusive_ptr<QXLMsgFactory> factory;
    long frame = QXLBinary::frameLength(buffer, length);
    if (frame >= 0) {
        // A binary frame, whole or in part: its length is known from the
        // eighth byte on, so an over-long one is refused before it arrives.
        if (length >= 8 && readLe32(buffer + 4) > m_maxMessage) {
            if (why) *why = "message longer than the pipe's limit";
            errno = EMSGSIZE;
            return -1;
        }
        if (frame == 0) return 0;
        cut = static_cast<size_t>(frame);
        factory = QXLMsgFactory::findByFormat(buffer, static_cast<int>(length > INT_MAX ? INT_MAX : length));
    } else {
        int probe = static_cast<int>(length > INT_MAX ? INT_MAX : length);
        factory = QXLMsgFactory::findByFormat(buffer, probe);
        // The binary protocol's own magic with an impossible length, or no
        // protocol at all: these bytes never become a message.
        if (!factory || factory->getMessageType() == typeid(QXLBinary)) {
            if (why) *why = "bytes that are no message of any protocol";
            errno = EBADMSG;
            return -1;
        }
        int n = factory->messageLength(buffer, probe);
        if (n <= 0) {
            if (length > m_maxMessage) {
                if (why) *why = "message longer than the pipe's limit";
                errno = EMSGSIZE;
                return -1;
            }
            return 0;
        }
        cut = static_cast<size_t>(n);
    }
    if (cut > m_maxMessage) {
        if (why) *why = "message longer than the pipe's limit";
        errno = EMSGSIZE;
        return -1;
    }
    if (!factory) {
        if (why) *why = "no protocol registered for the message";
        errno = EBADMSG;
        return -1;
    }
    QXLMessage* message = factory->newMessage(buffer, static_cast<int>(cut));
    if (message == nullptr) {
        if (why) *why = "unreadable " + factory->getName() + " message";
        errno = EBADMSG;
        return -1;
    }
    m_inPos += cut;
    // When bytes are left, the next message began with the latest read.
    m_partialSinceMs = m_inPos == m_in.size() ? 0 : m_lastActivityMs;
    inputConsumed();
    *out = message;
    return 1;
}

}  // namespace QXL
