// A stand-in for the panel daemon on the panel socket, inside the test
// process: it greets every connection ("webclient" and a running number),
// records every message it gets and answers each through the test's
// handler, which may answer with any number of messages (none: silence).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/binary.h"
#include "qxl/socket_pipes.h"
#include "sdk/message_iterator.h"

namespace module_test {

struct Destroy {
    void operator()(QXL::QXLMessage* m) const {
        if (m) m->destroy();
    }
};
using Msg = std::unique_ptr<QXL::QXLMessage, Destroy>;

inline std::string textOf(const QXL::QXLMessage& m) {
    char* text = m.toText(nullptr, std::string(), 0);
    std::string out = text ? text : "";
    free(text);
    return out;
}

inline std::string idOf(const QXL::QXLMessage& m) {
    std::string id;
    m.getID(id);
    return id;
}

// A message from XML text in the messages' XML layout.
inline Msg fromXml(const std::string& xml) {
    Msg m(new QXL::QXLBinary);
    std::string copy = xml;
    if (m->parse(&copy[0]) != 0) return nullptr;
    return m;
}

// A reply to `request`: its id, addressed to its origin, with `data` (XML
// of the children of "data") as payload.
inline Msg replyTo(const QXL::QXLMessage& request, const std::string& data) {
    Msg m = fromXml("<packet><data>" + data + "</data></packet>");
    if (!m) return nullptr;
    m->setID(idOf(request));
    m->setTarget(request.getOrigin());
    m->setVersion(QXL::QXL_PROTOCOL_VERSION);
    return m;
}

class FakeDaemon {
public:
    // What the daemon answers to one message, given the connection's number.
    using Handler = std::function<std::vector<Msg>(const QXL::QXLMessage& request, int connection)>;

    explicit FakeDaemon(const std::string& socketPath) : m_path(socketPath) { listen(); }
    ~FakeDaemon() { stop(); }

    void setHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    // Every message received, as XML text, in order of arrival.
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int connections() const { return m_connections.load(); }

    // Stops listening and drops every connection (as a daemon that exits).
    void stop() {
        m_stop = true;
        if (m_listener.joinable()) m_listener.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (std::thread& t : threads) t.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
    }

    // Stops, then listens on the same path again (the numbering goes on, so
    // that a new connection is told apart by its greeting).
    void restart() {
        stop();
        m_stop = false;
        listen();
    }

private:
    void listen() {
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        if (::bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The web server's children may run as another user.
        ::chmod(m_path.c_str(), 0777);
        m_listener = std::thread([this] { acceptLoop(); });
    }

    void acceptLoop() {
        while (!m_stop) {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int number = ++m_connections;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    void serve(int fd, int number) {
        boost::intrusive_ptr<QXL::QXLNamedPipePrototype> pipe(new QXL::QXLNamedPipePrototype(QXL::makeHandle(fd)));
        Msg greeting(new QXL::QXLBinary);
        greeting->create("packet");
        greeting->setTarget("webclient" + std::to_string(number));
        greeting->setID("0");
        greeting->setVersion(QXL::QXL_PROTOCOL_VERSION);
        std::unique_ptr<QXL::QXLMessageIterator>(greeting->newIterator())->newChild(std::string("data"));
        if (pipe->writeMessage(greeting.release(), 2000) != 0) return;
        while (!m_stop && pipe->isConnected()) {
            Msg request(pipe->readMessage(50));
            if (!request) continue;
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(textOf(*request));
                handler = m_handler;
            }
            if (!handler) continue;
            for (Msg& reply : handler(*request, number)) {
                if (reply && pipe->writeMessage(reply.release(), 5000) != 0) return;
            }
        }
        pipe->forceClose();
    }

    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_listener;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<std::string> m_received;
    Handler m_handler;
};

}  // namespace module_test
