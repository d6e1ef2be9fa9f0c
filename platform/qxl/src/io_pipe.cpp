// QXLIOPipePrototype: messages over a read and a write descriptor, blocking
// use without an event loop, and the end of a connection.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "qxl/io_pipe.h"
#include "transport_internal.h"

namespace QXL {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string errnoText(const char* what, int error) { return std::string(what) + ": " + strerror(error); }

}  // namespace

QXLIOPipePrototype::QXLIOPipePrototype()
    : m_connected(false), m_ioTimeoutMs(QXL_DEFAULT_IO_TIMEOUT_MS), m_plainWriteFd(-1) {}

QXLIOPipePrototype::QXLIOPipePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle)
    : m_readHandle(readHandle),
      m_writeHandle(writeHandle),
      m_connected(false),
      m_ioTimeoutMs(QXL_DEFAULT_IO_TIMEOUT_MS),
      m_plainWriteFd(-1) {
    if (m_readHandle) m_readHandle->setNonBlocking(true);
    if (m_writeHandle) m_writeHandle->setNonBlocking(true);
    m_connected = m_readHandle && m_readHandle->isValid() && m_writeHandle && m_writeHandle->isValid();
}

QXLIOPipePrototype::~QXLIOPipePrototype() {}

int QXLIOPipePrototype::connect(const QXLConnectionInfo&) {
    errno = EOPNOTSUPP;
    return -1;
}

bool QXLIOPipePrototype::isConnected() const {
    QXLGuard guard(m_lock);
    return m_connected;
}

void QXLIOPipePrototype::setConnected(bool connected) {
    QXLGuard guard(m_lock);
    m_connected = connected;
}

QXLHandleSP QXLIOPipePrototype::getReadHandle() const {
    QXLGuard guard(m_lock);
    return m_readHandle;
}

QXLHandleSP QXLIOPipePrototype::getWriteHandle() const {
    QXLGuard guard(m_lock);
    return m_writeHandle;
}

void QXLIOPipePrototype::setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                                    const std::string& pendingInput) {
    QXLGuard guard(m_lock);
    m_readHandle = readHandle;
    m_writeHandle = writeHandle;
    if (m_readHandle) m_readHandle->setNonBlocking(true);
    if (m_writeHandle) m_writeHandle->setNonBlocking(true);
    clearBuffers();
    if (!pendingInput.empty()) appendInput(pendingInput.data(), pendingInput.size());
    m_connected = m_readHandle && m_readHandle->isValid() && m_writeHandle && m_writeHandle->isValid();
    m_lastError.clear();
    updateInterest();
}

int QXLIOPipePrototype::detach() {
    QXLGuard guard(m_lock);
    m_readHandle.reset();
    m_writeHandle.reset();
    m_connected = false;
    // What was read stays for takePendingInput(); unwritten bytes go.
    std::string input = takeInput();
    clearBuffers();
    appendInput(input.data(), input.size());
    updateInterest();
    return 0;
}

std::string QXLIOPipePrototype::takePendingInput() {
    QXLGuard guard(m_lock);
    return takeInput();
}

std::string QXLIOPipePrototype::lastError() const {
    QXLGuard guard(m_lock);
    return m_lastError;
}

void QXLIOPipePrototype::setLastError(const std::string& text) {
    QXLGuard guard(m_lock);
    m_lastError = text;
}

long QXLIOPipePrototype::ioRead(char* buffer, size_t length) {
    if (!m_readHandle || !m_readHandle->isValid()) {
        errno = EBADF;
        return -1;
    }
    return ::read(m_readHandle->get(), buffer, length);
}

long QXLIOPipePrototype::ioWrite(const char* buffer, size_t length) {
    if (!m_writeHandle || !m_writeHandle->isValid()) {
        errno = EBADF;
        return -1;
    }
    int fd = m_writeHandle->get();
    // A socket is written with send(), which can refuse SIGPIPE by itself;
    // anything else (a pipe to a command) needs the signal blocked around
    // write(). Which kind the descriptor is gets learnt from the first
    // send() it refuses, not asked before every write.
    if (fd != m_plainWriteFd) {
        long n = ::send(fd, buffer, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != ENOTSOCK) return n;
        m_plainWriteFd = fd;
    }
    transport::SigpipeBlock noSigpipe;
    return ::write(fd, buffer, length);
}

void QXLIOPipePrototype::closeTransport(int, bool) {}

size_t QXLIOPipePrototype::readLimit() const { return getMaxMessageSize() + kReadChunk; }

int QXLIOPipePrototype::readAvailable(size_t limit) {
    char chunk[kReadChunk];
    size_t total = 0;
    while (total < limit) {
        const size_t wanted = std::min(sizeof chunk, inputWanted());
        long n = ioRead(chunk, wanted);
        if (n > 0) {
            appendInput(chunk, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            if (!withinInputBudget()) {
                errno = ENOBUFS;
                return -2;
            }
            // A read that came back short emptied the descriptor: asking
            // again would only fetch EAGAIN.
            if (static_cast<size_t>(n) < wanted && shortReadTakesAll()) return 1;
            continue;
        }
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return total > 0 ? 1 : 0;
        return -2;
    }
    return 2;
}

int QXLIOPipePrototype::writeAvailable() {
    while (outputLength() > 0) {
        long n = ioWrite(outputData(), outputLength());
        if (n > 0) {
            consumeOutput(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n == 0) errno = EIO;
        return -1;
    }
    return 1;
}

int QXLIOPipePrototype::waitReady(bool reading, int timeoutMs) {
    int wanted = ioWaitFor(reading);
    struct pollfd fds[2];
    int count = 0;
    int rfd = m_readHandle ? m_readHandle->get() : -1;
    int wfd = m_writeHandle ? m_writeHandle->get() : -1;
    if ((wanted & QXL_IO_READ) && rfd >= 0) {
        fds[count].fd = rfd;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        ++count;
    }
    if ((wanted & QXL_IO_WRITE) && wfd >= 0) {
        if (count == 1 && fds[0].fd == wfd) {
            fds[0].events |= POLLOUT;
        } else {
            fds[count].fd = wfd;
            fds[count].events = POLLOUT;
            fds[count].revents = 0;
            ++count;
        }
    }
    if (count == 0) {
        errno = EBADF;
        return -1;
    }
    long long start = transport::monotonicMs();
    for (;;) {
        int n = ::poll(fds, static_cast<nfds_t>(count), transport::remainingMs(timeoutMs, start));
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

void QXLIOPipePrototype::lose(int code, const std::string& why, bool forced) {
    transport::SelfRef keep(this);
    {
        QXLGuard guard(m_lock);
        if (!m_connected && !m_readHandle && !m_writeHandle) return;
        // The owner closes: what it sent before (a write waiting for the
        // end of the loop's round) goes first, as far as the peer takes it.
        if (forced && m_connected && outputLength() > 0) writeAvailable();
        m_lastError = why;
        m_connected = false;
        // Out of the loop before any descriptor closes, so that no number
        // the system hands out again is still registered as ours.
        updateInterest();
        closeTransport(code, forced);
        m_readHandle.reset();
        m_writeHandle.reset();
        clearBuffers();
    }
    notifyConnectionLost(code);
}

QXLMessage* QXLIOPipePrototype::readMessage(int timeoutMs) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    long long start = transport::monotonicMs();
    // What was sent and waits for the end of the loop's round (a worker's
    // questions sent in a row) may be what the peer has to answer: all of
    // it goes out before the wait for the answer, waiting for room if the
    // peer's buffer is full, for as long as the read may take.
    while (m_connected && outputLength() > 0) {
        int wrote = writeAvailable();
        if (wrote < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("write failed", error));
            errno = error;
            return nullptr;
        }
        if (wrote == 1) {
            writeComplete();
            break;
        }
        // Out of time: what was read already may still hold a message.
        int left = transport::remainingMs(timeoutMs, start);
        int ready = left == 0 ? 0 : waitReady(false, left);
        if (ready == 0) break;
        if (ready < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("poll failed", error));
            errno = error;
            return nullptr;
        }
    }
    for (;;) {
        QXLMessage* message = nullptr;
        std::string why;
        int cut = cutMessage(&message, &why);
        if (cut == 1) return message;
        if (cut < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, why);
            errno = error;
            return nullptr;
        }
        if (!m_connected) {
            errno = ENOTCONN;
            return nullptr;
        }
        int got = readAvailable(readLimit());
        if (got > 0) continue;
        if (got == -1) {
            // End of stream: what is buffered may still hold a message.
            cut = cutMessage(&message, &why);
            if (cut == 1) return message;
            bool cutShort = bufferedInput() > 0;
            lose(cutShort ? QXL_OUTCOME_BROKEN : QXL_OUTCOME_CLOSED,
                 cutShort ? "the peer closed the connection inside a message" : "the peer closed the connection");
            errno = ECONNRESET;
            return nullptr;
        }
        if (got == -2) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("read failed", error));
            errno = error;
            return nullptr;
        }
        int left = transport::remainingMs(timeoutMs, start);
        if (left == 0) {
            errno = ETIMEDOUT;
            return nullptr;
        }
        int ready = waitReady(true, left);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return nullptr;
        }
        if (ready < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("poll failed", error));
            errno = error;
            return nullptr;
        }
    }
}

int QXLIOPipePrototype::writeMessage(QXLMessage* message, int timeoutMs) {
    QXLMessagePtr owned(message);
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (!m_connected) {
        errno = ENOTCONN;
        return -1;
    }
    if (queueOutput(std::move(owned)) != 0) return -1;
    long long start = transport::monotonicMs();
    int limit = timeoutMs < 0 ? m_ioTimeoutMs : timeoutMs;
    for (;;) {
        int wrote = writeAvailable();
        if (wrote == 1) {
            writeComplete();
            updateInterest();
            return 0;
        }
        if (wrote < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("write failed", error));
            errno = error;
            return -1;
        }
        int left = transport::remainingMs(limit, start);
        int ready = left == 0 ? 0 : waitReady(false, left);
        if (ready == 0) {
            updateInterest();
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready < 0) {
            int error = errno;
            lose(QXL_OUTCOME_BROKEN, errnoText("poll failed", error));
            errno = error;
            return -1;
        }
    }
}

int QXLIOPipePrototype::sendMessage(QXLMessage* message) {
    QXLMessagePtr owned(message);
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (!writesInLoop()) return writeMessage(owned.release(), m_ioTimeoutMs);
    if (!m_connected) {
        errno = ENOTCONN;
        return -1;
    }
    if (queueOutput(std::move(owned)) != 0) return -1;
    if (deferWrite()) return 0;
    if (writeAvailable() < 0) {
        int error = errno;
        lose(QXL_OUTCOME_BROKEN, errnoText("write failed", error));
        errno = error;
        return -1;
    }
    notifyWriteReady();
    return 0;
}

void QXLIOPipePrototype::forceClose() { lose(QXL_OUTCOME_CLOSED, "closed by its owner", true); }

}  // namespace QXL
