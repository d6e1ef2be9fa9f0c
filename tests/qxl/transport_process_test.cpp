// Two processes exchanging messages over every transport: a UNIX socket,
// TCP on 127.0.0.1, TLS with a CA made for the test (and refused when the
// server does not verify), the SSH pipe through a stand-in ssh that runs
// this program as the remote peer, and a socket pair across fork. Besides
// the exchange: request/reply matching, a subscription, a peer that never
// answers, sends garbage or closes inside a message; no descriptor leaks
// and no zombie is left.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qxl/listener.h"
#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/ssh_pipe.h"
#include "qxl/ssl_pipe.h"
#include "transport_support.h"

using QXL::QXLEventLoopPipeSP;
using QXL::QXLEventLoopPrototype;
using QXL::QXLMessage;
using qxl_test::makeMessage;
using qxl_test::Recorder;

namespace {

typedef boost::intrusive_ptr<QXLEventLoopPrototype> LoopSP;

// The remote side of every test: answers by command.
//   echo       a reply with "re:" and the value
//   event      a message to the subscription "events", then the reply
//   silent     nothing, ever
//   garbage    bytes that are no message
//   halfframe  half a frame, then the connection closes
//   quit       the serving process ends
class Peer : public QXL::QXLTaskHandlerPrototype {
public:
    Peer(QXL::QXLEventLoopPipePrototype* pipe, QXLEventLoopPrototype* loop, bool stopOnLoss)
        : m_pipe(pipe), m_loop(loop), m_stopOnLoss(stopOnLoss) {}

    void handle(QXLMessage* message) override {
        if (!message) return;
        QXL::auto_destroy<QXLMessage> held(message);
        std::string command = qxl_test::commandOf(message);
        int fd = m_pipe->getWriteHandle() ? m_pipe->getWriteHandle()->get() : -1;
        if (command == "echo" || command == "event") {
            if (command == "event") m_pipe->sendMessage(makeMessage("events", "state", "changed"));
            QXLMessage* reply = message->genReply("peer");
            std::unique_ptr<QXL::QXLMessageIterator> it(reply->newIterator());
            it->putValue("re:" + qxl_test::valueOf(message), "data/answer");
            m_pipe->sendMessage(reply);
        } else if (command == "garbage") {
            (void)!write(fd, "this is garbage!", 16);
        } else if (command == "halfframe") {
            char* frame = nullptr;
            int length = 0;
            QXL::auto_destroy<QXLMessage> whole(makeMessage("client", "n", std::string(100, 'h')));
            whole->serialize(&frame, &length, nullptr, 0);
            (void)!write(fd, frame, static_cast<size_t>(length / 2));
            free(frame);
            m_pipe->forceClose();
        } else if (command == "quit") {
            m_loop->stopLoop();
        }
    }
    void connectionLost(int) override {
        if (m_stopOnLoss) m_loop->stopLoop();
    }

private:
    QXL::QXLEventLoopPipePrototype* m_pipe;
    QXLEventLoopPrototype* m_loop;
    bool m_stopOnLoss;
};

void servePipe(const QXLEventLoopPipeSP& pipe, QXLEventLoopPrototype* loop, bool stopOnLoss) {
    pipe->init(loop);
    pipe->setDefaultHandler(new Peer(pipe.get(), loop, stopOnLoss));
}

int onNewClient(void* loop, QXLEventLoopPipeSP pipe) {
    servePipe(pipe, static_cast<QXLEventLoopPrototype*>(loop), false);
    return 0;
}

// The body of a serving child: listen, report the port, serve until "quit".
[[noreturn]] void serve(const std::string& type, const QXL::QXLConnectivityInfo& endpoint,
                        const QXL::QXLTlsSettings* tls, int readyFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    LoopSP loop(new QXLEventLoopPrototype);
    QXL::QXLListenerSP listener = QXL::getPipeFactory().createListener(type);
    if (tls) static_cast<QXL::QXLSslListenerPrototype*>(listener.get())->setTlsSettings(*tls);
    listener->advice(QXL::QXLNewClientDelegate::fromStub(loop.get(), &onNewClient));
    std::string ready = listener->listen(endpoint, loop) == 0 ? std::to_string(listener->getEndpoint().getPort())
                                                               : std::string("failed");
    ready += "\n";
    (void)!write(readyFd, ready.data(), ready.size());
    close(readyFd);
    loop->loop();
    loop->closeAll();
    _exit(0);
}

// A serving child process.
class Server {
public:
    ~Server() { stop(); }

    // The endpoint to connect to, or a description with port -1 on failure.
    QXL::QXLConnectionInfo start(const std::string& type, const QXL::QXLConnectivityInfo& endpoint,
                                 const QXL::QXLTlsSettings* tls = nullptr) {
        QXL::QXLConnectionInfo where;
        where.setPort(-1);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return where;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            serve(type, endpoint, tls, fds[1]);
        }
        close(fds[1]);
        std::string line;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 5000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.empty() || line == "failed") return where;
        where.setType(type);
        where.setAddress(endpoint.getAddress());
        where.setPort(atoi(line.c_str()));
        return where;
    }

    int terminate() {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        return stop();
    }

    // Waits for the child (killing it after a while); its exit status.
    int stop() {
        if (m_pid <= 0) return -1;
        int status = 0;
        long long end = qxl_test::nowMs() + 2000;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (qxl_test::nowMs() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(5000);
        }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
};

QXLEventLoopPipeSP connectTo(const QXL::QXLConnectionInfo& where) {
    QXLEventLoopPipeSP pipe = QXL::getPipeFactory().create(where.getType());
    if (!pipe || pipe->connect(where) != 0) {
        ADD_FAILURE() << "connect " << where.getType() << " " << where.getAddress() << ":" << where.getPort() << ": "
                      << strerror(errno) << " " << (pipe ? pipe->lastError() : "");
        return nullptr;
    }
    return pipe;
}

// The conversation every transport must carry: three requests answered by
// id, an event for a subscription, a request never answered, and the end of
// the connection. `fresh` opens another connection to the same peer (null
// when the transport has only one). The peer's garbage goes on the wire
// itself: under TLS that breaks the session (EPROTO), elsewhere the framing
// (EBADMSG).
void converse(QXLEventLoopPipeSP pipe, const std::function<QXLEventLoopPipeSP()>& fresh, int garbageError = EBADMSG) {
    LoopSP loop(new QXLEventLoopPrototype);
    ASSERT_TRUE(pipe);
    ASSERT_EQ(0, pipe->init(loop));
    boost::intrusive_ptr<Recorder> replies(new Recorder), events(new Recorder), others(new Recorder);
    pipe->subscribe("events", events);
    pipe->setDefaultHandler(others);

    for (const char* value : {"one", "two", "three"}) {
        std::string id = std::string("id-") + value;
        ASSERT_EQ(0, pipe->post(makeMessage("peer", "echo", value), replies, &id, true));
    }
    std::string id = "id-event";
    ASSERT_EQ(0, pipe->post(makeMessage("peer", "event", "four"), replies, &id, true));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return replies->messages.size() == 4 && events->messages.size() == 1; }));
    EXPECT_EQ("id-one", replies->messages[0].id);
    EXPECT_EQ("re:one", replies->messages[0].value);
    EXPECT_EQ("re:three", replies->messages[2].value);
    EXPECT_EQ("changed", events->messages[0].value);
    EXPECT_TRUE(others->messages.empty());

    // Never answered: given up after a while, the handler hears why.
    boost::intrusive_ptr<Recorder> waiting(new Recorder);
    id = "id-silent";
    pipe->post(makeMessage("peer", "silent", ""), waiting, &id, true);
    qxl_test::runUntil(*loop, [] { return false; }, 200);
    EXPECT_TRUE(waiting->messages.empty());
    EXPECT_EQ(0, pipe->forgetMsg(id, QXL::QXL_OUTCOME_TIMEOUT));
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_TIMEOUT}), waiting->losses);

    if (fresh) {
        // Blocking, without a loop: a time-out, then garbage ends it.
        QXLEventLoopPipeSP blocking = fresh();
        ASSERT_TRUE(blocking);
        ASSERT_EQ(0, blocking->writeMessage(makeMessage("peer", "silent", "")));
        errno = 0;
        EXPECT_EQ(nullptr, blocking->readMessage(150));
        EXPECT_EQ(ETIMEDOUT, errno);
        ASSERT_EQ(0, blocking->writeMessage(makeMessage("peer", "garbage", "")));
        errno = 0;
        EXPECT_EQ(nullptr, blocking->readMessage(qxl_test::kWithinMs));
        EXPECT_EQ(garbageError, errno);
        EXPECT_FALSE(blocking->isConnected());

        // Closed inside a message.
        QXLEventLoopPipeSP cut = fresh();
        ASSERT_TRUE(cut);
        boost::intrusive_ptr<Recorder> cutReplies(new Recorder);
        cut->init(loop);
        cut->setDefaultHandler(cutReplies);
        cut->sendMessage(makeMessage("peer", "halfframe", ""));
        ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !cut->isConnected(); }));
        EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_BROKEN}), cutReplies->losses);
    }

    pipe->sendMessage(makeMessage("peer", "quit", ""));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !pipe->isConnected(); }));
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_CLOSED}), others->losses);
    loop->closeAll();
}

class TransportProcessTest : public ::testing::Test {
protected:
    void SetUp() override { m_fds = qxl_test::openDescriptors(); }
    void TearDown() override {
        EXPECT_EQ(m_fds, qxl_test::openDescriptors());
        EXPECT_EQ(0, qxl_test::zombieChildren());
    }

private:
    int m_fds = 0;
};

TEST_F(TransportProcessTest, UnixSocket) {
    qxl_test::TempDir dir;
    Server server;
    QXL::QXLConnectionInfo where = server.start("NamedPipe", QXL::QXLConnectivityInfo("", dir.file("peer.sock"), 0));
    ASSERT_EQ(0, where.getPort());
    converse(connectTo(where), [&] { return connectTo(where); });
    EXPECT_EQ(0, server.stop());
}

TEST_F(TransportProcessTest, TcpOnLoopback) {
    Server server;
    QXL::QXLConnectionInfo where = server.start("TCP", QXL::QXLConnectivityInfo("", "127.0.0.1", 0));
    ASSERT_GT(where.getPort(), 0);
    converse(connectTo(where), [&] { return connectTo(where); });
    EXPECT_EQ(0, server.stop());

    // Nobody listens there any more.
    QXLEventLoopPipeSP pipe = QXL::getPipeFactory().create("TCP");
    EXPECT_EQ(-1, pipe->connect(where));
    EXPECT_EQ(ECONNREFUSED, errno);
}

TEST_F(TransportProcessTest, SocketPairAcrossFork) {
    QXLEventLoopPipeSP mine, theirs;
    ASSERT_EQ(0, QXL::QXLSocketPairPipePrototype::createPair(mine, theirs));
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        mine.reset();
        LoopSP loop(new QXLEventLoopPrototype);
        servePipe(theirs, loop.get(), true);
        theirs.reset();
        loop->loop();
        loop->closeAll();
        _exit(0);
    }
    theirs.reset();
    converse(mine, nullptr);
    mine.reset();
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, status);
}

// TLS: a CA, a server certificate for localhost and 127.0.0.1, one for
// another host, and a second CA that signed nothing of ours.
class TlsTest : public TransportProcessTest {
protected:
    static void SetUpTestSuite() {
        s_dir = new qxl_test::TempDir;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string cmd = "cd " + s_dir->path() + " && " +
                          "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=qxl-test-ca && " +
                          "openssl req -x509 " + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=other-ca && " +
                          "openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=localhost && " +
                          "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.cnf && " +
                          "printf 'subjectAltName=DNS:elsewhere.example\\n' > elsewhere.cnf && " +
                          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile san.cnf -out server.pem && " +
                          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile elsewhere.cnf -out elsewhere.pem";
        s_ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        TransportProcessTest::SetUp();
        ASSERT_TRUE(s_ok) << "openssl could not make the test certificates";
    }
    static QXL::QXLTlsSettings serverSettings(const char* cert) {
        QXL::QXLTlsSettings s;
        s.certFile = s_dir->file(cert);
        s.keyFile = s_dir->file("server.key");
        return s;
    }

    static qxl_test::TempDir* s_dir;
    static bool s_ok;
};

qxl_test::TempDir* TlsTest::s_dir = nullptr;
bool TlsTest::s_ok = false;

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};

TEST_F(TlsTest, VerifiedServerCarriesTheConversation) {
    QXL::QXLTlsSettings tls = serverSettings("server.pem");
    Server server;
    QXL::QXLConnectionInfo where = server.start("SSL", QXL::QXLConnectivityInfo("", "127.0.0.1", 0), &tls);
    ASSERT_GT(where.getPort(), 0);
    // The client takes its CA from the environment; both the address and
    // the name of the certificate verify.
    ScopedEnv ca("QXCP_TLS_CA", s_dir->file("ca.pem"));
    QXL::QXLConnectionInfo byName = where;
    byName.setAddress("localhost");
    converse(connectTo(where), [&] { return connectTo(byName); }, EPROTO);
    EXPECT_EQ(0, server.stop());
}

TEST_F(TlsTest, UnverifiedServerIsRefused) {
    struct Case {
        const char* name;
        const char* serverCert;
        const char* clientCa;
        bool serverStillReachable;  // from 127.0.0.1 with the right CA
    };
    const Case cases[] = {
        {"signed by a CA the client does not trust", "server.pem", "other.pem", true},
        {"certificate for another host", "elsewhere.pem", "ca.pem", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXL::QXLTlsSettings tls = serverSettings(c.serverCert);
        Server server;
        QXL::QXLConnectionInfo where = server.start("SSL", QXL::QXLConnectivityInfo("", "127.0.0.1", 0), &tls);
        ASSERT_GT(where.getPort(), 0);
        boost::intrusive_ptr<QXL::QXLSslPipePrototype> pipe(new QXL::QXLSslPipePrototype);
        QXL::QXLTlsSettings client;
        client.caFile = s_dir->file(c.clientCa);
        pipe->setTlsSettings(client);
        errno = 0;
        EXPECT_EQ(-1, pipe->connect(where));
        EXPECT_EQ(EPROTO, errno);
        EXPECT_NE(std::string::npos, pipe->lastError().find("certificate verify failed")) << pipe->lastError();
        EXPECT_FALSE(pipe->isConnected());
        if (!c.serverStillReachable) {
            server.terminate();
            continue;
        }
        // The server shrugs the failed hand-shake off and still serves.
        boost::intrusive_ptr<QXL::QXLSslPipePrototype> good(new QXL::QXLSslPipePrototype);
        client.caFile = s_dir->file("ca.pem");
        good->setTlsSettings(client);
        ASSERT_EQ(0, good->connect(where)) << good->lastError();
        EXPECT_EQ(0, good->writeMessage(makeMessage("peer", "quit", "")));
        EXPECT_EQ(0, server.stop());
        good->forceClose();
    }
}

TEST_F(TlsTest, ListenerNeedsCertificateAndKey) {
    LoopSP loop(new QXLEventLoopPrototype);
    boost::intrusive_ptr<QXL::QXLSslListenerPrototype> listener(new QXL::QXLSslListenerPrototype);
    listener->setTlsSettings(QXL::QXLTlsSettings());
    EXPECT_EQ(-1, listener->listen(QXL::QXLConnectivityInfo("", "127.0.0.1", 0), loop));
    EXPECT_EQ(EINVAL, errno);
    QXL::QXLTlsSettings wrongKey = serverSettings("server.pem");
    wrongKey.keyFile = s_dir->file("other.key");
    listener->setTlsSettings(wrongKey);
    EXPECT_EQ(-1, listener->listen(QXL::QXLConnectivityInfo("", "127.0.0.1", 0), loop));
    EXPECT_FALSE(listener->lastError().empty());
    EXPECT_EQ(0u, loop->handleCount());
}

// SSH through the stand-in: this program, started as the remote command,
// serves the conversation over its stdin and stdout.
class SshTest : public TransportProcessTest {
protected:
    void SetUp() override {
        TransportProcessTest::SetUp();
        std::string script = qxl_test::readFile(std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/ssh-standin");
        ASSERT_FALSE(script.empty());
        std::string ssh = m_dir.file("ssh");
        {
            std::ofstream out(ssh);
            out << script;
        }
        chmod(ssh.c_str(), 0755);
        const char* path = getenv("PATH");
        m_path.reset(new ScopedEnv("PATH", m_dir.path() + ":" + (path ? path : "/usr/bin:/bin")));
        m_log.reset(new ScopedEnv("SSH_STANDIN_LOG", m_dir.file("ssh.log")));
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        m_remote = std::string("env QXL_TEST_PEER=stdio ") + self;
    }
    void TearDown() override {
        m_log.reset();
        m_path.reset();
        TransportProcessTest::TearDown();
    }
    boost::intrusive_ptr<QXL::QXLSshPipePrototype> makePipe(const std::string& password) {
        boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe(
            static_cast<QXL::QXLSshPipePrototype*>(QXL::getPipeFactory().create("SSH").get()));
        QXL::QXLSshAddress address;
        address.setHost("agent.example");
        address.setUser("qxagent0");
        address.setPassword(password);
        pipe->setAddressProperties(address);
        pipe->setRemoteCommand(m_remote);
        return pipe;
    }

    qxl_test::TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_path, m_log;
    std::string m_remote;
};

TEST_F(SshTest, ConversationThroughTheCommandWithThePasswordOffTheCommandLine) {
    ScopedEnv expected("SSH_STANDIN_PASSWORD", "s3cret pass");
    boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe = makePipe("s3cret pass");
    ASSERT_EQ(0, pipe->connect(QXL::QXLConnectionInfo())) << pipe->lastError();
    pid_t child = pipe->getChildPid();
    EXPECT_GT(child, 0);
    converse(pipe, nullptr);
    EXPECT_EQ(-1, pipe->getChildPid());
    EXPECT_EQ(-1, kill(child, 0));  // reaped

    std::string log = qxl_test::readFile(m_dir.file("ssh.log"));
    EXPECT_EQ("-2 -l qxagent0 agent.example " + m_remote + "\n", log);
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
}

TEST_F(SshTest, RefusedPasswordEndsTheConnection) {
    ScopedEnv expected("SSH_STANDIN_PASSWORD", "right");
    boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe = makePipe("wrong");
    ASSERT_EQ(0, pipe->connect(QXL::QXLConnectionInfo()));
    LoopSP loop(new QXLEventLoopPrototype);
    pipe->init(loop);
    boost::intrusive_ptr<Recorder> replies(new Recorder);
    pipe->post(makeMessage("peer", "echo", "x"), replies, nullptr, true);
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !pipe->isConnected(); }));
    // The command ends either before or after it took the request: a
    // closed or a broken connection, told once.
    ASSERT_EQ(1u, replies->losses.size());
    EXPECT_TRUE(replies->losses[0] == QXL::QXL_OUTCOME_CLOSED || replies->losses[0] == QXL::QXL_OUTCOME_BROKEN);
    EXPECT_TRUE(replies->messages.empty());
    EXPECT_EQ(-1, pipe->getChildPid());
}

TEST_F(SshTest, OrderedAndHardClose) {
    for (int hard : {0, 1}) {
        boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe = makePipe("");
        // The stand-in asks for no password: a key file would do.
        ASSERT_EQ(0, pipe->connect(QXL::QXLConnectionInfo()));
        ASSERT_EQ(0, pipe->writeMessage(makeMessage("peer", "echo", "before close")));
        QXL::auto_destroy<QXLMessage> reply(pipe->readMessage(qxl_test::kWithinMs));
        ASSERT_TRUE(reply.get());
        long long start = qxl_test::nowMs();
        EXPECT_EQ(0, pipe->close(hard));
        // The close's own waits for the command add up to a second; the
        // rest allows for a loaded machine, where the sanitised peer takes
        // long to exit. A close that waited for an exit that never comes
        // would not end at all.
        EXPECT_LT(qxl_test::nowMs() - start, 3000);
        EXPECT_FALSE(pipe->isConnected());
        EXPECT_EQ(-1, pipe->getChildPid());
    }
}

TEST_F(SshTest, CommandLinesThatAreNotRunAtAll) {
    struct Case {
        const char* name;
        std::string host;      // address properties' host ("": none given)
        std::string address;   // the description's command line
        std::string path;      // PATH while connecting ("": unchanged)
        int error;
    };
    const Case cases[] = {
        {"host that would be an option", "-oProxyCommand=touch", "", "", EINVAL},
        {"host with a space", "agent.example other", "", "", EINVAL},
        {"not ssh", "", "rm -rf /tmp/nothing", "", EINVAL},
        {"no ssh on PATH", "agent.example", "", "/nonexistent", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::intrusive_ptr<QXL::QXLSshPipePrototype> pipe(new QXL::QXLSshPipePrototype);
        if (!c.host.empty()) {
            QXL::QXLSshAddress address;
            address.setHost(c.host);
            pipe->setAddressProperties(address);
        }
        QXL::QXLConnectionInfo description;
        description.setAddress(c.address);
        std::unique_ptr<ScopedEnv> path;
        if (!c.path.empty()) path.reset(new ScopedEnv("PATH", c.path));
        errno = 0;
        EXPECT_EQ(-1, pipe->connect(description));
        EXPECT_EQ(c.error, errno);
        EXPECT_EQ(-1, pipe->getChildPid());
    }
    EXPECT_TRUE(qxl_test::readFile(m_dir.file("ssh.log")).empty());
}

// The remote side of the SSH tests, on stdin and stdout.
int runStdioPeer() {
    LoopSP loop(new QXLEventLoopPrototype);
    QXLEventLoopPipeSP pipe(new QXL::QXLEventLoopPipePrototype(QXL::makeHandle(0), QXL::makeHandle(1)));
    servePipe(pipe, loop.get(), true);
    pipe.reset();
    loop->loop();
    loop->closeAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* peer = getenv("QXL_TEST_PEER")) {
        if (std::string(peer) == "stdio") _exit(runStdioPeer());
        _exit(2);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
