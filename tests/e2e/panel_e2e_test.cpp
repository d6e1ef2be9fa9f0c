// The whole panel: curl against Debian's Apache with the panel module, the
// daemon (QXCPD_WEBCP_PATH: qxcpd with stand-ins of the request functions
// that the fixed stylesheet parameters call) and the stand-in agent with its
// demo data, each test under its own root and port. Log-on through the
// login form, the session cookie and the ticket's sources, page paths, the
// demo pages with their container list, and a daemon that restarts or is
// down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/agent_process.h"
#include "e2e/apache_process.h"
#include "e2e/daemon_process.h"
#include "support/test_support.h"

namespace {

using e2e::ApacheProcess;
using e2e::DaemonProcess;
using e2e::HttpResult;

const std::string kTestPages = QXCP_SOURCE_DIR "/tests/fixtures/webcp/xsl";
const std::string kDemoPages = QXCP_SOURCE_DIR "/demo/xsl";

// The panel's location as the demo configures it: the log-on methods of
// the node's users and of container users.
const char kLocations[] =
    "<Location /cp>\n  SetHandler qxcp-handler\n  QXCPConAuthType clusteruser\n  QXCPConAuthType veuser\n"
    "</Location>\n";

std::string textOf(const HttpResult& r) {
    return std::to_string(r.status) + " (curl " + std::to_string(r.exitCode) + ") " + r.body;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value of cookie `name` in the Set-Cookie headers of a response.
std::string cookieValue(const HttpResult& r, const std::string& name) {
    for (const std::string& c : r.all("Set-Cookie")) {
        if (c.compare(0, name.size() + 1, name + "=") != 0) continue;
        return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
    return std::string();
}

class Panel : public ::testing::Test {
protected:
    // The agent, the daemon over the stylesheets in `pages` and Apache.
    void start(const std::string& pages) {
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        daemon.writeConfig(daemon.configText(
            "  <xsl><login>login.xsl</login><postlogin>postlogin.xsl</postlogin><layouter>layouter.xsl</layouter>"
            "<http403>http403.xsl</http403><http404>http404.xsl</http404><http500>http500.xsl</http500></xsl>\n"
            "  <access><auth><type>clusteruser</type></auth><auth><type>veuser</type></auth></access>\n" +
                DaemonProcess::defaultSections(),
            3));
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        apache.reset(new ApacheProcess(root, "QXCPConXSLPath " + pages + "\n" + kLocations));
        ASSERT_TRUE(apache->running()) << apache->stderrLog() << apache->errorLog();
    }

    // Logs on through the login form posted to `path`; the response.
    HttpResult logOn(const std::string& user, const std::string& password, const std::string& path) {
        return apache->curl(path, {"--data-urlencode", "LoginUser=" + user, "--data-urlencode",
                                   "LoginPass=" + password});
    }

    // The session ticket of the demo administrator, logged on through the
    // form.
    std::string adminTicket() {
        HttpResult r = logOn("admin", "demo-admin", "/cp/whoami");
        EXPECT_EQ(200, r.status) << textOf(r) << daemon.mainLog();
        return cookieValue(r, "qxcpSession");
    }

    std::string diagnostics() const { return daemon.mainLog() + (apache ? apache->errorLog() : std::string()); }

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path(), QXCPD_WEBCP_PATH};
    std::unique_ptr<ApacheProcess> apache;
};

TEST_F(Panel, LogOnThroughTheFormGivesASessionCookieThatLaterRequestsUse) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));

    HttpResult page = apache->curl("/cp/whoami");
    EXPECT_EQ(200, page.status) << textOf(page);
    EXPECT_TRUE(has(page.body, "<p id=\"page\">login</p>")) << textOf(page);

    HttpResult refused = logOn("admin", "wrong-password", "/cp/whoami");
    EXPECT_TRUE(has(refused.body, "<p id=\"page\">login</p>")) << textOf(refused);
    EXPECT_TRUE(cookieValue(refused, "qxcpSession").empty());

    HttpResult logged = logOn("admin", "demo-admin", "/cp/whoami");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "<p id=\"login\">admin</p>")) << textOf(logged);
    EXPECT_TRUE(has(logged.body, "<p id=\"auth-result\">3</p>")) << textOf(logged);
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged);
    EXPECT_TRUE(has(logged.body, "<p id=\"ticket\">" + ticket + "</p>"));

    // With the cookie: the same session, restored (4), no new log-on.
    for (int i = 0; i < 2; ++i) {
        HttpResult again = apache->curl("/cp/whoami", {"-b", "qxcpSession=" + ticket});
        EXPECT_EQ(200, again.status) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"login\">admin</p>")) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"auth-result\">4</p>")) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"ticket\">" + ticket + "</p>")) << textOf(again);
        EXPECT_TRUE(again.all("Set-Cookie").empty()) << textOf(again);
    }
}

TEST_F(Panel, TheTicketComesFromTheFormThenTheQueryThenTheCookie) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    const std::string good = adminTicket();
    ASSERT_FALSE(good.empty()) << diagnostics();
    // A ticket the agent never issued.
    const std::string bad = "0123456789abcdef0123456789abcdef";

    struct Case {
        const char* what;
        std::string query, form, cookie;
        bool loggedOn;
    } cases[] = {
        {"cookie only", "", "", good, true},
        {"query over cookie", bad, "", good, false},
        {"query over a bad cookie", good, "", bad, true},
        {"form over query", bad, good, "", true},
        {"form over a good query", good, bad, "", false},
        {"form over query and cookie", bad, good, bad, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        if (!c.form.empty()) args = {"--data-urlencode", "LoginTicket=" + c.form};
        if (!c.cookie.empty()) args.insert(args.end(), {"-b", "qxcpSession=" + c.cookie});
        HttpResult r = apache->curl("/cp/whoami" + (c.query.empty() ? std::string() : "?LoginTicket=" + c.query), args);
        EXPECT_EQ(200, r.status) << c.what << ": " << textOf(r) << diagnostics();
        if (c.loggedOn) {
            EXPECT_TRUE(has(r.body, "<p id=\"login\">admin</p>")) << c.what << ": " << textOf(r);
        } else {
            EXPECT_TRUE(has(r.body, "<p id=\"page\">login</p>")) << c.what << ": " << textOf(r);
        }
    }
}

TEST_F(Panel, PagePathsReachTheirStylesheets) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    const std::string ticket = adminTicket();
    ASSERT_FALSE(ticket.empty()) << diagnostics();

    struct Case {
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"/cp", 200, "<p id=\"page\">index</p>"},
        {"/cp/", 200, "<p id=\"page\">index</p>"},
        {"/cp?x=1", 200, "<p id=\"page\">index</p>"},
        {"/cp/ve/list?id=5", 200, "<p id=\"page\">ve/list</p>"},
        {"/cp/nosuchpage", 404, "<p id=\"error\">404</p>"},
        {"/cp/realms", 200, "<p id=\"realms\">3</p>"},
    };
    for (const Case& c : cases) {
        HttpResult r = apache->curl(c.path, {"-b", "qxcpSession=" + ticket});
        EXPECT_EQ(c.status, r.status) << c.path << ": " << textOf(r);
        EXPECT_TRUE(has(r.body, c.body)) << c.path << ": " << textOf(r) << diagnostics();
    }
}

TEST_F(Panel, TheDaemonRestartedBetweenTwoRequestsAndTheDaemonDown) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    HttpResult first = apache->curl("/cp/whoami");
    ASSERT_TRUE(has(first.body, "<p id=\"page\">login</p>")) << textOf(first);

    daemon.signal(SIGTERM);
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::processAlive(daemon.pid()); }, 15000));
    daemon.forget();
    HttpResult down = apache->curl("/cp/whoami");
    EXPECT_EQ(500, down.status) << textOf(down);

    ASSERT_TRUE(daemon.startForeground()) << daemon.errors();
    // The module's connection of the earlier daemon is gone: the next
    // request connects again and gets its page.
    HttpResult next = apache->curl("/cp/whoami");
    EXPECT_EQ(200, next.status) << textOf(next) << diagnostics();
    EXPECT_TRUE(has(next.body, "<p id=\"page\">login</p>")) << textOf(next);
}

// The demo pages: the administrator logs on through the login form and
// lists the node's containers, which the page asks the agent for.
TEST_F(Panel, TheDemoAdministratorListsTheContainers) {
    ASSERT_NO_FATAL_FAILURE(start(kDemoPages));
    HttpResult form = apache->curl("/cp/");
    EXPECT_EQ(200, form.status) << textOf(form);
    EXPECT_TRUE(has(form.body, "name=\"LoginUser\"") && has(form.body, "name=\"LoginPass\"")) << textOf(form);

    HttpResult logged = logOn("admin", "demo-admin", "/cp/");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "Logged on as admin")) << textOf(logged);
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged);

    HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + ticket});
    EXPECT_EQ(200, list.status) << textOf(list) << diagnostics();
    for (const char* name : {"ct101", "ct102", "ct103"})
        EXPECT_TRUE(has(list.body, std::string("<td class=\"name\">") + name + "</td>")) << name << ": " << textOf(list);
    EXPECT_TRUE(has(list.body, "<td class=\"os\">debian-12</td>")) << textOf(list);

    // Without the cookie the list is not shown.
    HttpResult anonymous = apache->curl("/cp/containers");
    EXPECT_FALSE(has(anonymous.body, "ct101")) << textOf(anonymous);
    EXPECT_TRUE(has(anonymous.body, "name=\"LoginPass\"")) << textOf(anonymous);
}

}  // namespace
