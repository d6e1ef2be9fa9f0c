// QXLEventLoopPipePrototype: a pipe driven by an event loop. It keeps its
// registrations in step with what it waits for: reading (unless stopped),
// writing (while bytes are queued), and what the transport itself needs.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "qxl/io_pipe.h"
#include "transport_internal.h"

namespace QXL {

QXLEventLoopPipePrototype::QXLEventLoopPipePrototype()
    : m_regRead(-1), m_regWrite(-1), m_regEvents(0), m_processing(false), m_flushPosted(false) {}

QXLEventLoopPipePrototype::QXLEventLoopPipePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle)
    : QXLIOPipePrototype(readHandle, writeHandle),
      m_regRead(-1),
      m_regWrite(-1),
      m_regEvents(0),
      m_processing(false),
      m_flushPosted(false) {}

// A registered pipe is held by its loop, so by now it is registered nowhere.
QXLEventLoopPipePrototype::~QXLEventLoopPipePrototype() {}

int QXLEventLoopPipePrototype::init(const QXLEventLoopSP& loop) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (loop == m_loop) return 0;
    unregister();
    m_loop = loop;
    updateInterest();
    // Registration failed when the pipe should be registered but is not.
    if (m_loop && m_connected && m_regRead < 0 && m_regWrite < 0 && m_regEvents == -1) {
        m_regEvents = 0;
        return -1;
    }
    return 0;
}

QXLEventLoopSP QXLEventLoopPipePrototype::getEventLoop() const {
    QXLGuard guard(m_lock);
    return m_loop;
}

void QXLEventLoopPipePrototype::setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                                           const std::string& pendingInput) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    unregister();
    QXLIOPipePrototype::setHandles(readHandle, writeHandle, pendingInput);
}

int QXLEventLoopPipePrototype::detach() {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    unregister();
    return QXLIOPipePrototype::detach();
}

void QXLEventLoopPipePrototype::stopReading() {
    QXLGuard guard(m_lock);
    QXLBufferedPipePrototype::stopReading();
    updateInterest();
}

void QXLEventLoopPipePrototype::startReading() {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    QXLBufferedPipePrototype::startReading();
    // Whole messages may wait in the buffer, with no byte left to announce
    // them: route them now (unless this is a handler of the routing loop,
    // which goes on by itself).
    if (m_loop && m_connected && !m_processing) processInput();
    updateInterest();
}

void QXLEventLoopPipePrototype::notifyWriteReady() {
    QXLGuard guard(m_lock);
    updateInterest();
}

bool QXLEventLoopPipePrototype::deferWrite() {
    if (!m_loop || !m_loop->dispatchingHere()) return false;
    int rfd = m_readHandle ? m_readHandle->get() : -1;
    int wfd = m_writeHandle ? m_writeHandle->get() : -1;
    // One descriptor registered for both directions: the posted call finds
    // it (a separate write descriptor is registered only while it waits).
    if (rfd < 0 || rfd != wfd || m_regRead != rfd) return false;
    if (m_loop->postReady(rfd, QXL_IO_WRITE) != 0) return false;
    m_flushPosted = true;
    return true;
}

void QXLEventLoopPipePrototype::unregister() {
    if (m_loop) {
        if (m_regRead >= 0) m_loop->removeHandle(m_regRead);
        if (m_regWrite >= 0) m_loop->removeHandle(m_regWrite);
    }
    m_regRead = -1;
    m_regWrite = -1;
    m_regEvents = 0;
    m_flushPosted = false;
}

void QXLEventLoopPipePrototype::updateInterest() {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    int rfd = m_readHandle ? m_readHandle->get() : -1;
    int wfd = m_writeHandle ? m_writeHandle->get() : -1;
    if (!m_loop || !m_connected || rfd < 0 || wfd < 0) {
        unregister();
        return;
    }
    int want = extraInterest();
    if (!m_readingStopped) want |= ioWaitFor(true);
    // A write posted for the end of the round needs no readiness event,
    // as long as the registration it was posted for stays.
    if (m_flushPosted && (m_readingStopped || m_regRead != rfd || rfd != wfd)) m_flushPosted = false;
    if (outputLength() > 0 && !m_flushPosted) want |= ioWaitFor(false);

    // With nothing wanted the descriptor leaves the loop: a hang-up on it
    // would otherwise be reported again and again.
    int readEvents = rfd == wfd ? want : (want & QXL_IO_READ);
    int writeEvents = rfd == wfd ? 0 : (want & QXL_IO_WRITE);
    QXLIOHandlerPrototype* self = this;
    bool failed = false;

    if (m_regRead >= 0 && (m_regRead != rfd || readEvents == 0)) {
        m_loop->removeHandle(m_regRead);
        m_regRead = -1;
    }
    if (readEvents != 0) {
        if (m_regRead < 0) {
            if (m_loop->addHandle(rfd, boost::intrusive_ptr<QXLIOHandlerPrototype>(self), readEvents) == 0) {
                m_regRead = rfd;
            } else {
                failed = true;
            }
        } else if (m_regEvents != readEvents) {
            m_loop->modifyHandle(rfd, readEvents);
        }
        m_regEvents = readEvents;
    }
    if (m_regWrite >= 0 && (m_regWrite != wfd || writeEvents == 0)) {
        m_loop->removeHandle(m_regWrite);
        m_regWrite = -1;
    }
    if (writeEvents != 0 && m_regWrite < 0) {
        if (m_loop->addHandle(wfd, boost::intrusive_ptr<QXLIOHandlerPrototype>(self), writeEvents) == 0) {
            m_regWrite = wfd;
        } else {
            failed = true;
        }
    }
    // Tells init() that the loop refused the descriptors.
    if (failed) m_regEvents = -1;
}

void QXLEventLoopPipePrototype::ioReady(int fd, int events) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (!m_connected) return;
    int rfd = m_readHandle ? m_readHandle->get() : -1;
    int wfd = m_writeHandle ? m_writeHandle->get() : -1;
    // A registration removed from another thread while this call was on its
    // way.
    if (fd != m_regRead && fd != m_regWrite) return;

    if (events & QXL_IO_WRITE) m_flushPosted = false;
    if (ioProgress() < 0) {
        std::string why = lastError();
        lose(QXL_OUTCOME_BROKEN, why.empty() ? std::string("transport failure") : why);
        return;
    }
    if (outputLength() > 0) {
        int wrote = writeAvailable();
        if (wrote < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, std::string("write failed: ") + strerror(error));
            return;
        }
        if (wrote == 1) {
            writeComplete();
            QXLTaskHandlerSP handler = getDefaultHandler();
            if (handler) handler->writeFinished();
            if (!m_connected) return;
        }
    }
    if (rfd != wfd && fd == wfd && (events & QXL_IO_ERROR)) {
        lose(QXL_OUTCOME_BROKEN, "the peer stopped reading");
        return;
    }
    if (fd == rfd && (events & (QXL_IO_READ | QXL_IO_ERROR))) processInput();
    if (m_connected) updateInterest();
}

void QXLEventLoopPipePrototype::processInput() {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (m_processing) return;
    m_processing = true;
    bool ended = false;
    int got = 0;
    do {
        if (!m_readingStopped && m_connected) {
            got = readAvailable(readLimit());
            if (got == -2) {
                int error = errno;
                m_processing = false;
                lose(QXL_OUTCOME_BROKEN, std::string("read failed: ") + strerror(error));
                return;
            }
            ended = got == -1;
        }
        while (m_connected && !m_readingStopped) {
            QXLMessage* message = nullptr;
            std::string why;
            int cut = cutMessage(&message, &why);
            if (cut == 0) break;
            if (cut < 0) {
                m_processing = false;
                lose(QXL_OUTCOME_BROKEN, why);
                return;
            }
            dispatchIncoming(QXLMessagePtr(message));
        }
        // A round that stopped at the limit leaves bytes behind (possibly
        // inside a TLS session, where no readiness would announce them).
    } while (got == 2 && m_connected && !m_readingStopped);
    m_processing = false;
    // After a stop the end of stream is read again once reading restarts.
    if (ended && m_connected && !m_readingStopped) {
        bool cutShort = bufferedInput() > 0;
        lose(cutShort ? QXL_OUTCOME_BROKEN : QXL_OUTCOME_CLOSED,
             cutShort ? "the peer closed the connection inside a message" : "the peer closed the connection");
    }
}

}  // namespace QXL
