// AgentServer: qxagent's serving loop. One event loop carries every
// connection: the local socket (trusted), TCP and TLS listeners and the
// single connection over stdin and stdout that the SSH command starts
// (the last three are remote: they must log on before anything else).
//
// Each accepted connection gets an id ("qxaclient1", "qxaclient2", ...) and
// the agent's greeting addressed to it, then every message it sends is
// served by AgentService::serve: the replies go back on the connection (a
// delayed answer waits in a one-shot timer of the loop, never in a sleep;
// the loop's timers count whole seconds, so a delay is rounded up to the
// next second), events go to the connections they name, a close ends the
// connection, and the service hears when a connection is gone.
//
// run() returns when stop() was called (SIGTERM and SIGINT call it once
// stopOnSignals() installed the handlers) or when the stdio connection
// ended; every connection and listener is closed then, which removes the
// local socket file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "agent_service.h"
#include "qxl/transport.h"

namespace qxagent {

// "HOST:PORT" (an IPv6 address in brackets: "[::1]:PORT"; port 0: any free
// port). 0, or -1 with *error.
int parseHostPort(const std::string& text, std::string* host, int* port, std::string* error);

class AgentServer {
public:
    // The service comes with setService: the agent claims its socket before
    // it touches its state, so a second agent on the same root leaves the
    // first one's state alone.
    AgentServer();
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Listens on the local socket at `path`; its clients are trusted. 0, or
    // -1 with *error (another agent listens there, the path is no socket...).
    int listenLocal(const std::string& path, std::string* error);
    // Listens on TCP, or TLS when `tls` (certificate and key from
    // QXCP_TLS_CERT and QXCP_TLS_KEY); *boundPort is the port listened on.
    // 0, or -1 with *error.
    int listenRemote(const std::string& host, int port, bool tls, int* boundPort, std::string* error);
    // Serves one remote connection over stdin and stdout; when it ends,
    // run() returns. 0, or -1 with *error.
    int serveStdio(std::string* error);
    // Who answers the connections; set before run() (and before
    // serveStdio, which greets at once). It must outlive the server.
    void setService(AgentService& service) { m_service = &service; }

    // Makes SIGTERM and SIGINT stop this server (the handler only asks the
    // loop to stop); SIGPIPE is ignored, a peer gone is seen on the write.
    // One server per process can have them.
    void stopOnSignals();

    // Serves until stop(), then closes everything. 0, -1 when waiting on the
    // loop failed or no service was set.
    int run();
    // Asks run() to return; async-signal-safe.
    void stop();

    size_t connectionCount() const { return m_connections.size(); }

private:
    class Connection;
    class DelayedAnswer;
    typedef boost::intrusive_ptr<Connection> ConnectionSP;

    int acceptLocal(QXL::QXLEventLoopPipeSP pipe);
    int acceptRemote(QXL::QXLEventLoopPipeSP pipe);
    int accept(const QXL::QXLEventLoopPipeSP& pipe, bool remote, bool stdio);
    void serveRequest(const std::string& connectionId, QXL::QXLMessage* request);
    // Sends the replies on the connection (or closes it); frees them when
    // the connection is gone.
    void answer(const std::string& connectionId, std::vector<QXL::QXLMessage*>& replies, bool close);
    void sendTo(const std::string& connectionId, QXL::QXLMessage* message);
    void connectionEnded(const std::string& connectionId);
    void closeAll();

    AgentService* m_service;
    QXL::QXLEventLoopSP m_loop;
    std::vector<QXL::QXLListenerSP> m_listeners;
    std::map<std::string, ConnectionSP> m_connections;
    unsigned long m_nextConnection;
    std::string m_stdioConnection;  // the id of the stdio connection, if any
};

}  // namespace qxagent
