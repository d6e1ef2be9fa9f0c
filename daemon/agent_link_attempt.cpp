/*
 * Drives one connection to the agent as a chain of callbacks from the event loop. start() connects
 * a pipe and waits for the greeting; greeted() wraps the pipe in an accesser and asks for a
 * log-on, or for a named pipe goes straight to the configuration, whose answer ends the chain.
 * Greeting, Expiry and Answer point back to the attempt without owning it, so each is told to
 * forget it before being dropped. Once the chain is running, failed() and finish() are the two
 * ways to an outcome: both set m_over, release what is held and then call the owner.
 */
#include "agent_link_attempt.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "agent_connect.h"
#include "application.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "protocol/time_text.h"
#include "qxl/awaited_reply.h"
#include "qxl/event_loop.h"
#include "qxl/ssh_pipe.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kSystem = QXL::elementId("system");
constexpr int kLogon = QXL::elementId("logon");
constexpr int kPassword = QXL::elementId("password");
constexpr int kGetConfig = QXL::elementId("get_config");

const char kNamedPipe[] = "NamedPipe";
const char kNoGreeting[] = "Failed to read QXAgent greating message";
const char kNoAnswer[] = "no answer from QXAgent while the link was set up";

// The greeting time-out in whole seconds, at least one: the loop's timers
// count seconds.
int wait_seconds() {
    const long ms = get_agent_greeting_timeout();
    // Rounds up: 1500 ms gives 2499 / 1000 = 2 seconds and 2000 ms stays 2. Zero or a negative
    // time-out gives 1.
    return ms > 0 ? static_cast<int>((ms + 999) / 1000) : 1;
}

// A request of `op` to the agent: "data"/"system" with the command
// element; the iterator is left on the command. Null when it cannot be
// made.
QXL::QXLMessagePtr system_request(QXL::QXLOperatorPrototype& op, int command,
                                  std::unique_ptr<QXL::QXLMessageIterator>* at) {
    QXL::QXLMessagePtr message(op.genPacket(std::string(), 0, "0", QXL::QXL_PROTOCOL_VERSION));
    if (!message) return QXL::QXLMessagePtr();
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    // Each newChild moves the iterator into the new element, so the command lands under
    // data/system.
    if (!it || it->seek(kData) != 0 || it->newChild(kSystem) != 0 || it->newChild(command) != 0)
        return QXL::QXLMessagePtr();
    if (at) *at = std::move(it);
    return message;
}

// The attempts alive in this process; they live on the director's thread.
std::set<AgentLinkAttempt*>& live_attempts() {
    // Allocated once and never deleted, so an attempt destroyed while the process exits can still
    // take itself out of the set.
    static std::set<AgentLinkAttempt*>* attempts = new std::set<AgentLinkAttempt*>();
    return *attempts;
}

}  // namespace

// Catches the agent's first message on the new pipe, or the pipe's end.
class AgentLinkAttempt::Greeting : public QXL::QXLTaskHandlerPrototype {
public:
    explicit Greeting(AgentLinkAttempt* attempt) : m_attempt(attempt) {}
    void handle(QXL::QXLMessage* message) override {
        // Takes ownership before the check below, so the message is destroyed even when the
        // attempt has let go of this handler.
        QXL::QXLMessagePtr greeting(message);
        if (!m_attempt) return;
        // The calls below can end in the owner's callback, which may drop its reference; this one
        // keeps the attempt alive until they return.
        AgentLinkAttemptSP keep(m_attempt);
        if (!greeting) {
            m_attempt->failed(kNoGreeting, ECONNRESET);
            return;
        }
        m_attempt->greeted(greeting->getTarget());
    }
    void connectionLost(int) override {
        if (!m_attempt) return;
        AgentLinkAttemptSP keep(m_attempt);
        m_attempt->failed(kNoGreeting, ECONNRESET);
    }
    void forget() { m_attempt = nullptr; }

private:
    AgentLinkAttempt* m_attempt;  // clears this pointer before it goes
};

// Ends the wait for the agent's greeting when it takes too long.
class AgentLinkAttempt::Expiry : public QXL::QXLTimeoutHandlerPrototype {
public:
    explicit Expiry(AgentLinkAttempt* attempt) : m_attempt(attempt) {}
    void timeoutEvent() override {
        if (!m_attempt) return;
        AgentLinkAttemptSP keep(m_attempt);
        m_attempt->failed(kNoGreeting, ETIMEDOUT);
    }
    void forget() { m_attempt = nullptr; }

private:
    AgentLinkAttempt* m_attempt;
};

// The answer to one request of the set-up.
class AgentLinkAttempt::Answer : public QXL::QXLReplyHandlerPrototype {
public:
    // `step` is the method that gets the reply, so one class serves both the log-on and the
    // configuration request.
    Answer(AgentLinkAttempt* attempt, void (AgentLinkAttempt::*step)(QXL::QXLMessagePtr))
        : m_attempt(attempt), m_step(step) {}
    void replyArrived(QXL::QXLMessage* reply) override {
        QXL::QXLMessagePtr answer(reply);
        if (!m_attempt) return;
        AgentLinkAttemptSP keep(m_attempt);
        (m_attempt->*m_step)(std::move(answer));
    }
    void replyMissing(int outcome) override {
        if (!m_attempt) return;
        AgentLinkAttemptSP keep(m_attempt);
        // Only picks the cause for the log: a time-out is told apart from every other outcome,
        // which counts as a lost connection.
        m_attempt->failed(kNoAnswer, outcome == QXL::QXL_OUTCOME_TIMEOUT ? ETIMEDOUT : ECONNRESET);
    }
    void forget() { m_attempt = nullptr; }

private:
    AgentLinkAttempt* m_attempt;
    void (AgentLinkAttempt::*m_step)(QXL::QXLMessagePtr);
};

AgentLinkAttempt::AgentLinkAttempt(QXL::QXLOperatorPrototype* op, Done done)
    : m_op(op), m_done(std::move(done)), m_over(false) {
    live_attempts().insert(this);
}

AgentLinkAttempt::~AgentLinkAttempt() {
    // Closes whatever an attempt dropped midway still holds, without calling Done. After finish()
    // the members are empty and the link handed over is not touched.
    release(false);
    live_attempts().erase(this);
}

void AgentLinkAttempt::closeAllAfterFork() {
    for (AgentLinkAttempt* attempt : live_attempts()) {
        if (!attempt->m_pipe) continue;
        // Only the handles are closed; no handler is run and no owner is told.
        if (QXL::QXLHandleSP handle = attempt->m_pipe->getReadHandle()) handle->close();
        if (QXL::QXLHandleSP handle = attempt->m_pipe->getWriteHandle()) handle->close();
    }
}

int AgentLinkAttempt::start() {
    m_loop = m_op ? m_op->getEventLoop() : QXL::QXLEventLoopSP();
    if (!m_loop) {
        mainLog.error("Failed to connect to QXAgent: no event loop to carry the connection");
        return -1;
    }
    QXCPApplication::instance().getConnectionInfo(m_info);
    m_pipe = create_agent_pipe(m_info);
    if (!m_pipe) {
        mainLog.error("Failed to connect to QXAgent: unknown connection class \"%s\"", m_info.getType().c_str());
        return -1;
    }
    m_greeting = new Greeting(this);
    // Set before connecting, so that the first message or an early end of the pipe already finds
    // its handler.
    m_pipe->setDefaultHandler(m_greeting);
    m_pipe->init(m_loop);
    // Cleared so that "%m" below cannot print an error left by an earlier call; it is saved across
    // release(), which may change it.
    errno = 0;
    if (m_pipe->connect(m_info) != 0) {
        const int saved = errno;
        release(false);
        errno = saved;
        mainLog.error("Failed to connect to QXAgent: %m");
        return -1;
    }
    arm();
    return 0;
}

void AgentLinkAttempt::abandon() {
    m_over = true;
    release(false);
}

void AgentLinkAttempt::greeted(const std::string& id) {
    if (m_over) return;
    // From here on the pipe belongs to the accesser, and its end must no longer be reported as a
    // missing greeting.
    if (m_greeting) m_greeting->forget();
    m_greeting.reset();
    m_pipe->setDefaultHandler(QXL::QXLTaskHandlerSP());
    // The accesser takes the pipe as it stands, in the same loop: whatever
    // the agent sent after its greeting is read on, not lost.
    m_link = new QXL::QXLAccesserOncePrototype(QXL::QXLHandleSP(), QXL::QXLHandleSP(), QXL::QXLOperatorSP(m_op), 1);
    if (m_link->attachPipe(m_pipe) != 0) {
        failed("Failed to connect to QXAgent: the connection cannot be served", EIO);
        return;
    }
    m_link->setID(id);
    if (m_pipe->getPipeType() == kNamedPipe) {
        askConfiguration();
        return;
    }
    std::unique_ptr<QXL::QXLMessageIterator> at;
    QXL::QXLMessagePtr logon = system_request(*m_op, kLogon, &at);
    if (!logon || at->putObj(m_info.getUser(), 0) != 0 || at->putValueBase64(m_info.getPassword(), kPassword) != 0) {
        failed("OperatorConnection login failed: the log-on request cannot be made", 0);
        return;
    }
    // The iterator works on the request, so it is dropped before the request is given away.
    at.reset();
    if (ask(std::move(logon), &AgentLinkAttempt::loggedOn) != 0)
        failed("OperatorConnection login failed", ECONNRESET);
}

void AgentLinkAttempt::loggedOn(QXL::QXLMessagePtr answer) {
    if (m_over) return;
    std::unique_ptr<QXL::QXLMessageIterator> it(answer ? answer->newIterator() : nullptr);
    // The token's presence is what counts as a successful log-on. A missing one has no system
    // error behind it, hence the 0.
    if (!it || it->seek(std::string("/data/system/token")) != 0) {
        failed("OperatorConnection login failed", 0);
        return;
    }
    askConfiguration();
}

void AgentLinkAttempt::askConfiguration() {
    QXL::QXLMessagePtr request = system_request(*m_op, kGetConfig, nullptr);
    if (!request) {
        failed("the agent's configuration cannot be asked for", 0);
        return;
    }
    if (ask(std::move(request), &AgentLinkAttempt::configured) != 0)
        failed("the agent's configuration cannot be asked for", ECONNRESET);
}

void AgentLinkAttempt::configured(QXL::QXLMessagePtr answer) {
    if (m_over) return;
    // The answer is passed to the owner unread.
    finish(std::move(answer));
}

int AgentLinkAttempt::ask(QXL::QXLMessagePtr request, void (AgentLinkAttempt::*step)(QXL::QXLMessagePtr)) {
    // A late reply to the previous request must not run its step once the next one is under way.
    if (m_answer) m_answer->forget();
    m_answer = new Answer(this, step);
    QXL::QXLEventLoopPipeSP pipe = m_link ? m_link->getPipe() : QXL::QXLEventLoopPipeSP();
    const std::string id = QXL::generateID();
    // Each step has the whole greeting time-out of its own: the awaited
    // reply's, which answers replyMissing when it runs out.
    disarm();
    return QXL::QXLPostAwaitingReply(pipe, request.release(), id, wait_seconds(), m_answer);
}

void AgentLinkAttempt::arm() {
    disarm();
    m_expiry = new Expiry(this);
    m_expiry->set(wait_seconds(), 0);
    m_loop->addHandler(m_expiry);
}

void AgentLinkAttempt::disarm() {
    if (!m_expiry) return;
    // Forgotten first, so that a timer event still on its way does nothing.
    m_expiry->forget();
    if (m_loop) m_loop->delHandler(m_expiry);
    m_expiry.reset();
}

void AgentLinkAttempt::failed(const char* what, int error) {
    // The first outcome wins: later failures, such as the pipe's end after a time-out, are neither
    // logged nor reported.
    if (m_over) return;
    m_over = true;
    release(false);
    // The cause, when there is one, as "%m" would put it.
    if (error != 0)
        mainLog.error("%s: %s", what, std::strerror(error));
    else
        mainLog.error("%s", what);
    Done done;
    // Emptied before the call, so Done cannot run twice, and the callback being run is a local
    // that outlasts any change to the attempt.
    done.swap(m_done);
    if (done) done(QXL::QXLAccesserOnceSP(), QXL::QXLMessagePtr());
}

void AgentLinkAttempt::finish(QXL::QXLMessagePtr configuration) {
    m_over = true;
    // Copied first, because release() empties m_link even when the link is kept.
    QXL::QXLAccesserOnceSP link = m_link;
    release(true);
    Done done;
    done.swap(m_done);
    if (done) done(link, std::move(configuration));
}

void AgentLinkAttempt::release(bool keep) {
    disarm();
    if (m_answer) m_answer->forget();
    m_answer.reset();
    if (m_greeting) m_greeting->forget();
    m_greeting.reset();
    QXL::QXLAccesserOnceSP link;
    // The members are emptied before anything is closed, so a call that comes back here during the
    // closing finds nothing left to release.
    link.swap(m_link);
    QXL::QXLEventLoopPipeSP pipe;
    pipe.swap(m_pipe);
    if (keep) return;
    // A link has been given the pipe and is ended as a whole; the pipe is closed directly only
    // when no link was made yet, with its handler removed first so that the closing is not
    // reported to it.
    if (link) {
        link->terminate();
    } else if (pipe) {
        pipe->setDefaultHandler(QXL::QXLTaskHandlerSP());
        pipe->forceClose();
    }
}
