// Listeners: accept connections in an event loop and hand each one, as a
// connected pipe, to the new-client callback (advice). The pipe is not yet
// in any event loop: the callback either joins it to a loop (init) and keeps
// it, or takes its handles over and detaches it. A pipe the callback keeps
// no reference to is closed.
//
// listen() answers 0, or -1 with errno. The listener stays registered with
// its loop (which holds it) until close() or the loop's closeAll().
//
// When accepting fails for want of resources (descriptors, memory), the
// connection waits in the backlog and the socket stays readable: the
// listener leaves the loop for the back-off time (one second) instead of
// being called again at once, and reports the failure once until a
// connection is accepted again.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/delegate.h"
#include "qxl/event_loop.h"
#include "qxl/io_pipe.h"
#include "qxl/ssl_pipe.h"
#include "sdk/connection_info.h"

namespace QXL {

typedef QXLDelegate1FreeThreaded<int, boost::intrusive_ptr<QXLEventLoopPipePrototype> > QXLNewClientDelegate;
// Told the errno of a failed accept() that pauses the listener.
typedef std::function<void(int error)> QXLAcceptFailureReport;

class QXLGenericListenerPrototype : public QXLIOHandlerPrototype {
public:
    QXLGenericListenerPrototype();
    ~QXLGenericListenerPrototype() override;

    // The callback called with each accepted connection.
    void advice(const QXLNewClientDelegate& onNewClient);
    // The callback told when accepting starts failing (see above).
    void onAcceptFailure(const QXLAcceptFailureReport& report) { m_onAcceptFailure = report; }
    // Whether the listener waits out a back-off now.
    bool isPaused() const { return m_paused; }
    // The base has no endpoint kind: -1 (EOPNOTSUPP).
    virtual int listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop);
    // Stops listening (leaves the loop, closes the socket).
    virtual void close();
    bool isListening() const;

    QXLHandleSP getHandle() const { return m_handle; }
    QXLEventLoopSP getEventLoop() const { return m_loop; }
    // The endpoint listened on (a TCP port 0 is replaced by the real one).
    const QXLConnectivityInfo& getEndpoint() const { return m_endpoint; }

    void ioReady(int fd, int events) override;
    void closeHandle() override { close(); }

protected:
    // The pipe for an accepted socket; null refuses the connection.
    virtual boost::intrusive_ptr<QXLEventLoopPipePrototype> makePipe(const QXLHandleSP& socket);
    // Registers the listening socket with the loop; 0 or -1.
    int startListening(const QXLHandleSP& handle, const QXLEventLoopSP& loop);

    QXLHandleSP m_handle;
    QXLEventLoopSP m_loop;
    QXLConnectivityInfo m_endpoint;

private:
    class ResumeTimer;
    // Leaves the loop for the back-off time after a failed accept.
    void pause(int error);
    void resume();
    // Stops the back-off's timer and takes it out of the loop.
    void dropResumeTimer();

    QXLNewClientDelegate m_onNewClient;
    QXLAcceptFailureReport m_onAcceptFailure;
    boost::intrusive_ptr<ResumeTimer> m_resumeTimer;
    bool m_paused;
    bool m_failing;  // reported, and no connection accepted since
};

// A UNIX stream socket at the endpoint's address (a path). A socket file
// left by a dead process is replaced; a socket someone still listens on is
// refused (EADDRINUSE), and so is a path that is no socket (EEXIST). The
// socket file is removed by close(), in the process that made it or took it
// into its loop only (a forked child never removes its parent's socket).
//
// open() makes the socket before there is a loop (a daemon that must know
// it can listen before it detaches); listen() with the same address then
// serves that socket in the loop of the process that calls it.
class QXLNamedPipeListenerPrototype : public QXLGenericListenerPrototype {
public:
    QXLNamedPipeListenerPrototype();

    static boost::intrusive_ptr<QXLGenericListenerPrototype> createInstance();

    // Binds and listens at the endpoint without serving yet. 0, or -1 with
    // errno as listen().
    int open(const QXLConnectivityInfo& endpoint);
    int listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) override;
    void close() override;

protected:
    boost::intrusive_ptr<QXLEventLoopPipePrototype> makePipe(const QXLHandleSP& socket) override;

private:
    pid_t m_owner;
    dev_t m_dev;
    ino_t m_ino;
};

// TCP at the endpoint's address (an IP address or host name; empty:
// "0.0.0.0") and port (0: any free port, see getEndpoint()).
class QXLTcpListenerPrototype : public QXLGenericListenerPrototype {
public:
    static boost::intrusive_ptr<QXLGenericListenerPrototype> createInstance();

    int listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) override;

protected:
    boost::intrusive_ptr<QXLEventLoopPipePrototype> makePipe(const QXLHandleSP& socket) override;
};

// TLS over TCP, with the certificate and key of the settings (QXCP_TLS_CERT,
// QXCP_TLS_KEY by default). listen() fails with EINVAL when they cannot be
// loaded (lastError() says why).
class QXLSslListenerPrototype : public QXLTcpListenerPrototype {
public:
    QXLSslListenerPrototype();
    ~QXLSslListenerPrototype() override;

    static boost::intrusive_ptr<QXLGenericListenerPrototype> createInstance();

    void setTlsSettings(const QXLTlsSettings& settings);
    int listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) override;
    void close() override;
    const std::string& lastError() const { return m_lastError; }

protected:
    boost::intrusive_ptr<QXLEventLoopPipePrototype> makePipe(const QXLHandleSP& socket) override;

private:
    ssl_ctx_st* m_context;
    bool m_haveSettings;
    QXLTlsSettings m_settings;
    std::string m_lastError;
};

typedef boost::intrusive_ptr<QXLGenericListenerPrototype> QXLListenerSP;

}  // namespace QXL
