// Web request packets through qxcpd's "webcp" pool to the real agent and
// back: who gets which page (login page, authentication-only answers, error
// pages), pages by their path with the agent exchange of their input
// stylesheets, and the response packets of downloads and images, through
// the production build of qxcpd.
#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "support/test_support.h"
#include "webcp/webcp_packets.h"

namespace {

using agent_test::Msg;
using e2e::DaemonProcess;
using webcp_test::Packet;
using webcp_test::Response;

// The longest a test waits for one reply; a reply that never comes then shows up as a null message
// and a failed check, not as a test that hangs.
const int kAnswerMs = 15000;

// Each test gets its own agent, daemon, scratch directory and connection, so stopping the agent in
// one test cannot disturb another.
class QxcpdWebcp : public ::testing::Test {
protected:
    // The order matters: the fixture file must exist before the agent is started on it, the
    // configuration before the daemon, and the daemon must be up before the client connects. A
    // failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        const std::string fixture = root.path() + "/agent-fixture.xml";
        qxcp_test::write_file(fixture, agent_test::kSmallFixture);
        ASSERT_TRUE(agent.start({"--fixture", fixture})) << agent.errors();
        daemon.writeConfig(
            "<qxcpcon>\n  <connection><local/></connection>\n"
            "  <logging><level>3</level><main>" + daemon.mainLogPath() + "</main><qxagent>" + daemon.agentLogPath() +
            "</qxagent></logging>\n"
            "  <paths><xsl>" + std::string(webcp_test::kFixtureDir) + "</xsl></paths>\n  " + webcp_test::kXslSection +
            "\n  <operators><default_pool><timeout_process>30</timeout_process></default_pool></operators>\n"
            "</qxcpcon>\n");
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        // The greeting is the name this connection goes by: the tests put it in as the origin of
        // their packets, and ask() expects it back as the target of the replies.
        web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        ASSERT_EQ("webclient1", web.greeting);
    }

    // A ticket of the agent's session manager for the node's administrator,
    // stored as a session of the log-on method "none".
    std::string ticket() {
        // This client talks to the agent directly, past the daemon, so getting a ticket does not
        // use up a packet on the connection under test.
        e2e::Client direct = e2e::Client::local(agent);
        Msg reply(direct.ask(agent_test::request(agent_test::logOn(
            "sessionm", "login", "admin", "s3cret-admin", "<item><name>auth-type</name><value>0</value></item>"))));
        return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
    }

    // The packet through the daemon; its reply's responses (none when no
    // reply came, which fails the test).
    std::vector<Response> ask(Packet packet, const std::string& id) {
        // The packet is taken by value, so setting the origin leaves the caller's copy alone and
        // it can be reused for a second request.
        packet.origin = web.greeting;
        EXPECT_EQ(0, web.pipe->writeMessage(packet.build(id)));
        Msg reply(web.pipe->readMessage(kAnswerMs));
        EXPECT_TRUE(reply.get()) << "no answer to " << id << "\n" << daemon.mainLog();
        // A fatal ASSERT is not possible in a function that returns a value, so the missing reply
        // is recorded by the EXPECT above and an empty list goes back; callers check the size
        // before they index.
        if (!reply.get()) return {};
        std::string replyId;
        reply->getID(replyId);
        EXPECT_EQ(id, replyId);
        EXPECT_EQ(web.greeting, reply->getTarget());
        return webcp_test::responsesOf(reply.get());
    }

    // Declared first because the agent and the daemon are built from its path; members are
    // destroyed in reverse, so the directory goes last, after both.
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    e2e::Client web;
};

TEST_F(QxcpdWebcp, WhoGetsWhichPage) {
    const std::string session = ticket();
    ASSERT_EQ(32u, session.size()) << session;
    // The ticket "T" means the real session from above; other text is sent as it stands. The cases
    // run in order over one connection to one daemon.
    const struct {
        const char* what;
        std::vector<std::string> access;
        const char* ticket;  // cookie, "" none
        const char* mode;
        const char* uri;
        int code;
        const char* body;
    } cases[] = {
        {"not logged on", {}, "", "", "/cp/", 200, "<p id=\"page\">login</p>"},
        {"an unknown ticket", {}, "no-such-ticket", "", "/cp/", 200, "<p id=\"page\">login</p>"},
        {"authentication only, not logged on", {}, "", "authonly", "/cp/", 403, "<p id=\"error\">403</p>"},
        {"authentication only, logged on", {"none"}, "T", "authonly", "/cp/", 299, ""},
        {"the index page", {"none"}, "T", "", "/cp", 200, "<p id=\"page\">index</p>"},
        {"a page by its path", {"none"}, "T", "", "/cp/ve/list?x=1", 200, "<p id=\"page\">ve/list</p>"},
        {"an exchange with the agent", {"none"}, "T", "", "/cp/realms", 200, "<p id=\"realms\">2</p>"},
        {"the layouter", {"none"}, "T", "", "/cp/plain", 200, "<body class=\"layout\"><doc>plain</doc></body>"},
        {"a missing page", {"none"}, "T", "", "/cp/nosuchpage", 404, "<p id=\"error\">404</p>"},
        {"a path out of the directory", {"none"}, "T", "", "/cp/../login", 404, "<p id=\"error\">404</p>"},
        {"a failing input stylesheet", {"none"}, "T", "", "/cp/fail", 500, "<p id=\"error\">500</p>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        Packet p;
        p.access = c.access;
        p.mode = c.mode;
        p.uri(c.uri);
        // An empty ticket sends no cookie at all, which is a different case from a cookie with a
        // ticket the agent does not know.
        if (*c.ticket) p.cookies = {{"qxcpSession", std::string(c.ticket) == "T" ? session : c.ticket}};
        std::vector<Response> rs = ask(p, "w" + std::to_string(++n));
        ASSERT_EQ(1u, rs.size()) << c.what << "\n" << daemon.mainLog();
        EXPECT_EQ(c.code, rs[0].code) << c.what;
        EXPECT_TRUE(rs[0].bodyHas(c.body)) << c.what << ": " << rs[0].body << daemon.mainLog();
        // The empty text in the table cannot tell a missing body from an empty one, so its absence
        // is checked on its own.
        if (c.code == 299) {
            EXPECT_EQ("299 TicketAuthOK", rs[0].message);
            EXPECT_FALSE(rs[0].hasBody);
        }
    }
}

TEST_F(QxcpdWebcp, DownloadsAndImagesInTheResponsePacket) {
    const std::string session = ticket();
    Packet p;
    p.cookies = {{"qxcpSession", session}};
    p.uri("/cp/download");
    std::vector<Response> rs = ask(p, "d1");
    ASSERT_EQ(1u, rs.size()) << daemon.mainLog();
    EXPECT_EQ(200, rs[0].code);
    // Only the description of the file travels in the packet (path, size, directory,
    // destinations), hence no body.
    EXPECT_TRUE(rs[0].hasDownload);
    EXPECT_FALSE(rs[0].hasBody);
    EXPECT_EQ("/srv/file.bin", rs[0].path);
    EXPECT_EQ("12345", rs[0].size);
    EXPECT_EQ("/srv", rs[0].cwd);
    ASSERT_EQ(1u, rs[0].dsts.size());

    // The image is the body: a PNG of the size the page gave (10 x 20),
    // and the download after it is ignored.
    p.uri("/cp/image");
    rs = ask(p, "d2");
    ASSERT_EQ(1u, rs.size());
    EXPECT_EQ(200, rs[0].code);
    EXPECT_FALSE(rs[0].hasDownload);
    ASSERT_TRUE(rs[0].hasBody);
    const std::string png = rs[0].body;
    // The check below reads bytes 12 to 23, so 24 are needed: 8 of signature, 4 of chunk length, 4
    // of chunk type, 4 each of width and height.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8));
    // Width and height are big-endian, 0x0a = 10 and 0x14 = 20. The explicit length is needed
    // because the text holds zero bytes that would otherwise end it early.
    EXPECT_EQ(std::string("IHDR\0\0\0\x0a\0\0\0\x14", 12), png.substr(12, 12));
}

TEST_F(QxcpdWebcp, APacketWithoutTheRequestCommandGetsAnErrorElement) {
    // The place of the error differs: an empty webcp element is answered directly under data, one
    // with an unexpected command inside webcp.
    const struct {
        const char* data;
        const char* at;
        const char* code;
    } cases[] = {{"<webcp/>", "/data/error/code", "402"},
                 {"<webcp><http_answer/></webcp>", "/data/webcp/error/code", "401"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "e" + std::to_string(++n);
        web.send("<packet type='2' id='" + id + "'><origin>" + web.greeting + "</origin><target>webcp</target><data>" +
                 c.data + "</data></packet>");
        Msg reply(web.pipe->readMessage(kAnswerMs));
        ASSERT_TRUE(reply.get()) << c.data << "\n" << daemon.mainLog();
        EXPECT_EQ(c.code, agent_test::valueAt(reply.get(), c.at)) << agent_test::textOf(reply.get());
        EXPECT_TRUE(webcp_test::responsesOf(reply.get()).empty());
    }
}

TEST_F(QxcpdWebcp, WithTheAgentGoneALoggedOnRequestGetsTheErrorPage) {
    // The ticket has to be fetched first, since ticket() asks the agent that is stopped next.
    const std::string session = ticket();
    agent.signal(SIGTERM);
    // Waiting for the process to end keeps the request from reaching an agent that is still
    // shutting down.
    agent.reap(5000);
    Packet p;
    p.cookies = {{"qxcpSession", session}};
    std::vector<Response> rs = ask(p, "g1");
    ASSERT_EQ(1u, rs.size()) << daemon.mainLog();
    // A ticket that cannot be checked is an error, unlike an unknown one, which gets the login
    // page with code 200.
    EXPECT_EQ(500, rs[0].code);
    EXPECT_TRUE(rs[0].bodyHas("<p id=\"error\">500</p>")) << rs[0].body;
}

}  // namespace
