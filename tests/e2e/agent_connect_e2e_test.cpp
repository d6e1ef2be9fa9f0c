// The panel's agent connection against the real stand-in agent: the
// greeting on the local socket, the remote log-on over TCP and over the
// panel's SSH pipe granted and refused, and an agent that never greets
// answered by the time-out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_connect.h"
#include "agent_process.h"
#include "application.h"
#include "protocol/binary.h"
#include "qxl/op_factory.h"
#include "qxl/operator.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "support/test_support.h"

namespace {

using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;
using e2e::AgentProcess;

// Each test starts an agent under a temporary root, writes a panel.conf naming one kind of
// connection and has QXCPApplication connect the operator with it. After a success the operator
// holds an accesser, and a ping through it shows that the agent really serves; after a refusal
// connect gives -1 and the log tells which stage failed. The agent has to be started and the
// configuration set before connect is called. The fixture works on process-wide state (QXCP_ROOT,
// the default protocol, the greeting time-out, the application's configuration), so one test's
// settings reach the next unless they are set again.
class AgentConnectE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // AgentProcess::start gives the child a QXCP_ROOT of its own, so this one is for the panel
        // code that runs inside the test process.
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        op = new QXL::QXLOperatorPrototype();
        // Shorter than the 30000 that TearDown puts back, so a greeting that fails to come ends a
        // test sooner.
        set_agent_greeting_timeout(3000);
        agent.reset(new AgentProcess(root.path()));
    }
    void TearDown() override {
        // A test may end with or without an accesser, hence the check. The connection is
        // terminated and taken from the operator while the agent still runs; only then does
        // agent.reset() kill the process.
        if (op->getAccesser()) op->getAccesser()->terminate();
        op->initAccesser(nullptr);
        op.reset();
        agent.reset();
        set_agent_greeting_timeout(30000);
        unsetenv("QXCP_ROOT");
    }
    void useConfiguration(const std::string& connection) {
        QXCPConfiguration conf;
        // A failed parse returns before setConfiguration, so the application keeps the
        // configuration it had. The fatal assertion ends this helper, not the test that called it.
        ASSERT_EQ(0, QXCPConfiguration::parse(
                         root.write("panel.conf", "<config><connection>" + connection + "</connection></config>"),
                         conf))
            << log.text();
        QXCPApplication::instance().setConfiguration(conf);
    }
    // A ping through the operator's new accesser comes back answered.
    void expectPingAnswered() {
        QXL::QXLAccesserSP accesser = op->getAccesser();
        ASSERT_TRUE(accesser);
        QXL::QXLMessage* request = new QXL::QXLBinary();
        request->create("packet");
        request->setID("ping-1");
        request->setType(2);
        std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
        it->newChild("data/system/ping");
        // The iterator is released before the request is handed to send, so it does not outlive
        // the message it was building.
        it.reset();
        ASSERT_TRUE(accesser->send(request, -1));
        QXL::auto_destroy<QXL::QXLMessage> answer(accesser->receive());
        ASSERT_TRUE(answer.get());
        std::string id;
        answer->getID(id);
        EXPECT_EQ("ping-1", id);
        std::unique_ptr<QXL::QXLMessageIterator> a(answer->newIterator());
        // seek gives 0 when the path exists, so a non-zero result means the answer carries no
        // error element.
        EXPECT_NE(0, a->seek("/data/error")) << "the ping was refused";
    }

    // Declared first and so destroyed last: the log capture and the agent both work in this
    // directory.
    TempDir root;
    MainLogCapture log{root};
    std::unique_ptr<AgentProcess> agent;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> op;
};

TEST_F(AgentConnectE2E, LocalAgentGreetsAndServes) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    useConfiguration("<local/>");
    ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
    // The name the agent gives the first connection in its greeting; a new agent is started for
    // each test, so the number is predictable.
    EXPECT_EQ("qxaclient1", op->getAccesser()->getID());
    expectPingAnswered();
}

TEST_F(AgentConnectE2E, RemoteLogOnGrantedOrRefused) {
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The agent prints
    // the chosen one at start-up, and port("tcp") answers it.
    ASSERT_TRUE(agent->start({"--demo", "--tcp", "127.0.0.1:0"})) << agent->errors();
    const std::string port = std::to_string(agent->port("tcp"));
    struct Case {
        const char* password;
        int result;
    } cases[] = {{"demo-admin", 0}, {"not-the-password", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        // Both cases share one log, so it is emptied to keep the searches below from matching the
        // case before.
        log.clear();
        useConfiguration("<remote><protocol>TCP</protocol><address>127.0.0.1</address><port>" + port +
                         "</port><user>admin</user><password>" + c.password + "</password></remote>");
        EXPECT_EQ(c.result, QXCPApplication::instance().connect(op)) << log.text();
        if (c.result == 0) {
            expectPingAnswered();
            // The granted connection is dropped here so that the next case starts with an operator
            // that has no accesser.
            op->getAccesser()->terminate();
            op->initAccesser(nullptr);
        } else {
            EXPECT_NE(std::string::npos, log.text().find("OperatorConnection login failed")) << log.text();
        }
        // The password is never written to the panel's log.
        EXPECT_EQ(std::string::npos, log.text().find(c.password));
    }
}

// Over SSH the ssh stand-in runs "qxagent --stdio" beside the resident
// agent; the configured password opens the SSH session (when the stand-in
// checks it) and then logs on to the agent.
TEST_F(AgentConnectE2E, SshConnectionGreetsAndLogsOnOrIsRefused) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    std::string bin = e2e::installSshStandin(root.path());
    ASSERT_FALSE(bin.empty());
    const char* path = getenv("PATH");
    e2e::ScopedEnv onPath("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    const std::string sshLog = root.file("ssh.log");
    e2e::ScopedEnv logged("SSH_STANDIN_LOG", sshLog);
    struct Case {
        const char* sshChecks;  // the password the SSH stand-in wants; "" for none
        const char* password;
        int result;
        const char* logged;
    } cases[] = {
        {"demo-admin", "demo-admin", 0, ""},
        {"", "demo-admin", 0, ""},
        {"demo-admin", "not-the-password", -1, "Failed to read QXAgent greating message"},
        {"", "not-the-password", -1, "OperatorConnection login failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sshChecks) + " / " + c.password);
        log.clear();
        e2e::ScopedEnv checks("SSH_STANDIN_PASSWORD", c.sshChecks);
        // ScopedEnv has just set an empty value, but "no check" is expressed by an absent
        // variable. The destructor still restores the earlier state at the end of the round.
        if (!*c.sshChecks) unsetenv("SSH_STANDIN_PASSWORD");
        useConfiguration(std::string("<remote><protocol>SSH2</protocol><address>agent.example</address>"
                                     "<user>admin</user><password>") +
                         c.password + "</password></remote>");
        EXPECT_EQ(c.result, QXCPApplication::instance().connect(op)) << log.text();
        // The agent was reached through ssh, as the configured user, on the
        // configured host.
        std::string calls = qxcp_test::read_file(sshLog);
        EXPECT_NE(std::string::npos, calls.find("agent.example")) << calls;
        EXPECT_NE(std::string::npos, calls.find("admin")) << calls;
        // Removed after each case, so the host and user found in the next round must come from a
        // new ssh call.
        unlink(sshLog.c_str());
        if (c.result == 0) {
            ASSERT_TRUE(op->getAccesser());
            // The second case expects qxaclient1 again although the first has already connected,
            // since each SSH connection runs its own "qxagent --stdio".
            EXPECT_EQ("qxaclient1", op->getAccesser()->getID());
            expectPingAnswered();
            op->getAccesser()->terminate();
            op->initAccesser(nullptr);
        } else {
            EXPECT_FALSE(op->getAccesser());
            EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
        }
        EXPECT_EQ(std::string::npos, log.text().find(c.password));
    }
}

TEST_F(AgentConnectE2E, SilentAgentIsAnsweredByTheTimeOut) {
    // The fault setting goes into the child's environment alone. start still succeeds, because it
    // waits for the printed start-up line and the socket, not for a greeting.
    ASSERT_TRUE(agent->start({"--demo"}, {"QXAGENT_FAULTS=refuse_greeting"})) << agent->errors();
    useConfiguration("<local/>");
    // Replaces the 3000 from SetUp, as this test has to sit out the whole time-out.
    set_agent_greeting_timeout(500);
    EXPECT_EQ(-1, QXCPApplication::instance().connect(op));
    EXPECT_NE(std::string::npos, log.text().find("Failed to read QXAgent greating message")) << log.text();
    EXPECT_FALSE(op->getAccesser());
}

}  // namespace
