// QXACall: construction, the raw exchange on the synchronous connection,
// and the environment calls.
#include "QXACall.h"

#include <cerrno>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "env_cache.h"
#include "logger.h"
#include "qxl/env_manager.h"
#include "qxl/time_text.h"
#include "qxl/upload_dir.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "sdk/request.h"

namespace {

const int PROTOCOL_VERSION = 40000;
// determineEnv() turns this agent code into a success with an invalid id.
const int NO_ENVIRONMENT_FOR_ADDRESS = 3804;

// Null stands for a missing provider, access or connection as well as for one that is not
// connected. The error is logged here, so callers just return.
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

// sendAndWait() takes an empty result as a message without an id.
std::string messageId(const QXL::QXLMessage* msg) {
    std::string id;
    msg->getID(id);
    return id;
}

// The text of the agent's error that gave `code`; "" when the last error
// recorded is another one.
std::string agentErrorText(int code) {
    // Comparing the codes keeps the text of an earlier failure from being logged beside this one.
    const QXL::QXLLastErrorData& last = QXL::getLastErrorData();
    return last.code == code ? last.message : std::string();
}

}  // namespace

// A null operator leaves m_access null; send() and receive() then fail with -1 in
// syncConnection().
QXACall::QXACall(const QXCPCallOperatorSP& op) : m_eid(), m_operator(op) {
    if (op) m_access = op->getAccess();
}

QXACall::~QXACall() {
    m_operator.reset();
    m_access.reset();
}

// Posts a copy, so the caller still owns msg afterwards. The id used, given or generated, is
// written into msg only after the post succeeded, and sendAndWait() reads it back from there.
int QXACall::send(QXL::QXLMessage* msg, const std::string& idIn) {
    std::string id = idIn;
    if (id.empty()) id = QXL::generateID();
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection = syncConnection(m_access, QXL::QXLEID());
    if (!connection || !msg) return -1;
    if (msg->setVersion(PROTOCOL_VERSION) != 0) return -1;
    // Cleared so that a non-zero value after the post belongs to it and selects the log line with
    // the system's error text.
    errno = 0;
    if (connection->post(msg->copy(false), id) != 0) {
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

// Hands over the next message whatever its id; on success the caller owns *msg and has to destroy
// it. On failure *msg is null, unless msg itself was null.
int QXACall::receive(QXL::QXLMessage** msg) {
    if (!msg) return -1;
    *msg = nullptr;
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection = syncConnection(m_access, m_eid);
    if (!connection) return -1;
    errno = 0;
    *msg = connection->waitForMsg();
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

// With a message in *msg, sends it, destroys it and puts its answer in its place; if the sending
// fails, *msg is still the caller's request. With *msg null, nothing is sent and the wait is for
// the given id, or for the first message when that is empty too.
int QXACall::sendAndWait(QXL::QXLMessage** msg, const std::string& id, int) {
    if (!msg) return -1;
    std::string awaited = id;
    if (*msg) {
        if (send(*msg, id) != 0) return -1;
        // Read before the request is destroyed, since send() may have generated the id.
        awaited = messageId(*msg);
        (*msg)->destroy();
        *msg = nullptr;
    }
    for (;;) {
        if (receive(msg) != 0) return -1;
        if (awaited.empty()) break;
        const std::string got = messageId(*msg);
        if (got == awaited) break;
        // An error without an id cannot be matched to a request, so it ends the wait. While "a1"
        // is awaited, a message with id "b2" is destroyed and the loop reads on, but an id-less
        // one with /data/error is returned.
        if (got.empty()) {
            std::unique_ptr<const QXL::QXLMessageIterator> it(static_cast<const QXL::QXLMessage*>(*msg)->newIterator());
            if (it && it->seekPresence(std::string("/data/error")) == 0) break;
        }
        (*msg)->destroy();
        *msg = nullptr;
    }
    return 0;
}

int QXACall::getEnvStatus(const QXL::QXLEID& env, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    if (!list) return -1;
    // An environment that is not in the list keeps this starting status, and the call still
    // returns 0; only a missing list gives -1.
    QXL::QXLEnvStatus status(1, 0);
    // The fixed part holds the status: no configuration is parsed for it.
    QXL::QXLEnvCache::EnvValuesList::const_iterator record = list->find(env);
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
    // The cast of a null pointer is null, so missing settings and settings of another type are
    // both caught below.
    const QXA::QXAVtSettings* vt = dynamic_cast<const QXA::QXAVtSettings*>(settings.get());
    if (!vt || !vt->redirectServices.isSpecified()) {
        mainLog.error("redirect services are empty");
        return -1;
    }
    // The first non-zero port of each name counts. With "qxjn" at 4000 and no "qxjn-tolvar", the
    // text is controlpanel_port="4000";tolvar_port="0"; and the call succeeds.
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

int QXACall::getPrivate(const QXL::QXLEID& env, QXL::QXLMessage* profile) {
    QXA::QXAEnvMAgent client(m_eid, m_access);
    std::string text;
    int rc = client.getPrivate(env, "qxcp-profile", &text);
    if (rc != 0) {
        QXCP_LOG_FAILED_CALL("QXA::QXAEnvMAgent.getPrivate");
        return rc;
    }
    std::string copy = text;
    // Cleared so that %m does not show the error of some earlier call. An empty text is refused
    // before its first character's address goes to the parser.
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
    // An address without an environment is an ordinary result: the return is 0 and the id is
    // EID_INVALID, so callers check the id too. Other codes go through unchanged.
    if (rc == NO_ENVIRONMENT_FOR_ADDRESS) {
        if (env) *env = QXL::QXLEID::EID_INVALID;
        return 0;
    }
    return rc;
}

// The session's id selects the directory, so a call without an operator or a session fails with
// -1.
int QXACall::getUploadDir(std::string* dir) {
    QXCPAgentSession* session = m_operator ? m_operator->getSession() : nullptr;
    if (!session) return -1;
    return QXL::getClientUploadDir(session->getId(), dir, true);
}
