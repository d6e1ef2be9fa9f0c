// Pipes over sockets: a UNIX stream socket ("NamedPipe", the agent's local
// socket and the panel socket), TCP ("TCP") and a connected socket pair for
// two ends inside one process or across a fork.
#pragma once

#include <memory>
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

// Two ends that stay in one process and serve one event loop can be
// linked (createPair's `inProcess`): then what one end writes goes straight
// into the other end's buffer, and the loop is told to read it
// (QXLEventLoopPrototype::postReady), with no system call on the way when
// the loop's own thread writes. The sockets stay: their end still tells
// each side that the other one closed. Once the ends part (another loop,
// other descriptors, a closed end, an end not reading) the socket carries
// the bytes, after what was handed over directly. A linked end is read by
// its loop: a blocking read of it on another thread would not see what was
// handed over.
class QXLSocketPairPipePrototype : public QXLEventLoopPipePrototype {
public:
    explicit QXLSocketPairPipePrototype(const QXLHandleSP& socket);
    ~QXLSocketPairPipePrototype() override;

    std::string getPipeType() const override { return "SocketPair"; }

    // Two connected pipes, one per end, linked when `inProcess`; 0, or -1
    // with errno.
    static int createPair(QXLEventLoopPipeSP& first, QXLEventLoopPipeSP& second, bool inProcess = false);

    int init(const QXLEventLoopSP& loop) override;
    void setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                    const std::string& pendingInput = std::string()) override;
    int detach() override;

protected:
    long ioRead(char* buffer, size_t length) override;
    long ioWrite(const char* buffer, size_t length) override;
    void closeTransport(int code, bool forced) override;
    // Linked ends hand bytes over without a system call: nothing to gather.
    bool deferWrite() override;

private:
    struct Link;
    // Ends the link: from now on this end's bytes go through the socket.
    void unlink();

    std::shared_ptr<Link> m_link;
    int m_side;  // this end's index in the link
};

}  // namespace QXL
