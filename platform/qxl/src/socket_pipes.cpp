// Socket pipes: connecting a UNIX stream socket or TCP, and socket pairs.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "qxl/event_loop.h"
#include "qxl/socket_pipes.h"
#include "transport_internal.h"

namespace QXL {

int QXLNamedPipePrototype::connect(const QXLConnectionInfo& description) {
    if (isConnected()) {
        errno = EISCONN;
        return -1;
    }
    const std::string& path = description.getAddress();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating null that the copy below includes: with the
    // 108-byte sun_path of Linux, 107 characters fit and 108 give ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = path.empty() ? EINVAL : ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    QXLHandleSP socket = makeHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return -1;
    int rc;
    do {
        rc = ::connect(socket->get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Building the message may change errno, so the value from connect is saved first and put
        // back for the caller.
        int error = errno;
        setLastError(std::string("connect to ") + path + ": " + strerror(error));
        errno = error;
        return -1;
    }
    setHandles(socket, socket);
    return 0;
}

// Tries the resolved addresses in order until one connects and returns a non-blocking descriptor
// that the caller then owns, or -1 with errno and the last error set. The TLS pipe connects
// through it too. Each address gets its own m_ioTimeoutMs, so a host with two silent addresses can
// take twice that long.
int QXLTcpPipePrototype::connectSocket(const QXLConnectionInfo& description) {
    const std::string& host = description.getAddress();
    int port = description.getPort();
    if (host.empty() || port <= 0 || port > 65535) {
        setLastError("TCP needs a host and a port");
        errno = EINVAL;
        return -1;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        setLastError(std::string("cannot resolve ") + host + ": " + gai_strerror(gai));
        errno = EHOSTUNREACH;
        return -1;
    }
    int error = ECONNREFUSED;
    int connected = -1;
    for (struct addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
        // Non-blocking makes connect return EINPROGRESS at once, which lets the poll below bound
        // the wait. The handle keeps the descriptor until release() on success.
        QXLHandle socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!socket.isValid()) {
            error = errno;
            continue;
        }
        int rc = ::connect(socket.get(), a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            struct pollfd pfd = {socket.get(), POLLOUT, 0};
            long long start = transport::monotonicMs();
            int n;
            do {
                n = ::poll(&pfd, 1, transport::remainingMs(m_ioTimeoutMs, start));
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                error = ETIMEDOUT;
                continue;
            }
            // POLLOUT only says that the attempt has ended; SO_ERROR tells whether it succeeded, 0
            // meaning connected.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (n < 0 || getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) {
                error = errno;
                continue;
            }
            if (soError != 0) {
                error = soError;
                continue;
            }
            rc = 0;
        }
        if (rc != 0) {
            error = errno;
            continue;
        }
        int one = 1;
        setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected = socket.release();
    }
    freeaddrinfo(found);
    if (connected < 0) {
        setLastError("connect to " + host + ":" + service + ": " + strerror(error));
        errno = error;
    }
    return connected;
}

int QXLTcpPipePrototype::connect(const QXLConnectionInfo& description) {
    if (isConnected()) {
        errno = EISCONN;
        return -1;
    }
    int fd = connectSocket(description);
    if (fd < 0) return -1;
    QXLHandleSP socket = makeHandle(fd);
    setHandles(socket, socket);
    return 0;
}

// What two linked ends share: each end's pointer (cleared when that end
// leaves the link), the descriptor each end had when linked, and each end's
// inbox of bytes handed over directly.
struct QXLSocketPairPipePrototype::Link {
    // Guards the fields below once both ends share the link. Where a pipe's m_lock is held as
    // well, that one is taken first.
    std::mutex lock;
    // Compared and cleared but never dereferenced, and no reference is held through them.
    QXLSocketPairPipePrototype* end[2] = {nullptr, nullptr};
    int fd[2] = {-1, -1};
    // The loop each end serves (compared only, never called through).
    const QXLEventLoopPrototype* loop[2] = {nullptr, nullptr};
    // inbox[i] holds what end i has yet to read: end 0 writing abc appends it to inbox[1].
    std::string inbox[2];
};

QXLSocketPairPipePrototype::QXLSocketPairPipePrototype(const QXLHandleSP& socket)
    : QXLEventLoopPipePrototype(socket, socket), m_side(0) {}

// The peer may outlive this end, so the link's pointer to this end is cleared first; the Link
// itself lives until the peer drops its share too.
QXLSocketPairPipePrototype::~QXLSocketPairPipePrototype() {
    unlink();
    m_link.reset();
}

// Both ends get non-blocking sockets. Only with inProcess do they share a Link; without one m_link
// stays empty and the bytes take the socket. On failure both outputs stay untouched and errno is
// socketpair's.
int QXLSocketPairPipePrototype::createPair(QXLEventLoopPipeSP& first, QXLEventLoopPipeSP& second, bool inProcess) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return -1;
    QXLHandleSP a = makeHandle(fds[0]);
    QXLHandleSP b = makeHandle(fds[1]);
    boost::intrusive_ptr<QXLSocketPairPipePrototype> one(new QXLSocketPairPipePrototype(a));
    boost::intrusive_ptr<QXLSocketPairPipePrototype> two(new QXLSocketPairPipePrototype(b));
    if (inProcess) {
        std::shared_ptr<Link> link(new Link);
        link->end[0] = one.get();
        link->end[1] = two.get();
        link->fd[0] = fds[0];
        link->fd[1] = fds[1];
        one->m_link = link;
        one->m_side = 0;
        two->m_link = link;
        two->m_side = 1;
    }
    first = one.get();
    second = two.get();
    return 0;
}

// Stops direct hand-over both ways with one cleared pointer: the peer's ioWrite finds end[other]
// null, and this end's no longer finds itself.
void QXLSocketPairPipePrototype::unlink() {
    // The inbox stays readable: what was handed over before comes first.
    if (!m_link) return;
    std::lock_guard<std::mutex> guard(m_link->lock);
    m_link->end[m_side] = nullptr;
}

int QXLSocketPairPipePrototype::init(const QXLEventLoopSP& loop) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    int rc = QXLEventLoopPipePrototype::init(loop);
    if (m_link) {
        std::lock_guard<std::mutex> linkGuard(m_link->lock);
        // Recorded after the base init, so that getEventLoop() gives the loop now served; the
        // peer's ioWrite compares it with its own.
        m_link->loop[m_side] = getEventLoop().get();
    }
    return rc;
}

void QXLSocketPairPipePrototype::setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                                            const std::string& pendingInput) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    // Other descriptors: nothing of the link concerns them.
    unlink();
    m_link.reset();
    QXLEventLoopPipePrototype::setHandles(readHandle, writeHandle, pendingInput);
}

int QXLSocketPairPipePrototype::detach() {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    // Bytes handed over but not yet read belong to whoever takes the
    // handles over, before anything the socket brings.
    if (m_link) {
        std::string waiting;
        {
            std::lock_guard<std::mutex> linkGuard(m_link->lock);
            waiting.swap(m_link->inbox[m_side]);
        }
        if (!waiting.empty()) appendInput(waiting.data(), waiting.size());
    }
    unlink();
    m_link.reset();
    return QXLEventLoopPipePrototype::detach();
}

bool QXLSocketPairPipePrototype::deferWrite() {
    if (m_link) return false;
    return QXLEventLoopPipePrototype::deferWrite();
}

void QXLSocketPairPipePrototype::closeTransport(int code, bool forced) {
    unlink();
    QXLEventLoopPipePrototype::closeTransport(code, forced);
}

// Serves the inbox before the socket and never mixes them in one call. With 10 bytes waiting and
// length 4, three calls return 4, 4 and 2, and the next one reads the socket.
long QXLSocketPairPipePrototype::ioRead(char* buffer, size_t length) {
    if (m_link) {
        std::lock_guard<std::mutex> guard(m_link->lock);
        std::string& inbox = m_link->inbox[m_side];
        if (!inbox.empty()) {
            size_t n = inbox.size() < length ? inbox.size() : length;
            memcpy(buffer, inbox.data(), n);
            inbox.erase(0, n);
            return static_cast<long>(n);
        }
    }
    return QXLEventLoopPipePrototype::ioRead(buffer, length);
}

// Hands bytes straight to the peer's inbox when it can, else writes to the socket. The switch to
// the socket is one-way, because the reader takes its inbox first: a later direct write would
// overtake bytes still in the socket.
long QXLSocketPairPipePrototype::ioWrite(const char* buffer, size_t length) {
    // Direct hand-over touches no descriptor that would report a closed handle, so this is checked
    // up front.
    if (!m_writeHandle || !m_writeHandle->isValid()) {
        errno = EBADF;
        return -1;
    }
    QXLEventLoopSP loop = m_link ? getEventLoop() : QXLEventLoopSP();
    if (loop) {
        int peerFd = -1;
        {
            std::lock_guard<std::mutex> guard(m_link->lock);
            const int other = 1 - m_side;
            // Straight over only while both ends are the ones linked, serve
            // this loop, and the other end waits for bytes there (a socket
            // would hold them for it otherwise).
            if (m_link->end[other] && m_link->end[m_side] == this && m_writeHandle->get() == m_link->fd[m_side] &&
                m_link->loop[other] == loop.get() && loop->hasHandle(m_link->fd[other])) {
                m_link->inbox[other].append(buffer, length);
                peerFd = m_link->fd[other];
            }
        }
        // The peer's socket got nothing that could wake the loop, so postReady reports it
        // readable, after the link lock is released. The inbox takes the whole length, so this
        // route has no partial writes.
        if (peerFd >= 0) {
            loop->postReady(peerFd, QXL_IO_READ);
            return static_cast<long>(length);
        }
    }
    // From here on the socket carries this end's bytes; the other end reads
    // what it was handed before them first, so they keep their order.
    unlink();
    return QXLEventLoopPipePrototype::ioWrite(buffer, length);
}

}  // namespace QXL
