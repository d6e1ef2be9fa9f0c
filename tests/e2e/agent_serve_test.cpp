// The stand-in agent as the panel meets it: a process under a root of its
// own, greeting every connection by its id; local clients trusted, remote
// ones (TCP, TLS, the SSH command over stdio) logging on first; a delayed
// answer that outlasts the client's patience while others are served; an
// agent killed in the middle of a request; a clean end on SIGTERM and
// SIGINT; start-up mistakes that end with a clear error. The test process
// leaks no descriptor and leaves no zombie.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "agent_process.h"
#include "qxl/ssh_pipe.h"

using agent_test::request;
using agent_test::valueAt;
using e2e::AgentProcess;
using e2e::Client;
using e2e::codeOf;
using e2e::Msg;

namespace {

// Runs a real agent process under a temporary root and talks to it over the local socket, TCP, TLS
// and the SSH pipe, checking greetings, answer codes and exit statuses. Each test gets an
// AgentProcess that is built but not started: the test picks the arguments, calls start, and only
// then connects clients. Clients are locals of the test body, so they are gone before TearDown
// drops the agent and compares open descriptors with the count taken in SetUp. The TLS fixture
// adds certificates shared by its whole suite and inherits the same leak checks.
class AgentServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the AgentProcess exists, so that a descriptor it opens and fails to close
        // shows up as a difference in TearDown.
        m_fds = qxl_test::openDescriptors();
        agent.reset(new AgentProcess(root.path()));
    }
    void TearDown() override {
        // The agent has to go first: while it exists, its own descriptors and child process could
        // still be counted by the two checks below.
        agent.reset();
        EXPECT_EQ(m_fds, qxl_test::openDescriptors());
        EXPECT_EQ(0, qxl_test::zombieChildren());
    }

    // Declared before the agent, so the directory is destroyed after it even if TearDown never
    // resets the pointer.
    qxl_test::TempDir root;
    std::unique_ptr<AgentProcess> agent;

private:
    int m_fds = 0;
};

TEST_F(AgentServeTest, LocalClientsAreGreetedByTheirOwnIdAndTrusted) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    Client first = Client::local(*agent);
    Client second = Client::local(*agent);
    ASSERT_TRUE(first.pipe && second.pipe);
    EXPECT_EQ("qxaclient1", first.greeting);
    EXPECT_EQ("qxaclient2", second.greeting);

    // No log-on on the local socket.
    Msg pong(first.ask(e2e::ping()));
    EXPECT_EQ("ok", codeOf(pong.get()));

    // A second agent on the same root finds the socket taken and ends
    // before its fixture replaces the first one's database; the first one
    // goes on serving.
    std::string db = e2e::agentDir(root.path()) + "/qxagent.db";
    // The inode number tells a replaced database file from the original one. The comparison does
    // not look at the file's contents.
    struct stat before, after;
    ASSERT_EQ(0, stat(db.c_str(), &before));
    AgentProcess again(root.path());
    // This is a raw wait status, not an exit code: WIFEXITED has to hold before WEXITSTATUS means
    // anything.
    int status = again.runToEnd({"--demo"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(std::string::npos, again.errors().find("cannot listen on")) << again.errors();
    ASSERT_EQ(0, stat(db.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Asked on a connection opened before the second agent ran, so this also shows that existing
    // connections survive the failed start.
    Msg stillThere(second.ask(e2e::ping()));
    EXPECT_EQ("ok", codeOf(stillThere.get()));
}

// Over TCP every connection logs on by itself before anything else.
TEST_F(AgentServeTest, RemoteClientsLogOnBeforeAnythingElse) {
    // Port 0 lets the kernel choose a free port; the number actually bound is read back through
    // agent->port.
    ASSERT_TRUE(agent->start({"--demo", "--tcp", "127.0.0.1:0"})) << agent->errors();
    ASSERT_GT(agent->port("tcp"), 0);
    struct Case {
        const char* name;
        const char* password;  // null: no log-on
        const char* logOnCode;
        const char* pingCode;
    };
    // The order matters: the second case opens its connection after the first one logged on
    // successfully, so its 401 proves that a log-on does not carry over to later connections of
    // the same agent.
    const Case cases[] = {
        {"right password", "demo-admin", "ok", "ok"},
        {"a new connection is not logged on", nullptr, nullptr, "401"},
        {"wrong password", "demo-webmaster", "401", "401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client = Client::connect("TCP", "127.0.0.1", agent->port("tcp"));
        ASSERT_TRUE(client.pipe);
        EXPECT_EQ(0u, client.greeting.find("qxaclient")) << client.greeting;
        // In the case without a password logOnCode is null too, and building a std::string from it
        // would be undefined, so all uses of it stay inside this block.
        if (c.password) {
            Msg answer(client.ask(e2e::systemLogOn("admin", c.password)));
            EXPECT_EQ(c.logOnCode, codeOf(answer.get())) << agent_test::textOf(answer.get());
            // The token must be present exactly when the log-on succeeds: expected true for the
            // right password, false for the wrong one.
            EXPECT_EQ(std::string(c.logOnCode) == "ok", agent_test::has(answer.get(), "/data/system/token"));
        }
        // Test controls are commands like any other.
        const std::string control = request("<agent_control><clear/></agent_control>", "c1");
        for (const std::string& command : {e2e::ping(), control}) {
            Msg answer(client.ask(command));
            EXPECT_EQ(c.pingCode, codeOf(answer.get())) << agent_test::textOf(answer.get());
        }
    }
}

TEST_F(AgentServeTest, SessionValuesRoundTrip) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    Client client = Client::local(*agent);
    ASSERT_TRUE(client.pipe);
    Msg login(client.ask(request(agent_test::logOn("sessionm", "login", "webmaster", "demo-webmaster",
                                                   "<domain>1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01</domain>"))));
    ASSERT_EQ("ok", codeOf(login.get())) << agent_test::textOf(login.get());
    std::string ticket = valueAt(login.get(), "/data/ticket");
    // Wraps a command in the session request with the ticket as its first child. For example,
    // "get_values" with a name element gives get_values holding the ticket, then the name. The
    // ticket is captured by reference, so every call uses the one from the log-on.
    auto session = [&](const std::string& command, const std::string& more) {
        return request("<sessionm><" + command + "><ticket>" + ticket + "</ticket>" + more + "</" + command +
                       "></sessionm>");
    };
    // The ampersand is escaped here because the text goes into XML as it stands. It is compared
    // below in its parsed form, "dark & blue", so a value escaped twice or not at all on the way
    // back would fail.
    Msg set(client.ask(session("set_values", "<item><name>skin</name><value>dark &amp; blue</value></item>")));
    EXPECT_EQ("ok", codeOf(set.get()));
    Msg values(client.ask(session("get_values", "<name>skin</name>")));
    EXPECT_EQ("skin", valueAt(values.get(), "/data/item/name")) << agent_test::textOf(values.get());
    EXPECT_EQ("dark & blue", valueAt(values.get(), "/data/item/value"));
    Msg out(client.ask(session("logout", "")));
    EXPECT_EQ("ok", codeOf(out.get()));
    // Same ticket as before, now logged out: the agent must answer with the session error 414
    // instead of accepting it.
    Msg gone(client.ask(session("verify", "")));
    EXPECT_EQ("414", codeOf(gone.get()));
}

TEST_F(AgentServeTest, ADelayedAnswerOutlastsTheClientWhileOthersAreServed) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    Client slow = Client::local(*agent);
    Client other = Client::local(*agent);
    ASSERT_TRUE(slow.pipe && other.pipe);
    // The fault is set on one connection and hits a ping sent on another, so it applies to the
    // whole agent. "once" lets the first ping use it up, which leaves the later "quick" ping
    // undelayed.
    Msg set(other.ask(request("<agent_control><fault>once delay system/ping 1000</fault></agent_control>")));
    ASSERT_EQ("ok", codeOf(set.get()));

    // Taken before the send, so the measured time can't be shorter than the agent's own delay, and
    // the check for at least 1000 ms at the end holds without a tolerance.
    long long sent = qxl_test::nowMs();
    slow.send(e2e::ping("late"));
    // Cleared so that a value left by an earlier call can't pass for the timeout expected here.
    errno = 0;
    EXPECT_EQ(nullptr, slow.pipe->readMessage(300));
    EXPECT_EQ(ETIMEDOUT, errno);

    // Meanwhile the agent answers everyone else, before the delayed answer
    // is due.
    Msg quick(other.ask(e2e::ping("quick"), 2000));
    EXPECT_EQ("ok", codeOf(quick.get()));
    EXPECT_LT(qxl_test::nowMs() - sent, 1000);

    // The late answer still comes, not before its time.
    Msg late(slow.pipe->readMessage(2500));
    ASSERT_TRUE(late.get());
    EXPECT_EQ("late", qxl_test::idOf(late.get()));
    EXPECT_GE(qxl_test::nowMs() - sent, 1000);
}

TEST_F(AgentServeTest, AnAgentKilledMidRequestIsAConnectionLost) {
    // The fault comes from the environment and is in force from the start. Without "once" it isn't
    // limited to a single ping.
    ASSERT_TRUE(agent->start({"--demo"}, {"QXAGENT_FAULTS=drop system/ping"})) << agent->errors();
    Client client = Client::local(*agent);
    ASSERT_TRUE(client.pipe);
    boost::intrusive_ptr<QXL::QXLEventLoopPrototype> loop(new QXL::QXLEventLoopPrototype);
    // From here on the pipe is driven by the event loop, so the request is posted with a receiver
    // rather than asked and waited for.
    ASSERT_EQ(0, client.pipe->init(loop));
    boost::intrusive_ptr<qxl_test::Recorder> waiting(new qxl_test::Recorder);
    std::string id = "never";
    ASSERT_EQ(0, client.pipe->post(agent_test::parseXml(e2e::ping()), waiting, &id, true));
    // The condition is never true, so the loop runs for the full 100 ms: time for the request to
    // go out and for an unwanted answer to arrive.
    qxl_test::runUntil(*loop, [] { return false; }, 100);
    EXPECT_TRUE(waiting->messages.empty());

    int status = agent->signal(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Must be an ASSERT: the next check reads losses[0], which does not exist if no loss was
    // reported within 2000 ms.
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !waiting->losses.empty(); }, 2000));
    // Either outcome is accepted, since the death of the peer may be noticed as an orderly end of
    // the connection or as an error on it.
    EXPECT_TRUE(waiting->losses[0] == QXL::QXL_OUTCOME_CLOSED || waiting->losses[0] == QXL::QXL_OUTCOME_BROKEN)
        << waiting->losses[0];
    EXPECT_FALSE(client.pipe->isConnected());
    loop->closeAll();
}

TEST_F(AgentServeTest, SigtermAndSigintEndTheAgentCleanly) {
    // Both rounds use the same AgentProcess and the same root, so the second start also shows that
    // the first shutdown left nothing that blocks a restart.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        std::string pidFile = root.file("qxagent.pid");
        ASSERT_TRUE(agent->start({"--demo", "--tcp", "127.0.0.1:0", "--pidfile", pidFile})) << agent->errors();
        EXPECT_EQ(std::to_string(agent->pid()) + "\n", qxl_test::readFile(pidFile));
        Client local = Client::local(*agent);
        Client remote = Client::connect("TCP", "127.0.0.1", agent->port("tcp"));
        ASSERT_TRUE(local.pipe && remote.pipe);

        int status = agent->signal(sig);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << agent->errors();
        EXPECT_FALSE(e2e::exists(agent->socketPath()));
        EXPECT_FALSE(e2e::exists(pidFile));
        for (Client* c : {&local, &remote}) {
            // The pipe reports the peer's end as a null message with ECONNRESET. Clearing errno
            // first keeps the second client from passing on the value set by the first.
            errno = 0;
            EXPECT_EQ(nullptr, c->pipe->readMessage(1000));
            EXPECT_EQ(ECONNRESET, errno);
        }
    }
}

TEST_F(AgentServeTest, StartUpMistakesEndWithAClearError) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each text is only a fragment of the expected message. 65536 is one above the highest TCP
    // port, 65535, so it tests the edge of the range check.
    const Case cases[] = {
        {{"--tcp", "localhost"}, "is not HOST:PORT"},
        {{"--tcp", "127.0.0.1:65536"}, "the port must be"},
        {{"--ssl", ":443"}, "no host"},
        {{"--stdio", "--tcp", "127.0.0.1:0"}, "no --tcp or --ssl"},
        {{"--fixture", "/nonexistent/fixture.xml"}, "nonexistent"},
        // TLS without a certificate and key.
        {{"--ssl", "127.0.0.1:0"}, "cannot listen for SSL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = c.args;
        // Put in front so that args.back() stays the faulty value and each run names a database of
        // its own: the first case becomes --db, the file, --tcp, localhost.
        args.insert(args.begin(), {"--db", root.file("mistakes.db")});
        AgentProcess bad(root.path());
        int status = bad.runToEnd(args);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(std::string::npos, bad.errors().find(c.says)) << bad.errors();
        // The fixture's agent is never started in this test; it only supplies the socket path of
        // the shared root, where a failed start must leave nothing behind.
        EXPECT_FALSE(e2e::exists(agent->socketPath()));
    }
}

// TLS with a CA made for the test.
class AgentTlsTest : public AgentServeTest {
protected:
    // Runs once for the suite, before any SetUp, so the certificates are made a single time and
    // don't count in the descriptor comparison.
    static void SetUpTestSuite() {
        s_certs = new qxl_test::TempDir;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Four steps joined by &&, so the first failure stops the chain: a self-signed CA, a
        // server key with its signing request, the alternative names, and the signed server
        // certificate. The names include the loopback IP because the client connects by address,
        // not as localhost.
        std::string cmd = "cd " + s_certs->path() + " && " + "openssl req -x509 " + ec +
                          " -keyout ca.key -out ca.pem -days 2 -subj /CN=qxagent-test-ca && " + "openssl req " + ec +
                          " -keyout server.key -out server.csr -subj /CN=localhost && " +
                          "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.cnf && " +
                          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile san.cnf -out server.pem";
        // The parentheses make the redirection cover every step, not just the last. The result is
        // kept in a flag for the test to assert on.
        s_ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    static qxl_test::TempDir* s_certs;
    static bool s_ok;
};

qxl_test::TempDir* AgentTlsTest::s_certs = nullptr;
bool AgentTlsTest::s_ok = false;

TEST_F(AgentTlsTest, VerifiedConnectionLogsOnAndIsServed) {
    ASSERT_TRUE(s_ok) << "openssl could not make the test certificates";
    ASSERT_TRUE(agent->start({"--demo", "--ssl", "127.0.0.1:0"},
                             {"QXCP_TLS_CERT=" + s_certs->file("server.pem"),
                              "QXCP_TLS_KEY=" + s_certs->file("server.key")}))
        << agent->errors();
    QXL::QXLTlsSettings tls;
    tls.caFile = s_certs->file("ca.pem");
    Client client = Client::connect("SSL", "127.0.0.1", agent->port("ssl"), &tls);
    ASSERT_TRUE(client.pipe);
    EXPECT_EQ("qxaclient1", client.greeting);
    // A verified TLS connection is still a remote one: the ping is refused until the log-on below,
    // as over TCP.
    Msg refused(client.ask(e2e::ping()));
    EXPECT_EQ("401", codeOf(refused.get()));
    Msg token(client.ask(e2e::systemLogOn("admin", "demo-admin")));
    EXPECT_TRUE(agent_test::has(token.get(), "/data/system/token")) << agent_test::textOf(token.get());
    Msg pong(client.ask(e2e::ping()));
    EXPECT_EQ("ok", codeOf(pong.get()));
}

// SSH: the ssh stand-in runs "qxagent --stdio" found on PATH, as the SSH
// pipe asks by default, next to an agent already serving the same root.
TEST_F(AgentServeTest, SshCommandServesOneRemoteConnectionOverStdio) {
    ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    std::string bin = e2e::installSshStandin(root.path());
    ASSERT_FALSE(bin.empty());
    const char* path = getenv("PATH");
    e2e::ScopedEnv onPath("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    e2e::ScopedEnv underRoot("QXCP_ROOT", root.path());

    // The cast is unchecked and relies on the factory returning this type for "SSH". The temporary
    // pointer from create lives until the end of the statement, so the new one takes its reference
    // before the old one is dropped.
    boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe(
        static_cast<QXL::QXLSshPipePrototype*>(QXL::getPipeFactory().create("SSH").get()));
    QXL::QXLSshAddress address;
    address.setHost("agent.example");
    address.setUser("qxagent0");
    pipe->setAddressProperties(address);
    ASSERT_EQ(0, pipe->connect(QXL::QXLConnectionInfo())) << pipe->lastError();
    Client client;
    client.pipe = pipe;
    // The client is put together by hand, so the greeting has to be read explicitly before the
    // first request.
    EXPECT_EQ("qxaclient1", client.greet());
    Msg refused(client.ask(e2e::ping()));
    EXPECT_EQ("401", codeOf(refused.get()));
    Msg token(client.ask(e2e::systemLogOn("admin", "demo-admin")));
    EXPECT_TRUE(agent_test::has(token.get(), "/data/system/token")) << agent_test::textOf(token.get());
    Msg pong(client.ask(e2e::ping()));
    EXPECT_EQ("ok", codeOf(pong.get()));

    // The command ends with its connection; the resident agent, whose
    // socket the stdio agent left alone, still serves.
    EXPECT_EQ(0, pipe->close(0));
    // No child pid remains after the close, in line with the zombie check in TearDown.
    EXPECT_EQ(-1, pipe->getChildPid());
    Client local = Client::local(*agent);
    // Again number 1: the resident agent counts its own clients and never saw the SSH connection,
    // which was served by a separate process.
    EXPECT_EQ("qxaclient1", local.greeting);
    Msg localPong(local.ask(e2e::ping()));
    EXPECT_EQ("ok", codeOf(localPong.get()));
}

}  // namespace
