// Connecting an operator to an agent played by the test: a listener in a
// background event loop that greets each connection and answers the log-on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent_connect.h"
#include "application.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/listener.h"
#include "qxl/pipe_factory.h"
#include "qxl/root_path.h"
#include "qxl/socket_pipes.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "support/test_support.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kPassword = QXL::elementId("password");

using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

// Counts this process's open descriptors from the entries of /proc/self/fd, skipping the dot
// entries. The directory stream itself holds a descriptor that shows up in the listing, so one is
// taken off: with 0, 1 and 2 open the loop counts four and the result is 3. Returns -1 if the
// directory can't be opened.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;
}

// What the test agent does with a new connection.
enum GreetMode { GREET, SILENT, HANG_UP };

// Declared ahead because the two types refer to each other: the connection keeps a pointer to the
// agent, and the agent creates connections. AgentConnection::handle is defined below TestAgent
// since it needs the complete type.
struct TestAgent;

// The agent's side of one connection: answers the log-on (password
// "secret"), echoes anything else.
class AgentConnection : public QXL::QXLTaskHandlerPrototype {
public:
    // Both pointers are borrowed. The agent keeps the pipe alive through its pipes vector and
    // takes the handler off the pipe in its destructor.
    AgentConnection(TestAgent* agent, QXL::QXLPipePrototype* pipe) : m_agent(agent), m_pipe(pipe) {}
    void handle(QXL::QXLMessage* message) override;
    void connectionLost(int) override {}

private:
    TestAgent* m_agent;
    QXL::QXLPipePrototype* m_pipe;
};

// Shared between the test's thread and the background loop. The lock guards pipes and logons,
// which the callbacks fill while a test may read them; others is atomic instead. The mode has no
// guard and so must be set before start().
struct TestAgent {
    QXL::QXLEventLoopSP loop{new QXL::QXLEventLoopPrototype()};
    QXL::QXLListenerSP listener;
    GreetMode mode = GREET;
    std::mutex lock;
    std::vector<QXL::QXLEventLoopPipeSP> pipes;
    std::vector<std::string> logons;  // "name:password" of each log-on
    std::atomic<int> others{0};

    // Static because the delegate is built from a plain function and an object pointer, which
    // comes back as self. The pipe gets its loop and its handler before the greeting goes out, so
    // an answer to the greeting already finds a handler.
    static int onNewClient(void* self, QXL::QXLEventLoopPipeSP pipe) {
        TestAgent* agent = static_cast<TestAgent*>(self);
        if (agent->mode == HANG_UP) return 0;  // the pipe nobody keeps is closed
        pipe->init(agent->loop);
        pipe->setDefaultHandler(new AgentConnection(agent, pipe.get()));
        {
            std::lock_guard<std::mutex> guard(agent->lock);
            // This reference keeps the connection open once the callback returns; without it the
            // pipe would close just as in the HANG_UP case. A SILENT agent gets this far and sends
            // nothing, which leaves the client waiting for its greeting.
            agent->pipes.push_back(pipe);
        }
        if (agent->mode == GREET) {
            QXL::QXLMessage* greeting = new QXL::QXLBinary();
            greeting->create("packet");
            greeting->setID("0");
            greeting->setOrigin("qxagent");
            // The operator takes its own id from the greeting's target: the tests expect the new
            // accesser's getID() to be this same name.
            greeting->setTarget("qxaclient1");
            std::unique_ptr<QXL::QXLMessageIterator> it(greeting->newIterator());
            it->newChild(kData);
            it.reset();
            pipe->sendMessage(greeting);
        }
        return 0;
    }

    // The delegate is set before listening and the loop thread starts last, so no connection can
    // arrive before there is something to receive it. Returns -1 if listening fails, otherwise the
    // result of starting the loop.
    int start(QXL::QXLListenerSP l, const QXL::QXLConnectivityInfo& at) {
        listener = l;
        listener->advice(QXL::QXLNewClientDelegate::fromStub(this, &TestAgent::onNewClient));
        if (listener->listen(at, loop) != 0) return -1;
        return loop->startInBackground();
    }

    // The background loop is stopped first, so no callback can add to pipes or use this agent
    // during the cleanup; that is why the vector is walked without the lock. Each pipe then loses
    // its handler and its loop before it is closed.
    ~TestAgent() {
        loop->stopInBackground();
        loop->closeAll();
        for (auto& pipe : pipes) {
            pipe->setDefaultHandler(nullptr);
            pipe->init(nullptr);
            pipe->forceClose();
        }
    }
};

// Owns the incoming message through the guard, so it is destroyed on each way out, and a null
// message gets no answer. The reply is generated from the request, which is how it carries the
// request's id: the local test sends "ping-1" and expects that id back.
void AgentConnection::handle(QXL::QXLMessage* message) {
    QXL::auto_destroy<QXL::QXLMessage> held(message);
    if (!message) return;
    QXL::QXLMessage* reply = message->genReply("qxagent");
    std::unique_ptr<QXL::QXLMessageIterator> in(message->newIterator());
    std::unique_ptr<QXL::QXLMessageIterator> out(reply->newIterator());
    // A seek that returns 0 has found the path and moved the iterator there, so the name and
    // password below are read relative to the logon element.
    if (in->seek(std::string("/data/system/logon")) == 0) {
        QXL::QXLAuthName name;
        std::string password;
        in->getObject(name, QXL::QXLAuthName::Reader(), 0);
        in->getValueBase64(password, kPassword);
        // A log-on without a name is still recorded, as "?", so that counting the entries counts
        // the log-ons.
        std::string who = name.name().isSpecified() ? name.name().get() : std::string("?");
        {
            std::lock_guard<std::mutex> guard(m_agent->lock);
            // Recorded before the reply is sent, so a client that has its answer can rely on the
            // entry being there. User admin with password secret gives "admin:secret".
            m_agent->logons.push_back(who + ":" + password);
        }
        if (password == "secret")
            out->putValue(std::string("granted"), "data/system/token");
        else
            out->putValue(std::string("authentication failed"), "data/error/message");
    } else {
        ++m_agent->others;
        out->putValue(std::string("echo"), "data/answer");
    }
    m_pipe->sendMessage(reply);
}

// Gives each test a private root directory, an operator with a known accesser, and a check that no
// descriptor is leaked. The tests tell whether connect() replaced the accesser by comparing it
// with previous.
class AgentConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted first, before the operator or an agent exists. Whatever root and log hold open
        // is in this count and in the one in TearDown, because both members outlive TearDown.
        m_fds = openDescriptors();
        // Moves the agent's install path under the temporary directory, so the local socket
        // becomes var/lib/qxagent/qxlnpipe.sock below root. The directories are made one by one,
        // since mkdir does not create parents.
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        mkdir(root.file("var").c_str(), 0700);
        mkdir(root.file("var/lib").c_str(), 0700);
        mkdir(root.file("var/lib/qxagent").c_str(), 0700);
        op = new QXL::QXLOperatorPrototype();
        previous = new QXL::QXLAccesserPrototype(nullptr, nullptr);
        op->initAccesser(previous);
        set_agent_greeting_timeout(5000);
        // Every program makes the binary protocol its default at start.
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
    }
    // Closes the client side while the agent still runs, then drops the operator, the old accesser
    // and the agent. The descriptors can be compared only after all of these are gone.
    void TearDown() override {
        if (op->getAccesser()) op->getAccesser()->terminate();
        op->initAccesser(nullptr);
        op.reset();
        previous.reset();
        agent.reset();
        set_agent_greeting_timeout(30000);
        unsetenv("QXCP_ROOT");
        EXPECT_EQ(m_fds, openDescriptors());
    }
    // Stores a configuration with the given connection element in the application singleton. A
    // failed ASSERT leaves only this helper, so the calling test carries on after it.
    void useConfiguration(const std::string& connection) {
        QXCPConfiguration conf;
        ASSERT_EQ(0, QXCPConfiguration::parse(
                         root.write("panel.conf", "<config><connection>" + connection + "</connection></config>"),
                         conf))
            << log.text();
        QXCPApplication::instance().setConfiguration(conf);
    }
    void startLocalAgent(GreetMode mode) {
        agent.reset(new TestAgent());
        // Set before start(), because the loop thread reads the mode as soon as a client connects.
        agent->mode = mode;
        ASSERT_EQ(0, agent->start(new QXL::QXLNamedPipeListenerPrototype(),
                                  QXL::QXLConnectivityInfo("NamedPipe", QXL::getAgentInstallPath("qxlnpipe.sock", true),
                                                           0)));
    }
    // Returns the port, or -1 on failure. Listening on port 0 lets the system pick a free one, so
    // it has to be read back from the listener's endpoint.
    int startTcpAgent() {
        agent.reset(new TestAgent());
        if (agent->start(QXL::QXLTcpListenerPrototype::createInstance(),
                         QXL::QXLConnectivityInfo("TCP", "127.0.0.1", 0)) != 0)
            return -1;
        return agent->listener->getEndpoint().getPort();
    }

    TempDir root;
    MainLogCapture log{root};
    std::unique_ptr<TestAgent> agent;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> op;
    QXL::QXLAccesserSP previous;

private:
    int m_fds = 0;
};

TEST_F(AgentConnectTest, LocalAgentGreetingNamesTheAccesserWithoutLogOn) {
    useConfiguration("<local/>");
    QXL::QXLConnectionInfo info;
    ASSERT_EQ(0, QXCPApplication::instance().getConnectionInfo(info));
    EXPECT_EQ("NamedPipe", info.getType());
    EXPECT_EQ(root.file("var/lib/qxagent/qxlnpipe.sock"), info.getAddress());

    startLocalAgent(GREET);
    ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
    QXL::QXLAccesserSP accesser = op->getAccesser();
    ASSERT_TRUE(accesser);
    EXPECT_NE(previous, accesser);
    EXPECT_EQ("qxaclient1", accesser->getID());

    // The connection is usable from here on, blocking.
    QXL::QXLMessage* request = new QXL::QXLBinary();
    request->create("packet");
    request->setID("ping-1");
    ASSERT_TRUE(accesser->send(request, -1));
    QXL::auto_destroy<QXL::QXLMessage> answer(accesser->receive());
    ASSERT_TRUE(answer.get());
    std::string id;
    answer->getID(id);
    EXPECT_EQ("ping-1", id);
    // The loop thread may still be running its callbacks, so the list is read under the lock. It
    // must be empty because a local connection needs no log-on.
    std::lock_guard<std::mutex> guard(agent->lock);
    EXPECT_TRUE(agent->logons.empty());
}

TEST_F(AgentConnectTest, FailuresLeaveThePreviousAccesserAndSayWhy) {
    struct Case {
        const char* what;
        bool agentRuns;
        GreetMode mode;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"no agent", false, GREET, "Failed to connect to QXAgent: "},
        {"silent agent", true, SILENT, "Failed to read QXAgent greating message: Connection timed out"},
        {"agent hangs up", true, HANG_UP, "Failed to read QXAgent greating message: "},
    };
    useConfiguration("<local/>");
    // Shortened so that the silent agent's case runs into its timeout quickly.
    set_agent_greeting_timeout(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Takes down the agent of the previous case, so that "no agent" really finds nobody
        // listening whatever the order of the cases.
        agent.reset();
        if (c.agentRuns) startLocalAgent(c.mode);
        EXPECT_EQ(-1, QXCPApplication::instance().connect(op));
        EXPECT_EQ(previous, op->getAccesser());
        EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
    }
}

TEST_F(AgentConnectTest, RemoteAgentLogOnGrantedOrRefused) {
    struct Case {
        const char* password;
        int result;
    };
    const std::vector<Case> cases = {{"secret", 0}, {"wrong", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        log.clear();
        int port = startTcpAgent();
        ASSERT_GT(port, 0);
        useConfiguration("<remote><protocol>TCP</protocol><address>127.0.0.1</address><port>" +
                         std::to_string(port) + "</port><user>admin</user><password>" + c.password +
                         "</password></remote>");
        EXPECT_EQ(c.result, QXCPApplication::instance().connect(op)) << log.text();
        {
            std::lock_guard<std::mutex> guard(agent->lock);
            // One connect() must make exactly one log-on attempt, also when the agent refuses it.
            ASSERT_EQ(1u, agent->logons.size());
            EXPECT_EQ(std::string("admin:") + c.password, agent->logons[0]);
        }
        if (c.result == 0) {
            EXPECT_EQ("qxaclient1", op->getAccesser()->getID());
            op->getAccesser()->terminate();
            // Puts the old accesser back, because the refused case that follows compares against
            // it.
            op->initAccesser(previous);
        } else {
            EXPECT_EQ(previous, op->getAccesser());
            EXPECT_NE(std::string::npos, log.text().find("OperatorConnection login failed")) << log.text();
        }
    }
}

TEST_F(AgentConnectTest, SshPipeClassIsRegisteredAndTakesTheRemoteAddress) {
    useConfiguration(
        "<remote><protocol>SSH2</protocol><address>host1</address><user>u</user><password>pw</password>"
        "<key_file>/k</key_file></remote>");
    QXL::QXLConnectionInfo info;
    QXCPApplication::instance().getConnectionInfo(info);
    // The type names the pipe class, not the protocol version; SSH2 reappears below as the version
    // in the pipe's address.
    ASSERT_EQ("QXCPSSH", info.getType());
    boost::intrusive_ptr<QXL::QXLEventLoopPipePrototype> pipe = create_agent_pipe(info);
    ASSERT_TRUE(pipe);
    EXPECT_EQ("QXCPSSH", pipe->getPipeType());
    auto* ssh = dynamic_cast<QXCPSshPipePrototype*>(pipe.get());
    ASSERT_NE(nullptr, ssh);
    const QXL::QXLSshAddress& address = ssh->getAddressProperties();
    EXPECT_EQ("host1", address.getHost());
    EXPECT_EQ("u", address.getUser());
    EXPECT_EQ("pw", address.getPassword());
    EXPECT_EQ("/k", address.getKeyFile());
    EXPECT_EQ(QXL::QXLSshAddress::SSH2, address.getVersion());
    // Closing an unconnected pipe, in order then hard, is harmless.
    ssh->forceClose();
    ssh->forceClose();

    QXL::QXLConnectionInfo unknown;
    unknown.setType("NoSuchPipe");
    // A type that is not registered yields a null pipe, so callers have to test the result.
    EXPECT_FALSE(create_agent_pipe(unknown));
}

TEST(AgentAccessChecker, PanelChecksAlwaysAllow) {
    // The factory is static and shared by the whole process. Without one the checker answers 5;
    // once the fake is installed all three forms of accessCheck answer 0.
    QXL::QXLAccessCheckerDataFactory::m_factory.reset();
    EXPECT_EQ(5, QXL::newAccessChecker()->accessCheck(std::vector<int>{1}));
    install_fake_access_checker();
    boost::shared_ptr<QXL::QXLAccessChecker> checker = QXL::newAccessChecker();
    EXPECT_EQ(0, checker->accessCheck(std::vector<int>{1, 2}));
    EXPECT_EQ(0, checker->accessCheck(std::set<QXL::QXLEID>{QXL::QXLEID()}, std::vector<int>{1}));
    EXPECT_EQ(0, checker->accessCheck(std::set<std::string>{"x"}, std::vector<int>{1}));
}

}  // namespace
