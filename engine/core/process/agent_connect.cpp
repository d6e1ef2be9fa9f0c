/*
 * Connects an operator to the agent. QXCPApplication::connect resolves the connection description,
 * lets create_agent_pipe make the pipe and runs an event loop in the background until
 * first_message_handler has recorded the greeting or the loss of the connection. It then takes the
 * loop down, moves the connection into an accesser named after the greeting and, unless the pipe
 * is a "NamedPipe", logs on through login_sync. The operator gets the accesser as the last step.
 * The SSH pipe class is registered by a static object, so it can be looked up once main runs.
 */
#include "agent_connect.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "application.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/event_loop.h"
#include "qxl/listener.h"
#include "qxl/pipe_factory.h"
#include "qxl/root_path.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"

namespace {
// Element ids of the log-on request.
constexpr int kData = QXL::elementId("data");
constexpr int kSystem = QXL::elementId("system");
constexpr int kLogon = QXL::elementId("logon");
constexpr int kPassword = QXL::elementId("password");

const char kNamedPipe[] = "NamedPipe";

// Atomic because it can be set while another thread connects. connect reads it twice: for the
// greeting and again for the log-on answer.
std::atomic<long> g_greetingTimeoutMs(30000);

boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> create_ssh_pipe() { return new QXCPSshPipePrototype(); }

// The "QXCPSSH" class lives from static initialisation to exit.
struct SshPipeRegistration {
    SshPipeRegistration() {
        QXL::getPipeFactory().registerClass(QXCPSshPipePrototype::getClassName(), &create_ssh_pipe,
                                            &QXL::QXLNamedPipeListenerPrototype::createInstance, "0.0.0.0", 0, 0);
    }
    ~SshPipeRegistration() { QXL::getPipeFactory().unregisterClass(QXCPSshPipePrototype::getClassName()); }
} g_sshPipeRegistration;

// Runs as an exit handler registered at run time, hence ahead of the destructors of statics that
// were built before main.
void remove_fake_access_checker() { QXL::QXLAccessCheckerDataFactory::m_factory.reset(); }
}  // namespace

// ---- QXCPSshPipePrototype ----

void QXCPSshPipePrototype::forceClose() {
    if (!m_closing) {
        // Raised before close(0), so a forceClose entered while close is still running goes
        // straight to the base class.
        m_closing = true;
        close(0);
        return;
    }
    QXL::QXLEventLoopPipePrototype::forceClose();
}

// ---- first_message_handler ----

first_message_handler::first_message_handler(QXL::QXLWaiter* waiter)
    : m_failed(0), m_waiter(waiter), m_done(false) {}

void first_message_handler::handle(QXL::QXLMessage* message) {
    QXL::QXLMessagePtr greeting(message);
    // A null message counts as a failure, -1, and still wakes the waiter; otherwise connect would
    // sit out the whole timeout.
    if (!greeting) {
        m_failed = -1;
    } else {
        m_greetingId = greeting->getTarget();
    }
    // The result is stored before the wake, because connect looks at it after its wait has
    // returned.
    m_done = true;
    m_waiter->wake();
}

void first_message_handler::connectionLost(int code) {
    m_failed = code;
    m_done = true;
    m_waiter->wake();
}

// ---- the permissive access checker ----

int fake_access_checker::accessCheckInternal(const std::vector<int>&) { return 0; }
int fake_access_checker::accessCheckInternal(const std::set<QXL::QXLEID>&, const std::vector<int>&) { return 0; }
int fake_access_checker::accessCheckInternal(const std::set<std::string>&, const std::vector<int>&) { return 0; }

boost::shared_ptr<QXL::QXLAccessChecker> fake_access_checker_factory::createNew() {
    return boost::shared_ptr<QXL::QXLAccessChecker>(new fake_access_checker());
}

void install_fake_access_checker() {
    static bool installed = false;
    // A repeated call neither replaces the factory nor registers the exit handler a second time.
    if (installed) return;
    installed = true;
    QXL::QXLAccessCheckerDataFactory::m_factory.reset(new fake_access_checker_factory());
    std::atexit(&remove_fake_access_checker);
}

// ---- settings ----

void set_agent_greeting_timeout(long ms) { g_greetingTimeoutMs = ms; }
long get_agent_greeting_timeout() { return g_greetingTimeoutMs; }

// ---- connection ----

int QXCPApplication::getConnectionInfo(QXL::QXLConnectionInfo& info) {
    // The local shared pointer keeps the configuration alive while `configured` refers into it,
    // even if setConfiguration swaps in another one meanwhile.
    ConfigurationSP conf = getConfiguration();
    const QXL::QXLConnectionInfo& configured = conf->getConnectionInfo();
    if (configured.getType() != kNamedPipe) {
        info = configured;
        return 0;
    }
    // For a local agent just the address and, if still empty, the type are filled in; the other
    // fields of info stay as the caller passed them.
    info.setAddress(QXL::getAgentInstallPath("qxlnpipe.sock", true));
    if (info.getType().empty()) info.setType(configured.getType());
    return 0;
}

boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> create_agent_pipe(const QXL::QXLConnectionInfo& info) {
    boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> pipe = QXL::getPipeFactory().create(info.getType());
    // An unknown class comes back as null, and a pipe of any class but "QXCPSSH" is returned
    // without further set-up.
    if (!pipe || info.getType() != QXCPSshPipePrototype::getClassName()) return pipe;

    auto* ssh = dynamic_cast<QXL::QXLSshPipePrototype*>(pipe.get());
    if (!ssh) return pipe;
    QXL::QXLSshAddress address;
    if (info.getUser().name().isSpecified()) address.setUser(info.getUser().name().get());
    address.setPassword(info.getPassword());
    // For SSH, info carries a ready-made command as its address, so host, protocol version and key
    // file are read again from the configuration document. Without that section the pipe gets just
    // the user and the password.
    boost::shared_ptr<QXL::QXLMessage> doc = QXCPApplication::instance().getConfiguration()->getMessage();
    if (doc) {
        std::unique_ptr<QXL::QXLMessageIterator> it(doc->newIterator());
        if (it && it->seek(std::string("/connection/remote")) == 0) {
            std::string text;
            if (it->getValue(text, std::string("protocol")) == 0)
                address.setVersion(text == "SSH1" ? QXL::QXLSshAddress::SSH1 : QXL::QXLSshAddress::SSH2);
            text.clear();
            if (it->getValue(text, std::string("address")) == 0) address.setHost(text);
            text.clear();
            if (it->getValue(text, std::string("key_file")) == 0) address.setKeyFile(text);
        }
    }
    ssh->setAddressProperties(address);
    return pipe;
}

// Sends one log-on request and waits for one answer. The wait in receive() is bounded by the
// timeout that connect has put on the accesser beforehand.
int login_sync(QXL::QXLAccesserOncePrototype& accesser, const QXL::QXLConnectionInfo& info) {
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get()) {
        QXCP_LOG_LOCATED("QXLMessage::getFactory()->createNew() has failed.");
        return -1;
    }
    // The factory's messages have no root name of their own; "packet" is
    // every protocol's default.
    if (message->create("packet") != 0) {
        QXCP_LOG_LOCATED("message->create has failed.");
        return -1;
    }
    {
        // The iterator lives in this inner block so that it is gone before the message is released
        // to send().
        std::unique_ptr<QXL::QXLMessageIterator> p(message->newIterator());
        if (!p) {
            QXCP_LOG_LOCATED("message->newIterator has failed.");
            return -1;
        }
        // The chain stops at the first element that cannot be made, so nothing is sent from a
        // half-built request.
        if (p->newChild(kData) != 0 || p->newChild(kSystem) != 0 || p->newChild(kLogon) != 0) {
            QXCP_LOG_LOCATED("p->newChild has failed.");
            return -1;
        }
        if (p->putObj(info.getUser(), 0) != 0) {
            QXCP_LOG_LOCATED("p->putObj has failed.");
            return -1;
        }
        if (p->putValueBase64(info.getPassword(), kPassword) != 0) {
            QXCP_LOG_LOCATED("p->putValueBase64 has failed.");
            return -1;
        }
    }
    // release() ends auto_destroy's ownership; the message must not be touched after this line.
    if (!accesser.send(message.release(), 1)) return -1;

    QXL::auto_destroy<QXL::QXLMessage> reply(accesser.receive());
    if (!reply.get()) {
        QXCP_LOG_LOCATED("_pipe.readMessage has failed.");
        return -1;
    }
    std::unique_ptr<QXL::QXLMessageIterator> it(reply->newIterator());
    if (!it) {
        QXCP_LOG_LOCATED("reply->newIterator has failed.");
        return -1;
    }
    // The result of the search is the result of the log-on: 0 if the answer holds a token,
    // otherwise the non-zero code of seek, which connect treats as a refusal.
    return it->seek(std::string("/data/system/token"));
}

int QXCPApplication::connect(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op) {
    QXL::QXLConnectionInfo info;
    getConnectionInfo(info);
    // Cleared so that a value found after the wait stems from this attempt; the failure branch
    // below fills in a cause if it is still 0.
    errno = 0;

    // Declared before the handler, which keeps a plain pointer to it, so that it is destroyed
    // after the local reference to the handler.
    QXL::QXLWaiter waiter;
    boost::intrusive_ptr<first_message_handler> handler(new first_message_handler(&waiter));
    QXL::QXLEventLoopSP loop(new QXL::QXLEventLoopPrototype());

    boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> pipe = create_agent_pipe(info);
    if (!pipe) {
        mainLog.error("Failed to connect to QXAgent: unknown connection class \"%s\"", info.getType().c_str());
        return -1;
    }
    // The handler is in place before the connection is opened, so a greeting that arrives at once
    // is not missed.
    pipe->setDefaultHandler(handler);
    pipe->init(loop);

    if (pipe->connect(info) != 0) {
        // The clean-up calls may change errno, and both %m and the caller need the value left by
        // the failed connect.
        int saved = errno;
        pipe->setDefaultHandler(nullptr);
        pipe->init(nullptr);
        loop->closeAll();
        errno = saved;
        mainLog.error("Failed to connect to QXAgent: %m");
        return -1;
    }

    // The agent greets every new connection first. An agent that neither
    // greets nor drops the connection must not hold the caller for ever.
    bool timedOut = false;
    // If the loop cannot start there is nothing to wait for; the handler stays undone and the
    // check after the clean-up reports the failure.
    if (loop->startInBackground() == 0) {
        timedOut = waiter.wait(get_agent_greeting_timeout()) == QXL::QXLWaiter::TIMED_OUT;
    }

    pipe->setDefaultHandler(nullptr);
    // An SSH pipe owns the command behind its handles: releasing it would end
    // the command, so the accesser takes the pipe itself. Other pipes hand
    // their socket over.
    const bool keepPipe = dynamic_cast<QXL::QXLSshPipePrototype*>(pipe.get()) != nullptr;
    // The handles are taken before detach(), after which the pipe no longer answers for the
    // socket.
    QXL::QXLHandleSP readHandle = pipe->getReadHandle();
    QXL::QXLHandleSP writeHandle = pipe->getWriteHandle();
    if (!keepPipe) pipe->detach();
    // This clean-up is shared by success and failure, and the handler's result is read after it. A
    // greeting that comes in just after the timeout but before the loop has stopped is therefore
    // still accepted.
    pipe->init(nullptr);
    loop->stopInBackground();
    loop->closeAll();

    // With the default of 30000 ms, a silent agent ends in ETIMEDOUT. A lost connection or a loop
    // that did not start keeps an errno already set, and gets ECONNRESET if that is 0.
    if (!handler->isDone() || handler->getFailure() != 0) {
        if (timedOut && !handler->isDone())
            errno = ETIMEDOUT;
        else if (errno == 0)
            errno = ECONNRESET;
        mainLog.error("Failed to read QXAgent greating message: %m");
        return -1;
    }

    boost::intrusive_ptr<QXL::QXLAccesserOncePrototype> accesser;
    if (keepPipe) {
        // The accesser is given empty handles here and works through the attached pipe, which it
        // keeps alive after this function returns.
        accesser = new QXL::QXLAccesserOncePrototype(QXL::QXLHandleSP(), QXL::QXLHandleSP(), op, 1);
        accesser->attachPipe(pipe);
    } else {
        // The write handle is the read handle for every socket pipe.
        accesser = new QXL::QXLAccesserOncePrototype(readHandle, writeHandle, op, 1);
    }
    accesser->setID(handler->getGreetingID());

    // A "NamedPipe" connection needs no log-on and goes straight to the operator.
    if (pipe->getPipeType() != kNamedPipe) {
        // The log-on answer may take longer than the accesser's one-second
        // default; it is bounded like the greeting.
        accesser->setReceiveTimeout(static_cast<int>(get_agent_greeting_timeout()));
        int rc = login_sync(*accesser, info);
        // Reset before rc is examined, so the log-on timeout is lifted whatever the outcome.
        accesser->setReceiveTimeout(0);
        if (rc != 0) {
            mainLog.error("OperatorConnection login failed");
            return -1;
        }
    }

    op->initAccesser(accesser);
    return 0;
}
