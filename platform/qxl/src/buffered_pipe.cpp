// QXLBufferedPipePrototype: the byte queues of a pipe and the framing of
// messages on the wire.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <typeinfo>
#include <unordered_set>

#include "protocol/binary.h"
#include "qxl/memory_return.h"
#include "qxl/pipe.h"
#include "sdk/message_factory.h"
#include "transport_internal.h"

namespace QXL {

namespace {

// Below this the consumed front of a buffer is left in place.
constexpr size_t kCompactAt = 64 * 1024;
// Frames smaller than this are copied into a shared block of the write
// queue (one write for many small answers); larger ones are queued as
// their own block.
constexpr size_t kOwnBlockAt = 16 * 1024;
constexpr size_t kSharedBlock = 32 * 1024;
// A frame at least this long is read into a buffer of its own size and
// handed to its message whole (see reserveForFrame).
constexpr size_t kAdoptAt = 256 * 1024;

unsigned long readLe32(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<unsigned long>(u[0]) | static_cast<unsigned long>(u[1]) << 8 |
           static_cast<unsigned long>(u[2]) << 16 | static_cast<unsigned long>(u[3]) << 24;
}

// Every buffered pipe of the process, for releaseAllBuffersAfterFork. The
// lock is held across fork() so that the child finds the set whole and the
// lock free, whichever thread forks.
std::mutex& pipesLock() {
    static std::mutex* lock = [] {
        auto* made = new std::mutex;
        pthread_atfork([] { pipesLock().lock(); }, [] { pipesLock().unlock(); }, [] { pipesLock().unlock(); });
        return made;
    }();
    return *lock;
}
std::unordered_set<QXLBufferedPipePrototype*>& livePipes() {
    static auto* pipes = new std::unordered_set<QXLBufferedPipePrototype*>;
    return *pipes;
}

}  // namespace

long long monotonicMs() { return transport::monotonicMs(); }

QXLBufferedPipePrototype::QXLBufferedPipePrototype()
    : m_readingStopped(false),
      m_inPos(0),
      m_outPos(0),
      m_outTotal(0),
      m_maxMessage(QXL_PIPE_MAX_MESSAGE),
      m_lastActivityMs(transport::monotonicMs()),
      m_partialSinceMs(0) {
    std::lock_guard<std::mutex> guard(pipesLock());
    livePipes().insert(this);
}

QXLBufferedPipePrototype::~QXLBufferedPipePrototype() {
    {
        std::lock_guard<std::mutex> guard(pipesLock());
        livePipes().erase(this);
    }
    if (m_budget) m_budget->update(this, 0);
    while (!m_out.empty()) dropFrontBlock();
}

void QXLBufferedPipePrototype::releaseAllBuffersAfterFork() {
    std::lock_guard<std::mutex> guard(pipesLock());
    for (QXLBufferedPipePrototype* pipe : livePipes()) {
        QXLGuard pipeGuard(pipe->m_lock);
        pipe->clearBuffers();
    }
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
    return m_outTotal;
}

const char* QXLBufferedPipePrototype::outputData() const {
    return m_out.empty() ? nullptr : m_out.front().bytes + m_outPos;
}

size_t QXLBufferedPipePrototype::outputLength() const {
    return m_out.empty() ? 0 : m_out.front().size - m_outPos;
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
    if (rc == 0 && length > 0) noteFreed(static_cast<size_t>(length));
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
    appendOutput(bytes, static_cast<size_t>(length));
    return 0;
}

void QXLBufferedPipePrototype::appendOutput(char* bytes, size_t length) {
    m_outTotal += length;
    if (length >= kOwnBlockAt) {
        m_out.push_back(OutBlock{bytes, length, length});
        return;
    }
    // The last block takes the frame when it has room, the one being written
    // included: bytes are only ever added behind those not yet written.
    if (m_out.empty() || m_out.back().capacity - m_out.back().size < length) {
        char* shared = static_cast<char*>(malloc(kSharedBlock));
        if (shared == nullptr) {
            // No room for a shared block: the frame's own buffer will do.
            m_out.push_back(OutBlock{bytes, length, length});
            return;
        }
        m_out.push_back(OutBlock{shared, 0, kSharedBlock});
    }
    OutBlock& last = m_out.back();
    memcpy(last.bytes + last.size, bytes, length);
    last.size += length;
    free(bytes);
}

void QXLBufferedPipePrototype::dropFrontBlock() {
    OutBlock& front = m_out.front();
    m_outTotal -= front.size - m_outPos;
    noteFreed(front.capacity);
    free(front.bytes);
    m_out.pop_front();
    m_outPos = 0;
}

void QXLBufferedPipePrototype::consumeOutput(size_t n) {
    if (n > 0) m_lastActivityMs = transport::monotonicMs();
    while (n > 0 && !m_out.empty()) {
        const size_t step = std::min(n, m_out.front().size - m_outPos);
        m_outPos += step;
        m_outTotal -= step;
        n -= step;
        if (m_outPos >= m_out.front().size) dropFrontBlock();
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
    reserveForFrame();
    reportInput();
}

void QXLBufferedPipePrototype::reserveForFrame() {
    const size_t total = largeFrameLength();
    if (total == 0 || total <= m_in.size() - m_inPos) return;
    // The frame gets a buffer of its own size at its start, so that it is
    // never copied to grow, and is handed over whole once it is complete.
    if (m_inPos > 0) {
        m_in.erase(0, m_inPos);
        m_inPos = 0;
    }
    if (m_in.capacity() < total) m_in.reserve(total);
}

size_t QXLBufferedPipePrototype::largeFrameLength() const {
    const char* buffer = m_in.data() + m_inPos;
    const size_t have = m_in.size() - m_inPos;
    if (have < 8 || QXLBinary::frameLength(buffer, have) < 0) return 0;
    const size_t total = readLe32(buffer + 4);
    return total >= kAdoptAt && total <= m_maxMessage ? total : 0;
}

size_t QXLBufferedPipePrototype::inputWanted() const {
    QXLGuard guard(m_lock);
    const size_t total = largeFrameLength();
    const size_t have = m_in.size() - m_inPos;
    return total > have ? total - have : SIZE_MAX;
}

void QXLBufferedPipePrototype::clearBuffers() {
    m_partialSinceMs = 0;
    noteFreed(m_in.capacity());
    std::string().swap(m_in);
    m_inPos = 0;
    while (!m_out.empty()) dropFrontBlock();
    m_outPos = 0;
    m_outTotal = 0;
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
        if (m_in.capacity() > kCompactAt) {
            noteFreed(m_in.capacity());
            std::string().swap(m_in);
        } else
            m_in.clear();
        m_inPos = 0;
    } else if (m_in.capacity() > kCompactAt && rest <= m_in.capacity() / 2) {
        // Halving at most each time: what is copied stays within what was
        // read.
        noteFreed(m_in.capacity());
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
    QXLMessage* message = nullptr;
    if (cut >= kAdoptAt && m_inPos == 0 && cut == m_in.size() && factory->getMessageType() == typeid(QXLBinary)) {
        // The buffer holds this frame alone: the message takes it over.
        QXLMessagePtr binary(new QXLBinary);
        std::string whole;
        whole.swap(m_in);
        if (static_cast<QXLBinary*>(binary.get())->parseFrame(std::move(whole)) == 0) message = binary.release();
        m_inPos = 0;
        // Freed with the message, most often within this round of the loop.
        noteFreed(cut);
    } else {
        message = factory->newMessage(buffer, static_cast<int>(cut));
        if (message != nullptr) m_inPos += cut;
    }
    if (message == nullptr) {
        if (why) *why = "unreadable " + factory->getName() + " message";
        errno = EBADMSG;
        return -1;
    }
    // When bytes are left, the next message began with the latest read.
    m_partialSinceMs = m_inPos == m_in.size() ? 0 : m_lastActivityMs;
    inputConsumed();
    *out = message;
    return 1;
}

}  // namespace QXL
