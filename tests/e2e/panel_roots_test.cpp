// Two virtual hosts of one Apache, each with a stylesheet root of its own
// (QXCPConXSLPath), served by one daemon whose configuration names the first
// root: each host gets its own pages, log-on page, layouter and error pages
// with what they import and include, at cache level 0 and at the shared
// levels, and no page reaches into the other root.
#include <gtest/gtest.h>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

const std::string kRoots = QXCP_SOURCE_DIR "/tests/fixtures/xsl_roots";

// The panel's location in a virtual host named `host` over the root `root`.
std::string virtualHost(const std::string& host, const std::string& root) {
    return "<VirtualHost *:*>\n  ServerName " + host + "\n  RewriteEngine On\n  QXCPConXSLPath " + kRoots + "/" +
           root + "\n" + kLocations + "</VirtualHost>\n";
}

// The parameter: the daemon's cache level.
class PanelRoots : public Panel, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.start(agentArgs)) << agent.errors();
        daemon.writeConfig(
            "<qxcpcon>\n  <connection><local/></connection>\n"
            "  <logging><level>3</level><main>" + daemon.mainLogPath() + "</main><qxagent>" + daemon.agentLogPath() +
            "</qxagent></logging>\n"
            "  <cache><level>" + std::to_string(GetParam()) + "</level></cache>\n"
            "  <paths><xsl>" + kRoots + "/one</xsl></paths>\n"
            "  <xsl><login>login.xsl</login><layouter>layouter.xsl</layouter><http403>http403.xsl</http403>"
            "<http404>http404.xsl</http404><http500>http500.xsl</http500></xsl>\n"
            "  <access><auth><type>clusteruser</type></auth><auth><type>veuser</type></auth></access>\n" +
            DaemonProcess::defaultSections() + "</qxcpcon>\n");
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        apache.reset(new ApacheProcess(root, "QXCPConXSLPath " + kRoots + "/one\n" + virtualHost("one.test", "one") +
                                                 virtualHost("two.test", "two")));
        ASSERT_TRUE(apache->running()) << apache->stderrLog() << apache->errorLog();
        ticket = agentTicket();
        ASSERT_FALSE(ticket.empty()) << diagnostics();
    }

    // `path` on the host of root `root` ("one" or "two"); logged on unless
    // `anonymous`.
    HttpResult ask(const std::string& root, const std::string& path, bool anonymous = false) {
        std::vector<std::string> args = {"-H", "Host: " + root + ".test"};
        if (!anonymous) args.insert(args.end(), {"-b", "qxcpSession=" + ticket});
        return apache->curl(path, args);
    }

    std::string ticket;
};

TEST_P(PanelRoots, EachHostGetsThePagesAndImportsOfItsOwnRoot) {
    const struct {
        const char* path;
        bool anonymous;
        int status;
        const char* body;  // with X for the root's name, x for its file prefix
    } pages[] = {
        {"/cp/", false, 200, "<p id=\"page\">index Xx-notex-mark from X</p>"},
        {"/cp/sub/deep", false, 200, "<p id=\"layouter\">X</p>"},
        {"/cp/sub/deep", false, 200, "<doc>deep Xx-mark</doc>"},
        {"/cp/", true, 200, "<p id=\"page\">login X</p>"},
        {"/cp/nosuchpage", false, 404, "<p id=\"error\">404 X</p>"},
    };
    // Both hosts in turn, twice: the second round is served from the caches
    // the first one filled.
    for (int round = 0; round < 2; ++round) {
        for (const std::string root : {"two", "one"}) {
            const std::string name = root == "one" ? "ONE" : "TWO";
            for (const auto& page : pages) {
                std::string body = page.body;
                for (size_t at; (at = body.find('X')) != std::string::npos;) body.replace(at, 1, name);
                for (size_t at; (at = body.find("x-")) != std::string::npos;) body.replace(at, 1, root);
                HttpResult r = ask(root, page.path, page.anonymous);
                const std::string what = root + ".test" + page.path + (page.anonymous ? " (anonymous)" : "");
                EXPECT_EQ(page.status, r.status) << what << ": " << textOf(r) << diagnostics();
                EXPECT_TRUE(has(r.body, body)) << what << ": " << textOf(r);
            }
        }
    }
}

TEST_P(PanelRoots, NoPageReachesIntoTheOtherRoot) {
    for (const std::string root : {"two", "one"}) {
        const std::string own = root == "one" ? "ONE" : "TWO";
        const std::string other = root == "one" ? "TWO" : "ONE";
        for (const char* path : {"/cp/escape", "/cp/escapeinclude"}) {
            HttpResult r = ask(root, path);
            const std::string what = root + ".test" + path;
            EXPECT_NE(200, r.status) << what << ": " << textOf(r);
            EXPECT_TRUE(has(r.body, "<p id=\"error\">")) << what << ": " << textOf(r);
            EXPECT_TRUE(has(r.body, own)) << what << ": " << textOf(r);
            EXPECT_FALSE(has(r.body, other)) << what << ": " << textOf(r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CacheLevels, PanelRoots, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "level" + std::to_string(info.param);
                         });

}  // namespace
