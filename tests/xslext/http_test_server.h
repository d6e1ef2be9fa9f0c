// A small HTTP server on 127.0.0.1 inside the test process: it takes one
// connection at a time on a free port, records the request it reads (request
// line, header lines, body by its Content-Length) and answers with the bytes
// the test set, or keeps silent until it is stopped. Given a TLS context it
// speaks TLS and records why a handshake failed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxcp_test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::string> headers;  // without their line ends
    std::string body;

    // The value of the first header of that name (case as sent); "" when
    // there is none.
    std::string header(const std::string& name) const {
        for (const std::string& line : headers)
            if (line.compare(0, name.size() + 1, name + ":") == 0) {
                std::string value = line.substr(name.size() + 1);
                return value.erase(0, value.find_first_not_of(' '));
            }
        return std::string();
    }
};

// An answer with a status line, a content type, a Content-Length and the
// body.
inline std::string httpAnswer(int status, const std::string& body, const std::string& type = "text/xml") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A self-signed certificate for 127.0.0.1 made now, in a server context.
class SelfSignedTls {
public:
    SelfSignedTls() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (key && cert && m_ctx) {
            X509_set_version(cert, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
            X509_gmtime_adj(X509_getm_notBefore(cert), 0);
            X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
            X509_set_pubkey(cert, key);
            X509_NAME* name = X509_get_subject_name(cert);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                       -1, -1, 0);
            X509_set_issuer_name(cert, name);
            // Right for the host, so that only the missing trust refuses it.
            X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
            if (san) {
                X509_add_ext(cert, san, -1);
                X509_EXTENSION_free(san);
            }
            m_ready = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(m_ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(m_ctx, key) == 1;
        }
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~SelfSignedTls() { SSL_CTX_free(m_ctx); }
    SelfSignedTls(const SelfSignedTls&) = delete;
    SelfSignedTls& operator=(const SelfSignedTls&) = delete;

    bool ready() const { return m_ready; }
    SSL_CTX* context() const { return m_ctx; }

private:
    SSL_CTX* m_ctx = nullptr;
    bool m_ready = false;
};

class HttpTestServer {
public:
    explicit HttpTestServer(SSL_CTX* tls = nullptr) : m_tls(tls) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HttpTestServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string url(const std::string& path = "/") const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The bytes written back to every request from now on.
    void answer(const std::string& raw) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = raw;
        m_silent = false;
    }
    // Requests are read and not answered; the connection stays open until
    // the server stops, or for 20 seconds.
    void keepSilent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silent = true;
    }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Why TLS handshakes failed, one OpenSSL error text each.
    std::vector<std::string> handshakeFailures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handshakeFailures;
    }

private:
    // One connection's byte stream, plain or TLS.
    struct Stream {
        int fd;
        SSL* ssl;
        int read(char* buffer, int size) { return ssl ? SSL_read(ssl, buffer, size) : recv(fd, buffer, size, 0); }
        bool write(const std::string& bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - done, 65536));
                const int n = ssl ? SSL_write(ssl, bytes.data() + done, chunk)
                                  : static_cast<int>(send(fd, bytes.data() + done, chunk, MSG_NOSIGNAL));
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        }
    };

    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // A client that stops talking must not hold the server.
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            handle(fd);
            close(fd);
        }
    }

    void handle(int fd) {
        SSL* ssl = nullptr;
        if (m_tls) {
            ssl = SSL_new(m_tls);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                char text[256] = "";
                ERR_error_string_n(ERR_get_error(), text, sizeof text);
                ERR_clear_error();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_handshakeFailures.push_back(text);
                SSL_free(ssl);
                return;
            }
        }
        Stream stream{fd, ssl};
        ReceivedRequest request;
        if (readRequest(stream, request)) {
            std::string answer;
            bool silent;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
                answer = m_answer;
                silent = m_silent;
            }
            if (silent) {
                // Closed after a while at the latest, so that a client
                // without a time-out fails its test instead of hanging it.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!m_stop && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else {
                stream.write(answer);
            }
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    static bool readRequest(Stream& stream, ReceivedRequest& request) {
        std::string data;
        char buffer[4096];
        std::string::size_type end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = stream.read(buffer, sizeof buffer);
            if (n <= 0) return false;
            data.append(buffer, static_cast<size_t>(n));
        }
        std::string::size_type start = 0;
        bool first = true;
        while (start < end) {
            std::string::size_type eol = data.find("\r\n", start);
            const std::string line = data.substr(start, eol - start);
            if (first) {
                request.method = line.substr(0, line.find(' '));
                request.target = line.substr(line.find(' ') + 1);
                request.target = request.target.substr(0, request.target.rfind(' '));
                first = false;
            } else {
                request.headers.push_back(line);
            }
            start = eol + 2;
        }
        request.body = data.substr(end + 4);
        const size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
        while (request.body.size() < length) {
            const int n = stream.read(buffer, sizeof buffer);
            if (n <= 0) return false;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    SSL_CTX* m_tls;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_answer = httpAnswer(200, "<r/>");
    bool m_silent = false;
    std::vector<ReceivedRequest> m_requests;
    std::vector<std::string> m_handshakeFailures;
    std::thread m_thread;
};

}  // namespace qxcp_test
