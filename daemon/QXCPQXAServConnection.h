// servconn: the daemon's one connection to the agent.
//
// The operator lives in the director's process and is reached through its
// accesser (m_Accesser, named "servconn"); the director may also read
// whether the agent connection is open (AgentLinkState). Two kinds of
// messages come through the accesser:
//   - messages addressed to "servconn": the commands "ping" (starts linking
//     to the agent when there is no connection and no attempt under way,
//     unless failed attempts ask to wait (ReconnectBackoff); the answer
//     holds "ok" exactly when the link is up when it leaves: it leaves at
//     once, or, while an attempt is under way, when the attempt ends and a
//     second at most after the attempt began) and "subscribe" (names whose
//     origin is kept
//     when forwarded and which are subscribed at the agent);
//   - every other message: forwarded to the agent. The sender goes into a
//     top-level "cookie" ("cookie"/"src"/"target", with the children of the
//     request's own top-level "src"), the origin becomes the agent
//     connection's id (unless it is a subscribed name), and a copy stays
//     pending under the message's id, with its time-out (QXARequestContext).
// What the agent sends comes back through the director: the target restored
// from "/cookie/src/target", a new top-level "dst" holding the other
// children of that "src". An answer reaches the director when its request
// wanted a reply, or when nothing was pending under its id (events).
//
// Locally made error replies: 307 "message processing was timeouted",
// -1 "connection to QXAgent was broken" (no connection, or the connection
// was lost while the request was pending), -1 "application error" and
// -1 "sending message to QXLgent failed".
//
// The link is made by an AgentLinkAttempt in the director's event loop, so
// the daemon never blocks on the agent; until it is made, requests are
// answered as without a link. Each link made announces the connection state
// to the director (the agent's configuration under
// QXL::QXLConfiguration::subscriptionName; a lost link announces a bare
// packet), closes the "xslt." operations a previous run left open (until
// that once succeeded) and subscribes the recorded names.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "agent_link_attempt.h"
#include "agent_link_state.h"
#include "millisecond_timer.h"
#include "qxl/accesser.h"
#include "qxl/complex_request.h"
#include "qxl/handlers.h"
#include "qxl/op_factory.h"
#include "qxl/operator.h"
#include "reconnect_backoff.h"
#include "sdk/auto_destroy.h"
#include "sdk/info_records.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "sdk/pager_records.h"
#include "sdk/request_handler.h"

class QXARequestContext;

// A new factory of "servconn" (number 32), entered in the process's operator
// list while it lives. The daemon's program holds one for its whole run.
boost::intrusive_ptr<QXL::QXLOpFactory> makeServconnFactory();

typedef std::set<std::string> QXAgentSubscribersSet;

class QXCPQXAServConnection : public QXL::QXLOperatorPrototype, public AgentLinkState {
public:
    // Serves the commands addressed to "servconn" on the director's link.
    class CommandHandler : public QXL::QXLTaskHandlerPrototype {
    public:
        typedef boost::function<void(QXL::QXLMessageIterator&, QXL::QXLMessageIterator*)> Command;

        explicit CommandHandler(QXCPQXAServConnection* op);

        // Runs the commands under the message's "data" (taken over) and
        // answers when the message wants a reply.
        void handle(QXL::QXLMessage* message) override;
        void connectionLost(int code) override;

        void ping(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator* reply);
        void subscribe(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator* reply);
        // Subscribes the names at the agent (nothing for an empty set or
        // without a connection); the subscription is pending like a
        // forwarded request.
        void do_subscribe(const QXAgentSubscribersSet& names);

    private:
        std::map<std::string, Command> m_commands;
        QXCPQXAServConnection* m_op;  // not owned
        // Set by a ping whose answer waits for the link under way.
        bool m_holdReply;
    };

    // The context of the two-step request that closes stale operations.
    class FinishStaleTasksHandler : public QXL::QXLRefCounter {
    public:
        explicit FinishStaleTasksHandler(QXCPQXAServConnection* op) : m_op(op) {}

        // Step 1: asks the pager for the ids of the open "xslt." operations.
        int query_pager(QXL::QXLComplexRequestHandlerSP request);
        // Step 2: closes them through the operation log.
        int finish_stale_tasks(QXL::QXLComplexRequestHandlerSP request);
        // Appends the progress record that closes the row's operation (an
        // empty row adds nothing).
        static void make_progress(const std::vector<QXL::QXLPagerResult::Cell>& row,
                                  std::vector<QXL::QXLRequestProgressData>& out);
        // The request's error callback: nothing to report to anyone.
        int noop(QXL::QXLComplexRequestHandlerSP request);

        QXL::QXLPagerResult m_result;
        QXCPQXAServConnection* m_op;  // not owned

    private:
        static FinishStaleTasksHandler* of(const QXL::QXLComplexRequestHandlerSP& request);
    };

    QXCPQXAServConnection();
    ~QXCPQXAServConnection() override;

    // Subscribes the command handler on the director's link.
    void init() override;
    // From m_Accesser: a request to forward; from anyone else (the agent
    // connection): an answer or an event. Takes the message over.
    void handleIncoming(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from) override;
    // Pending bookkeeping and local error replies (codes below); the message
    // stays with the caller, except a record (3) which takes it over.
    void notify(QXL::QXLMessage* message, int code, const std::string& id) override;
    void disconnect(const QXL::QXLAccesserSP& accesser) override;

    enum NotifyCode {
        NOTIFY_BROKEN = 1,   // answer the request with -1 "connection to QXAgent was broken"
        NOTIFY_FORGET = 2,   // drop the pending record of the id (or of the message's id)
        NOTIFY_RECORD = 3,   // the message (taken over) becomes pending under its id
        NOTIFY_TIMEOUT = 5,  // answer the request with 307 "message processing was timeouted"
    };

    // Forwards the request; a failure becomes a -1 error reply when the
    // request wants one.
    void handleRequest(QXL::QXLMessagePtr request);
    // The forwarding steps; throws std::runtime_error with the error text.
    // The request goes to the agent as it is: after a failure `held` holds
    // it (or its pending copy) for the error reply.
    void tryHandleRequest(QXL::auto_destroy<QXL::QXLMessage>& held);
    // The reply path for an agent message or a local error reply (null
    // does nothing).
    void handleResponse(QXL::QXLMessagePtr message);
    // Sends the director the connection state: the agent's answer to
    // "get_config" (taken over), or a bare packet when it is null.
    void notifyConnectionState(QXL::QXLMessagePtr configuration = QXL::QXLMessagePtr());
    // Starts an AgentLinkAttempt (a failure to start counts as a failed
    // connect).
    void startLinking();
    // The attempt's outcome: the link is used, or the back-off counts a
    // failure; the held ping answers go.
    void linkSettled(const QXL::QXLAccesserOnceSP& link, QXL::QXLMessagePtr configuration);
    // Whether a ping's answer waits for the attempt under way now.
    bool holdsPingAnswers() const { return m_attempt && !m_pingGraceOver; }
    void holdPingAnswer(QXL::QXLMessagePtr reply);
    // Sends the held ping answers, with "ok" when the link is up.
    void answerHeldPings();
    // Starts closing the stale operations (while m_finishStaleTasks).
    void finishStaleTasks();

    // State, for the director's tests and diagnostics.
    bool isConnected() const { return m_agentConnection != nullptr; }
    bool agentLinkUp() const override { return isConnected(); }
    const QXL::QXLAccesserOnceSP& getAgentConnection() const { return m_agentConnection; }
    const QXAgentSubscribersSet& getSubscribers() const { return m_subscribers; }
    size_t pendingCount() const { return m_pendingMessages.size(); }
    size_t contextCount() const { return m_requestContexts.size(); }
    bool finishesStaleTasks() const { return m_finishStaleTasks; }
    bool linking() const { return m_attempt != nullptr; }

private:
    friend class CommandHandler;
    friend class FinishStaleTasksHandler;

    // Drops the pending record of the id with its context; the copy, taken
    // out, is answered, or null.
    QXL::QXLMessagePtr forget(const std::string& id);

    QXL::QXLAccesserOnceSP m_agentConnection;
    std::map<std::string, QXL::QXLMessagePtr> m_pendingMessages;
    std::map<QXL::QXLMessage*, boost::shared_ptr<QXARequestContext>> m_requestContexts;
    QXAgentSubscribersSet m_subscribers;
    bool m_finishStaleTasks;
    // When "ping" may try to connect again after failed attempts.
    ReconnectBackoff m_reconnect;
    // The link being made, and the ping answers that wait for it.
    AgentLinkAttemptSP m_attempt;
    std::vector<QXL::QXLMessagePtr> m_heldPings;
    MillisecondTimer m_pingGrace;
    bool m_pingGraceOver;
    // The ping answers held for the link under way go without "ok".
    void pingGraceOver();
};

// The request handler of a request whose answer nobody reads.
class DoNothingHandler : public QXL::QXLRequestHandlerAgentPrototype {
public:
    void handleAnswer(QXL::QXLMessage* answer) override;
    void handleData(QXL::QXLMessage* data) override;
};

// A new error reply to `message` (not null) from `origin`: "data"/"error"
// with "code" and "message". The request's "cookie" goes along, so the
// reply finds its way back to the requester like an agent answer. Null when
// it cannot be made (logged); the caller owns the reply.
QXL::QXLMessagePtr genErrorReply(const QXL::QXLMessage* message, const std::string& origin, int code,
                               const std::string& text);

// Dumps the message to agentLog at level 5 (when its verbosity is above 4)
// under the label.
void dumpMessage(const char* label, const QXL::QXLMessage* message);

// Whether the message wants a reply (type bit 0x2).
bool wantsReply(const QXL::QXLMessage* message);
