// QXACall: construction, the raw exchange on the synchronous connection,
// and the environment calls.
#include "QXACall.h"

#include <cerrno>
#include <chrono>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "env_cache.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/env_manager.h"
#include "qxl/op_errors.h"
#include "protocol/protocol_errors.h"
#include "protocol/time_text.h"
#include "qxl/upload_dir.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/request.h"
#include "sync_access.h"

namespace {

// Computed at compile time; timeoutAnswer() builds its error elements from these ids.
constexpr int kData = QXL::elementId("data");
constexpr int kError = QXL::elementId("error");
constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");

// Returns only a connected connection. Every other case, a null provider included, is logged here
// and gives null, so callers add no log line of their own.
boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> syncConnection(
    const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider, const QXL::QXLEID& eid) {
    boost::intrusive_ptr<QXL::QXLAccessPrototype> access = provider ? provider->getAccess() : nullptr;
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection =
        access ? access->getSyncConnection(eid, std::string()) : nullptr;
    if (!connection || !connection->isConnected()) {
        mainLog.error("Connection to QXAgent is not established");
        return nullptr;
    }
    return connection;
}

// Messages a wait read but does not await, handed back to the connection's
// queue when the wait ends: another receive of the page may await them.
class SetAside {
public:
    explicit SetAside(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider, const QXL::QXLEID& eid)
        : m_provider(provider), m_eid(eid) {}
    // Runs on each way out of sendAndWait() once waiting has begun. Queuing a message back inside
    // the loop could make the next read return the same one again; here they go back together, in
    // the order they arrived. Without a connection they are destroyed with m_held.
    ~SetAside() {
        // Leaves before syncConnection(), which would log an error for a lost connection even with
        // nothing to hand back.
        if (m_held.empty()) return;
        boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection = syncConnection(m_provider, m_eid);
        for (QXL::QXLMessagePtr& message : m_held)
            if (connection) connection->queueMessage(message.release());
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
    // Takes ownership, so the caller must clear its own pointer afterwards.
    void hold(QXL::QXLMessage* message) { m_held.emplace_back(message); }

private:
    boost::intrusive_ptr<QXL::QXLAccessProviderPrototype> m_provider;
    QXL::QXLEID m_eid;
    std::vector<QXL::QXLMessagePtr> m_held;
};

// An empty result counts as no id in sendAndWait().
std::string messageId(const QXL::QXLMessage* msg) {
    std::string id;
    msg->getID(id);
    return id;
}

// The answer the daemon's agent link gives a request that the agent did not
// answer within its time-out, here for a wait that ran out: the awaited id
// (when there is one) and "/data/error". Null when it cannot be made.
QXL::QXLMessage* timeoutAnswer(const std::string& id) {
    const int code = QXL::QXLErrors::TIMEOUT;
    // Owns the half-built message, so each early return below destroys it; release() at the end
    // passes it to the caller.
    QXL::auto_destroy<QXL::QXLMessage> answer(QXL::QXLMsgFactory::createNew());
    if (!answer.get() || answer->create("packet") != 0 || answer->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0)
        return nullptr;
    if (!id.empty() && answer->setID(id) != 0) return nullptr;
    std::unique_ptr<QXL::QXLMessageIterator> it(answer->newIterator());
    if (!it || it->newChild(kData) != 0 || it->newChild(kError) != 0 || it->putValue(code, kCode) != 0 ||
        it->putValue(QXL::formatErrorWithCode(QXL::QXLErrors::table(), code), kMessage) != 0)
        return nullptr;
    // The iterator works on the message, so it goes before the message is handed over.
    it.reset();
    return answer.release();
}

// The text of the agent's error that gave `code`; "" when the last error
// recorded is another one.
std::string agentErrorText(int code) {
    const QXL::QXLLastErrorData& last = QXL::getLastErrorData();
    return last.code == code ? last.message : std::string();
}

}  // namespace

// Puts the code that timeoutAnswer() writes and three QXL_REQUEST codes under one test, so callers
// need not tell them apart.
bool QXACall::unanswered(int result) {
    return result == QXL::QXLErrors::TIMEOUT || result == QXL::QXL_REQUEST_TIMEOUT ||
           result == QXL::QXL_REQUEST_CLOSED || result == QXL::QXL_REQUEST_BROKEN;
}

// Without an operator there is no access provider, and each exchange ends with -1 in
// syncConnection().
QXACall::QXACall(const QXCPCallOperatorSP& op) : m_eid(), m_operator(op) {
    if (op) m_access = op->getAccess();
}

QXACall::~QXACall() {
    m_operator.reset();
    m_access.reset();
}

// The connection gets a copy, and msg stays the caller's on success and failure alike. The id is
// stored in msg only once the post went through; sendAndWait() depends on that to learn a
// generated id.
int QXACall::send(QXL::QXLMessage* msg, const std::string& idIn) {
    std::string id = idIn;
    if (id.empty()) id = QXL::generateID();
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection = syncConnection(m_access, QXL::QXLEID());
    if (!connection || !msg) return -1;
    if (msg->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0) return -1;
    errno = 0;
    // Cleared together with errno, so that what is found after post() was set by it. sendAndWait()
    // looks at this code as well, to tell a request whose time is up from other failures.
    QXL::setLastErrorData(0, std::string());
    if (connection->post(msg->copy(false), id) != 0) {
        // A refusal that says why was logged by whoever refused.
        if (QXL::getLastErrorData().code != 0) return -1;
        if (errno != 0) {
            mainLog.error("Failed to write message to QXAgent: %m");
        } else {
            mainLog.error("Failed to pipe QXAgent message");
        }
        return -1;
    }
    msg->setID(id);
    return 0;
}

// A bound of 0 sets no limit on the wait.
int QXACall::receive(QXL::QXLMessage** msg) { return receiveWithin(msg, 0, nullptr); }

// Reads the next message, whatever its id, and gives it to the caller. Running out of time returns
// -1 with *timedOut true and logs nothing, since sendAndWait() logs it with the awaited id;
// another failure returns -1 with *timedOut false and is logged before the return.
int QXACall::receiveWithin(QXL::QXLMessage** msg, int boundMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    if (!msg) return -1;
    *msg = nullptr;
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection = syncConnection(m_access, m_eid);
    if (!connection) return -1;
    if (boundMs > 0) {
        // Only QXCPSyncConnection takes a bound; a connection of another class waits in its own
        // way.
        if (QXCPSyncConnection* own = dynamic_cast<QXCPSyncConnection*>(connection.get())) own->setReadBound(boundMs);
    }
    errno = 0;
    *msg = connection->waitForMsg();
    // ETIMEDOUT counts as a time-out only when a bound was asked for. Otherwise it is logged below
    // as a failed read.
    if (!*msg && boundMs > 0 && errno == ETIMEDOUT) {
        if (timedOut) *timedOut = true;
        return -1;
    }
    if (!*msg) {
        if (errno != 0) {
            mainLog.error("Failed to read message from QXAgent: %m");
        } else {
            mainLog.error("Failed to read message from QXAgent pipe");
        }
        return -1;
    }
    return 0;
}

// Sends *msg when there is one and reads until its answer comes, putting other messages aside.
// Running out of time still returns 0, with a made-up error answer in *msg, so callers must look
// for /data/error and not only at the result. With *msg null it waits for the given id, or takes
// the first message when the id is empty. A result of -1 means that sending, reading or making
// that answer failed.
int QXACall::sendAndWait(QXL::QXLMessage** msg, const std::string& id, int timeout) {
    if (!msg) return -1;
    std::string awaited = id;
    if (*msg) {
        if (send(*msg, id) != 0) {
            // A call whose request's time is up is not sent: it gets the
            // time-out answer at once, as a wait that ran out would.
            if (QXL::getLastErrorData().code != QXL::QXLErrors::TIMEOUT) return -1;
            // Takes over the request, which is destroyed once its id has been read for the answer.
            // On the -1 just above, the request stays with the caller.
            QXL::QXLMessagePtr unsent(*msg);
            *msg = timeoutAnswer(id.empty() ? messageId(unsent.get()) : id);
            return *msg ? 0 : -1;
        }
        // Read after send(), which may have generated the id, and before the request is destroyed
        // at the end of this block.
        awaited = messageId(*msg);
        QXL::QXLMessagePtr sent(*msg);
        *msg = nullptr;
    }
    // One deadline covers the whole wait, so a stream of unrelated messages cannot prolong it.
    // With a timeout of 0 or less it is not looked at.
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    SetAside others(m_access, m_eid);
    for (;;) {
        int boundMs = 0;
        if (timeout > 0) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            // With a timeout of 30, an unrelated message after 12.5 seconds leaves 17500 ms for
            // the next read. Time used up gives -1 and not 0, because 0 means no bound to
            // receiveWithin().
            boundMs = left > 0 ? static_cast<int>(left) : -1;
        }
        bool timedOut = boundMs < 0;
        // A deadline already past skips the read. After a failed read, timedOut separates running
        // out of time, answered below, from a broken exchange, which ends the call.
        if (!timedOut && receiveWithin(msg, boundMs, &timedOut) != 0 && !timedOut) return -1;
        if (timedOut) {
            mainLog.error("no answer to message %s within %d seconds", awaited.c_str(), timeout);
            *msg = timeoutAnswer(awaited);
            return *msg ? 0 : -1;
        }
        // Without an id there is nothing to compare, so the first message read is the answer.
        if (awaited.empty()) break;
        const std::string got = messageId(*msg);
        if (got == awaited) break;
        // An error without an id names no request; it is taken as the answer, since waiting on for
        // a matching id might bring nothing.
        if (got.empty()) {
            std::unique_ptr<const QXL::QXLMessageIterator> it(static_cast<const QXL::QXLMessage*>(*msg)->newIterator());
            if (it && it->seekPresence(std::string("/data/error")) == 0) break;
        }
        // Kept until the function returns, so that a later receive can still get it.
        others.hold(*msg);
        *msg = nullptr;
    }
    return 0;
}

int QXACall::getEnvStatus(const QXL::QXLEID& env, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return -1;
    QXL::QXLEnvStatus status(1, 0);
    // The fixed part holds the status: no configuration is parsed for it.
    QXL::QXLEnvCache::EnvValuesList::const_iterator record = list->find(env);
    // An environment missing from the list keeps the starting status set above and is no error.
    if (record != list->end()) status = record.core().getStatus();
    first = std::to_string(status.state);
    second = std::to_string(status.transition);
    return 0;
}

int QXACall::getVtSettings(std::string* ports) {
    QXA::QXAEnvMAgent client(m_eid, m_access);
    boost::shared_ptr<QXL::QXLVtSettings> settings;
    int rc = client.getVtSettings(&settings);
    if (rc != 0) {
        mainLog.error("QXAEnvMAgent::getVtSettings failed: %s", agentErrorText(rc).c_str());
        return rc;
    }
    // Gives null for missing settings as well as for another settings type, so one test covers
    // both.
    const QXA::QXAVtSettings* vt = dynamic_cast<const QXA::QXAVtSettings*>(settings.get());
    if (!vt || !vt->redirectServices.isSpecified()) {
        mainLog.error("redirect services are empty");
        return -1;
    }
    // 0 means not found. Entries with port 0 are passed over and the first usable port of each
    // name is kept, so a later duplicate changes nothing; a name without a port is written as "0".
    unsigned int panel = 0, hosting = 0;
    for (const QXA::QXARedirectService& service : vt->redirectServices.get()) {
        if (service.port == 0) continue;
        if (service.name == "qxjn" && panel == 0) panel = service.port;
        if (service.name == "qxjn-tolvar" && hosting == 0) hosting = service.port;
    }
    if (ports)
        *ports = "controlpanel_port=\"" + std::to_string(panel) + "\";tolvar_port=\"" + std::to_string(hosting) +
                 "\";";
    return 0;
}

// The profile arrives as text and is parsed into the caller's message. An agent failure returns
// the agent's code; an empty text, a null profile or a failed parse returns -1.
int QXACall::getPrivate(const QXL::QXLEID& env, QXL::QXLMessage* profile) {
    QXA::QXAEnvMAgent client(m_eid, m_access);
    std::string text;
    int rc = client.getPrivate(env, "qxcp-profile", &text);
    if (rc != 0) {
        QXCP_LOG_FAILED_CALL("QXA::QXAEnvMAgent.getPrivate");
        return rc;
    }
    std::string copy = text;
    errno = 0;
    if (!profile || copy.empty() || profile->parse(&copy[0]) != 0) {
        mainLog.error("fail to parse private data file for VE %s: %m", env.toString().c_str());
        return -1;
    }
    return 0;
}

int QXACall::determineEnv(const QXCPRequestEndpoints& request, QXL::QXLEID* env) {
    QXA::QXAConnectionLinkInfo link(request.getRemoteAddr(), request.getRemotePort(), request.getServerAddr(),
                                    request.getServerPort());
    QXA::QXAEnvMAgent client(m_eid, m_access);
    int rc = client.determineEnv(link, env);
    // No environment behind the address is not a failure: the result is 0 with EID_INVALID in
    // *env. Callers therefore check the id as well as the result.
    if (rc == QXL::AgentErrors::NO_ENV_FOR_ADDRESS) {
        if (env) *env = QXL::QXLEID::EID_INVALID;
        return 0;
    }
    return rc;
}

int QXACall::getUploadDir(std::string* dir) {
    // The directory goes by the session's id, so without an operator or a session the call returns
    // -1.
    QXCPAgentSession* session = m_operator ? m_operator->getSession() : nullptr;
    if (!session) return -1;
    return QXL::getClientUploadDir(session->getId(), dir, true);
}
