// Pipes over descriptors.
//
// QXLIOPipePrototype carries messages over a read handle and a write handle
// (one socket for both, or the two ends of a child's stdin and stdout). It
// works without an event loop: readMessage and writeMessage block, each for
// a bounded time. Descriptors are always non-blocking; blocking calls wait
// with poll().
//
// QXLEventLoopPipePrototype adds the event loop: after init(loop) the pipe
// reads whatever arrives, routes each message (QXLTransportPrototype) and
// writes its queue as the peer takes it. init(null) takes the pipe off its
// loop again. Every concrete pipe (UNIX socket, TCP, TLS, SSH command,
// socket pair) is one.
//
// Connection loss: end of stream gives QXL_OUTCOME_CLOSED, unless it cuts a
// message in two (QXL_OUTCOME_BROKEN); I/O errors and bytes that are no
// message, or a read past the input budget (input_budget.h) give
// QXL_OUTCOME_BROKEN; forceClose gives QXL_OUTCOME_CLOSED. In
// each case the handles are closed, the pipe leaves its loop, and the
// handlers are told (see pipe.h). lastError() says what happened.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/event_loop.h"
#include "qxl/handle.h"
#include "qxl/pipe.h"
#include "sdk/connection_info.h"

namespace QXL {

// Bound of blocking I/O (connect, TLS hand-shake, blocking writes) unless a
// pipe is told otherwise.
constexpr int QXL_DEFAULT_IO_TIMEOUT_MS = 30000;

class QXLIOPipePrototype : public QXLBufferedPipePrototype {
public:
    QXLIOPipePrototype();
    // A connected pipe over the handles (the same handle may be given twice).
    QXLIOPipePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle);
    ~QXLIOPipePrototype() override;

    // Connects to the described endpoint; 0, or -1 with errno. The base
    // class has no endpoint kind: -1 (EOPNOTSUPP).
    virtual int connect(const QXLConnectionInfo& description);

    bool isConnected() const override;
    void setConnected(bool connected);
    std::string getPipeType() const override { return "IO"; }

    QXLHandleSP getReadHandle() const;
    QXLHandleSP getWriteHandle() const;
    // Takes the handles (and, with `pendingInput`, bytes already read from
    // them that the pipe should read first); the pipe is connected after.
    virtual void setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                            const std::string& pendingInput = std::string());
    // Gives the handles up without closing them (whoever shares them keeps
    // them open) and without telling any handler; unwritten bytes are
    // dropped. The pipe is not connected after. 0.
    virtual int detach();
    // Bytes read from the handles but not yet cut into messages, handed over
    // (for whoever takes the handles over after detach()).
    std::string takePendingInput();

    // Blocks until one whole message has arrived and answers it (the caller
    // owns it); the message is not routed. Null on failure, with errno:
    // ETIMEDOUT (nothing whole within `timeoutMs`; negative: no limit; the
    // connection stays usable), ECONNRESET (the peer closed), EBADMSG or
    // EMSGSIZE (bytes that are no message), another I/O error such as EPROTO
    // (a broken TLS session) -- these close the connection --, ENOTCONN.
    QXLMessage* readMessage(int timeoutMs);
    // Writes the message and everything queued before it, blocking at most
    // `timeoutMs` (negative: the pipe's I/O time-out). Takes the message
    // over. 0, or -1 with errno (ETIMEDOUT leaves the rest queued; an I/O
    // error closes the connection).
    int writeMessage(QXLMessage* message, int timeoutMs = -1);
    // Queues the message; without an event loop it is written at once
    // (blocking, within the I/O time-out). Sent from a handler of the
    // pipe's loop, it is written when the round's handlers have run, with
    // everything else the round sent the same peer; otherwise at once, as
    // far as the peer takes it. A blocking readMessage or a forceClose
    // writes what waits first.
    int sendMessage(QXLMessage* message) override;

    // Closes the connection now and tells the handlers QXL_OUTCOME_CLOSED.
    void forceClose() override;

    void setIOTimeout(int ms) { m_ioTimeoutMs = ms; }
    int getIOTimeout() const { return m_ioTimeoutMs; }
    std::string lastError() const;

protected:
    // Raw byte transfer over the handles (TLS overrides them). Answer the
    // count moved; 0 from ioRead is end of stream; -1 with errno on error,
    // EAGAIN when the descriptor is not ready.
    virtual long ioRead(char* buffer, size_t length);
    virtual long ioWrite(const char* buffer, size_t length);
    // Whether an ioRead() that filled less than its buffer took all there
    // was: true for a plain descriptor (its readiness announces the next
    // bytes), false where bytes can wait out of the descriptor's sight (a
    // TLS session's decrypted records).
    virtual bool shortReadTakesAll() const { return true; }
    // Readiness a blocked transfer needs (QXL_IO_* bits): a TLS session may
    // have to write while reading and read while writing.
    virtual int ioWaitFor(bool reading) const {
        return reading ? QXL_IO_READ : QXL_IO_WRITE;
    }
    // Events the transport itself waits for besides the queue's (a TLS
    // hand-shake in progress).
    virtual int extraInterest() const { return 0; }
    // Lets the transport move on before bytes are read or written (the
    // server's TLS hand-shake); -1 ends the connection.
    virtual int ioProgress() { return 0; }
    // Called when the connection ends for any reason, before the handles
    // are given up: subclasses release what belongs to it (TLS session,
    // child process). `code`: the outcome; `forced`: forceClose() ends it.
    virtual void closeTransport(int code, bool forced);
    // The event-loop pipe's hook: the descriptors or the wanted events
    // changed.
    virtual void updateInterest() {}
    // Whether the pipe has an event loop that writes its queue.
    virtual bool writesInLoop() const { return false; }
    // Whether the queue is left for the loop to write at the end of the
    // round running now (it has been asked to).
    virtual bool deferWrite() { return false; }

    // Ends the connection: closes and gives up the handles, then tells every
    // handler `code` (0: tell nobody).
    void lose(int code, const std::string& why, bool forced = false);
    // Reads what the descriptor has now into the read buffer. 2 stopped
    // after `limit` bytes (there may be more), 1 read everything there was,
    // 0 nothing ready, -1 end of stream, -2 error (errno; ENOBUFS when the
    // input budget ended this pipe to make room).
    int readAvailable(size_t limit);
    // How much one round of reading takes before the buffer is cut into
    // messages (so an over-long message is refused early).
    size_t readLimit() const;
    // Writes as much of the queue as the descriptor takes now. 1 all
    // written, 0 some left, -1 error (errno).
    int writeAvailable();
    // Waits for readiness (QXL_IO_* bits of ioWaitFor) at most `timeoutMs`
    // (negative: no limit); 1 ready, 0 timed out, -1 error.
    int waitReady(bool reading, int timeoutMs);
    void setLastError(const std::string& text);

    QXLHandleSP m_readHandle;
    QXLHandleSP m_writeHandle;
    bool m_connected;
    int m_ioTimeoutMs;

private:
    std::string m_lastError;
    // The write descriptor that send() refused as no socket (-1: none).
    int m_plainWriteFd;
};

class QXLEventLoopPipePrototype : public QXLIOPipePrototype, public QXLIOHandlerPrototype {
public:
    QXLEventLoopPipePrototype();
    QXLEventLoopPipePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle);
    ~QXLEventLoopPipePrototype() override;

    // Joins the loop (leaving the previous one); null: leaves its loop. The
    // pipe may be connected before or after. 0, or -1 with errno when the
    // descriptors cannot be registered.
    virtual int init(const QXLEventLoopSP& loop);
    QXLEventLoopSP getEventLoop() const;

    void setHandles(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                    const std::string& pendingInput = std::string()) override;
    int detach() override;
    void stopReading() override;
    void startReading() override;
    void notifyWriteReady() override;

    void ioReady(int fd, int events) override;
    // The loop is closing down: close the connection.
    void closeHandle() override { forceClose(); }

protected:
    void updateInterest() override;
    bool writesInLoop() const override { return m_loop != nullptr; }
    bool deferWrite() override;
    // Reads, routes what is whole and handles end of stream.
    void processInput();

private:
    void unregister();

    QXLEventLoopSP m_loop;
    int m_regRead;    // descriptor registered for reading (-1: none)
    int m_regWrite;   // separate descriptor registered for writing (-1: none)
    int m_regEvents;  // events of m_regRead
    bool m_processing;
    // A write is posted for the end of the loop's round (deferWrite).
    bool m_flushPosted;
};

typedef boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLEventLoopPipeSP;

}  // namespace QXL
