// qxcpd between its clients and the agent: requests without a local target
// reach the agent with their sender kept and come back to it; time-outs,
// a lost or stalled agent, the agent restarting, stale operations of an
// earlier run, preloading, and clients that misbehave.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using agent_test::valueAt;
using e2e::DaemonProcess;

// A request of the web client `origin` for the agent's system manager.
std::string systemPing(const std::string& id, const std::string& origin, const std::string& header = "") {
    // The header text is spliced into the packet's start tag, so it must begin with a space and
    // hold attributes, as " timeout='1'" does. The packet names no target element; that absence is
    // what sends it on to the agent instead of a local handler.
    return "<packet type='2' id='" + id + "'" + header + "><origin>" + origin +
           "</origin><data><system><ping/></system></data></packet>";
}

// A missing reply and a reply without an id both give "<no id>", so a comparison with the expected
// id fails readably instead of reading through a null pointer.
std::string idOf(const QXL::QXLMessage* m) {
    std::string id;
    if (!m || m->getID(id) != 0) return "<no id>";
    return id;
}

// Joins code and message with one space so that a single comparison checks both, as in "307
// message processing was timeouted". Without a reply the message part is empty.
std::string errorOf(const QXL::QXLMessage* reply) {
    return e2e::codeOf(reply) + " " + (reply ? valueAt(reply, "/data/error/message") : std::string());
}

// Nothing is started in a SetUp: each test starts agent and daemon itself, since some need the
// agent absent at first, given a fixture, or started again halfway through.
class QxcpdRouting : public ::testing::Test {
protected:
    // May be called again after the agent was stopped. Each start names the same message log, and
    // the demo data is left out when the caller brings a fixture of its own.
    void startAgent(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--log", messagesPath()};
        if (std::find(extra.begin(), extra.end(), "--fixture") == extra.end()) args.push_back("--demo");
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(agent.start(args)) << agent.errors();
    }
    void startDaemon(const std::string& sections = DaemonProcess::defaultSections()) {
        daemon.writeConfig(daemon.configText(sections));
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
    }
    e2e::Client client() { return e2e::Client::connect("NamedPipe", daemon.socketPath(), 0); }
    std::string messagesPath() const { return root.path() + "/agent-messages.log"; }
    std::string messages() const { return e2e::readText(messagesPath()); }
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    size_t count(const std::string& text, const std::string& what) const {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Must stay the first member: agent and daemon are constructed from its path, and as members
    // are destroyed in reverse order, the directory object outlives both.
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
};

TEST_F(QxcpdRouting, RequestReachesTheAgentWithItsSenderAndTheAnswerComesBack) {
    startAgent();
    startDaemon();
    e2e::Client web = client();
    ASSERT_EQ("webclient1", web.greeting);
    Msg reply(web.ask(systemPing("r1", web.greeting), 5000));
    ASSERT_TRUE(reply.get()) << daemon.mainLog();
    EXPECT_EQ("ok", e2e::codeOf(reply.get())) << agent_test::textOf(reply.get());
    EXPECT_EQ("r1", idOf(reply.get()));
    EXPECT_EQ("webclient1", reply->getTarget());

    // At the agent: the sender in the cookie, the link's own id as origin.
    std::string seen = messages();
    // The answer can only find its way back through this cookie, because the origin the client
    // wrote is replaced on the link; the next check makes sure it does not show up there.
    EXPECT_NE(std::string::npos, seen.find("<cookie><src><target>webclient1</target></src></cookie>")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("<origin>webclient1</origin>")) << seen;

    // A second client gets its own answers.
    e2e::Client other = client();
    ASSERT_EQ("webclient2", other.greeting);
    Msg second(other.ask(systemPing("r2", other.greeting), 5000));
    ASSERT_TRUE(second.get());
    EXPECT_EQ("webclient2", second->getTarget());
}

TEST_F(QxcpdRouting, AgentDownAnswersBrokenAndTheNextRequestReconnects) {
    startAgent();
    startDaemon();
    e2e::Client web = client();
    Msg first(web.ask(systemPing("a1", web.greeting), 5000));
    ASSERT_EQ("ok", e2e::codeOf(first.get()));

    agent.signal(SIGTERM);
    Msg down(web.ask(systemPing("a2", web.greeting), 5000));
    ASSERT_TRUE(down.get()) << "an answer, not silence";
    EXPECT_EQ("a2", idOf(down.get()));
    EXPECT_EQ("-1 connection to QXAgent was broken", errorOf(down.get()));

    startAgent();
    Msg again(web.ask(systemPing("a3", web.greeting), 5000));
    EXPECT_EQ("ok", e2e::codeOf(again.get())) << daemon.mainLog();
    EXPECT_TRUE(daemon.logHas("connection to qxagent is lost - reconnecting."));
}

TEST_F(QxcpdRouting, AgentDownRequestsAreAnsweredAtOnceWithoutAConnectEach) {
    startDaemon();
    e2e::Client web = client();
    // A fresh id for each round ties every answer to its own request, so a late or repeated answer
    // cannot pass for the current one.
    for (int i = 0; i < 300; ++i) {
        const std::string id = "d" + std::to_string(i);
        Msg down(web.ask(systemPing(id, web.greeting), 5000));
        ASSERT_TRUE(down.get()) << i << " " << daemon.mainLog();
        EXPECT_EQ(id, idOf(down.get()));
        ASSERT_EQ("-1 connection to QXAgent was broken", errorOf(down.get())) << i;
    }
    // One line per connect attempt, and the attempts back off.
    const std::string log = daemon.mainLog();
    const size_t attempts = count(log, "Failed to connect to QXAgent");
    EXPECT_GE(attempts, 1u);
    // A connect for each request would leave about 300 of these lines; the bound of 6 leaves room
    // for a few retries while the loop runs.
    EXPECT_LE(attempts, 6u) << log;
    EXPECT_EQ(0u, count(log, "connection to QXAgent was broken")) << "the answers say so, not the log\n" << log;

    // The agent back: a request after the back-off finds it.
    startAgent();
    int n = 0;
    // Polls with a new id each time (up1, up2 and so on), as requests sent during the back-off are
    // still answered with an error. The long limit covers a back-off that has grown during the
    // loop above. The temporary Msg lives until the comparison is done, so the code is read from a
    // live message.
    EXPECT_TRUE(e2e::waitFor(
        [&] { return e2e::codeOf(Msg(web.ask(systemPing("up" + std::to_string(++n), web.greeting), 5000)).get()) == "ok"; },
        40000))
        << daemon.mainLog();
}

TEST_F(QxcpdRouting, SilentAgentTimesOutAndALostLinkAnswersPendingRequests) {
    startAgent();
    startDaemon();
    e2e::Client web = client();
    // Proves that the link works before the fault is set, so the silence that follows comes from
    // the fault and not from a failed connect.
    ASSERT_EQ("ok", e2e::codeOf(Msg(web.ask(systemPing("t0", web.greeting), 5000)).get()));

    // This client talks to the agent directly, past the daemon, so the fault is set without using
    // the link under test.
    e2e::Client control = e2e::Client::local(agent);
    Msg set(control.ask(agent_test::request("<agent_control><fault>drop system/ping</fault></agent_control>", "c1")));
    ASSERT_EQ("ok", e2e::codeOf(set.get()));

    // A request with a time-out is answered by the daemon when it passes.
    Msg late(web.ask(systemPing("t1", web.greeting, " timeout='1'"), 5000));
    // The request's limit of 1 second lies well inside the client's wait of 5, so the daemon's own
    // answer arrives before the read gives up.
    ASSERT_TRUE(late.get());
    EXPECT_EQ("t1", idOf(late.get()));
    EXPECT_EQ("307 message processing was timeouted", errorOf(late.get()));

    // One without waits until the link is lost, then hears of it.
    web.send(systemPing("t2", web.greeting));
    // Gives the daemon time to pass the request on. Killed earlier, the agent could already be
    // gone when the request is handled, and the test would cover a refused request instead of a
    // pending one.
    usleep(300 * 1000);
    agent.signal(SIGKILL);
    Msg lost(web.pipe->readMessage(5000));
    ASSERT_TRUE(lost.get());
    EXPECT_EQ("t2", idOf(lost.get()));
    EXPECT_EQ("-1 connection to QXAgent was broken", errorOf(lost.get()));
}

TEST_F(QxcpdRouting, StaleOperationsOfAnEarlierRunAreClosedOnce) {
    std::string fixture = e2e::readText(std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/agent/demo.xml");
    // Inserts before the last closing tag, so the operations become children of the root element.
    // If the tag were not there, insert would throw on the npos position.
    fixture.insert(fixture.rfind("</agent>"),
                   "<operation id='op-a' name='xslt.backup' status='2' progress='50' code='0'/>"
                   "<operation id='op-b' name='xslt.restore' status='1' progress='0' code='0'/>"
                   "<operation id='op-c' name='backup' status='1' progress='0' code='0'/>");
    std::string fixturePath = root.write("fixture.xml", fixture);
    startAgent({"--fixture", fixturePath});
    startDaemon();

    e2e::Client web = client();
    ASSERT_EQ("ok", e2e::codeOf(Msg(web.ask(systemPing("s1", web.greeting), 5000)).get()));
    // The ping's answer does not show that the operations were closed, so the agent's log is
    // polled for it.
    ASSERT_TRUE(e2e::waitFor([&] { return messages().find("put_ops") != std::string::npos; }, 5000)) << messages();
    std::string seen = messages();
    EXPECT_NE(std::string::npos, seen.find("op-a"));
    EXPECT_NE(std::string::npos, seen.find("op-b"));
    // One put_ops closes both stylesheet operations, hence one element but two restart messages.
    // The operation named plain "backup" has no "xslt." prefix and is left alone.
    EXPECT_EQ(1u, count(seen, "<put_ops>")) << seen;
    EXPECT_EQ(2u, count(seen, "The qxcp service was restarted.")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("<id>op-c</id>"));

    // The agent restarts from the same fixture (the operations open again)
    // and the link comes back: the daemon does not close them a second time.
    agent.signal(SIGTERM);
    startAgent({"--fixture", fixturePath});
    ASSERT_EQ("ok", e2e::codeOf(Msg(web.ask(systemPing("s2", web.greeting), 5000)).get()));
    // That nothing happens cannot be polled for; the pause gives a second put_ops time to appear.
    // The expected count stays 1 because it includes the one from the first run.
    usleep(500 * 1000);
    EXPECT_EQ(1u, count(messages(), "<put_ops>")) << messages();
}

TEST_F(QxcpdRouting, PreloadHasTheStylesheetPoolCompileEachEntryInFileOrder) {
    startAgent();
    const char* sheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'><done/></xsl:template></xsl:stylesheet>";
    e2e::makeDirs(root.path(), {"/xsl/menu"});
    root.write("xsl/login.xsl", sheet);
    root.write("xsl/menu/layout.xsl", sheet);
    startDaemon("<cache><level>1</level><preload>login.xsl</preload><preload>menu/layout.xsl</preload></cache>" +
                DaemonProcess::defaultSections());
    // The second entry is the one to wait for: with entries handled in file order, the first is in
    // the log by then.
    ASSERT_TRUE(daemon.waitLog("menu/layout.xsl")) << daemon.mainLog();
    std::string log = daemon.mainLog();
    size_t first = log.find("Precompile style-sheet "), second = log.find("menu/layout.xsl");
    ASSERT_NE(std::string::npos, first) << log;
    // The search starts at the precompile line so that an earlier mention of the name does not
    // count. A missing login.xsl gives npos, the largest value, and fails the comparison as well.
    EXPECT_LT(log.find("login.xsl", first), second) << log;
    EXPECT_EQ(std::string::npos, log.find("failed to load")) << log;
}

TEST_F(QxcpdRouting, ConfigurationCommandFromAWebClientIsRefused) {
    startAgent();
    startDaemon();
    // Kept to show at the end that the refused command left the file as it was, since an error
    // code alone would not prove that.
    std::string before = e2e::readText(daemon.configPath());
    e2e::Client web = client();
    std::string command = "<packet type='2' id='cfg'><origin>" + web.greeting +
                          "</origin><target>system</target><data><system><configuration>" +
                          agent_test::b64("<qxcpcon><operators/></qxcpcon>") +
                          "</configuration></system></data></packet>";
    Msg reply(web.ask(command, 5000));
    ASSERT_TRUE(reply.get());
    // The director answers its own commands under its own element.
    EXPECT_EQ("400", valueAt(reply.get(), "/data/qxcpd/error/code")) << agent_test::textOf(reply.get());
    EXPECT_EQ(before, e2e::readText(daemon.configPath()));
}

TEST_F(QxcpdRouting, GarbageAndHalfMessagesCostOnlyTheirOwnConnection) {
    startAgent();
    startDaemon();
    // Connected before the bad clients, so the last request shows that a connection already open
    // survives them.
    e2e::Client good = client();

    // Writes bytes without the client library's framing and returns the open descriptor, which the
    // caller must close. The checks are EXPECT because ASSERT needs a function returning void.
    auto raw = [&](const std::string& bytes) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, daemon.socketPath().c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
        return fd;
    };
    // Garbage: the daemon drops the connection.
    int garbage = raw(std::string(64, '\xff') + "not a message at all");
    // Bounds the read below: if the daemon kept the connection open, read would return -1 after 5
    // seconds instead of blocking the test, and the check for 0 would fail.
    struct timeval tv = {5, 0};
    setsockopt(garbage, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buffer[4096];
    ssize_t n;
    // Skips whatever the daemon sent before closing; only the final result matters, 0 for an
    // orderly close.
    while ((n = read(garbage, buffer, sizeof(buffer))) > 0) {
    }
    EXPECT_EQ(0, n) << "closed by the daemon";
    close(garbage);
    // Half a frame, then gone.
    close(raw(std::string("\x00\x00\x10\x00", 4) + "abc"));

    Msg reply(good.ask(systemPing("g1", good.greeting), 5000));
    EXPECT_EQ("ok", e2e::codeOf(reply.get())) << daemon.mainLog();
    EXPECT_TRUE(e2e::processAlive(daemon.pid()));
}

}  // namespace
