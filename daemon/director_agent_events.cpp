// The agent's configuration announcements and the local progress reports
// that become operation-log entries.
#include "director_agent_events.h"

#include <memory>

#include "QXCPCONDirector.h"
#include "application.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "logger.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kSystem = QXL::elementId("system");
constexpr int kOpLog = QXL::elementId("op_log");
constexpr int kPutOps = QXL::elementId("put_ops");

class AgentConfigurationHandler2 : public QXL::QXLTaskHandlerPrototype {
public:
    explicit AgentConfigurationHandler2(QXCPDirectorPrototype* director) : m_director(director) {}

    void handle(QXL::QXLMessage* event) override {
        if (!event) return;
        QXL::auto_destroy<QXL::QXLMessage> holder(event);
        QXL::QXLConfiguration configuration;
        std::unique_ptr<const QXL::QXLMessageIterator> it(event->newIterator());
        if (it && it->seek(kData) == 0) {
            // An event carries the record under "data"; the agent's answer
            // to the configuration query under "data"/"system".
            if (it->getObj(configuration, QXL::QXLConfiguration::eventTag) != 0 && it->seek(kSystem) == 0)
                it->getObj(configuration, QXL::QXLConfiguration::eventTag);
        }
        QXCPApplication::instance().setQXLConfiguration(configuration);
        holder.reset();
        m_director->reconfigure();
    }

    void connectionLost(int) override {}

private:
    QXCPDirectorPrototype* m_director;  // owns the pipe that holds this handler
};

// Turns progress reports of local operators into "op_log" "put_ops"
// requests for the agent.
class LogSubscriptionInterseptor : public QXL::QXLAccesserOncePrototype {
public:
    explicit LogSubscriptionInterseptor(QXCPDirectorPrototype* director)
        : QXL::QXLAccesserOncePrototype(QXL::QXLOperatorSP(), QXL::QXLOpFactorySP(), false), m_director(director) {}

    bool send(QXL::QXLMessage* message, int) override {
        if (!message) return false;
        QXL::auto_destroy<QXL::QXLMessage> event(message);
        // Progress from the agent or from a web client is not ours to log.
        if (!is_local_name(event->getOrigin())) return false;
        QXL::QXLMessage* request = get_putops_message(*m_director, *event);
        if (!request) return false;
        event.reset();
        m_director->handleIncoming(request, QXL::QXLAccesserSP());
        return true;
    }

private:
    QXCPDirectorPrototype* m_director;  // its subscriber table holds this one
};

// A new "op_log" request; the iterator stands on its "put_ops" element and
// its getMessage() is the request. Null when it cannot be made (logged).
std::unique_ptr<QXL::QXLMessageIterator> get_putops_message_template(QXCPDirectorPrototype& director) {
    QXL::auto_destroy<QXL::QXLMessage> request(director.genPacket("op_log", 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!request.get()) {
        QXCP_LOG_FAILED_CALL("QXCPDirector::instance().genPacket");
        return nullptr;
    }
    std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("message->newIterator");
        return nullptr;
    }
    if (it->seek(kData) != 0 || it->newChild(kOpLog) != 0 || it->newChild(kPutOps) != 0) {
        QXCP_LOG_FAILED_CALL("p->newChild");
        return nullptr;
    }
    request.release();
    return it;
}

}  // namespace

QXL::QXLMessage* get_putops_message(QXCPDirectorPrototype& director, const QXL::QXLMessage& event) {
    std::unique_ptr<QXL::QXLMessageIterator> pdst(get_putops_message_template(director));
    if (!pdst) return nullptr;
    QXL::auto_destroy<QXL::QXLMessage> request(pdst->getMessage());
    std::string id;
    if (event.getID(id) != 0) {
        QXCP_LOG_FAILED_CALL("_src.getID");
        return nullptr;
    }
    if (request->setID(id) != 0) {
        QXCP_LOG_FAILED_CALL("dst->setID");
        return nullptr;
    }
    std::unique_ptr<const QXL::QXLMessageIterator> psrc(event.newIterator());
    if (!psrc) {
        QXCP_LOG_FAILED_CALL("_src->newIterator");
        return nullptr;
    }
    if (psrc->seek(kData) != 0) {
        QXCP_LOG_FAILED_CALL("psrc->seek");
        return nullptr;
    }
    if (psrc->firstChild() != 0) {
        QXCP_LOG_FAILED_CALL("psrc->firstChild");
        return nullptr;
    }
    do {
        if (pdst->copyToChild(psrc.get()) != 0) {
            QXCP_LOG_FAILED_CALL("pdst->copyToChild");
            return nullptr;
        }
    } while (psrc->nextSibling() == 0);
    pdst.reset();
    return request.release();
}

QXL::QXLTaskHandlerSP make_agent_configuration_handler(QXCPDirectorPrototype* director) {
    return QXL::QXLTaskHandlerSP(new AgentConfigurationHandler2(director));
}

QXL::QXLAccesserSP make_log_interceptor(QXCPDirectorPrototype* director) {
    return QXL::QXLAccesserSP(new LogSubscriptionInterseptor(director));
}
