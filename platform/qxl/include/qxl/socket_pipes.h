// Pipes over sockets: a UNIX stream socket ("NamedPipe", the agent's local
// socket and the panel socket), TCP ("TCP") and a connected socket pair for
// two ends inside one process or across a fork.
#pragma once

#include <string>

#include "qxl/io_pipe.h"

namespace QXL {

class QXLNamedPipePrototype : public QXLEventLoopPipePrototype {
public:
    QXLNamedPipePrototype() {}
    explicit QXLNamedPipePrototype(const QXLHandleSP& socket) : QXLEventLoopPipePrototype(socket, socket) {}

    static const char* getClassName() { return "NamedPipe"; }
    std::string getPipeType() const override { return getClassName(); }

    // Connects to the socket whose path is the description's address. 0, or
    // -1 with errno (ENOENT, ECONNREFUSED, ENAMETOOLONG, EISCONN...).
    int connect(const QXLConnectionInfo& description) override;
};

class QXLTcpPipePrototype : public QXLEventLoopPipePrototype {
public:
    QXLTcpPipePrototype() {}
    explicit QXLTcpPipePrototype(const QXLHandleSP& socket) : QXLEventLoopPipePrototype(socket, socket) {}

    static const char* getClassName() { return "TCP"; }
    std::string getPipeType() const override { return getClassName(); }

    // Connects to the description's address (host name or IP address) and
    // port, trying each address of the name in turn, each within the I/O
    // time-out. 0, or -1 with errno (EINVAL for port 0 or an empty host,
    // EHOSTUNREACH when the name does not resolve, ETIMEDOUT...).
    int connect(const QXLConnectionInfo& description) override;

protected:
    // The connected socket, or -1 with errno; for subclasses that add a
    // layer on top (TLS).
    int connectSocket(const QXLConnectionInfo& description);
};

class QXLSocketPairPipePrototype : public QXLEventLoopPipePrototype {
public:
    explicit QXLSocketPairPipePrototype(const QXLHandleSP& socket) : QXLEventLoopPipePrototype(socket, socket) {}

    std::string getPipeType() const override { return "SocketPair"; }

    // Two connected pipes, one per end; 0, or -1 with errno.
    static int createPair(QXLEventLoopPipeSP& first, QXLEventLoopPipeSP& second);
};

}  // namespace QXL
