// QXCPDirectorPrototype: the daemon's message router.
//
// On top of the director base (operator pools, accesser table, event loop,
// routing by target) it:
//   - listens on the panel socket "/var/qxcp/ipc/qxcpipe.sock" (under
//     QXCP_ROOT) and greets every web-server connection as "webclient<N>"
//     (N from a process-wide counter, never reused), within the bounds of
//     the "panel_socket" settings (PanelSocketLimits): a connection beyond
//     the number allowed closes the one idle longest, or stalled longest in
//     the middle of a message (or, when every one is busy, is closed at
//     once), and a connection that stays idle too
//     long, whose message does not complete in time, whose message is too
//     long, or that holds the most when the unfinished messages of all of
//     them pass their bound, is closed; when accepting fails for want of
//     descriptors the socket is left alone for a second at a time;
//   - takes the "servconn" operator out of normal routing and makes it its
//     one link to the agent: every message without a local target is sent
//     to it as a copy;
//   - routes no message of a web client before "servconn" was asked about
//     the agent link: when "servconn" runs in this process with its agent
//     connection open (and no earlier request waits for its ping) it is
//     asked by reading that state; otherwise it is pinged with the
//     message's id, which lets it connect first. A request whose ping finds
//     the agent unreachable (or gets no usable answer, or finds no link at
//     all) is routed with the type flag 0x400, so every request still
//     reaches its operator and is answered;
//   - gives every pool its settings from "/operators", serves the
//     "configuration" command (never from a web client), and has the
//     "xslt" operator compile the "/cache" "preload" stylesheets at start;
//   - turns the local operators' progress reports into operation-log
//     entries for the agent, and keeps the agent's configuration in the
//     application object;
//   - holds a reply of its own operators that is marked to leave no sooner
//     than a time of its own (a paced answer, reply_hold.h) until then
//     (HeldReplies), so that its worker is free at once.
//
// Everything runs on the daemon's one thread, in the event loop.
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "held_replies.h"
#include "panel_socket_limits.h"
#include "qxl/director.h"
#include "qxl/input_budget.h"
#include "qxl/listener.h"
#include "qxl/pipe.h"

class QXCPDirectorPrototype : public QXL::QXLDirectorPrototype {
public:
    // How long a web client's request waits for the answer to its ping
    // before it is routed as if the agent were unreachable.
    enum { DEFAULT_PING_TIMEOUT = 60 };

    // Identifier "qxcpd", a new event loop, every registered operator
    // factory, and the progress-report interceptor.
    QXCPDirectorPrototype();
    ~QXCPDirectorPrototype() override;

    // Keeps a copy of the configuration document, starts the pools, listens,
    // links to the agent, pushes the pool settings, preloads stylesheets
    // (start), then runs the event loop until stop(). 0 after the loop
    // stopped, -1 when the director could not start.
    int run(const QXL::QXLMessage* configuration);
    // The steps of run() before the event loop; 0 or -1.
    int start(const QXL::QXLMessage* configuration);
    // Asks the event loop to stop (signal-safe); 0.
    int stop() override;

    // Serves the panel socket in the event loop: the one adopted, else a
    // new one (open_panel_socket()). 0 or -1 (logged).
    int initListeners();
    // The panel socket opened before the director existed (a daemon opens
    // it before it detaches); initListeners() serves it.
    void adoptPanelSocket(const QXL::QXLListenerSP& listener);
    // Takes "servconn" out of the accesser table, subscribes to the agent's
    // configuration events on its pipe and sends it the subscribe message.
    // 0 or -1 (logged); steps done before a failure stay done.
    int connect_to_qxagent();

    // Greets and names an accepted connection. When the connections
    // allowed are open already it closes the one idle longest first, or,
    // when every one is busy, the accepted one.
    int newClient(const QXL::QXLEventLoopPipeSP& pipe) override;
    void disconnect(const QXL::QXLAccesserSP& accesser) override;
    void handleIncoming(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from) override;
    void defaultHandle(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from,
                       const std::vector<std::string>& unknown) override;
    void notify(QXL::QXLMessage* message, int code, const std::string& text) override;
    void broadcastDisconnect(const QXL::QXLAccesserSP& accesser, const std::string& name, const std::string& s2,
                             const std::string& s3, const std::string& s4, const std::string& s5) override;

    // The accesser of "servconn" (empty before connect_to_qxagent).
    QXL::QXLAccesserSP getAgentAccesser() const { return m_Accesser; }
    // The director's pipe to "servconn" (empty when there is no link).
    QXL::QXLTransportSP getAgentPipe() const { return m_accesser_pipe; }

    // Command "version": writes "version" = 40000 into the answer; 0.
    int getVersion(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);

    // Hands every pool its settings (its own child of "/operators", else
    // "default_pool"). -1 without the agent link, without a configuration
    // or without "/operators"; else 0.
    int reconfigure() override;
    // Command "configuration": validates, applies and stores a new
    // configuration document (error 400 or 407, the old one restored on
    // failure); refused for a web client. Always 0, the outcome is in the
    // answer.
    int configuration(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator& answer);
    // Asks the "xslt" operator to compile the "/cache" "preload"
    // stylesheets when "/cache" "level" is not 0. -1 without "/cache" or
    // "level", else 0.
    int preloadStylesheets();

    // Re-dispatch of a web client's request once its ping is settled:
    // routed at once (never pinged again), with flag 0x400 when
    // `agentDown`.
    void routeAfterPing(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from, bool agentDown);
    // The same for a request whose ping was posted: one wait fewer.
    void pingSettled(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from, bool agentDown);

    void setPingTimeout(int seconds) { m_pingTimeout = seconds > 0 ? seconds : 1; }
    int getPingTimeout() const { return m_pingTimeout; }

    // The bounds of the panel socket's connections: read from the
    // configuration by reconfigure(); they apply to connections accepted
    // afterwards (the message length) or at once (the rest).
    const PanelSocketLimits& getPanelSocketLimits() const { return m_panelLimits; }
    void setPanelSocketLimits(const PanelSocketLimits& limits);
    size_t webClientCount() const { return m_webClients; }
    // Bytes of unfinished messages the web clients hold together.
    size_t unfinishedBytes() const { return m_unfinished->held(); }
    // Replies held until their time.
    size_t heldReplies() const { return m_heldReplies.size(); }
    // Closes the connections idle too long or with a message that did not
    // complete in time, and logs what was closed to make room since the
    // last call (a timer calls it every second once started).
    void sweepClients();
private:
    // Routes a message that needs no ping: the configuration command sent
    // to "system" runs here, everything else goes to the base's routing.
    // `fromWebClient` marks the director's own commands run meanwhile as
    // asked by a web-server client.
    void routeLocally(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from, bool fromWebClient);
    // Logs the refusal of a web client's request and, when it wants a
    // reply, answers it with error 400 and `text`.
    void refuseFromWebClient(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from, const std::string& text);
    // Pings "servconn" with the request's id and holds the request until
    // the answer comes (AgentConnectionStateHandler).
    void pingBeforeRouting(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from);
    // Whether "servconn" runs in this process and its agent connection is
    // open now.
    bool agentLinkUpHere() const;
    // The command's steps after parsing: see configuration().
    void applyConfiguration(QXL::QXLMessageIterator& answer, QXL::QXLMessage& document);
    // The settings message of one pool, or null (logged).
    QXL::QXLMessage* poolSettings(const std::string& name);
    // Adds the configuration's sections every pool takes with its settings
    // (kPoolSections, configuration.h). 0 or -1.
    int addPoolSections(QXL::QXLMessage& settings) const;

    class ClientSweep;
    void startClientSweep();
    void stopClientSweep();
    // The web client to close for a new one, of those that wait for no
    // answer and have nothing left to write: the one idle longest with no
    // message arriving, else the one longest without a byte in the middle
    // of a message once that is stall_timeout or more (`stalled` set);
    // null when none is.
    QXL::QXLEventLoopPipeSP clientToMakeRoom(bool& stalled) const;
    void logClosedForRoom();

    int m_version;
    QXL::QXLTransportSP m_accesser_pipe;
    int m_pingTimeout;
    // Web-client requests whose ping was posted and not yet settled.
    size_t m_pingsWaiting;
    // Set while the director's own commands run for a web-server client.
    bool m_commandFromWebClient;
    PanelSocketLimits m_panelLimits;
    size_t m_webClients;
    // Connections refused since the limit was reached (0: none refused).
    unsigned long m_refusedClients;
    // The unfinished messages of all web clients, and what was closed to
    // make room since the last sweep logged it: idle connections for new
    // ones, and connections holding the most unfinished bytes (the most
    // any one of them held).
    QXL::QXLInputBudgetSP m_unfinished;
    unsigned long m_idleClosed;
    unsigned long m_stalledClosed;
    unsigned long m_unfinishedClosed;
    size_t m_unfinishedLargest;
    boost::intrusive_ptr<QXL::QXLTimeoutHandlerPrototype> m_clientSweep;  // a ClientSweep
    HeldReplies m_heldReplies;
};

typedef boost::intrusive_ptr<QXCPDirectorPrototype> QXCPDirectorSP;

// A name of a web-server connection: longer than "webclient" and starting
// with it ("webclient" itself is not one).
bool is_webclient(const std::string& name);
// The sorted table of local names: "webclient", "qxcpd", the agent's
// subscription names and every registered operator factory's id. Built on
// first use and kept.
const std::vector<std::string>& local_subscriber_names();
bool is_local_name(const std::string& name);
// Whether a message seems meant for a local target (used only to decide
// the debug dump of a routed message).
bool guess_local_target(const QXL::QXLMessage& message);
// The ping for "servconn" (type 2, no id yet), or null (logged).
QXL::QXLMessagePtr get_ping_message();
// The subscribe message for "servconn" listing the local names except
// numbered web clients and "system", or null (logged). Throws
// std::runtime_error (located text) when a name cannot be added.
QXL::QXLMessagePtr get_subscribe_message();
// "/var/qxcp/ipc/qxcpipe.sock" under the run-time root.
std::string panel_socket_path();
// Makes the panel socket (listening, not yet served) and lets only root
// and, when the daemon runs as root, the web server's user reach it. Null
// when it cannot (logged: the path and the cause, an unknown user by name).
QXL::QXLListenerSP open_panel_socket();
// The user that gets the panel socket when the daemon runs as root: the
// environment variable QXCP_WEB_USER when it is set and not empty, else
// "apache".
std::string web_server_user();
// Rewrites the configuration file: a temporary file in the file's own
// directory gets the document, is flushed to disk and renamed over the
// file. 0, or -1 with errno of the failed step (logged); no temporary
// file is left behind.
int overwrite_configuration_file(const std::string& path, const QXL::QXLMessage& document);
