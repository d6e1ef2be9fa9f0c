#include "agent_service.h"

#include <chrono>
#include <memory>
#include <thread>

#include "agent_commands.h"
#include "protocol/binary.h"
#include "qxl/root_path.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace qxagent {

namespace {

typedef QXL::auto_destroy<QXL::QXLMessage> MessageHolder;
typedef std::unique_ptr<QXL::QXLMessageIterator> IteratorHolder;

struct RecordOnExit {
    MessageLog* log;
    const std::string& connectionId;
    QXL::QXLMessage& request;
    ~RecordOnExit() {
        if (log) log->recordServed(connectionId, request);
    }
};

const char kControlManager[] = "agent_control";
const char kLogonCommand[] = "system/logon";

// Finds the command of a request: the first element under "data" (the
// manager) and the first element under it (the command). Answers the key
// "manager/command", or just "manager" when the manager element holds no
// element; the iterator stands on the element the key ends with. "" when
// the request has no "data" or nothing in it.
std::string locateCommand(const QXL::QXLMessageIterator& it) {
    if (it.seek(std::string("/")) != 0 || it.seek(E_DATA) != 0 || firstElement(it) != 0) return std::string();
    std::string key = it.getName();
    if (firstElement(it) == 0) key += "/" + it.getName();
    return key;
}

// A reply to the request that keeps its "cookie": the daemon's agent link
// finds its way back to the requester through it.
QXL::QXLMessage* newReply(const QXL::QXLMessage& request, const std::string& connectionId,
                          const std::string& agentId) {
    MessageHolder reply(request.genReply(agentId));
    if (!reply.get()) return nullptr;
    if (request.getOrigin().empty() && reply->setTarget(connectionId) != 0) return nullptr;
    IteratorHolder at(reply->newIterator());
    if (!at || at->newChild(E_DATA) != 0) return nullptr;
    std::unique_ptr<const QXL::QXLMessageIterator> cookie(request.newIterator());
    if (cookie && cookie->seek(std::string("/cookie")) == 0) {
        if (at->seekRoot() != 0 || at->copyToChild(cookie.get()) != 0) return nullptr;
    }
    return reply.release();
}

QXL::QXLMessage* newErrorReply(const QXL::QXLMessage& request, const std::string& connectionId,
                               const std::string& agentId, const AgentError& error) {
    MessageHolder reply(newReply(request, connectionId, agentId));
    if (!reply.get()) return nullptr;
    IteratorHolder at(reply->newIterator());
    if (!at || at->seek(E_DATA) != 0 || at->newChild(E_ERROR) != 0 || at->putValue(error.code, E_CODE) != 0 ||
        at->putValue(error.text, E_MESSAGE) != 0)
        return nullptr;
    return reply.release();
}

// The error as some managers answer it: inside their own answer element,
// "/data/<manager>/error" with "code" and "message", in a reply that is
// otherwise an answer.
AgentError putAnswerError(QXL::QXLMessage& reply, const std::string& manager, int code, const std::string& text) {
    IteratorHolder at(reply.newIterator());
    if (!at || at->seek(E_DATA) != 0 || at->newChild(manager) != 0 || at->newChild(E_ERROR) != 0 ||
        at->putValue(code, E_CODE) != 0 || at->putValue(text, E_MESSAGE) != 0)
        return AgentError(AGENT_INTERNAL, "cannot write the answer");
    return agentOk();
}

// Takes every element at each path (below "data") out of the answer.
void stripAnswer(QXL::QXLMessage& reply, const std::vector<std::string>& paths) {
    IteratorHolder at(reply.newIterator());
    if (!at) return;
    for (const std::string& path : paths)
        while (at->seek("/data/" + path) == 0)
            if (at->remove() != 0) break;
}

}  // namespace

void destroyAll(std::vector<QXL::QXLMessage*>& messages) {
    for (QXL::QXLMessage* m : messages)
        if (m) m->destroy();
    messages.clear();
}

void destroyAll(std::vector<Delivery>& deliveries) {
    for (Delivery& d : deliveries)
        if (d.message) d.message->destroy();
    deliveries.clear();
}

void destroyAll(Outcome& outcome) {
    destroyAll(outcome.replies);
    destroyAll(outcome.pushes);
}

AgentService::AgentService(AgentStore& store, Faults& faults, MessageLog* log)
    : m_store(store), m_faults(faults), m_log(log), m_agentId("qxagent") {
    addSystemCommands(m_commands);
    addSessionCommands(m_commands);
    addEnvironmentCommands(m_commands);
    addPagerCommands(m_commands);
    addControlCommands(m_commands);
    addFilerCommands(m_commands);
    addSecurityCommands(m_commands);
    addSsoCommands(m_commands);
    addRestoreCommands(m_commands);
    addComputerCommands(m_commands);
    addDirCommands(m_commands);
}

QXL::QXLMessage* AgentService::greet(const std::string& connectionId) {
    if (m_faults.refuseGreeting()) return nullptr;
    MessageHolder greeting(new QXL::QXLBinary);
    if (greeting->create("packet") != 0 || greeting->setVersion(QXL::QXL_PROTOCOL_VERSION) != 0 ||
        greeting->setID("0") != 0 || greeting->setTarget(connectionId) != 0 || greeting->setOrigin(m_agentId) != 0)
        return nullptr;
    IteratorHolder at(greeting->newIterator());
    if (!at || at->newChild(E_DATA) != 0) return nullptr;
    return greeting.release();
}

Outcome AgentService::serve(QXL::QXLMessage* request, const std::string& connectionId) {
    Outcome outcome;
    MessageHolder held(request);
    if (!request) return outcome;
    // The request is logged on every way out, once its answer is made and
    // before anything is sent: nothing reads it after that, so the log masks
    // the request itself instead of a copy it would decode again.
    RecordOnExit logged{m_log, connectionId, *request};

    IteratorHolder command(request->newIterator());
    std::string key = command ? locateCommand(*command) : std::string();
    std::string manager = key.substr(0, key.find('/'));

    // A remote client that has not logged on gets nothing but the log-on: not
    // even the test controls, nor a fault's close or delay.
    if (key != kLogonCommand && m_mustLogOn.count(connectionId) && connectionUser(connectionId) == 0) {
        QXL::QXLMessage* refusal = newErrorReply(
            *request, connectionId, m_agentId, AgentError(AGENT_AUTH_FAILED, "log on before any other command"));
        if (refusal) outcome.replies.push_back(refusal);
        return outcome;
    }

    // The test controls themselves are never faulted: a test must always be
    // able to take its faults back.
    FaultDecision fault;
    if (manager != kControlManager) fault = m_faults.decide(key);
    outcome.delayMs = fault.delayMs;
    if (fault.close) {
        outcome.close = true;
        return outcome;
    }
    if (fault.drop) return outcome;

    AgentError result;
    MessageHolder reply(newReply(*request, connectionId, m_agentId));
    if (!reply.get()) return outcome;
    if (fault.errorCode != 0) {
        result = AgentError(fault.errorCode, fault.errorText);
    } else if (fault.answerErrorCode != 0 && !key.empty()) {
        result = putAnswerError(*reply, manager, fault.answerErrorCode, fault.answerErrorText);
    } else if (key.empty()) {
        result = AgentError(AGENT_BAD_REQUEST, "malformed request: no command in data");
    } else {
        IteratorHolder answer(reply->newIterator());
        if (!answer || answer->seek(E_DATA) != 0) {
            result = AgentError(AGENT_INTERNAL, "cannot write the answer");
        } else {
            RequestTransaction transaction(m_store.db(), kStoreBusyTimeoutMs);
            result = dispatch(*request, connectionId, key, *command, *answer, outcome);
            if (!transaction.commit()) {
                // Nothing the request changed was kept: nobody hears of it.
                destroyAll(outcome.pushes);
                result = AgentError(AGENT_INTERNAL, "cannot save the changes of " + key);
            }
        }
    }
    if (result.failed())
        reply.reset(newErrorReply(*request, connectionId, m_agentId, result));
    else if (!fault.strip.empty())
        stripAnswer(*reply, fault.strip);
    if (reply.get()) outcome.replies.push_back(reply.release());
    return outcome;
}

AgentError AgentService::dispatch(QXL::QXLMessage& request, const std::string& connectionId, const std::string& key,
                                  const QXL::QXLMessageIterator& command, QXL::QXLMessageIterator& answer,
                                  Outcome& outcome) {
    std::map<std::string, Command>::const_iterator handler = m_commands.find(key);
    if (handler == m_commands.end()) {
        // Managers that take the whole manager element as their command.
        std::string manager = key.substr(0, key.find('/'));
        handler = m_commands.find(manager);
        if (handler == m_commands.end()) return AgentError(AGENT_UNKNOWN_COMMAND, "unknown command " + key);
        if (manager != key) command.seekParent();
    }
    time_t now = (m_clock ? m_clock() : std::time(nullptr)) + m_clockOffset;
    CommandContext context{m_store, m_faults, *this, now, connectionId, request, command, answer, outcome};
    return handler->second(context);
}

std::vector<QXL::QXLMessage*> AgentService::handle(QXL::QXLMessage* request, const std::string& connectionId) {
    Outcome outcome = serve(request, connectionId);
    destroyAll(outcome.pushes);
    if (outcome.close) {
        destroyAll(outcome.replies);
        disconnected(connectionId);
        return std::vector<QXL::QXLMessage*>();
    }
    if (outcome.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(outcome.delayMs));
    return outcome.replies;
}

std::vector<Delivery> AgentService::publish(const std::string& name, const QXL::QXLMessage& event) {
    std::vector<Delivery> deliveries;
    for (const std::string& connection : m_store.subscribers(name)) {
        MessageHolder copy(event.copy(false));
        if (!copy.get() || copy->setTarget(name) != 0 || copy->setOrigin(m_agentId) != 0) continue;
        deliveries.push_back(Delivery{connection, copy.release()});
    }
    return deliveries;
}

std::string AgentService::environmentsDir() const {
    return m_environmentsDir.empty() ? QXL::getAgentInstallPath("env", true) : m_environmentsDir;
}

void AgentService::requireLogon(const std::string& connectionId) { m_mustLogOn.insert(connectionId); }

void AgentService::disconnected(const std::string& connectionId) {
    m_connectionUsers.erase(connectionId);
    m_mustLogOn.erase(connectionId);
    m_store.dropConnection(connectionId);
}

long long AgentService::connectionUser(const std::string& connectionId) const {
    std::map<std::string, long long>::const_iterator found = m_connectionUsers.find(connectionId);
    return found == m_connectionUsers.end() ? 0 : found->second;
}

void AgentService::setConnectionUser(const std::string& connectionId, long long userId) {
    m_connectionUsers[connectionId] = userId;
}

}  // namespace qxagent
