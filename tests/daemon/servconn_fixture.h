// servconn as the daemon runs it, for its unit tests: the operator made by
// its factory, its accesser on one end of a socket pair whose other end the
// test holds as the director, and an agent played by the test on the agent's
// local socket under a temporary root (its own event loop in a background
// thread).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QXCPQXAServConnection.h"
#include "agent_connect.h"
#include "application.h"
#include "qxl/listener.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/root_path.h"
#include "qxl/socket_pipes.h"
#include "qxl/transport_support.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/test_support.h"

namespace servconn_test {

typedef QXL::auto_destroy<QXL::QXLMessage> Msg;

inline constexpr int kData = QXL::elementId("data");

// Messages written and read as XML text.
inline QXL::QXLMessage* parseXml(const std::string& xml) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    EXPECT_EQ(0, m->parse(xml.c_str(), static_cast<int>(xml.size()), 0)) << xml;
    return m;
}
inline std::string textOf(const QXL::QXLMessage* m) {
    char* t = m->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION);
    std::string s = t ? t : "";
    std::free(t);
    return s;
}
inline bool has(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    return it->seek(path) == 0;
}
// The text at the path; "<missing>" when there is none.
inline std::string valueAt(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    std::string value;
    if (it->seek(path) != 0 || it->getValue(value, 0) != 0) return "<missing>";
    return value;
}

// What a side of the test saw: each message as text, with its header.
struct Seen {
    std::string origin, target, id, text;
    std::vector<std::string> targets;
    int type = 0;
    // The message again, for reads by path.
    QXL::QXLMessage* parse() const { return parseXml(text); }
};

inline Seen seen(const QXL::QXLMessage* m) {
    Seen s;
    s.origin = m->getOrigin();
    s.target = m->getTarget();
    s.targets = QXL::getMessageTargets(*m);
    m->getID(s.id);
    m->getType(s.type);
    s.text = textOf(m);
    return s;
}

class FakeAgent;

// The agent's side of one connection.
class AgentLink : public QXL::QXLTaskHandlerPrototype {
public:
    AgentLink(FakeAgent* agent, QXL::QXLPipePrototype* pipe) : m_agent(agent), m_pipe(pipe) {}
    void handle(QXL::QXLMessage* message) override;
    void connectionLost(int) override {}

private:
    FakeAgent* m_agent;
    QXL::QXLPipePrototype* m_pipe;
};

// Greets each connection as "qxaclient<n>" and answers: the configuration
// query, subscriptions, the pager's select (rows of `staleIds`), put_ops,
// and any other request by an answer that carries the request's cookie and
// a "dst" of its own. Requests whose id starts with "quiet" get no answer.
class FakeAgent {
public:
    QXL::QXLEventLoopSP loop{new QXL::QXLEventLoopPrototype()};
    QXL::QXLListenerSP listener{new QXL::QXLNamedPipeListenerPrototype()};
    std::mutex lock;
    std::vector<QXL::QXLEventLoopPipeSP> pipes;
    std::vector<Seen> received;
    std::vector<std::string> staleIds;
    bool greet = true;

    int start() {
        listener->advice(QXL::QXLNewClientDelegate::fromStub(this, &FakeAgent::onNewClient));
        QXL::QXLConnectivityInfo at("NamedPipe", QXL::getAgentInstallPath("qxlnpipe.sock", true), 0);
        if (listener->listen(at, loop) != 0) return -1;
        return loop->startInBackground();
    }
    ~FakeAgent() {
        loop->stopInBackground();
        loop->closeAll();
        for (auto& pipe : pipes) {
            pipe->setDefaultHandler(nullptr);
            pipe->init(nullptr);
            pipe->forceClose();
        }
    }
    // Drops every connection (the agent "goes away").
    // The pipes are closed outside the lock: their own lock is held while
    // they hand messages to AgentLink, which takes this one.
    void dropAll() {
        for (auto& pipe : current()) pipe->forceClose();
    }
    std::vector<Seen> got() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    // Received messages whose text holds `part`.
    size_t count(const std::string& part) {
        size_t n = 0;
        for (const Seen& s : got()) n += s.text.find(part) != std::string::npos;
        return n;
    }
    // Sends a message of its own on the newest connection.
    void push(QXL::QXLMessage* message) { current().back()->sendMessage(message); }
    std::vector<QXL::QXLEventLoopPipeSP> current() {
        std::lock_guard<std::mutex> guard(lock);
        return pipes;
    }

private:
    static int onNewClient(void* self, QXL::QXLEventLoopPipeSP pipe) {
        FakeAgent* agent = static_cast<FakeAgent*>(self);
        pipe->init(agent->loop);
        pipe->setDefaultHandler(new AgentLink(agent, pipe.get()));
        std::lock_guard<std::mutex> guard(agent->lock);
        agent->pipes.push_back(pipe);
        if (agent->greet) {
            QXL::QXLMessage* hello =
                parseXml("<packet id='0'><origin>qxagent</origin><target>qxaclient" +
                         std::to_string(agent->pipes.size()) + "</target><data/></packet>");
            pipe->sendMessage(hello);
        }
        return 0;
    }
    friend class AgentLink;
};

inline void AgentLink::handle(QXL::QXLMessage* message) {
    Msg held(message);
    if (!message) return;
    std::string id;
    message->getID(id);
    {
        std::lock_guard<std::mutex> guard(m_agent->lock);
        m_agent->received.push_back(seen(message));
    }
    if (id.compare(0, 5, "quiet") == 0) return;
    Msg reply(message->genReply("qxagent"));
    std::unique_ptr<QXL::QXLMessageIterator> out(reply->newIterator());
    if (has(message, "/data/system/get_config")) {
        out->putValue(std::string("stand-in"), "data/system/config/name");
    } else if (has(message, "/data/pager/select")) {
        std::string rows;
        for (const std::string& stale : m_agent->staleIds)
            rows += "<row><param><value>" + QXL::Base64::encode(stale) + "</value></param></row>";
        Msg answer(parseXml("<packet><data><pager><row_set><param><name>pager.op_log.id</name></param>" + rows +
                            "</row_set></pager></data></packet>"));
        std::unique_ptr<QXL::QXLMessageIterator> from(answer->newIterator());
        from->seek(kData);
        out->copyToChild(from.get());
    } else {
        out->putValue(std::string(), has(message, "/data/op_log") ? "data/op_log/ok" : "data/answer/ok");
        out->putValue(std::string("agent's own"), "dst/host");
    }
    std::unique_ptr<QXL::QXLMessageIterator> cookie(message->newIterator());
    if (cookie->seek(std::string("/cookie")) == 0) {
        out->seekRoot();
        out->copyToChild(cookie.get());
    }
    out.reset();
    m_pipe->sendMessage(reply.release());
}

// Records what reaches the director's end of the link.
class DirectorEnd : public QXL::QXLTaskHandlerPrototype {
public:
    std::vector<Seen> messages;
    void handle(QXL::QXLMessage* message) override {
        Msg held(message);
        if (message) messages.push_back(seen(message));
    }
    void connectionLost(int) override {}
};

class ServConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        mkdir(root.file("var").c_str(), 0700);
        mkdir(root.file("var/lib").c_str(), 0700);
        mkdir(root.file("var/lib/qxagent").c_str(), 0700);
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        set_agent_greeting_timeout(3000);
        QXCPConfiguration conf;
        ASSERT_EQ(0, QXCPConfiguration::parse(root.write("panel.conf", "<config><connection><local/></connection></config>"),
                                              conf));
        QXCPApplication::instance().setConfiguration(conf);

        factory = makeServconnFactory();
        EXPECT_EQ("servconn", factory->getID());
        EXPECT_EQ(32, factory->getNumber());
        QXL::QXLOperatorSP made = factory->createOperator();
        op = dynamic_cast<QXCPQXAServConnection*>(made.get());
        ASSERT_TRUE(op);
        op->setEventLoop(loop);

        QXL::QXLEventLoopPipeSP theirs;
        ASSERT_EQ(0, QXL::QXLSocketPairPipePrototype::createPair(director, theirs));
        link = new QXL::QXLAccesserOncePrototype(theirs->getReadHandle(), theirs->getWriteHandle(), made, 0);
        theirs->detach();
        link->setID("servconn");
        op->initAccesser(link);
        op->init();
        director->init(loop);
        director->setDefaultHandler(directorEnd);
    }

    void TearDown() override {
        // Drop the agent link first (answers what is pending), then the
        // director's: nothing may stay behind for the leak check.
        if (op) {
            op->disconnect(QXL::QXLAccesserSP(op->getAgentConnection()));
            op->initAccesser(nullptr);
        }
        if (link) link->terminate();
        director->setDefaultHandler(nullptr);
        director->init(nullptr);
        director->forceClose();
        loop->closeAll();
        agent.reset();
        op.reset();
        set_agent_greeting_timeout(30000);
        unsetenv("QXCP_ROOT");
    }

    void startAgent() {
        agent.reset(new FakeAgent());
        ASSERT_EQ(0, agent->start());
    }

    // Sends the director's message (XML text) to servconn.
    void send(const std::string& xml) { ASSERT_EQ(0, director->sendMessage(parseXml(xml))); }

    // A ping as the director sends it; runs until its answer is back.
    void ping(bool wantReply = true) {
        const size_t before = pingAnswers().size();
        send(std::string("<packet id='ping-") + std::to_string(++m_pings) + "' type='" + (wantReply ? "2" : "0") +
             "'><origin>qxcpd</origin><target>servconn</target><data><ping/></data></packet>");
        if (wantReply) {
            // Its own answer, which waits while a link is being made.
            ASSERT_TRUE(run([&] { return pingAnswers().size() > before; }));
        } else {
            run([] { return false; }, 300);
        }
    }
    // Answers to pings that reached the director.
    std::vector<Seen> pingAnswers() const {
        std::vector<Seen> out;
        for (const Seen& s : directorEnd->messages)
            if (s.id.compare(0, 5, "ping-") == 0) out.push_back(s);
        return out;
    }
    std::vector<Seen> toDirector(const std::string& id) const {
        std::vector<Seen> out;
        for (const Seen& s : directorEnd->messages)
            if (s.id == id) out.push_back(s);
        return out;
    }
    bool run(const std::function<bool()>& done, int ms = 4000) { return qxl_test::runUntil(*loop, done, ms); }

    qxcp_test::TempDir root;
    qxcp_test::MainLogCapture log{root};
    QXL::QXLEventLoopSP loop{new QXL::QXLEventLoopPrototype()};
    boost::intrusive_ptr<QXL::QXLOpFactory> factory;
    boost::intrusive_ptr<QXCPQXAServConnection> op;
    QXL::QXLAccesserOnceSP link;
    QXL::QXLEventLoopPipeSP director;
    boost::intrusive_ptr<DirectorEnd> directorEnd{new DirectorEnd()};
    std::unique_ptr<FakeAgent> agent;

private:
    int m_pings = 0;
};

}  // namespace servconn_test
