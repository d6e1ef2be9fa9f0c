// servconn's commands on the director's link: "ping" (connect when needed)
// and "subscribe".
#include <algorithm>
#include <iterator>
#include <set>
#include <memory>

#include <boost/bind/bind.hpp>

#include "QXCPQXAServConnection.h"
#include "application.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/operator_functional.h"
#include "qxl/pipe.h"
#include "sdk/auto_destroy.h"
#include "sdk/reader_writer.h"

namespace {
constexpr int kData = QXL::elementId("data");
constexpr int kSystem = QXL::elementId("system");
constexpr int kSubscribe = QXL::elementId("subscribe");
constexpr int kName = QXL::elementId("name");

typedef std::unique_ptr<QXL::QXLMessageIterator> IteratorP;

// The "subscribe" element with one "name" per name, in the set's order;
// the iterator stays at the parent.
int put_subscribe_list(QXL::QXLMessageIterator& p, const QXAgentSubscribersSet& names) {
    if (p.newChild(kSubscribe) != 0) return -1;
    for (const std::string& name : names) {
        if (p.newChild(kName) != 0 || p.putValue(name, 0) != 0 || p.seekParent() != 0) return -1;
    }
    return p.seekParent();
}
}  // namespace

QXCPQXAServConnection::CommandHandler::CommandHandler(QXCPQXAServConnection* op) : m_op(op), m_holdReply(false) {
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    m_commands["ping"] = boost::bind(&CommandHandler::ping, this, _1, _2);
    m_commands["subscribe"] = boost::bind(&CommandHandler::subscribe, this, _1, _2);
}

void QXCPQXAServConnection::CommandHandler::connectionLost(int) {}

void QXCPQXAServConnection::CommandHandler::handle(QXL::QXLMessage* message) {
    QXL::auto_destroy<QXL::QXLMessage> held(message);
    if (!message) return;
    // The operator must outlive its commands (a ping may drop references).
    boost::intrusive_ptr<QXCPQXAServConnection> keep(m_op);
    IteratorP it(message->newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("message->newIterator");
        return;
    }
    if (it->seek(kData) != 0 || it->firstChild() != 0) return;

    QXL::auto_destroy<QXL::QXLMessage> reply;
    IteratorP preply;
    if (wantsReply(message)) {
        reply.reset(message->genReply(m_op->getID()));
        if (!reply.get()) {
            QXCP_LOG_FAILED_CALL("message->genReply");
            return;
        }
        preply.reset(reply->newIterator());
        if (!preply) {
            QXCP_LOG_FAILED_CALL("reply->newIterator");
            return;
        }
        if (preply->seek(kData) != 0 && preply->newChild(kData) != 0) QXCP_LOG_FAILED_CALL("preply->seek");
    }
    m_holdReply = false;
    do {
        auto command = m_commands.find(it->getName());
        if (command == m_commands.end()) continue;
        IteratorP at(it->clone(false));
        if (at) command->second(*at, preply.get());
    } while (it->nextSibling() == 0);
    preply.reset();

    if (reply.get() && m_holdReply) {
        m_op->holdPingAnswer(QXL::QXLMessagePtr(reply.release()));
        return;
    }
    if (reply.get() && m_op->m_Accesser) m_op->m_Accesser->send(reply.release(), -1);
}

void QXCPQXAServConnection::CommandHandler::ping(QXL::QXLMessageIterator&, QXL::QXLMessageIterator* reply) {
    // Within the back-off after failed connects the answer says at once that
    // the agent is unreachable: every web request pings, and an attempt
    // each would flood the agent and the log.
    if (!m_op->m_agentConnection && !m_op->m_attempt && m_op->m_reconnect.due(QXL::monotonicMs())) m_op->startLinking();
    // While the link is being made the answer waits for it, a second at
    // most: an agent that greets at once is found at once, one that does
    // not leaves the request to be answered as without an agent.
    if (reply && m_op->holdsPingAnswers()) {
        m_holdReply = true;
        return;
    }
    if (reply && m_op->m_agentConnection && QXL::QXLOperatorFunctionalPrototype::addOk(*reply) != 0)
        QXCP_LOG_FAILED_CALL("QXLOperatorFunctionalPrototype::addOk");
}

void QXCPQXAServConnection::CommandHandler::subscribe(QXL::QXLMessageIterator& request, QXL::QXLMessageIterator*) {
    if (request.firstChild(kName) != 0) return;
    QXAgentSubscribersSet names;
    do {
        std::string name;
        if (request.getValue(name, 0) == 0 && !name.empty() && name != m_op->getID()) names.insert(name);
    } while (request.nextSibling(kName) == 0);
    if (names.empty()) return;

    if (m_op->m_agentConnection) {
        QXAgentSubscribersSet fresh;
        std::set_difference(names.begin(), names.end(), m_op->m_subscribers.begin(), m_op->m_subscribers.end(),
                            std::inserter(fresh, fresh.end()));
        do_subscribe(fresh);
        m_op->m_subscribers.insert(fresh.begin(), fresh.end());
    } else {
        m_op->m_subscribers.insert(names.begin(), names.end());
    }
}

void QXCPQXAServConnection::CommandHandler::do_subscribe(const QXAgentSubscribersSet& names) {
    if (names.empty() || !m_op->m_agentConnection) return;
    QXL::auto_destroy<QXL::QXLMessage> message(m_op->genPacket(std::string(), 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!message.get()) {
        QXCP_LOG_FAILED_CALL("m_op->genPacket");
        return;
    }
    IteratorP p(message->newIterator());
    if (!p) {
        QXCP_LOG_FAILED_CALL("message->newIterator");
        return;
    }
    if (p->seek(kData) != 0) {
        QXCP_LOG_FAILED_CALL("p->seek");
        return;
    }
    if (p->newChild(kSystem) != 0) {
        QXCP_LOG_FAILED_CALL("p->newChild");
        return;
    }
    if (put_subscribe_list(*p, names) != 0) {
        QXCP_LOG_FAILED_CALL("p->putObject");
        return;
    }
    p.reset();
    m_op->notify(message->copy(false), NOTIFY_RECORD, std::string());
    if (!m_op->m_agentConnection->send(message.release(), -1)) QXCP_LOG_FAILED_CALL("m_op->m_agentConnection->send");
}
