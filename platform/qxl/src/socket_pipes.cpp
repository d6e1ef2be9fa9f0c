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

#include <string>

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
        int error = errno;
        setLastError(std::string("connect to ") + path + ": " + strerror(error));
        errno = error;
        return -1;
    }
    setHandles(socket, socket);
    return 0;
}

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

int QXLSocketPairPipePrototype::createPair(QXLEventLoopPipeSP& first, QXLEventLoopPipeSP& second) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return -1;
    QXLHandleSP a = makeHandle(fds[0]);
    QXLHandleSP b = makeHandle(fds[1]);
    first = new QXLSocketPairPipePrototype(a);
    second = new QXLSocketPairPipePrototype(b);
    return 0;
}

}  // namespace QXL
