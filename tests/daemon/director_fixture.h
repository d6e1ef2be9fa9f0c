// A daemon director driven for real in the test process: a fake "servconn"
// operator of the director's own process (answers pings with or without
// "ok", or holds them; lets its link state be read directly when told to;
// records all it is sent; answers what wants an answer), echo pools in forked workers, an in-process "xslt" recorder,
// and web clients connected to the panel socket under a temporary
// QXCP_ROOT.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "QXCPCONDirector.h"
#include "agent_link_state.h"
#include "application.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/root_path.h"
#include "qxl/socket_pipes.h"
#include "reply_hold.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/test_support.h"

namespace director_test {

using namespace QXL;

// Surrounds a director with doubles and lets a test drive it step by step. Operators of this
// process and the client connections make progress only while the loop runs, so a test sends
// something, pumps until a condition holds, and then reads a log. The doubles write to globals,
// g_servconn and g_xslt, which are emptied before and after each test; a client's messages go to
// its own Collector. Echo runs in forked workers, whose state shows only in their replies. SetUp()
// creates the director without starting it, so a test can change the configuration or the doubles
// before start().
inline constexpr int kData = elementId("data");

inline std::string valueAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    std::string v;
    if (!it || it->getValue(v, path) != 0) return "<none>";
    return v;
}

// The odd number can't be mistaken for an expected 0, 1 or error code. Echo::configure() passes it
// on as "code" when the director's reply holds no error.
inline int intAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    int v = 0;
    if (!it || it->getValue(v, path) != 0) return -12345;
    return v;
}

inline bool has(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    return it && it->seekPresence(path) == 0;
}

inline std::string idOf(const QXLMessage& m) {
    std::string id;
    m.getID(id);
    return id;
}

// Stays 0 if getType() sets nothing, so a test for QXL_TYPE_WANT_REPLY is then false.
inline int typeOf(const QXLMessage& m) {
    int type = 0;
    m.getType(type);
    return type;
}

// The caller owns the result. Text that does not parse fails the test, but the message is still
// returned, so callers need no null check.
inline QXLMessage* parseXml(const std::string& text) {
    QXLBinary* m = new QXLBinary();
    // parse() is given a buffer of its own, ended by a zero, and not the string's constant data.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_EQ(m->parse(buffer.data()), 0) << text;
    return m;
}

// Messages kept by a test double; freed with it.
struct MessageLog {
    ~MessageLog() { clear(); }
    // Pointers handed out earlier by find() are dead after this.
    void clear() {
        for (QXLMessage* m : messages) m->destroy();
        messages.clear();
    }
    // Keeps a copy, because the handlers destroy or pass on the message they were given.
    void add(const QXLMessage& m) { messages.push_back(m.copy(false)); }
    // Returns the oldest match, still owned by the log, or null.
    const QXLMessage* find(const std::function<bool(const QXLMessage&)>& match) const {
        for (QXLMessage* m : messages)
            if (match(*m)) return m;
        return nullptr;
    }
    size_t count(const std::function<bool(const QXLMessage&)>& match) const {
        size_t n = 0;
        for (QXLMessage* m : messages)
            if (match(*m)) ++n;
        return n;
    }
    std::vector<QXLMessage*> messages;
};

inline bool isPing(const QXLMessage& m) { return has(m, "/data/ping"); }

// What the fake "servconn" does and what it was sent.
struct ServconnState {
    bool agentUp = true;      // pings are answered with "ok"
    bool answerPings = true;  // false: pings are never answered
    bool holdPings = false;   // pings wait until releasePings()
    bool stateReadable = false;  // the director may read agentUp directly
    MessageLog received;
    // Owned here until releasePings() answers them or reset() destroys them unanswered.
    std::vector<QXLMessage*> held;
    ~ServconnState() { reset(); }
    void reset() {
        received.clear();
        for (QXLMessage* m : held) m->destroy();
        held.clear();
        agentUp = answerPings = true;
        holdPings = stateReadable = false;
    }
};
// Global because the factory builds the operator, not the test: flags can be set before it exists
// and the record read without holding it.
inline ServconnState g_servconn;

class FakeServconn : public QXLOperatorPrototype, public AgentLinkState {
public:
    FakeServconn() { s_current = this; }
    ~FakeServconn() override {
        // Only the latest instance clears the pointer. If a new operator is made before the old
        // one goes, the new one stays current.
        if (s_current == this) s_current = nullptr;
    }
    static FakeServconn* current() { return s_current; }

    // Unreadable, the state looks down: the director pings as before.
    bool agentLinkUp() const override { return g_servconn.stateReadable && g_servconn.agentUp; }

    void handleIncoming(QXLMessage* incoming, const QXLAccesserSP&) override {
        auto_destroy<QXLMessage> message(incoming);
        if (!message.get()) return;
        // Recorded before any branch, so pings that are held or left unanswered can be counted
        // too.
        g_servconn.received.add(*message);
        if (isPing(*message)) {
            if (g_servconn.holdPings) {
                // release() takes the message out of auto_destroy, which would otherwise free it
                // on return while "held" still points to it.
                g_servconn.held.push_back(message.release());
            } else if (g_servconn.answerPings) {
                answerPing(*message);
            }
            // A ping must not fall through to the general answer below, even if it wants a reply.
            return;
        }
        // Subscriptions are recorded but get no answer, whatever their type says.
        if (has(*message, "/data/subscribe") || !(typeOf(*message) & QXL_TYPE_WANT_REPLY)) return;
        // The agent's answer, addressed back to the sender.
        QXLMessage* reply = message->genReply("servconn");
        std::unique_ptr<QXLMessageIterator> it(reply->newIterator());
        // Creates "data" and moves into it, so the relative path of the next line ends up as
        // /data/agent/answered.
        it->newChild(kData);
        it->putValue(std::string("yes"), std::string("agent/answered"));
        it.reset();
        post(reply, -1);
    }

    void answerPing(const QXLMessage& ping) {
        QXLMessage* reply = ping.genReply("servconn");
        std::unique_ptr<QXLMessageIterator> it(reply->newIterator());
        it->newChild(kData);
        // A link that is down still answers, only without "ok". Silence is a separate case, set by
        // answerPings.
        if (g_servconn.agentUp) QXLOperatorFunctionalPrototype::addOk(*it);
        it.reset();
        post(reply, -1);
    }

    void releasePings() {
        std::vector<QXLMessage*> held;
        // The list is emptied first, so a ping held while the answers go out joins a new list and
        // not the one being walked. Each answer reflects agentUp at release, not at arrival.
        held.swap(g_servconn.held);
        for (QXLMessage* m : held) {
            answerPing(*m);
            m->destroy();
        }
    }

private:
    static inline FakeServconn* s_current = nullptr;
};

// An operator of the director's own process, like the real link.
template <class Op>
class InProcessFactory : public QXLOpFactory {
public:
    explicit InProcessFactory(const char* id) : QXLOpFactory(id, 32) {}
    QXLOperatorSP createOperator() override {
        QXLOperatorSP op(new Op());
        op->setID(getID());
        return op;
    }
    QXLAccesserSP createAccesser(const QXLOperatorSP& op) override {
        return QXLAccesserSP(new QXLAccesserOncePrototype(op, this, false));
    }
};

// Stands for the stylesheet operator: records what it is sent.
inline MessageLog g_xslt;
// Sends no answer, even to a request that wants one, as the preload request does.
class XsltRecorder : public QXLOperatorPrototype {
public:
    void handleIncoming(QXLMessage* incoming, const QXLAccesserSP&) override {
        auto_destroy<QXLMessage> message(incoming);
        if (message.get()) g_xslt.add(*message);
    }
};

// A factory that makes no operator: only its name counts.
class NameOnlyFactory : public QXLOpFactory {
public:
    explicit NameOnlyFactory(const char* id) : QXLOpFactory(id, 1) {}
    QXLOperatorSP createOperator() override { return QXLOperatorSP(); }
    QXLAccesserSP createAccesser(const QXLOperatorSP&) override { return QXLAccesserSP(); }
};

// The operator of the pools "echo" and "solo" (forked workers).
class Echo : public QXLOperatorDemandPrototype {
public:
    // The names are the command elements of a request: <echo/> under /data/echo calls echo().
    Echo() {
        addMethod("echo", QXLOpMethodInfo(&Echo::echo));
        addMethod("configure", QXLOpMethodInfo(&Echo::configure));
        addMethod("progress", QXLOpMethodInfo(&Echo::progress));
        addMethod("paced", QXLOpMethodInfo(&Echo::paced));
    }
    // The request's value and type, and the pool's "color" setting.
    int echo(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string value;
        request.getValue(value, std::string("value"));
        answer.putValue(value, std::string("value"));
        answer.putValue(typeOf(*request.getMessage()), std::string("type"));
        std::string color = "none";
        if (const QXLMessage* c = getConfiguration()) color = valueAt(*c, "/data/qxcpd/configuration/color");
        return answer.putValue(color, std::string("color"));
    }
    // Sends the "configuration" command as the page function does and
    // answers what the director said.
    int configure(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string document;
        request.getValue(document, std::string("document"));
        const std::string id = generateID();
        QXLMessage* command = genPacket("system", QXL_TYPE_WANT_REPLY, id, QXL_PROTOCOL_VERSION);
        std::unique_ptr<QXLMessageIterator> it(command->newIterator());
        it->seek(kData);
        // Base64 carries the document as plain text, so its own markup can't mix with the
        // command's.
        it->putValueBase64(document, std::string("system/configuration"));
        it.reset();
        if (post(command, -1) != 0) return -1;
        for (;;) {
            auto_destroy<QXLMessage> reply(getAccesser()->receive());
            if (!reply.get()) return -1;
            // Waits inside the request for the director's reply. Messages with another id are
            // dropped, and a null from receive() ends the wait with -1.
            if (idOf(*reply) != id) continue;
            answer.putValue(has(*reply, "/data/qxcpd/ok") ? 1 : 0, std::string("ok"));
            answer.putValue(intAt(*reply, "/data/qxcpd/error/code"), std::string("code"));
            return answer.putValue(valueAt(*reply, "/data/qxcpd/error/message"), std::string("message"));
        }
    }
    // The request's value, in a reply that may leave only "ms"
    // milliseconds from now.
    int paced(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string value;
        int ms = 0;
        request.getValue(value, std::string("value"));
        request.getValue(ms, std::string("ms"));
        // Counted from the handling of the request, not from its sending. Without an "ms" value
        // the delay is 0.
        if (holdReplyUntil(*answer.getMessage(), ReplyHoldClock::now() + std::chrono::milliseconds(ms)) != 0) return -1;
        return answer.putValue(value, std::string("value"));
    }
    // Reports progress as a local operator does.
    int progress(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string id;
        request.getValue(id, std::string("id"));
        // Uses the id from the request, which lets a test recognize the log entry made from this
        // event. Type 0 asks for no answer.
        QXLMessage* event = genPacket("qxaprogress", 0, id, QXL_PROTOCOL_VERSION);
        std::unique_ptr<QXLMessageIterator> it(event->newIterator());
        it->seek(kData);
        it->putValue(std::string("xslt.backup"), std::string("progress/operation"));
        it->putValue(std::string("50"), std::string("progress/percent"));
        it.reset();
        if (post(event, -1) != 0) return -1;
        return addOk(answer);
    }
};

// Nothing in the tests passes these factories to the director. They are globals, so they are
// constructed before the tests run and outlive every fixture.
inline boost::intrusive_ptr<QXLOpFactory> g_servconnFactory(new InProcessFactory<FakeServconn>("servconn"));
inline boost::intrusive_ptr<QXLOpFactory> g_xsltFactory(new InProcessFactory<XsltRecorder>("xslt"));
// "echo" and "solo" run the same operator code, so a difference in color between them comes from
// the settings each was given.
inline boost::intrusive_ptr<QXLOpFactory> g_echoFactory =
    makeOperatorFactory<Echo, char const*, 1, 0, 1, true>("echo", "", 1);
inline boost::intrusive_ptr<QXLOpFactory> g_soloFactory =
    makeOperatorFactory<Echo, char const*, 1, 0, 1, true>("solo", "", 2);
inline boost::intrusive_ptr<QXLOpFactory> g_systemName(new NameOnlyFactory("system"));
inline boost::intrusive_ptr<QXLOpFactory> g_webclientName(new NameOnlyFactory("webclient7"));

// What reaches a web client's connection.
class Collector : public QXLTaskHandlerPrototype {
public:
    // A null message is ignored; any other is copied to the log and then destroyed, as the handler
    // owns it.
    void handle(QXLMessage* m) override {
        if (m) {
            log.add(*m);
            m->destroy();
        }
    }
    void connectionLost(int) override { lost = true; }
    const QXLMessage* withId(const std::string& id) const {
        return log.find([&](const QXLMessage& m) { return idOf(m) == id; });
    }
    MessageLog log;
    bool lost = false;
};

// Copies share one pipe and one Collector, so the copy stored by connectClient() is the same
// connection.
struct WebClient {
    QXLEventLoopPipeSP pipe;
    boost::intrusive_ptr<Collector> got;
    std::string name;  // the greeting's target
    void close() {
        if (!pipe) return;
        // The Collector is taken off first, so the forced close is no longer reported to it. A
        // second close() returns early, the pipe being gone.
        pipe->setDefaultHandler(QXLTaskHandlerSP());
        pipe->forceClose();
        pipe.reset();
    }
};

const char kConfiguration[] =
    "<qxcpcon><connection><local/></connection>"
    "<operators><default_pool><color>grey</color></default_pool><echo><color>red</color></echo></operators>"
    "</qxcpcon>";

class DirectorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        // Must come before anything that derives paths: socketPath() goes through rootPath() and
        // has to land in this test's directory.
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        setenv("QXCP_WEB_USER", "www-data", 1);
        ASSERT_EQ(system(("mkdir -p " + root.path() + "/var/qxcp/ipc " + root.path() + "/etc/qxcp").c_str()), 0);
        QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
        g_servconn.reset();
        g_xslt.clear();
        log.reset(new qxcp_test::MainLogCapture(logDir));
        configPath = root.path() + "/etc/qxcp/qxcpcon.conf";
        // The virtual call reaches a derived fixture's text because SetUp() runs after
        // construction; from the base constructor it would not.
        qxcp_test::write_file(configPath, configurationText());
        ASSERT_EQ(QXCPApplication::instance().init(configPath, -1, 0), 0);
        director = new QXCPDirectorPrototype();
        // Held separately so that TearDown() can still close the loop after letting go of the
        // director.
        loop = director->getEventLoop();
    }

    void TearDown() override {
        for (WebClient& c : clients) c.close();
        clients.clear();
        director->shutdown();
        director.reset();
        loop->closeAll();
        loop.reset();
        g_servconn.reset();
        g_xslt.clear();
        log.reset();
        // waitpid() gives -1 with ECHILD only when no child is left. A worker still running would
        // give 0 and an unreaped one its pid; clearing errno keeps an old ECHILD from passing.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // The configuration file written before start.
    virtual std::string configurationText() const { return kConfiguration; }

    // Starts the director with the application's configuration document.
    int start() {
        return director->start(QXCPApplication::instance().getConfiguration()->getMessage().get());
    }

    std::string socketPath() const { return rootPath("/var/qxcp/ipc/qxcpipe.sock"); }

    // Connects to the panel socket and waits for the greeting.
    WebClient& connectClient() {
        WebClient c;
        boost::intrusive_ptr<QXLNamedPipePrototype> pipe(new QXLNamedPipePrototype());
        QXLConnectionInfo endpoint;
        endpoint.setType("NamedPipe");
        endpoint.setAddress(socketPath());
        EXPECT_EQ(pipe->connect(endpoint), 0);
        c.pipe = pipe;
        c.got = new Collector();
        // Set before init() and before the loop runs, so the greeting can't arrive without a
        // handler.
        c.pipe->setDefaultHandler(c.got);
        EXPECT_EQ(c.pipe->init(loop), 0);
        Collector* got = c.got.get();
        EXPECT_TRUE(pumpUntil([&] { return got->withId("0") != nullptr; }));
        if (const QXLMessage* greeting = got->withId("0")) c.name = greeting->getTarget();
        clients.push_back(c);
        // The reference stays valid when more clients connect, since push_back() on a deque does
        // not move its elements.
        return clients.back();
    }

    // Sends a request from the client: target, command XML under
    // "data"/<target>, id.
    void request(WebClient& c, const std::string& target, const std::string& command, const std::string& id,
                 bool wantReply = true) {
        // The command is pasted in as XML, so it has to be well formed; a value with markup needs
        // encoding first.
        QXLMessage* m = parseXml("<packet><data><" + target + ">" + command + "</" + target + "></data></packet>");
        m->setTarget(target);
        m->setOrigin(c.name);
        m->setID(id);
        m->setType(wantReply ? QXL_TYPE_WANT_REPLY : 0);
        ASSERT_EQ(c.pipe->sendMessage(m), 0);
    }

    // The condition is tested before the clock, so one that already holds returns true without
    // running the loop. A round waits up to 20 ms, so the limit may be passed by about that much.
    bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop->runOnce(20);
        }
        return true;
    }
    void pumpFor(int ms) {
        // The condition never holds, so the loop runs for the whole time; used to show that
        // nothing more arrives.
        pumpUntil([] { return false; }, ms);
    }

    const QXLMessage* answer(WebClient& c, const std::string& id, int ms = 10000) {
        Collector* got = c.got.get();
        pumpUntil([&] { return got->withId(id) != nullptr; }, ms);
        // Looks again whatever pumpUntil() returned; after a timeout this is null.
        return got->withId(id);
    }

    // Declared before the other members and so destroyed last, when nothing uses the directory any
    // more.
    qxcp_test::TempDir root;
    qxcp_test::TempDir logDir;
    std::unique_ptr<qxcp_test::MainLogCapture> log;
    std::string configPath;
    QXCPDirectorSP director;
    QXLEventLoopSP loop;
    std::deque<WebClient> clients;
};

}  // namespace director_test
