// The TLS pipe: a TCP pipe whose bytes go through an OpenSSL session.
#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>

#include "qxl/ssl_pipe.h"
#include "tls_common.h"
#include "transport_internal.h"

namespace QXL {

namespace tls {

void prepareContext(SSL_CTX* context) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A retry after EAGAIN may pass the same bytes from another address, which OpenSSL otherwise
    // rejects, and SSL_write may return after only part of the buffer has gone out.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
}

// Prefers the certificate result, which is more telling than the queue's general hand-shake error.
// A null ssl means no session exists yet. The queue is emptied at the end, so that leftovers
// cannot colour a later SSL_get_error.
std::string failureReason(SSL* ssl) {
    std::string reason;
    if (ssl != nullptr) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    unsigned long error = ERR_get_error();
    if (reason.empty() && error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        reason = text;
    }
    ERR_clear_error();
    return reason.empty() ? std::string("TLS failure") : reason;
}

}  // namespace tls

namespace {

std::string envOrEmpty(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

QXLTlsSettings QXLTlsSettings::fromEnvironment() {
    QXLTlsSettings settings;
    settings.caFile = envOrEmpty("QXCP_TLS_CA");
    settings.certFile = envOrEmpty("QXCP_TLS_CERT");
    settings.keyFile = envOrEmpty("QXCP_TLS_KEY");
    return settings;
}

QXLSslPipePrototype::QXLSslPipePrototype()
    : m_ssl(nullptr), m_handshakeDone(false), m_readWants(QXL_IO_READ), m_writeWants(QXL_IO_WRITE), m_haveSettings(false) {}

QXLSslPipePrototype::~QXLSslPipePrototype() {
    if (m_ssl) SSL_free(m_ssl);
}

void QXLSslPipePrototype::setTlsSettings(const QXLTlsSettings& settings) {
    QXLGuard guard(m_lock);
    m_settings = settings;
    m_haveSettings = true;
}

// Connects TCP, then completes the whole hand-shake before the pipe takes the socket. Until then
// the session lives in a local that each failing exit frees, so a failed call leaves m_ssl as it
// was.
int QXLSslPipePrototype::connect(const QXLConnectionInfo& description) {
    if (isConnected()) {
        errno = EISCONN;
        return -1;
    }
    QXLTlsSettings settings = m_haveSettings ? m_settings : QXLTlsSettings::fromEnvironment();
    int fd = connectSocket(description);
    if (fd < 0) return -1;
    QXLHandleSP socket = makeHandle(fd);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        setLastError(tls::failureReason(nullptr));
        errno = ENOMEM;
        return -1;
    }
    tls::prepareContext(context);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    int loaded = settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(context)
                                         : SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr);
    if (loaded != 1) {
        setLastError("cannot load the CA certificates " + settings.caFile + ": " + tls::failureReason(nullptr));
        SSL_CTX_free(context);
        errno = EINVAL;
        return -1;
    }
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);  // the session keeps its own reference
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        setLastError(tls::failureReason(nullptr));
        if (ssl) SSL_free(ssl);
        errno = ENOMEM;
        return -1;
    }
    const std::string& host = description.getAddress();
    // An IP literal is matched against the certificate's address entries; a name is also sent to
    // the server as SNI, which takes no IP literals. This must precede the hand-shake: otherwise a
    // valid certificate issued to another host would pass.
    int named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                                  : (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1);
    if (named != 1) {
        setLastError("cannot verify against the host " + host);
        SSL_free(ssl);
        errno = EINVAL;
        return -1;
    }
    SSL_set_connect_state(ssl);

    // Taken once, so that all rounds of the hand-shake share one m_ioTimeoutMs.
    long long start = transport::monotonicMs();
    for (;;) {
        int rc;
        {
            transport::SigpipeBlock noSigpipe;
            ERR_clear_error();
            rc = SSL_do_handshake(ssl);
        }
        if (rc == 1) break;
        int error = SSL_get_error(ssl, rc);
        short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            setLastError("TLS hand-shake with " + host + " failed: " + tls::failureReason(ssl));
            SSL_free(ssl);
            errno = EPROTO;
            return -1;
        }
        struct pollfd pfd = {fd, events, 0};
        int n;
        do {
            n = ::poll(&pfd, 1, transport::remainingMs(m_ioTimeoutMs, start));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            int pollError = n == 0 ? ETIMEDOUT : errno;
            setLastError("TLS hand-shake with " + host + " did not finish");
            SSL_free(ssl);
            errno = pollError;
            return -1;
        }
    }
    {
        // The session is in place before the handles: ioRead with handles but no m_ssl would pass
        // the encrypted bytes on as plain TCP data.
        QXLGuard guard(m_lock);
        m_ssl = ssl;
        m_handshakeDone = true;
        m_readWants = QXL_IO_READ;
        m_writeWants = QXL_IO_WRITE;
    }
    setHandles(socket, socket);
    return 0;
}

// Returns before any hand-shake has taken place; later calls of ioRead, ioWrite or ioProgress
// carry it out step by step. An earlier session is freed, and the context stays the caller's.
int QXLSslPipePrototype::acceptOn(const QXLHandleSP& socket, ssl_ctx_st* context) {
    if (!socket || !socket->isValid() || context == nullptr) {
        errno = EINVAL;
        return -1;
    }
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr || SSL_set_fd(ssl, socket->get()) != 1) {
        if (ssl) SSL_free(ssl);
        errno = ENOMEM;
        return -1;
    }
    SSL_set_accept_state(ssl);
    {
        QXLGuard guard(m_lock);
        if (m_ssl) SSL_free(m_ssl);
        m_ssl = ssl;
        m_handshakeDone = false;
        // The client speaks first.
        m_readWants = QXL_IO_READ;
        // A write cannot proceed before the client's first message, and a fresh socket is usually
        // writable at once, so waiting for that would spin.
        m_writeWants = QXL_IO_READ;
    }
    setHandles(socket, socket);
    return 0;
}

// Returns 1 when done, 0 with EAGAIN when the socket must become ready first, and -1 with EPROTO
// on failure.
int QXLSslPipePrototype::handshakeStep() {
    int rc;
    {
        transport::SigpipeBlock noSigpipe;
        ERR_clear_error();
        rc = SSL_do_handshake(m_ssl);
    }
    if (rc == 1) {
        m_handshakeDone = true;
        m_readWants = QXL_IO_READ;
        m_writeWants = QXL_IO_WRITE;
        return 1;
    }
    int error = SSL_get_error(m_ssl, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        m_readWants = m_writeWants = error == SSL_ERROR_WANT_READ ? QXL_IO_READ : QXL_IO_WRITE;
        errno = EAGAIN;
        return 0;
    }
    setLastError("TLS hand-shake failed: " + tls::failureReason(m_ssl));
    errno = EPROTO;
    return -1;
}

// Turns a failed SSL_read or SSL_write into the -1, 0 and errno of a plain socket. It must come
// right after that call, since SSL_get_error looks at the error queue. A read may have to wait for
// writability and the reverse, so the direction OpenSSL asks for is stored for ioWaitFor.
long QXLSslPipePrototype::mapResult(int result, bool reading) {
    int error = SSL_get_error(m_ssl, result);
    int& wants = reading ? m_readWants : m_writeWants;
    switch (error) {
        case SSL_ERROR_WANT_READ:
            wants = QXL_IO_READ;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_WANT_WRITE:
            wants = QXL_IO_WRITE;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            if (reading) return 0;
            errno = EPIPE;
            return -1;
        case SSL_ERROR_SYSCALL:
            // Works because the callers set errno to 0 beforehand: still 0 means the connection
            // ended without a system error.
            if (errno == 0) {
                if (reading) return 0;
                errno = EPIPE;
            }
            return -1;
        default:
            setLastError(tls::failureReason(m_ssl));
            errno = EPROTO;
            return -1;
    }
}

long QXLSslPipePrototype::ioRead(char* buffer, size_t length) {
    if (m_ssl == nullptr) return QXLTcpPipePrototype::ioRead(buffer, length);
    if (!m_handshakeDone && handshakeStep() <= 0) return -1;
    ERR_clear_error();
    errno = 0;
    // SSL_read takes an int, so a request for 3000000000 bytes asks for 2147483647.
    int n = SSL_read(m_ssl, buffer, length > INT32_MAX ? INT32_MAX : static_cast<int>(length));
    if (n > 0) {
        m_readWants = QXL_IO_READ;
        return n;
    }
    return mapResult(n, true);
}

// May take less than length: of 40000 bytes a single call can accept just one TLS record of 16384,
// and the caller sends the rest.
long QXLSslPipePrototype::ioWrite(const char* buffer, size_t length) {
    if (m_ssl == nullptr) return QXLTcpPipePrototype::ioWrite(buffer, length);
    if (!m_handshakeDone && handshakeStep() <= 0) return -1;
    transport::SigpipeBlock noSigpipe;
    ERR_clear_error();
    errno = 0;
    int n = SSL_write(m_ssl, buffer, length > INT32_MAX ? INT32_MAX : static_cast<int>(length));
    if (n > 0) {
        m_writeWants = QXL_IO_WRITE;
        return n;
    }
    return mapResult(n, false);
}

int QXLSslPipePrototype::ioWaitFor(bool reading) const {
    if (m_ssl == nullptr) return QXLTcpPipePrototype::ioWaitFor(reading);
    return reading ? m_readWants : m_writeWants;
}

// While the hand-shake runs, its event is wanted even if nobody reads or writes; both wants are
// equal then, so either field would do.
int QXLSslPipePrototype::extraInterest() const {
    if (m_ssl != nullptr && !m_handshakeDone) return m_readWants;
    return 0;
}

// 0 covers a hand-shake still under way as well as nothing to do; only a failure gives -1.
int QXLSslPipePrototype::ioProgress() {
    if (m_ssl == nullptr || m_handshakeDone) return 0;
    return handshakeStep() < 0 ? -1 : 0;
}

void QXLSslPipePrototype::closeTransport(int code, bool forced) {
    if (m_ssl == nullptr) return;
    // OpenSSL forbids SSL_shutdown after a fatal error, and before the hand-shake is done there is
    // no session to end.
    if (m_handshakeDone && code != QXL_OUTCOME_BROKEN) {
        // One attempt to say goodbye; nobody waits for the answer.
        transport::SigpipeBlock noSigpipe;
        SSL_shutdown(m_ssl);
    }
    ERR_clear_error();
    // Freed before the base class closes the transport, as the goodbye still needed the socket;
    // SSL_free leaves the descriptor open, because SSL_set_fd does not pass ownership.
    SSL_free(m_ssl);
    m_ssl = nullptr;
    m_handshakeDone = false;
    QXLTcpPipePrototype::closeTransport(code, forced);
}

}  // namespace QXL
