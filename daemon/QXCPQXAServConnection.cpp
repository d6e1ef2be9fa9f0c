// servconn: the operator object, its factory, the pending records and the
// connection state.
#include "QXCPQXAServConnection.h"

#include <memory>

#include "QXARequestContext.h"
#include "agent_connect.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/op_errors.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kSystem = QXL::elementId("system");
constexpr int kGetConfig = QXL::elementId("get_config");

class QXCPQXAServConnectionFactory : public QXL::QXLOpFactory {
public:
    QXCPQXAServConnectionFactory(const std::string& name, int number) : QXL::QXLOpFactory(name, number) {}

    QXL::QXLOperatorSP createOperator() override {
        QXL::QXLOperatorSP op(new QXCPQXAServConnection());
        op->setID(getID());
        return op;
    }
    QXL::QXLAccesserSP createAccesser(const QXL::QXLOperatorSP& op) override {
        return QXL::QXLAccesserSP(new QXL::QXLAccesserOncePrototype(op, this, false));
    }
};

const char kBrokenText[] = "connection to QXAgent was broken";

}  // namespace

boost::intrusive_ptr<QXL::QXLOpFactory> makeServconnFactory() {
    return boost::intrusive_ptr<QXL::QXLOpFactory>(new QXCPQXAServConnectionFactory("servconn", 32));
}

QXCPQXAServConnection::QXCPQXAServConnection() : m_finishStaleTasks(true) {}

QXCPQXAServConnection::~QXCPQXAServConnection() {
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
    if (from && from == m_Accesser)
        handleRequest(std::move(owned));
    else
        handleResponse(std::move(owned));
}

QXL::QXLMessagePtr QXCPQXAServConnection::forget(const std::string& id) {
    auto pending = m_pendingMessages.find(id);
    if (pending == m_pendingMessages.end()) return QXL::QXLMessagePtr();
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
        QXL::auto_destroy<QXL::QXLMessage> copy(message);
        std::string key;
        if (!message || message->getID(key) != 0 || key.empty()) break;
        // A repeated id takes the entry over; the earlier copy is released
        // with its context (and so its timer), unanswered: its answer,
        // should the agent send one, passes on like any unmatched message.
        forget(key);
        m_pendingMessages[key] = std::move(copy);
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
            handleResponse(std::move(reply));
        } else {
            // Without a reply the record would outlive its timer: drop it.
            std::string key;
            message->getID(key);
            auto pending = m_pendingMessages.find(key);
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
            if (m_requestContexts.count(copy)) notify(copy, NOTIFY_BROKEN, std::string());
        }
        m_requestContexts.clear();
    }
    m_pendingMessages.clear();
    m_agentConnection.reset();
    notifyConnectionState();
}

void QXCPQXAServConnection::notifyConnectionState() {
    QXL::auto_destroy<QXL::QXLMessage> packet(genPacket(std::string(), 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!packet.get()) {
        QXCP_LOG_FAILED_CALL("genPacket");
        return;
    }
    QXL::auto_destroy<QXL::QXLMessage> state(packet->copy(false));
    if (!state.get()) {
        QXCP_LOG_FAILED_CALL("message->copy");
        state.reset(packet.release());
    } else {
        QXL::QXLAccesserOnceSP connection;
        connection.swap(m_agentConnection);
        if (connection) {
            QXL::QXLMessage* answer = nullptr;
            std::unique_ptr<QXL::QXLMessageIterator> p(packet->newIterator());
            if (!p) {
                QXCP_LOG_FAILED_CALL("message->newIterator");
            } else if (p->seek(kData) != 0) {
                QXCP_LOG_FAILED_CALL("p->seek");
            } else if (p->newChild(kSystem) != 0 || p->newChild(kGetConfig) != 0) {
                QXCP_LOG_FAILED_CALL("p->newChild");
            } else if (!connection->send(packet.release(), -1)) {
                QXCP_LOG_FAILED_CALL("m_agentConnection->send");
            } else {
                // The agent must not hold the daemon for ever: the answer is
                // awaited as long as its greeting.
                connection->setReceiveTimeout(static_cast<int>(get_agent_greeting_timeout()));
                answer = connection->receive();
                connection->setReceiveTimeout(0);
                if (!answer) QXCP_LOG_FAILED_CALL("m_agentConnection->receive");
            }
            if (answer) {
                state.reset(answer);
                m_agentConnection.swap(connection);
            }
        }
    }
    if (state->addTarget(QXL::QXLConfiguration::subscriptionName) != 0) QXCP_LOG_FAILED_CALL("message->addTarget");
    if (m_Accesser && !m_Accesser->send(state.release(), -1)) QXCP_LOG_FAILED_CALL("m_Accesser->send");
}
