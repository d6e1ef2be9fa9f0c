// QXCPDirectorPrototype: construction, the run, the agent link, clients,
// messages without a local target and the reports of the pools.
#include "QXCPCONDirector.h"

#include <string>

#include "director_agent_events.h"
#include "located_error.h"
#include "logger.h"
#include "qxl/op_errors.h"
#include "sdk/agent_configuration.h"
#include "sdk/info_records.h"
#include "sdk/message_iterator.h"

namespace {

const char kDirectorName[] = "qxcpd";
const char kServconn[] = "servconn";
const char kAgentBroken[] = "connection to QXAgent was broken";

// A message whose type cannot be read counts as one that wants no reply.
bool wantsReply(const QXL::QXLMessage& message) {
    int type = 0;
    return message.getType(type) == 0 && (type & QXL::QXL_TYPE_WANT_REPLY) != 0;
}

}  // namespace

// The initializer of m_unfinished calls m_panelLimits, so the limits must be constructed before
// it. The callback given to m_heldReplies captures this and sends a released message back through
// routeLocally.
QXCPDirectorPrototype::QXCPDirectorPrototype()
    : QXL::QXLDirectorPrototype(kDirectorName, QXL::QXLEventLoopSP(new QXL::QXLEventLoopPrototype()), nullptr),
      m_version(QXL::QXL_PROTOCOL_VERSION),
      m_pingTimeout(DEFAULT_PING_TIMEOUT),
      m_pingsWaiting(0),
      m_commandFromWebClient(false),
      m_webClients(0),
      m_refusedClients(0),
      m_unfinished(new QXL::QXLInputBudget(m_panelLimits.unfinishedBound())),
      m_idleClosed(0),
      m_stalledClosed(0),
      m_unfinishedClosed(0),
      m_unfinishedLargest(0),
      m_heldReplies([this](QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from) {
          routeLocally(std::move(message), from, false);
      }) {
    // Counts each pipe the budget ends and remembers the largest amount held: endings with 300,
    // 900 and 500 leave a count of 3 and a maximum of 900. The callback captures this, so it has
    // to be detached before the director's memory goes.
    m_unfinished->onEnd([this](QXL::QXLBufferedPipePrototype&, size_t held, size_t) {
        ++m_unfinishedClosed;
        if (held > m_unfinishedLargest) m_unfinishedLargest = held;
    });
    addOperators();
    addMethod("configuration", QXLOpMethodInfo(&QXCPDirectorPrototype::configuration));
    addMethod("version", QXLOpMethodInfo(&QXCPDirectorPrototype::getVersion));
    m_subscribers.insert(std::make_pair(std::string(QXL::QXLRequestProgressData::subscriptionName),
                                        make_log_interceptor(this)));
}

// The base's shutdown reaches back into the derived parts (disconnect
// reports, pending pings): it runs while they still exist.
QXCPDirectorPrototype::~QXCPDirectorPrototype() {
    stopClientSweep();
    // Held replies would be routed through this object, so they are dropped before the shutdown
    // starts.
    m_heldReplies.clear();
    shutdown();
    // A web client's pipe may outlive the director.
    m_unfinished->onEnd(nullptr);
}

// Blocks in the event loop once start has succeeded; after a failed start the loop is not entered.
int QXCPDirectorPrototype::run(const QXL::QXLMessage* configuration) {
    if (start(configuration) != 0) return -1;
    getEventLoop()->loop();
    return 0;
}

// The configuration is set before the operators run, and the operators run before the listeners
// open, so a client is not accepted ahead of the operators that serve it. Only a missing event
// loop or a listener failure makes the start fail.
int QXCPDirectorPrototype::start(const QXL::QXLMessage* configuration) {
    if (!getEventLoop()) return -1;
    setConfiguration(configuration);
    runOperators();
    if (initListeners() != 0) return -1;
    startClientSweep();
    // The daemon serves its pages without the agent link too.
    connect_to_qxagent();
    reconfigure();
    preloadStylesheets();
    return 0;
}

int QXCPDirectorPrototype::stop() { return QXL::QXLDirectorPrototype::stop(); }

// Moves the "servconn" accesser out of the table into m_Accesser, the link that defaultHandle
// forwards to. Since the entry is erased, a further call fails unless a new one has been
// registered. Each failed step throws to the single handler below, which logs the text and returns
// -1.
int QXCPDirectorPrototype::connect_to_qxagent() {
    try {
        accessers_t::iterator entry = m_accessers.find(kServconn);
        QXL::QXLAccesserSP accesser;
        if (entry != m_accessers.end()) {
            accesser = entry->second;
            m_accessers.erase(entry);
        }
        if (!accesser) throw std::runtime_error("Cannot find accesser to operator connection");
        m_Accesser = accesser;
        m_accesser_pipe = m_Accesser->getFreeTransport();
        if (!m_accesser_pipe) throw QXCP_LOCATED_ERROR("m_Accesser->getFreeTransport has failed.");
        // The handler is registered before the subscribe message is sent, so that a configuration
        // arriving right after it already finds its receiver.
        if (m_accesser_pipe->subscribe(QXL::QXLConfiguration::subscriptionName,
                                       make_agent_configuration_handler(this)) != 0)
            throw QXCP_LOCATED_ERROR("m_accesser_pipe->subscribe has failed.");
        QXL::QXLMessagePtr subscribe = get_subscribe_message();
        if (!subscribe) throw QXCP_LOCATED_ERROR("get_subscribe_message has failed.");
        // release() gives up ownership before the send, so nothing is freed here even when the
        // send fails.
        if (!m_Accesser->send(subscribe.release(), -1)) throw QXCP_LOCATED_ERROR("m_Accesser->send has failed.");
    } catch (const std::exception& e) {
        mainLog.error("%s", e.what());
        return -1;
    }
    return 0;
}

void QXCPDirectorPrototype::defaultHandle(QXL::QXLMessage* message, const QXL::QXLAccesserSP& from,
                                          const std::vector<std::string>& unknown) {
    if (!message) return;
    // Without a link there is nowhere to forward to, and a message that came from the agent must
    // not be sent back to it; the base handles both cases.
    if (!m_Accesser || from.get() == m_Accesser.get()) {
        QXL::QXLDirectorPrototype::defaultHandle(message, from, unknown);
        return;
    }
    // The link is given a copy because the original is still needed below for the error answer. A
    // failed copy is treated like a failed send.
    QXL::QXLMessage* copy = message->copy(false);
    if (copy && m_Accesser->send(copy, -1)) return;
    // The agent link cannot take it: a sender waiting for the answer hears
    // so at once rather than never.
    if (wantsReply(*message)) answerError(*message, from, -1, kAgentBroken);
}

// Adds log lines for codes 1 and 5 and then passes every call on to the base unchanged. The
// message may be null, in which case the origin is empty; code 1 without a text is not logged.
void QXCPDirectorPrototype::notify(QXL::QXLMessage* message, int code, const std::string& text) {
    const std::string origin = message ? message->getOrigin() : std::string();
    if (code == 1 && !text.empty())
        mainLog.error("%s has died while processing of a message from %s", text.c_str(), origin.c_str());
    if (code == 5)
        mainLog.error("processing of a message from %s to %s has been timed out", text.c_str(), origin.c_str());
    QXL::QXLDirectorPrototype::notify(message, code, text);
}

void QXCPDirectorPrototype::broadcastDisconnect(const QXL::QXLAccesserSP& accesser, const std::string& name,
                                                const std::string& s2, const std::string& s3, const std::string& s4,
                                                const std::string& s5) {
    // "servconn" hears of no client's departure through the base.
    QXL::QXLAccesserSP agent;
    // m_Accesser is empty while the base broadcasts and is put back by the second swap. Until
    // then, defaultHandle would treat the link as absent and leave messages to the base.
    agent.swap(m_Accesser);
    QXL::QXLDirectorPrototype::broadcastDisconnect(accesser, name, s2, s3, s4, s5);
    m_Accesser.swap(agent);
}

// The value starts out as the protocol version constant set in the constructor, not as a release
// number of the panel.
int QXCPDirectorPrototype::getVersion(QXL::QXLMessageIterator&, QXL::QXLMessageIterator& answer) {
    answer.putValue(m_version, std::string("version"));
    return 0;
}
