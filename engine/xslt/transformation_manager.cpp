// TransformationManager: construction, configuration, the request's state,
// outgoing messages (demo filter, time-out limit, credentials) and the fixed
// stylesheet parameters. Stylesheets themselves: transformation_apply.cpp.
#include "transformation_manager.h"

#include <chrono>
#include <memory>

#include "application.h"
#include "auth_method_registry.h"
#include "binary_outgoing.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/op_errors.h"
#include "qxl/request_receipt.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/request.h"
#include "protocol/xml_message.h"
#include "protocol/msg_xml_document.h"
#include "request_deadline.h"

namespace {

constexpr int kAuthElement = QXL::elementId("auth");  // the token of the session
constexpr int kSessionIdElement = QXL::elementId("ticket");
constexpr int kData = QXL::elementId("data");
// addVeAuth writes the session's token into a message only when the token is one of these two
// well-known SIDs or has one among its groups.
const int kWellKnownAdministrator = 9;
const int kWellKnownPanelUser = 10;

const char kProcessTimeout[] = "timeout_process";

// "timeout_process" matches by its start and "get_timeout" by the part inside it, while plain
// "timeout" matches neither. A name shorter than eight characters is simply unequal in compare.
bool is_timeout_name(const std::string& name) {
    return name.find("_timeout") != std::string::npos || name.compare(0, 8, "timeout_") == 0;
}

// The cast compares the token's own SID as a plain SID, and the groups are looked at only when
// that differs.
bool holds_sid(const QXL::QXLToken& token, const QXL::QXLSID& sid) {
    return static_cast<const QXL::QXLSID&>(token) == sid || token.groups.count(sid) != 0;
}

// "manager/command" of an agent request, as the log names it.
std::string agent_call_name(const QXL::QXLMessage& message) {
    // With no target, a "data" element holding "a" with a child "b" gives "a/b". A target takes
    // the place of "a", and the command is still read from below the first child.
    std::string name = message.getTarget();
    std::unique_ptr<const QXL::QXLMessageIterator> it(message.newIterator());
    if (it && it->seek(kData) == 0 && it->firstChild() == 0) {
        if (name.empty()) name = it->getName();
        if (it->firstChild() == 0) name += "/" + it->getName();
    }
    return name.empty() ? std::string("(unnamed)") : name;
}

// The pipes carry binary frames: a page's XML message, finished here, goes
// as its binary copy; one that has none goes as it is.
QXL::QXLMessagePtr asBinaryMessage(QXL::QXLMessagePtr message) {
    // A conditional expression does not move its operands by itself, hence the std::move on both.
    // When a copy was made, the original goes away with the parameter.
    QXL::QXLMessagePtr binary(binaryCopyOf(message.get()));
    return binary ? std::move(binary) : std::move(message);
}

}  // namespace

// The limit -1 stands for no limit. With m_inRequest false, whatever is posted before the first
// preProcess skips the demo filter, the limits and the credentials.
TransformationManager::TransformationManager()
    : m_access(new QXCPSyncAccess(QXCPFakeAccesser::Owner{this})),
      m_timeoutLimit(-1),
      m_inRequest(false),
      m_demoMode(false),
      m_authorized(false),
      m_session(nullptr),
      m_redirectState(0) {}

TransformationManager::~TransformationManager() { delete m_session; }

void TransformationManager::initAccesser(const QXL::QXLAccesserSP& accesser) {
    QXL::QXLOperatorDemandPrototype::initAccesser(accesser);
    if (getAccesser()) getAccesser()->setID(getID());
}

void TransformationManager::init() {
    const QXL::QXLMessage* conf = getConfiguration();
    if (!conf) return;
    std::unique_ptr<const QXL::QXLMessageIterator> it(conf->newIterator());
    if (!it) return;
    // Only the element's presence counts; its value is not read.
    m_demoMode = it->seekPresence(std::string("/access/demo-mode")) == 0;

    if (it->seek(std::string("/xsl")) != 0) {
        mainLog.error("Can't get XSL section from config");
    } else if (it->firstChild() == 0) {
        do {
            std::string path;
            if (it->getValue(path, std::string()) != 0) {
                mainLog.error("fail to get path from config");
                // A value that cannot be read ends init before the time-outs are read; the names
                // stored so far stay.
                return;
            }
            const std::string name = it->getName();
            if (!name.empty() && !path.empty()) m_xslNames[name] = path;
        } while (it->nextSibling() == 0);
    }

    // readTimeouts takes a non-const iterator but only moves it and reads, so the configuration is
    // not changed through this cast.
    std::unique_ptr<QXL::QXLMessageIterator> operators(const_cast<QXL::QXLMessage*>(conf)->newIterator());
    if (!operators || operators->seek(std::string("/operators")) != 0) {
        mainLog.error("Can't get operators section from config");
        return;
    }
    // The order matters: the operator's own section is read second, so its value replaces the
    // pool's for the same name, and names it lacks keep the pool's value.
    readTimeouts(*operators, "default_pool");
    readTimeouts(*operators, getID());
}

void TransformationManager::readTimeouts(QXL::QXLMessageIterator& operators, const std::string& section) {
    if (section.empty() || operators.firstChild(section) != 0) return;
    if (operators.firstChild() == 0) {
        do {
            const std::string name = operators.getName();
            if (!is_timeout_name(name)) continue;
            int seconds = 0;
            // An unreadable value is stored as 0, which also replaces a value from an earlier
            // section. For "timeout_process", preProcess takes 0 as no time-out.
            if (operators.getValue(seconds, std::string()) != 0) seconds = 0;
            getTimeouts()[name].timeout = seconds;
        } while (operators.nextSibling() == 0);
        operators.seekParent();
    }
    // Each successful descent is undone, so the iterator is back on "operators" and the next
    // section can be looked up from the same place.
    operators.seekParent();
}

// Starts each request from a clean state, so that no authorisation or limit of the previous one
// carries over. A getter that fails puts its default back, in case it wrote to the variable.
int TransformationManager::preProcess(QXL::QXLMessageIterator* request, QXL::QXLMessageIterator*) {
    m_authorized = false;
    m_inRequest = true;
    m_timeoutLimit = -1;
    QXL::QXLMessage* message = request ? request->getMessage() : nullptr;
    int type = 0;
    int seconds = -1;
    if (message) {
        if (message->getTimeoutLimit(m_timeoutLimit) != 0) m_timeoutLimit = -1;
        if (message->getType(type) != 0) type = 0;
        if (message->getTimeout(seconds) != 0) seconds = -1;
    }
    if (m_access) m_access->setAgentAvailable((type & QXL::QXL_TYPE_AGENT_DOWN) == 0);
    // The request's own time-out, else the pool's time-out for processing
    // one request.
    if (seconds <= 0) {
        auto configured = getTimeouts().find(kProcessTimeout);
        if (configured != getTimeouts().end()) seconds = configured->second.timeout;
    }
    // With a time-out of 30 seconds and 4 seconds spent waiting for a worker, the deadline is set
    // 26 seconds from now.
    if (seconds > 0)
        request_deadline::set(std::chrono::seconds(seconds) - waitedForWorker());
    else
        request_deadline::clear();
    return 0;
}

std::chrono::milliseconds TransformationManager::waitedForWorker() {
    // Outside a worker (the connector) there is no queue to have waited in.
    const QXL::ReceiptClock::time_point received = QXL::servedRequestReceipt();
    const QXL::ReceiptClock::time_point now = QXL::ReceiptClock::now();
    // A receipt that was never set, or one later than now, counts as no wait; a negative wait
    // would push the deadline further out.
    if (received == QXL::ReceiptClock::time_point() || received > now)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - received);
}

// Deletes the session and drops answers still queued on the access, such as one from the demo
// filter that nobody read, so the next request cannot meet them.
int TransformationManager::postProcess(QXL::QXLMessageIterator*, QXL::QXLMessageIterator*) {
    request_deadline::clear();
    setSession(nullptr);
    m_inRequest = false;
    if (m_access) m_access->dropQueuedMessages();
    return 0;
}

void TransformationManager::setSession(Session* session) {
    // Without this check, setting the current session again would delete the object that is then
    // kept.
    if (session == m_session) return;
    delete m_session;
    m_session = session;
}

// Takes the message over inside a request: every return after `held` is set destroys it unless it
// was released to the base class. Outside a request it goes straight to the base class, with 1 in
// place of the caller's time-out.
int TransformationManager::post(QXL::QXLMessage* message, int timeout) {
    if (!message) return -1;
    if (!m_inRequest) return QXL::QXLOperatorDemandPrototype::post(message, 1);
    QXL::auto_destroy<QXL::QXLMessage> held(message);
    if (m_demoMode) {
        const int filtered = demoModeFilter(message);
        // A message the filter answered counts as sent, so the caller goes on to read the queued
        // answer as if the agent had given it.
        if (filtered != 0) return filtered > 0 ? 0 : -1;
    }
    if (boundByDeadline(message) != 0) return -1;

    // Read only now, because boundByDeadline may just have shortened the message's time-out.
    int t = -1;
    if (message->getTimeout(t) != 0) t = -1;
    if (m_timeoutLimit > 0) {
        // With a limit of 20, a message asking for 20 is refused, while one asking for 5, or for
        // nothing, is reported with 19.
        if (t >= m_timeoutLimit) {
            mainLog.error("message timeout %d is greater than timeout limit %d of the original request", t,
                          m_timeoutLimit);
            return -1;
        }
        t = m_timeoutLimit - 1;
    }
    if (t > 0 && reportTimeLimit(t) != 0) {
        QXCP_LOG_FAILED_CALL("TransformationManager->reportTimeout");
        return -1;
    }
    // The credentials come after the demo filter, so its stylesheet does not see them, and before
    // the binary copy, so the copy carries them. A result of -1 is ignored: the message then goes
    // without them.
    addVeAuth(message);
    return QXL::QXLOperatorDemandPrototype::post(asBinaryMessage(std::move(held)).release(), timeout);
}

int TransformationManager::boundByDeadline(QXL::QXLMessage* message) {
    int type = 0;
    // A message that wants no reply keeps nobody waiting, so it is sent even after the deadline.
    if (message->getType(type) != 0 || (type & QXL::QXL_TYPE_WANT_REPLY) == 0) return 0;
    const long long left = request_deadline::remainingMs();
    if (left < 0) return 0;
    if (left == 0) {
        mainLog.warning("agent call %s not sent: the request's time-out has passed", agent_call_name(*message).c_str());
        // The caller learns at once what the agent link answers a call that
        // outlived its time: error 307.
        QXL::setLastErrorData(QXL::QXLErrors::TIMEOUT,
                              QXL::formatErrorWithCode(QXL::QXLErrors::table(), QXL::QXLErrors::TIMEOUT));
        return -1;
    }
    // Rounded up to whole seconds: 2500 ms gives 3, and 400 ms gives 1 where plain division would
    // give 0.
    const int seconds = static_cast<int>((left + 999) / 1000);
    int own = -1;
    // A shorter positive time-out of the message's own is kept; a missing, zero or longer one is
    // replaced.
    if (message->getTimeout(own) != 0 || own <= 0 || own > seconds) message->setTimeout(seconds);
    return 0;
}

int TransformationManager::reportTimeLimit(int timeout) {
    QXL::auto_destroy<QXL::QXLMessage> scratch(QXL::QXLMsgFactory::createNew());
    if (!scratch.get() || scratch->create("packet") != 0) return -1;
    scratch->setTimeout(timeout);
    scratch->setTimeoutLimit(m_timeoutLimit);
    std::unique_ptr<QXL::QXLMessageIterator> it(scratch->newIterator());
    if (!it) return -1;
    // What the framework posts from inside goes straight out.
    m_inRequest = false;
    // With the flag still set, a post made from in here would run the limit check and come back to
    // this method.
    int rc = reportTimeout(*it, timeout);
    m_inRequest = true;
    return rc;
}

int TransformationManager::addVeAuth(QXL::QXLMessage* message) {
    if (!message || !m_authorized || !m_session) return -1;
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    if (!it) return -1;
    if (it->firstChild(std::string("qxcpauth")) == 0) {
        if (it->seekPresence(std::string("token")) != 0) return 0;
        it->remove();
        // The removal changed the tree under the old iterator, so the search goes on with a new
        // one from the message.
        it.reset(message->newIterator());
        if (!it) return -1;
        const QXL::QXLToken& token = m_session->getToken();
        // Old "auth" elements are removed first, so the message ends up with just this token. For
        // other tokens control falls through to the "session" step below.
        if (holds_sid(token, QXL::QXLSID::createWellKnownSID(kWellKnownAdministrator)) ||
            holds_sid(token, QXL::QXLSID::createWellKnownSID(kWellKnownPanelUser))) {
            while (it->firstChild(kAuthElement) == 0) it->remove();
            return it->putObj(token, kAuthElement);
        }
    }
    if (it->firstChild(std::string("session")) != 0) return 0;
    return it->putValue(m_session->getId(), kSessionIdElement);
}

int TransformationManager::demoModeFilter(QXL::QXLMessage* message) {
    // A name missing from the map is added here with an empty path, which the check below reports.
    const std::string& file = m_xslNames["demo-filter"];
    if (file.empty()) {
        mainLog.error("demo-filter stylesheet path is unknown");
        return -1;
    }
    QXCPXSLDocumentSP filter = getStylesheet(file, getXslDirectory());
    if (!filter) return -1;
    QXL::auto_destroy<QXL::QXLMessage> answer(applyStylesheet(filter, message));
    if (!answer.get()) {
        QXCP_LOG_FAILED_CALL("apply_stylesheet");
        return -1;
    }
    {
        std::unique_ptr<const QXL::QXLMessageIterator> it(
            static_cast<const QXL::QXLMessage*>(answer.get())->newIterator());
        // "/data/ok" in the filter's result lets the message go to the agent; any other result is
        // itself the answer.
        if (it && it->seekPresence(std::string("/data/ok")) == 0) return 0;
    }
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> connection =
        m_access ? m_access->getSyncConnection(QXL::QXLEID(), std::string()) : nullptr;
    if (!connection) {
        QXCP_LOG_FAILED_CALL("m_access->getSyncConnection");
        return -1;
    }
    QXL::auto_destroy<QXL::QXLMessage> probe(QXL::QXLMsgFactory::createNew());
    boost::intrusive_ptr<QXL::QXLMsgFactory> factory = probe.get() ? probe->getFactory() : nullptr;
    // The answer is rebuilt when its protocol differs from the one the message factory makes by
    // default. Only the root's name and children are copied, so the id and time are carried over
    // by hand. If rebuilding fails, the answer is queued as it was.
    if (factory && factory->getName() != answer->getProtocolName()) {
        std::unique_ptr<const QXL::QXLMessageIterator> root(
            static_cast<const QXL::QXLMessage*>(answer.get())->newIterator());
        QXL::QXLMessage* converted = root ? message_from_children(*root, root->getName(), factory) : nullptr;
        if (converted) {
            std::string id;
            if (answer->getID(id) == 0) converted->setID(id);
            time_t when = 0;
            if (answer->getTime(when) == 0) converted->setTime(when);
            answer.reset(converted);
        }
    }
    return connection->queueMessage(answer.release()) == 0 ? 1 : -1;
}

int TransformationManager::getXsltParams(QXCPXSLTInputValues& params) {
    // set_xslt_string_param passes its value as text, while set_xslt_param passes an XPath
    // expression, so the "kp:" calls are evaluated when the stylesheet runs.
    set_xslt_string_param("ClientID", getID(), params);
    set_xslt_string_param("platform", "linux", params);
    set_xslt_param("config", "kp:config()", params);
    set_xslt_param("request", "kp:getreq()", params);
    set_xslt_param("super-user", "kp:super-user()", params);
    std::string login, ticket, ticketId, authType;
    if (m_session) {
        login = m_session->value("login")->getString();
        ticket = m_session->getId();
        // A ticket "a.b.c" has the id "c"; one without a dot is its own id.
        const size_t dot = ticket.rfind('.');
        ticketId = dot == std::string::npos ? ticket : ticket.substr(dot + 1);
        QXCPAuthMethodCreatorSP method = QXCPAuthMethodRegistry::instance().findByType(m_session->getAuthType());
        if (method) authType = method->getName();
    }
    // These four are set without a session too, as empty strings, so a stylesheet finds the same
    // parameters either way.
    set_xslt_string_param("login", login, params);
    set_xslt_string_param("ticket", ticket, params);
    set_xslt_string_param("ticketid", ticketId, params);
    set_xslt_string_param("auth-type", authType, params);
    return 0;
}

void TransformationManager::collectLogSecrets(LogSecrets& secrets) const {
    if (!m_session) return;
    const std::string ticket = m_session->getId();
    secrets.addTicket(ticket);
    // The part after the last dot is the ticket's id, a parameter of its own.
    const size_t dot = ticket.rfind('.');
    // Without a dot the id equals the ticket, which has been added already.
    if (dot != std::string::npos) secrets.addTicket(ticket.substr(dot + 1));
}

std::string TransformationManager::getXslDirectory() {
    QXCPApplication::ConfigurationSP conf = QXCPApplication::instance().getConfiguration();
    return conf ? conf->getPath("xsl") : std::string();
}

QXCPVocabularies TransformationManager::getVocabulary(const QXL::QXLEID& node) {
    return m_vocabularies.get(node, getAccesser());
}

// The returned value lets a caller put the earlier state back.
int TransformationManager::setRedirectState(int state) {
    const int previous = m_redirectState;
    m_redirectState = state;
    return previous;
}
