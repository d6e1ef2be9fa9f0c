// Listeners: the generic accept loop, and the UNIX-socket, TCP and TLS
// endpoints.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "qxl/listener.h"
#include "qxl/socket_pipes.h"
#include "qxl/ssl_pipe.h"
#include "tls_common.h"
#include "transport_internal.h"

namespace QXL {

namespace {
// How long a listener stays out of its loop after accepting failed.
constexpr long kAcceptBackoffSeconds = 1;

// Shortages that pass with time. The connection stays in the backlog, so accepting is worth
// another try later.
bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}
}  // namespace

// Brings a paused listener back into its loop. The loop may hold the timer longer than the
// listener lives, so the back pointer is cleared with forget() and a late timeoutEvent() then does
// nothing.
class QXLGenericListenerPrototype::ResumeTimer : public QXLTimeoutHandlerPrototype {
public:
    explicit ResumeTimer(QXLGenericListenerPrototype* listener) : m_listener(listener) {}
    void timeoutEvent() override {
        if (m_listener) m_listener->resume();
    }
    void forget() { m_listener = nullptr; }

private:
    QXLGenericListenerPrototype* m_listener;  // clears this pointer before it goes
};

QXLGenericListenerPrototype::QXLGenericListenerPrototype() : m_paused(false), m_failing(false) {}

// The loop holds a listening listener, so by now it listens nowhere; a
// paused one is held by nobody but its owner.
QXLGenericListenerPrototype::~QXLGenericListenerPrototype() { dropResumeTimer(); }

// Needs m_loop to take the timer out, so it must run before m_loop is reset. forget() comes first:
// even a timer the loop still fires cannot reach this listener.
void QXLGenericListenerPrototype::dropResumeTimer() {
    if (!m_resumeTimer) return;
    m_resumeTimer->forget();
    if (m_loop) m_loop->delHandler(m_resumeTimer);
    m_resumeTimer.reset();
}

void QXLGenericListenerPrototype::advice(const QXLNewClientDelegate& onNewClient) { m_onNewClient = onNewClient; }

// The generic listener knows no kind of endpoint; derived classes create the socket and then call
// startListening().
int QXLGenericListenerPrototype::listen(const QXLConnectivityInfo&, const QXLEventLoopSP&) {
    errno = EOPNOTSUPP;
    return -1;
}

// The order matters: the timer goes while m_loop is still there, and the descriptor leaves the
// loop while its number is still ours. keep holds the object, since the loop's reference may be
// the last one. Closing twice is harmless, as each step checks for what it needs.
void QXLGenericListenerPrototype::close() {
    transport::SelfRef keep(this);
    dropResumeTimer();
    // A paused listener was already taken out by pause().
    if (m_loop && m_handle && !m_paused) m_loop->removeHandle(m_handle->get());
    m_paused = false;
    m_loop.reset();
    m_handle.reset();
}

bool QXLGenericListenerPrototype::isListening() const { return m_handle && m_handle->isValid(); }

// Members are set only once the loop has accepted the descriptor, so a failure leaves them as they
// were.
int QXLGenericListenerPrototype::startListening(const QXLHandleSP& handle, const QXLEventLoopSP& loop) {
    if (!handle || !loop) {
        errno = EINVAL;
        return -1;
    }
    handle->setNonBlocking(true);
    if (loop->addHandle(handle->get(), boost::intrusive_ptr<QXLIOHandlerPrototype>(this), QXL_IO_READ) != 0) return -1;
    m_handle = handle;
    m_loop = loop;
    return 0;
}

// One socket serves both directions, so the same handle is passed twice.
boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLGenericListenerPrototype::makePipe(const QXLHandleSP& socket) {
    return new QXLEventLoopPipePrototype(socket, socket);
}

// Accepts until the backlog is empty, which accept4() reports as EAGAIN and which ends the loop
// through the break. The handle is compared again on each round because m_onNewClient may have
// closed this listener.
void QXLGenericListenerPrototype::ioReady(int fd, int) {
    transport::SelfRef keep(this);
    while (m_handle && m_handle->get() == fd) {
        int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // A client that gave up before it was accepted costs nothing.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (out_of_resources(errno)) pause(errno);
            break;
        }
        // A success ends the run of failures, so the next shortage is reported again.
        m_failing = false;
        boost::intrusive_ptr<QXLEventLoopPipePrototype> pipe = makePipe(makeHandle(client));
        // makePipe() may return null, as the TLS listener does when acceptOn() fails: that client
        // is dropped and accepting goes on.
        if (pipe && !m_onNewClient.empty()) m_onNewClient(pipe);
    }
}

// Reports a run of failures once. With EMFILE on three tries in a row, the first calls
// m_onAcceptFailure and sets m_failing; the next two, a second apart, only set the timer again.
void QXLGenericListenerPrototype::pause(int error) {
    if (!m_loop || !m_handle || m_paused) return;
    if (!m_failing && m_onAcceptFailure) m_onAcceptFailure(error);
    m_failing = true;
    // The waiting connection keeps the socket readable: out of the loop
    // until the timer, or the loop would call again at once, for ever.
    m_loop->removeHandle(m_handle->get());
    m_paused = true;
    if (!m_resumeTimer) m_resumeTimer = new ResumeTimer(this);
    m_resumeTimer->set(kAcceptBackoffSeconds, 0);
    m_loop->addHandler(m_resumeTimer);
}

// Called by the timer; does nothing if the listener was closed or resumed meanwhile.
void QXLGenericListenerPrototype::resume() {
    transport::SelfRef keep(this);
    if (!m_paused) return;
    // Cleared before addHandle(): if that fails, pause() would return at once on a set flag and no
    // new timer would be started.
    m_paused = false;
    if (!m_loop || !m_handle) return;
    if (m_loop->addHandle(m_handle->get(), boost::intrusive_ptr<QXLIOHandlerPrototype>(this), QXL_IO_READ) != 0) {
        pause(errno);
        return;
    }
    // Whatever waited in the backlog meanwhile.
    ioReady(m_handle->get(), QXL_IO_READ);
}

// UNIX socket.

QXLNamedPipeListenerPrototype::QXLNamedPipeListenerPrototype() : m_owner(0), m_dev(0), m_ino(0) {}

boost::intrusive_ptr<QXLGenericListenerPrototype> QXLNamedPipeListenerPrototype::createInstance() {
    return new QXLNamedPipeListenerPrototype;
}

// Binds and listens without a loop, so that the socket can exist before anything serves it;
// listen() adds the loop later. m_handle is set only at the end, so after a failure isListening()
// is still false.
int QXLNamedPipeListenerPrototype::open(const QXLConnectivityInfo& endpoint) {
    if (isListening()) {
        errno = EALREADY;
        return -1;
    }
    const std::string& path = endpoint.getAddress();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its closing zero: with the 108 bytes of sun_path on Linux, 107
    // characters fit and 108 give ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = path.size() >= sizeof addr.sun_path ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st;
    // lstat() judges a symbolic link itself, so a link to a socket is refused and not replaced.
    if (lstat(path.c_str(), &st) == 0) {
        // Only a socket file may be replaced, and only when nobody answers
        // on it any more.
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        QXLHandle probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe.isValid()) return -1;
        // A connection that succeeds means a living server. ECONNREFUSED means a leftover file,
        // which is removed; any other error, such as EACCES, proves nothing and leaves the file
        // alone.
        if (::connect(probe.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) {
            errno = EADDRINUSE;
            return -1;
        }
        if (errno != ECONNREFUSED) return -1;
        // ENOENT is fine: the file was to go anyway.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }

    QXLHandleSP socket = makeHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return -1;
    if (bind(socket->get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
    // stat() records which file bind() made, for close() to compare. If either call fails, that
    // file is removed again, with errno kept across unlink().
    if (::listen(socket->get(), SOMAXCONN) != 0 || stat(path.c_str(), &st) != 0) {
        int error = errno;
        unlink(path.c_str());
        errno = error;
        return -1;
    }
    m_handle = socket;
    m_owner = getpid();
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_endpoint = endpoint;
    if (m_endpoint.getType().empty()) m_endpoint.setType(QXLNamedPipePrototype::getClassName());
    return 0;
}

// Takes a socket already opened by open() or opens one itself. If the listener is already in a
// loop, opened is false and open() refuses with EALREADY.
int QXLNamedPipeListenerPrototype::listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) {
    if (!loop) {
        errno = EINVAL;
        return -1;
    }
    const bool opened = isListening() && !m_loop;
    if (opened && endpoint.getAddress() != m_endpoint.getAddress()) {
        errno = EALREADY;
        return -1;
    }
    if (!opened && open(endpoint) != 0) return -1;
    // Served here: this process removes the file at the end (the one that
    // opened it may have handed it over and gone).
    m_owner = getpid();
    if (startListening(m_handle, loop) != 0) {
        int error = errno;
        // m_owner is this process by now, so close() also removes the socket file.
        close();
        errno = error;
        return -1;
    }
    return 0;
}

void QXLNamedPipeListenerPrototype::close() {
    transport::SelfRef keep(this);
    // Asked before the base class drops m_handle, after which the answer is no. The process id
    // keeps a forked child that closes its copy from removing the parent's file.
    bool wasListening = isListening();
    QXLGenericListenerPrototype::close();
    if (!wasListening || m_owner != getpid()) return;
    // Only the file this listener made: another process may have replaced it.
    struct stat st;
    const std::string& path = m_endpoint.getAddress();
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) unlink(path.c_str());
    m_owner = 0;
}

boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLNamedPipeListenerPrototype::makePipe(const QXLHandleSP& socket) {
    return new QXLNamedPipePrototype(socket);
}

// TCP.

boost::intrusive_ptr<QXLGenericListenerPrototype> QXLTcpListenerPrototype::createInstance() {
    return new QXLTcpListenerPrototype;
}

// Binds the first address that works and records the endpoint really in use, so that a caller who
// asked for port 0 can read the chosen one.
int QXLTcpListenerPrototype::listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) {
    if (isListening()) {
        errno = EALREADY;
        return -1;
    }
    if (!loop || endpoint.getPort() < 0 || endpoint.getPort() > 65535) {
        errno = EINVAL;
        return -1;
    }
    std::string host = endpoint.getAddress().empty() ? "0.0.0.0" : endpoint.getAddress();
    std::string service = std::to_string(endpoint.getPort());
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    // Holds the last failure, reported only if no address works. A candidate that fails is closed
    // by its handle before the next is tried.
    int error = EADDRNOTAVAIL;
    QXLHandleSP socket;
    for (struct addrinfo* a = found; a != nullptr && !socket; a = a->ai_next) {
        QXLHandleSP candidate = makeHandle(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!candidate) {
            error = errno;
            continue;
        }
        int one = 1;
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        setsockopt(candidate->get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(candidate->get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(candidate->get(), SOMAXCONN) != 0) {
            error = errno;
            continue;
        }
        socket = candidate;
    }
    freeaddrinfo(found);
    if (!socket) {
        errno = error;
        return -1;
    }
    struct sockaddr_storage bound = {};
    socklen_t length = sizeof bound;
    // Port 0 asks the system to choose: if it picks 40123, getsockname() returns that in network
    // order and m_endpoint gets 40123. If the call fails, the requested port stays.
    int port = endpoint.getPort();
    if (getsockname(socket->get(), reinterpret_cast<struct sockaddr*>(&bound), &length) == 0) {
        if (bound.ss_family == AF_INET) port = ntohs(reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
        if (bound.ss_family == AF_INET6) port = ntohs(reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port);
    }
    if (startListening(socket, loop) != 0) return -1;
    m_endpoint = endpoint;
    m_endpoint.setAddress(host);
    m_endpoint.setPort(port);
    if (m_endpoint.getType().empty()) m_endpoint.setType(QXLTcpPipePrototype::getClassName());
    return 0;
}

boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLTcpListenerPrototype::makePipe(const QXLHandleSP& socket) {
    // Small messages leave at once and do not wait for earlier data to be acknowledged.
    int one = 1;
    setsockopt(socket->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return new QXLTcpPipePrototype(socket);
}

// TLS.

QXLSslListenerPrototype::QXLSslListenerPrototype() : m_context(nullptr), m_haveSettings(false) {}

QXLSslListenerPrototype::~QXLSslListenerPrototype() {
    if (m_context) SSL_CTX_free(m_context);
}

boost::intrusive_ptr<QXLGenericListenerPrototype> QXLSslListenerPrototype::createInstance() {
    return new QXLSslListenerPrototype;
}

// Copied for the next listen(); a context already in use does not change.
void QXLSslListenerPrototype::setTlsSettings(const QXLTlsSettings& settings) {
    m_settings = settings;
    m_haveSettings = true;
}

// The certificate and key are loaded before the port is bound, so bad files never open it. The new
// context stays local until the TCP part succeeds; each earlier return frees it.
int QXLSslListenerPrototype::listen(const QXLConnectivityInfo& endpoint, const QXLEventLoopSP& loop) {
    if (isListening()) {
        errno = EALREADY;
        return -1;
    }
    // Settings given by setTlsSettings() replace the environment as a whole; they are not merged.
    QXLTlsSettings settings = m_haveSettings ? m_settings : QXLTlsSettings::fromEnvironment();
    if (settings.certFile.empty() || settings.keyFile.empty()) {
        m_lastError = "a TLS listener needs a certificate (QXCP_TLS_CERT) and a key (QXCP_TLS_KEY)";
        errno = EINVAL;
        return -1;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        m_lastError = tls::failureReason(nullptr);
        errno = ENOMEM;
        return -1;
    }
    tls::prepareContext(context);
    // The last check makes sure that the key belongs to the certificate, which two readable files
    // alone do not prove.
    if (SSL_CTX_use_certificate_chain_file(context, settings.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        m_lastError = "cannot load " + settings.certFile + " and " + settings.keyFile + ": " + tls::failureReason(nullptr);
        SSL_CTX_free(context);
        errno = EINVAL;
        return -1;
    }
    if (QXLTcpListenerPrototype::listen(endpoint, loop) != 0) {
        int error = errno;
        SSL_CTX_free(context);
        errno = error;
        return -1;
    }
    if (m_context) SSL_CTX_free(m_context);
    m_context = context;
    // The argument is tested, not m_endpoint: the TCP listen() has already filled an empty type
    // there with the TCP pipe's name.
    if (endpoint.getType().empty()) m_endpoint.setType(QXLSslPipePrototype::getClassName());
    return 0;
}

void QXLSslListenerPrototype::close() {
    transport::SelfRef keep(this);
    // Accepting stops first, so makePipe() is not called by the loop once the context is gone.
    QXLTcpListenerPrototype::close();
    // Sessions already made keep their own reference to the context.
    if (m_context) SSL_CTX_free(m_context);
    // Null keeps the destructor from freeing it a second time.
    m_context = nullptr;
}

boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLSslListenerPrototype::makePipe(const QXLHandleSP& socket) {
    boost::intrusive_ptr<QXLSslPipePrototype> pipe(new QXLSslPipePrototype);
    // Null tells ioReady() to skip this client; the unfinished pipe is released on return.
    if (pipe->acceptOn(socket, m_context) != 0) return nullptr;
    return pipe;
}

}  // namespace QXL
