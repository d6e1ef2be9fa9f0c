// servconn: the operator object, its factory, the pending records and the
// connection state.
#include "QXCPQXAServConnection.h"

#include <chrono>
#include <memory>

#include "QXARequestContext.h"
#include "agent_connect.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/event_loop.h"
#include "qxl/op_errors.h"
#include "qxl/operator_functional.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"

namespace {

constexpr int kData = QXL::elementId("data");

class QXCPQXAServConnectionFactory : public QXL::QXLOpFactory {
public:
    QXCPQXAServConnectionFactory(const std::string& name, int number) : QXL::QXLOpFactory(name, number) {}

    QXL::QXLOperatorSP createOperator() override {
        QXL::QXLOperatorSP op(new QXCPQXAServConnection());
        // The factory's id becomes the operator's own, which notify() later passes to
        // genErrorReply() as the origin of local error replies.
        op->setID(getID());
        return op;
    }
    QXL::QXLAccesserSP createAccesser(const QXL::QXLOperatorSP& op) override {
        return QXL::QXLAccesserSP(new QXL::QXLAccesserOncePrototype(op, this, false));
    }
};

const char kBrokenText[] = "connection to QXAgent was broken";

// How long a ping's answer may wait for a link under way.
constexpr std::chrono::milliseconds kPingGrace(1000);

}  // namespace

boost::intrusive_ptr<QXL::QXLOpFactory> makeServconnFactory() {
    return boost::intrusive_ptr<QXL::QXLOpFactory>(new QXCPQXAServConnectionFactory("servconn", 32));
}

// The grace counts as over until startLinking() arms the timer, so holdsPingAnswers() is false
// while no attempt runs.
QXCPQXAServConnection::QXCPQXAServConnection()
    : m_finishStaleTasks(true), m_pingGrace([this] { pingGraceOver(); }), m_pingGraceOver(true) {}

QXCPQXAServConnection::~QXCPQXAServConnection() {
    // The attempt's callback holds a bare pointer to this operator and takes a counted reference
    // on it, so it must be cut off before anything else is torn down.
    if (m_attempt) m_attempt->abandon();
    m_attempt.reset();
    m_pingGrace.close();
    m_heldPings.clear();
    // A reference of its own keeps the connection object alive while disconnect() resets
    // m_agentConnection and answers what is still pending.
    QXL::QXLAccesserSP connection(m_agentConnection);
    disconnect(connection);
    m_pendingMessages.clear();
}

void QXCPQXAServConnection::init() {
    if (!m_Accesser) return;
    QXL::QXLTransportSP pipe = m_Accesser->getFreeTransport();
    if (!pipe) {
        QXCP_LOG_FAILED_CALL("m_Accesser->getFreeTransport");
        return;
    }
    if (pipe->subscribe("servconn", QXL::QXLTaskHandlerSP(new CommandHandler(this))) != 0)
        QXCP_LOG_FAILED_CALL("pipe->subscribe");
}

void QXCPQXAServConnection::handleIncoming(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from) {
    QXL::QXLMessagePtr owned(message);
    if (!owned) return;
    // Only the director's accesser brings requests. Everything else, including a message with an
    // empty sender, takes the reply path.
    if (from && from == m_Accesser)
        handleRequest(std::move(owned));
    else
        handleResponse(std::move(owned));
}

QXL::QXLMessagePtr QXCPQXAServConnection::forget(const std::string& id) {
    auto pending = m_pendingMessages.find(id);
    if (pending == m_pendingMessages.end()) return QXL::QXLMessagePtr();
    // The copy is moved out before its entry goes, because the context erased next is keyed by the
    // copy's address and refers to it.
    QXL::QXLMessagePtr copy(std::move(pending->second));
    m_pendingMessages.erase(pending);
    m_requestContexts.erase(copy.get());
    return copy;
}

void QXCPQXAServConnection::notify(QXL::QXLMessage* message, int code, const std::string& id) {
    switch (code) {
    case NOTIFY_FORGET: {
        std::string key = id;
        if (key.empty() && message) message->getID(key);
        // Contexts are keyed by the pending copy, not by the message a caller holds, so a record
        // found below replaces this pointer. Without a record the caller's message itself is tried
        // as the key.
        QXL::QXLMessage* inHand = message;
        // Freed after its context, which refers to it.
        QXL::QXLMessagePtr record;
        auto pending = m_pendingMessages.find(key);
        if (pending != m_pendingMessages.end()) {
            record = std::move(pending->second);
            inHand = record.get();
            m_pendingMessages.erase(pending);
        }
        if (inHand) m_requestContexts.erase(inHand);
        break;
    }
    case NOTIFY_RECORD: {
        // Ownership is taken before the checks, so a message without a usable id is freed on the
        // early break.
        QXL::auto_destroy<QXL::QXLMessage> copy(message);
        std::string key;
        if (!message || message->getID(key) != 0 || key.empty()) break;
        // A repeated id takes the entry over; the earlier copy is released
        // with its context (and so its timer), unanswered: its answer,
        // should the agent send one, passes on like any unmatched message.
        forget(key);
        m_pendingMessages[key] = std::move(copy);
        // The raw pointer stays valid as a key because the map entry filled just above now owns
        // the message.
        m_requestContexts[message] = boost::shared_ptr<QXARequestContext>(new QXARequestContext(message, this));
        break;
    }
    case NOTIFY_TIMEOUT:
    case NOTIFY_BROKEN: {
        if (!message) break;
        const bool timedOut = code == NOTIFY_TIMEOUT;
        const int errorCode = timedOut ? int(QXL::QXLErrors::TIMEOUT) : -1;
        const std::string text = timedOut ? QXL::formatErrorWithCode(QXL::QXLErrors::table(), errorCode) : kBrokenText;
        QXL::QXLMessagePtr reply = genErrorReply(message, getID(), errorCode, text);
        if (reply) {
            // The error reply takes the same path as an agent answer.
            handleResponse(std::move(reply));
        } else {
            // Without a reply the record would outlive its timer: drop it.
            std::string key;
            message->getID(key);
            auto pending = m_pendingMessages.find(key);
            // The pointers are compared because the id may meanwhile belong to a newer request,
            // whose record must stay.
            if (pending != m_pendingMessages.end() && pending->second.get() == message) forget(key);
        }
        break;
    }
    default:
        break;
    }
}

void QXCPQXAServConnection::disconnect(const QXL::QXLAccesserSP& accesser) {
    QXL::QXLOperatorPrototype::disconnect(accesser);
    if (accesser == m_Accesser) return;
    // Only the current agent connection's end matters: one that was dropped
    // already (a failed state query) must not take a newer one down.
    if (accesser != QXL::QXLAccesserSP(m_agentConnection)) return;
    mainLog.warning("connection to qxagent is lost - reconnecting.");
    if (!m_requestContexts.empty()) {
        // Answering re-enters notify, which removes entries: collect first.
        std::vector<QXL::QXLMessage*> copies;
        for (const auto& context : m_requestContexts) copies.push_back(context.first);
        for (QXL::QXLMessage* copy : copies) {
            // Answering one request may have removed others from the table, so a collected pointer
            // is looked up again before it is used.
            if (m_requestContexts.count(copy)) notify(copy, NOTIFY_BROKEN, std::string());
        }
        // Contexts go before the pending copies they refer to.
        m_requestContexts.clear();
    }
    m_pendingMessages.clear();
    // The link is cleared before the announcement, so agentLinkUp() already reads false when the
    // director learns of the loss.
    m_agentConnection.reset();
    notifyConnectionState();
}

void QXCPQXAServConnection::notifyConnectionState(QXL::QXLMessagePtr configuration) {
    QXL::QXLMessagePtr state(std::move(configuration));
    if (!state) {
        state.reset(genPacket(std::string(), 0, "0", QXL::QXL_PROTOCOL_VERSION));
        if (!state) {
            QXCP_LOG_FAILED_CALL("genPacket");
            return;
        }
    }
    // A failure here is only logged, and the state is sent all the same.
    if (state->addTarget(QXL::QXLConfiguration::subscriptionName) != 0) QXCP_LOG_FAILED_CALL("message->addTarget");
    if (m_Accesser && !m_Accesser->send(state.release(), -1)) QXCP_LOG_FAILED_CALL("m_Accesser->send");
}

// The attempt itself goes on. Only the waiting ends: held answers leave now, and later pings are
// no longer held for this attempt.
void QXCPQXAServConnection::pingGraceOver() {
    m_pingGraceOver = true;
    answerHeldPings();
}

void QXCPQXAServConnection::startLinking() {
    // The attempt never calls back once abandoned, as the destructor does.
    QXCPQXAServConnection* self = this;
    AgentLinkAttemptSP attempt(new AgentLinkAttempt(
        this, [self](const QXL::QXLAccesserOnceSP& link, QXL::QXLMessagePtr configuration) {
            // Keeps the operator alive until linkSettled() returns, even if a step in it drops the
            // last other reference.
            boost::intrusive_ptr<QXCPQXAServConnection> keep(self);
            self->linkSettled(link, std::move(configuration));
        }));
    if (attempt->start() != 0) {
        m_reconnect.failed(QXL::monotonicMs());
        return;
    }
    m_attempt = attempt;
    // The second runs from the start of the attempt, not from each ping: with a start at 5000 ms,
    // a ping arriving at 5700 ms waits 300 ms at most. If the timer cannot be armed the grace
    // counts as over, since nothing would end the wait.
    m_pingGraceOver = !m_pingGrace.arm(getEventLoop(), MillisecondTimer::Clock::now() + kPingGrace);
}

void QXCPQXAServConnection::linkSettled(const QXL::QXLAccesserOnceSP& link, QXL::QXLMessagePtr configuration) {
    m_attempt.reset();
    m_pingGrace.disarm();
    m_pingGraceOver = true;
    if (!link) {
        m_reconnect.failed(QXL::monotonicMs());
    } else {
        // The connection is stored first because the steps below need it; do_subscribe() does
        // nothing without one.
        m_agentConnection = link;
        m_reconnect.succeeded();
        notifyConnectionState(std::move(configuration));
        finishStaleTasks();
        boost::intrusive_ptr<CommandHandler> commands(new CommandHandler(this));
        commands->do_subscribe(m_subscribers);
    }
    // Runs on success and failure alike, and last, so the director is sent the new connection
    // state before any "ok".
    answerHeldPings();
}

void QXCPQXAServConnection::holdPingAnswer(QXL::QXLMessagePtr reply) {
    if (reply) m_heldPings.push_back(std::move(reply));
}

void QXCPQXAServConnection::answerHeldPings() {
    std::vector<QXL::QXLMessagePtr> held;
    // The list is emptied before sending, so a ping held meanwhile goes into a fresh list and
    // cannot disturb the loop.
    held.swap(m_heldPings);
    for (QXL::QXLMessagePtr& reply : held) {
        // The link is tested for each reply as it leaves. If "ok" cannot be added, the reply still
        // goes out without it.
        if (m_agentConnection) {
            std::unique_ptr<QXL::QXLMessageIterator> at(reply->newIterator());
            if (!at || at->seek(kData) != 0 || QXL::QXLOperatorFunctionalPrototype::addOk(*at) != 0)
                QXCP_LOG_FAILED_CALL("QXLOperatorFunctionalPrototype::addOk");
        }
        if (m_Accesser) m_Accesser->send(reply.release(), -1);
    }
}
