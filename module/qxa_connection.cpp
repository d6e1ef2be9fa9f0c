/*
 * Keeps one pipe to the daemon and runs a request and its answer over it. A caller connects first,
 * then sends, then waits for the answer carrying the id that the send step wrote back. The pipe is
 * stored only once a greeting with a target has been read, so a connected object has its origin
 * address too. A failed write or read drops the pipe, and the next connect starts afresh.
 */
#include "qxa_connection.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "qxa_wrapper.h"
#include "protocol/time_text.h"
#include "sdk/connection_info.h"

namespace qxcpmod {

namespace {

// A steady clock does not jump when the system time is set, so deadlines and report intervals
// measured with it hold.
long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool DaemonConnection::isConnected() const { return m_pipe && m_pipe->isConnected(); }

bool DaemonConnection::closedByDaemon() const {
    QXL::QXLHandleSP handle = m_pipe->getReadHandle();
    if (!handle) return true;
    pollfd p = {handle->get(), POLLRDHUP, 0};
    // A zero timeout makes this a glance, not a wait. Nothing pending, or a poll that fails,
    // counts as still open, and a break is then left for the write to find.
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int DaemonConnection::connect(int timeoutMs, const LogSink& log) {
    // isConnected comes first because closedByDaemon uses the pipe without a null check.
    if (isConnected() && !closedByDaemon()) return 0;
    close();
    boost::intrusive_ptr<QXL::QXLNamedPipePrototype> pipe(new QXL::QXLNamedPipePrototype);
    pipe->setIOTimeout(timeoutMs);
    QXL::QXLConnectionInfo peer;
    peer.setType(QXL::QXLNamedPipePrototype::getClassName());
    peer.setAddress(m_socketPath);
    if (pipe->connect(peer) != 0) {
        connectFailed(format_text("fail to connect to a socket %s", m_socketPath.c_str()), log);
        return -1;
    }
    MessagePtr greeting(pipe->readMessage(timeoutMs));
    if (!greeting) {
        connectFailed("fail to read greating from qxcpcon", log);
        pipe->forceClose();
        return -1;
    }
    std::string target = greeting->getTarget();
    if (target.empty()) {
        connectFailed("bad greating from qxcpcon", log);
        pipe->forceClose();
        return -1;
    }
    m_ownAddress = target;
    m_pipe = pipe;
    m_connectFailures.recovered("connected to qxcpcon again", log);
    return 0;
}

void DaemonConnection::connectFailed(const std::string& text, const LogSink& log) {
    m_connectFailures.failed(text, now_ms(), log);
}

void DaemonConnection::close() {
    if (m_pipe) {
        m_pipe->forceClose();
        m_pipe.reset();
    }
}

int DaemonConnection::send(QXL::QXLMessage* raw, std::string& id, const std::string& host, int timeoutMs,
                           const LogSink& log) {
    // Owned from here on, so the early returns below free the message.
    MessagePtr message(raw);
    if (!message) return -1;
    if (!isConnected()) {
        log("apache is not connected to qxcpcon");
        return -1;
    }
    if (id.empty()) id = QXL::generateID();
    message->setID(id);
    message->setVersion(QXL::QXL_PROTOCOL_VERSION);
    message->setType(QXL::QXL_TYPE_WANT_REPLY);
    message->setOrigin(m_ownAddress);
    if (!host.empty()) {
        IteratorPtr at(message->newIterator());
        // A destination the message already carries is kept; the host fills in only a missing one.
        if (at && at->seekRoot() == 0 && at->seekPresence(std::string("dst")) != 0 &&
            at->newChild(std::string("dst")) == 0)
            at->putValue(host, std::string("host"));
    }
    if (m_pipe->writeMessage(message.release(), timeoutMs) != 0) {
        log("fail to write message to qxcpcon");
        close();
        return -1;
    }
    return 0;
}

QXL::QXLMessagePtr DaemonConnection::waitFor(const std::string& id, int timeoutMs, const LogSink& log) {
    if (!isConnected()) {
        log("apache is not connected to qxcpcon");
        return QXL::QXLMessagePtr();
    }
    const long long deadline = now_ms() + timeoutMs;
    for (;;) {
        // The bound covers the whole wait, not each read: with 30000 ms and a late answer dropped
        // after 12000, the next read gets 18000. At zero or less no read is tried.
        long long left = deadline - now_ms();
        MessagePtr message(left > 0 ? m_pipe->readMessage(static_cast<int>(left)) : nullptr);
        if (!message) {
            if (left <= 0 || errno == ETIMEDOUT)
                log(format_text("no answer from qxcpcon within %d seconds", timeoutMs / 1000));
            log("failed to read message from qxcpcon");
            close();
            return QXL::QXLMessagePtr();
        }
        std::string got;
        message->getID(got);
        if (got == id) return message;
        log("dropped a late answer from qxcpcon (id " + printable_text(got.data(), got.size()) + ")");
    }
}

}  // namespace qxcpmod
