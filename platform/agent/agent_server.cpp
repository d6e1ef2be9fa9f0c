/*
 * Runs every connection through one table, m_connections, keyed by an id that is never reused. A
 * message travels from its pipe through Connection::handle to serveRequest, which asks the service
 * for an Outcome and sends what it holds, at once or through a DelayedAnswer timer. Later steps
 * carry the id rather than the connection, so a connection that ended meanwhile is simply not
 * found. All endings meet in connectionEnded, which tells the service and drops the entry. The
 * service must be set before run() or serveStdio(), and both refuse to work without it.
 */
#include "agent_server.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qxagent {

namespace {

const char kConnectionPrefix[] = "qxaclient";

// The loop that SIGTERM and SIGINT stop; the handler reads it only.
std::atomic<QXL::QXLEventLoopPrototype*> g_signalLoop(nullptr);

extern "C" void stopOnSignal(int) {
    QXL::QXLEventLoopPrototype* loop = g_signalLoop.load();
    if (loop) loop->stopLoop();
}

// Wall-clock milliseconds: the loop's timers fire on time(NULL).
long long realtimeMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Splits at the last colon, so "[::1]:80" gives host "::1" and port 80, and so does "::1:80"
// without brackets. *host and *port are written only on success.
int parseHostPort(const std::string& text, std::string* host, int* port, std::string* error) {
    std::string::size_type colon = text.rfind(':');
    if (colon == std::string::npos) {
        *error = "\"" + text + "\" is not HOST:PORT";
        return -1;
    }
    std::string name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::string digits = text.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    long value = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, 10);
    // The empty test comes first because end is still null then. strtol skips leading blanks and
    // takes a sign, so " 80" and "+80" get past the range test and only the digits test refuses
    // them; a number too long for a long shows in errno.
    if (digits.empty() || *end || errno != 0 || value < 0 || value > 65535 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        *error = "\"" + text + "\": the port must be a number from 0 to 65535";
        return -1;
    }
    if (name.empty()) {
        *error = "\"" + text + "\": no host";
        return -1;
    }
    *host = name;
    *port = static_cast<int>(value);
    return 0;
}

// One served connection: the pipe's default handler, which hands every
// message to the server under the connection's id.
class AgentServer::Connection : public QXL::QXLTaskHandlerPrototype {
public:
    Connection(AgentServer* server, const std::string& id, const QXL::QXLEventLoopPipeSP& pipe)
        : m_server(server), m_id(id), m_pipe(pipe), m_ended(false) {}

    void handle(QXL::QXLMessage* message) override {
        if (message) m_server->serveRequest(m_id, message);
    }
    // Reports the end once, however often the pipe calls it. Connection and pipe refer to each
    // other until this call leads to the map entry being erased.
    void connectionLost(int) override {
        if (m_ended) return;
        m_ended = true;
        m_server->connectionEnded(m_id);
    }

    const QXL::QXLEventLoopPipeSP& pipe() const { return m_pipe; }

private:
    AgentServer* m_server;
    std::string m_id;
    QXL::QXLEventLoopPipeSP m_pipe;
    bool m_ended;
};

// Replies held back by a delay fault, sent when the loop's timer fires. A
// timer the loop drops unfired (shutdown) frees them.
class AgentServer::DelayedAnswer : public QXL::QXLTimeoutHandlerPrototype {
public:
    // Takes the replies over by swap, which leaves the caller's vector empty, so each message has
    // one owner.
    DelayedAnswer(AgentServer* server, const std::string& connectionId, std::vector<QXL::QXLMessage*>& replies,
                  bool close, int delayMs)
        : m_server(server), m_connectionId(connectionId), m_close(close) {
        m_replies.swap(replies);
        // Rounded up: the answer never comes earlier than asked.
        setNextTime(static_cast<time_t>((realtimeMs() + delayMs + 999) / 1000));
    }
    ~DelayedAnswer() override { destroyAll(m_replies); }

    // answer() leaves m_replies empty whether it sends or frees them, so the destructor frees
    // nothing twice.
    void timeoutEvent() override { m_server->answer(m_connectionId, m_replies, m_close); }

private:
    AgentServer* m_server;
    std::string m_connectionId;
    std::vector<QXL::QXLMessage*> m_replies;
    bool m_close;
};

AgentServer::AgentServer()
    : m_service(nullptr), m_loop(new QXL::QXLEventLoopPrototype), m_nextConnection(1) {}

AgentServer::~AgentServer() {
    // The service may be gone already (a program keeps it in a scope of its
    // own); run() told it about every connection it served.
    m_service = nullptr;
    closeAll();
    QXL::QXLEventLoopPrototype* mine = m_loop.get();
    // Clears the signal target only if it is still this server's loop; another server may have
    // taken the signals since.
    g_signalLoop.compare_exchange_strong(mine, nullptr);
}

int AgentServer::listenLocal(const std::string& path, std::string* error) {
    QXL::QXLListenerSP listener = QXL::QXLNamedPipeListenerPrototype::createInstance();
    listener->advice(QXL::QXLNewClientDelegate::fromMethod<AgentServer, &AgentServer::acceptLocal>(this));
    if (listener->listen(QXL::QXLConnectivityInfo(QXL::QXLNamedPipePrototype::getClassName(), path, 0), m_loop) != 0) {
        // errno is read before the error text is built, since the string work may change it.
        const char* why = std::strerror(errno);
        *error = "cannot listen on " + path + ": " + why;
        return -1;
    }
    m_listeners.push_back(listener);
    return 0;
}

int AgentServer::listenRemote(const std::string& host, int port, bool tls, int* boundPort, std::string* error) {
    QXL::QXLListenerSP listener =
        tls ? QXL::QXLSslListenerPrototype::createInstance() : QXL::QXLTcpListenerPrototype::createInstance();
    listener->advice(QXL::QXLNewClientDelegate::fromMethod<AgentServer, &AgentServer::acceptRemote>(this));
    const char* type = tls ? QXL::QXLSslPipePrototype::getClassName() : QXL::QXLTcpPipePrototype::getClassName();
    if (listener->listen(QXL::QXLConnectivityInfo(type, host, port), m_loop) != 0) {
        const char* why = std::strerror(errno);
        *error = std::string("cannot listen for ") + type + " on " + host + ":" + std::to_string(port) + ": " + why;
        if (tls) {
            // The cast holds because the listener was created as a TLS one under the same flag.
            const std::string& detail = static_cast<QXL::QXLSslListenerPrototype*>(listener.get())->lastError();
            if (!detail.empty()) *error += " (" + detail + ")";
        }
        return -1;
    }
    *boundPort = listener->getEndpoint().getPort();
    m_listeners.push_back(listener);
    return 0;
}

int AgentServer::serveStdio(std::string* error) {
    if (!m_service) {
        *error = "no service to answer stdin and stdout";
        return -1;
    }
    // The id is kept after the connection ends, so stdin and stdout can be served only once per
    // server.
    if (!m_stdioConnection.empty()) {
        *error = "stdin and stdout are served already";
        return -1;
    }
    QXL::QXLEventLoopPipeSP pipe(new QXL::QXLEventLoopPipePrototype(QXL::makeHandle(0), QXL::makeHandle(1)));
    if (accept(pipe, true, true) != 0) {
        const char* why = std::strerror(errno);
        *error = std::string("cannot serve stdin and stdout: ") + why;
        return -1;
    }
    return 0;
}

void AgentServer::stopOnSignals() {
    // The loop is stored before the handlers are installed, so the first signal already finds it.
    g_signalLoop.store(m_loop.get());
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = stopOnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

int AgentServer::run() {
    if (!m_service) {
        // Listeners may be open already, so they are closed here too.
        closeAll();
        errno = EINVAL;
        return -1;
    }
    int rc = m_loop->loop();
    closeAll();
    return rc == 0 ? 0 : -1;
}

void AgentServer::stop() { m_loop->stopLoop(); }

int AgentServer::acceptLocal(QXL::QXLEventLoopPipeSP pipe) { return accept(pipe, false, false); }

int AgentServer::acceptRemote(QXL::QXLEventLoopPipeSP pipe) { return accept(pipe, true, false); }

int AgentServer::accept(const QXL::QXLEventLoopPipeSP& pipe, bool remote, bool stdio) {
    std::string id = kConnectionPrefix + std::to_string(m_nextConnection++);
    ConnectionSP connection(new Connection(this, id, pipe));
    // The handler is set before init puts the pipe on the loop, so no message can arrive without
    // one.
    pipe->setDefaultHandler(connection);
    if (pipe->init(m_loop) != 0) {
        int saved = errno;
        // The handler is taken off before the close, so no end is reported for a connection the
        // service never heard of. errno is kept across the cleanup because serveStdio reports it.
        pipe->setDefaultHandler(nullptr);
        pipe->forceClose();
        errno = saved;
        return -1;
    }
    m_connections[id] = connection;
    if (stdio) m_stdioConnection = id;
    // The log-on duty is recorded before the connection can have a request served.
    if (remote) m_service->requireLogon(id);
    // The service may answer null, for example when a fault refuses the greeting; the connection
    // then stays open without one.
    QXL::QXLMessage* greeting = m_service->greet(id);
    if (greeting) pipe->sendMessage(greeting);
    return 0;
}

void AgentServer::serveRequest(const std::string& connectionId, QXL::QXLMessage* request) {
    Outcome outcome = m_service->serve(request, connectionId);
    // Pushed events go out before the replies, and a delay does not hold them back. sendTo takes
    // each message over, so the list is only cleared afterwards, not destroyed.
    for (Delivery& push : outcome.pushes) sendTo(push.connectionId, push.message);
    outcome.pushes.clear();
    if (outcome.delayMs > 0) {
        // The close flag travels with the timer: a fault with both a delay and a close ends the
        // connection after the delay.
        m_loop->addHandler(new DelayedAnswer(this, connectionId, outcome.replies, outcome.close, outcome.delayMs));
        return;
    }
    answer(connectionId, outcome.replies, outcome.close);
}

void AgentServer::answer(const std::string& connectionId, std::vector<QXL::QXLMessage*>& replies, bool close) {
    std::map<std::string, ConnectionSP>::iterator found = m_connections.find(connectionId);
    // This own reference keeps the pipe alive while forceClose leads to connectionLost, which
    // erases the map entry.
    QXL::QXLEventLoopPipeSP pipe;
    if (found != m_connections.end()) pipe = found->second->pipe();
    if (!pipe || close) {
        destroyAll(replies);
        // Ends in connectionLost, which tells the service.
        if (pipe) pipe->forceClose();
        return;
    }
    for (QXL::QXLMessage* reply : replies) pipe->sendMessage(reply);
    replies.clear();
}

void AgentServer::sendTo(const std::string& connectionId, QXL::QXLMessage* message) {
    // Frees the event when its connection is gone; otherwise the pipe takes it over.
    QXL::QXLMessagePtr owned(message);
    std::map<std::string, ConnectionSP>::iterator found = m_connections.find(connectionId);
    if (found == m_connections.end()) return;
    found->second->pipe()->sendMessage(owned.release());
}

void AgentServer::connectionEnded(const std::string& connectionId) {
    // The service is null while the server is being destroyed.
    if (m_service) m_service->disconnected(connectionId);
    // The pipe told its handlers and forgot them; dropping our reference
    // here releases both.
    m_connections.erase(connectionId);
    if (connectionId == m_stdioConnection) m_loop->stopLoop();
}

void AgentServer::closeAll() {
    // Closes every pipe (each tells its connection), every listener (the
    // local socket file goes with it) and drops the timers of delayed answers.
    m_loop->closeAll();
    for (QXL::QXLListenerSP& listener : m_listeners) listener->close();
    m_listeners.clear();
    // A connection the loop did not hold ends here (its connectionLost
    // tells the service).
    std::map<std::string, ConnectionSP> rest;
    // Emptying the member first keeps the loop below valid: each forceClose may call
    // connectionEnded, which erases from m_connections and not from the map being walked.
    rest.swap(m_connections);
    for (auto& entry : rest) {
        QXL::QXLEventLoopPipeSP pipe = entry.second->pipe();
        pipe->forceClose();
    }
}

}  // namespace qxagent
