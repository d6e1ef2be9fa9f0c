// The TLS pipe ("SSL", OpenSSL) and its settings.
//
// A client verifies the server's certificate chain against the CA file and
// the certificate against the host it connects to (the description's
// address: a DNS name, or an IP address matched against the certificate's IP
// entries); a connection whose server does not verify is refused. The
// hand-shake of a client happens inside connect(), within the I/O time-out;
// a server's (a pipe made by QXLSslListenerPrototype) goes on in the event
// loop, so a slow client holds nobody up.
//
// Settings come from the environment, read when a connection or a listener
// is made:
//   QXCP_TLS_CA    CA certificates (PEM file) that a peer's certificate must
//                  chain to; unset: the system's default CA store.
//   QXCP_TLS_CERT  the server's certificate chain (PEM file), listeners only.
//   QXCP_TLS_KEY   the server's private key (PEM file), listeners only.
#pragma once

#include <string>

#include "qxl/socket_pipes.h"

struct ssl_st;
struct ssl_ctx_st;

namespace QXL {

struct QXLTlsSettings {
    std::string caFile;
    std::string certFile;
    std::string keyFile;

    static QXLTlsSettings fromEnvironment();
};

class QXLSslPipePrototype : public QXLTcpPipePrototype {
public:
    QXLSslPipePrototype();
    ~QXLSslPipePrototype() override;

    static const char* getClassName() { return "SSL"; }
    std::string getPipeType() const override { return getClassName(); }

    // Settings used by the next connect() instead of the environment's.
    void setTlsSettings(const QXLTlsSettings& settings);

    // TCP connect, then the TLS hand-shake with verification. 0, or -1 with
    // errno (EPROTO when the hand-shake or the verification failed;
    // lastError() holds OpenSSL's reason).
    int connect(const QXLConnectionInfo& description) override;

    // Server side: takes an accepted socket over with the listener's context;
    // the hand-shake proceeds as the peer's bytes arrive. 0 or -1.
    int acceptOn(const QXLHandleSP& socket, ssl_ctx_st* context);

    bool isHandshakeDone() const { return m_handshakeDone; }

protected:
    long ioRead(char* buffer, size_t length) override;
    long ioWrite(const char* buffer, size_t length) override;
    bool shortReadTakesAll() const override { return false; }
    int ioWaitFor(bool reading) const override;
    void closeTransport(int code, bool forced) override;
    int extraInterest() const override;
    int ioProgress() override;

private:
    // 1 done, 0 wants more I/O (errno EAGAIN), -1 failed (errno EPROTO).
    int handshakeStep();
    // Maps an OpenSSL result to this class's contract.
    long mapResult(int result, bool reading);

    ssl_st* m_ssl;
    bool m_handshakeDone;
    int m_readWants;   // QXL_IO_* a blocked read waits for
    int m_writeWants;  // QXL_IO_* a blocked write waits for
    bool m_haveSettings;
    QXLTlsSettings m_settings;
};

}  // namespace QXL
