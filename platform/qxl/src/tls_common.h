// Shared by the TLS pipe and the TLS listener (not part of the interface).
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace QXL {
namespace tls {

// The options every context of ours gets: TLS 1.2 at least, no
// renegotiation, a peer that drops the connection without close_notify
// reads as end of stream, and writes that may resume from a moved buffer.
void prepareContext(SSL_CTX* context);
// The reason of the last failure: the certificate verification's when it
// failed, else OpenSSL's error queue (which it empties).
std::string failureReason(SSL* ssl);

}  // namespace tls
}  // namespace QXL
