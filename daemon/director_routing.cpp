// QXCPDirectorPrototype: the routing entry. A web client's request is
// routed once "servconn" has been asked about the agent link: read directly
// when the link is up in this process, else by a ping whose answer the
// request waits for (AgentConnectionStateHandler); everything else is
// routed at once.
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "QXCPCONDirector.h"
#include "agent_link_state.h"
#include "log_dump.h"
#include "logger.h"
#include "qxl/handlers.h"
#include "qxl/op_errors.h"
#include "reply_hold.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/connection_info.h"
#include "sdk/info_records.h"
#include "sdk/message_iterator.h"

namespace {

const char kSystem[] = "system";
const char kXslt[] = "xslt";

class AgentConnectionStateHandler;

// Ends the wait of one request for its ping's answer.
class PingTimer : public QXL::QXLTimeoutHandlerPrototype {
public:
    explicit PingTimer(AgentConnectionStateHandler* handler) : m_handler(handler) {}
    void timeoutEvent() override;
    void forget() { m_handler = nullptr; }

private:
    AgentConnectionStateHandler* m_handler;  // clears this pointer before it goes
};

// Holds a web client's request while its ping is on the way, then routes
// it: with flag 0x400 unless the answer holds "/data/ok". An answer that
// cannot be read, a lost link to "servconn" and a ping that is not
// answered in time all count as an unreachable agent, so the request is
// routed (and answered) in every case.
class AgentConnectionStateHandler : public QXL::QXLTaskHandlerPrototype {
public:
    AgentConnectionStateHandler(QXL::QXLMessagePtr request, const QXL::QXLAccesserSP& from,
                                QXCPDirectorPrototype* director)
        : m_request(std::move(request)), m_from(from), m_director(director) {}

    ~AgentConnectionStateHandler() override { stopTimer(); }

    // The request again, when the ping could not be sent.
    QXL::QXLMessagePtr takeRequest() { return std::move(m_request); }

    void startTimer(const QXL::QXLEventLoopSP& loop, int seconds) {
        if (!loop) return;
        m_loop = loop;
        m_timer = new PingTimer(this);
        m_timer->set(seconds, 0);
        m_loop->addHandler(m_timer);
    }

    void handle(QXL::QXLMessage* answer) override {
        QXL::auto_destroy<QXL::QXLMessage> holder(answer);
        bool agentDown = true;
        if (answer) {
            std::unique_ptr<const QXL::QXLMessageIterator> it(answer->newIterator());
            if (!it) {
                QXCP_LOG_FAILED_CALL("_message->newIterator()");
            } else {
                agentDown = it->seekPresence(std::string("/data/ok")) != 0;
            }
        }
        settle(agentDown);
    }

    void connectionLost(int) override { settle(true); }

    void expired() {
        boost::intrusive_ptr<AgentConnectionStateHandler> keep(this);
        if (m_request) mainLog.error("no answer to the ping of servconn in %d seconds", m_director->getPingTimeout());
        settle(true);
    }

private:
    void stopTimer() {
        if (!m_timer) return;
        m_timer->forget();
        if (m_loop) m_loop->delHandler(m_timer);
        m_timer.reset();
        m_loop.reset();
    }

    void settle(bool agentDown) {
        stopTimer();
        QXL::QXLMessagePtr request = takeRequest();
        if (!request) return;
        QXCPDirectorSP director;
        director.swap(m_director);
        QXL::QXLAccesserSP from;
        from.swap(m_from);
        director->pingSettled(std::move(request), from, agentDown);
    }

    QXL::QXLMessagePtr m_request;
    QXL::QXLAccesserSP m_from;
    QXCPDirectorSP m_director;
    QXL::QXLEventLoopSP m_loop;
    boost::intrusive_ptr<PingTimer> m_timer;
};

void PingTimer::timeoutEvent() {
    if (m_handler) m_handler->expired();
}

// Sets a flag for a scope and puts the previous value back.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : m_flag(flag), m_previous(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_previous; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

bool addressed_to(const std::vector<std::string>& targets, const char* name) {
    for (const std::string& target : targets)
        if (target == name) return true;
    return false;
}

// The "configuration" command to "system" is the director's own.
bool is_configuration_command(const QXL::QXLMessage& message, const std::vector<std::string>& targets) {
    if (!addressed_to(targets, kSystem)) return false;
    std::unique_ptr<const QXL::QXLMessageIterator> it(message.newIterator());
    return it && it->seekPresence(std::string("/data/system/configuration")) == 0;
}

// An "xslt" request with a command that brings its own stylesheet text.
bool carries_stylesheet_source(const QXL::QXLMessage& message, const std::vector<std::string>& targets) {
    if (!addressed_to(targets, kXslt)) return false;
    std::unique_ptr<const QXL::QXLMessageIterator> it(message.newIterator());
    if (!it || it->seek(std::string("/data")) != 0 || it->firstChild() != 0) return false;
    do {
        if (it->firstChild() != 0) continue;
        do {
            if (it->seekPresence(std::string("stylesheet/source")) == 0) return true;
        } while (it->nextSibling() == 0);
        it->seekParent();
    } while (it->nextSibling() == 0);
    return false;
}

bool addresses_subscription(const std::vector<std::string>& targets) {
    static const char* const names[] = {QXL::QXLEvent::subscriptionName, QXL::QXLRequestProgressData::subscriptionName,
                                        QXL::QXLConfiguration::subscriptionName};
    for (const char* name : names)
        if (addressed_to(targets, name)) return true;
    return false;
}

}  // namespace

void QXCPDirectorPrototype::handleIncoming(QXL::QXLMessage* incoming, const QXL::QXLAccesserSP& from) {
    QXL::auto_destroy<QXL::QXLMessage> message(incoming);
    if (!message.get()) return;
    QXCPDirectorSP keep(refCount() > 0 ? this : nullptr);

    const bool fromServconn = from.get() == m_Accesser.get();
    const bool fromWebClient = from && is_webclient(from->getID());
    bool debug = false;
    if (!fromServconn) {
        if (!fromWebClient) debug = guess_local_target(*message);
        std::unique_ptr<const QXL::QXLMessageIterator> it(message->newIterator());
        std::string host;
        if (it && it->getValue(host, std::string("/dst/host")) == 0 && !host.empty())
            m_hosts.insert(std::make_pair(host, QXL::QXLConnectionInfo()));
    }
    // A paced reply of the daemon's own operators waits for its time here,
    // not in the worker that made it.
    ReplyHoldClock::time_point until;
    if (!fromServconn && !fromWebClient && takeReplyHold(*message, &until)) {
        QXL::QXLMessagePtr now = m_heldReplies.hold(getEventLoop(), QXL::QXLMessagePtr(message.release()), from, until);
        if (!now) return;
        message.reset(now.release());
    }
    if (debug && agentLog.level(-1) > 5) {
        agentLog.dump(5, "message from local origin " + message->getOrigin() + " to some local target",
                      message_dump_text(message.get()));
    }

    if (!fromWebClient) {
        routeLocally(std::move(message), from, false);
    } else if (!m_accesser_pipe) {
        // No link to "servconn" to ask: the agent is unreachable.
        routeAfterPing(std::move(message), from, true);
    } else if (m_pingsWaiting == 0 && agentLinkUpHere()) {
        // A ping would only answer "ok". While requests wait for their
        // pings, later ones ping too, so none overtakes an earlier one.
        routeAfterPing(std::move(message), from, false);
    } else {
        pingBeforeRouting(std::move(message), from);
    }
}

bool QXCPDirectorPrototype::agentLinkUpHere() const {
    const QXL::QXLAccesserOncePrototype* link = dynamic_cast<const QXL::QXLAccesserOncePrototype*>(m_Accesser.get());
    if (!link || !link->servesInProcess()) return false;
    const AgentLinkState* state = dynamic_cast<const AgentLinkState*>(link->getOperator().get());
    return state && state->agentLinkUp();
}

void QXCPDirectorPrototype::pingSettled(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from, bool agentDown) {
    if (m_pingsWaiting > 0) --m_pingsWaiting;
    routeAfterPing(std::move(message), from, agentDown);
}

void QXCPDirectorPrototype::pingBeforeRouting(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from) {
    QXL::QXLMessagePtr ping = get_ping_message();
    if (!ping) {
        QXCP_LOG_FAILED_CALL("get_ping_message");
        notify(message.release(), 2, std::string());
        return;
    }
    std::string id;
    if (message->getID(id) != 0) id.clear();
    boost::intrusive_ptr<AgentConnectionStateHandler> handler(
        new AgentConnectionStateHandler(std::move(message), from, this));
    if (m_accesser_pipe->post(ping.release(), handler, &id, true) != 0) {
        QXCP_LOG_FAILED_CALL("m_accesser_pipe->post");
        notify(handler->takeRequest().release(), 2, std::string());
        return;
    }
    ++m_pingsWaiting;
    handler->startTimer(getEventLoop(), m_pingTimeout);
}

void QXCPDirectorPrototype::routeAfterPing(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from,
                                           bool agentDown) {
    if (!message) return;
    if (agentDown) {
        int type = 0;
        if (message->getType(type) != 0) type = 0;
        message->setType(type | QXL::QXL_TYPE_AGENT_DOWN);
    }
    routeLocally(std::move(message), from, true);
}

void QXCPDirectorPrototype::routeLocally(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from,
                                         bool fromWebClient) {
    if (!message) return;
    FlagScope scope(m_commandFromWebClient, fromWebClient);
    const std::vector<std::string> targets = QXL::getMessageTargets(*message);
    if (fromWebClient && carries_stylesheet_source(*message, targets)) {
        refuseFromWebClient(std::move(message), from, "stylesheet source is not accepted from a web-server client");
        return;
    }
    // What goes to a subscription name reaches the operators as the agent's
    // own word (events, progress into the operation log): only the agent's
    // link and the daemon's own operators may send it.
    if (fromWebClient && addresses_subscription(targets)) {
        refuseFromWebClient(std::move(message), from, "events are not accepted from a web-server client");
        return;
    }
    if (is_configuration_command(*message, targets)) {
        QXL::QXLOperatorFunctionalPrototype::handleIncoming(message.release(), from);
        return;
    }
    route(message.release(), from, targets);
}

void QXCPDirectorPrototype::refuseFromWebClient(QXL::QXLMessagePtr message, const QXL::QXLAccesserSP& from,
                                                const std::string& text) {
    mainLog.error("%s (refused for %s)", text.c_str(), from ? from->getID().c_str() : "");
    int type = 0;
    if (!from || message->getType(type) != 0 || (type & QXL::QXL_TYPE_WANT_REPLY) == 0) return;
    QXL::QXLMessagePtr reply = QXL::makeErrorReply(*message, getID(), QXL::QXLErrors::INVALID_REQUEST,
                                                   QXL::formatErrorWithCode(QXL::QXLErrors::table(),
                                                                            QXL::QXLErrors::INVALID_REQUEST, {text}));
    if (reply) from->send(reply.release(), -1);
}
