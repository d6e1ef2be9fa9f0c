// The whole panel (panel_fixture.h) driven with curl. Log-on through the
// login form, the session cookie and the ticket's sources, page paths, the
// demo pages with their container list, and a daemon that restarts or is
// down.
#include <gtest/gtest.h>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

// Walks one session through its life: no ticket, a refused log-on, an accepted one, then two
// requests carrying only the cookie. Each step checks the page body as well as the status, because
// the login page also comes with status 200.
TEST_F(Panel, LogOnThroughTheFormGivesASessionCookieThatLaterRequestsUse) {
    // start() stops at its own failed ASSERT but returns here as normal; the wrapper ends the test
    // then, before apache, still a null pointer, is used.
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));

    HttpResult page = apache->curl("/cp/whoami");
    EXPECT_EQ(200, page.status) << textOf(page);
    EXPECT_TRUE(has(page.body, "<p id=\"page\">login</p>")) << textOf(page);

    // A wrong password gives the form again and must leave no session cookie behind.
    HttpResult refused = logOn("admin", "wrong-password", "/cp/whoami");
    EXPECT_TRUE(has(refused.body, "<p id=\"page\">login</p>")) << textOf(refused);
    EXPECT_TRUE(cookieValue(refused, "qxcpSession").empty());

    HttpResult logged = logOn("admin", "demo-admin", "/cp/whoami");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "<p id=\"login\">admin</p>")) << textOf(logged);
    // 3 marks a session made by this log-on; the requests below, which restore it, report 4.
    EXPECT_TRUE(has(logged.body, "<p id=\"auth-result\">3</p>")) << textOf(logged);
    const std::string ticket = cookieValue(logged, "qxcpSession");
    // An empty ticket has to stop the test here, since the checks below build their cookie and
    // expected text from it.
    ASSERT_FALSE(ticket.empty()) << textOf(logged);
    EXPECT_TRUE(has(logged.body, "<p id=\"ticket\">" + ticket + "</p>"));

    // With the cookie: the same session, restored (4), no new log-on.
    for (int i = 0; i < 2; ++i) {
        // Two rounds show that restoring the session does not use the ticket up.
        HttpResult again = apache->curl("/cp/whoami", {"-b", "qxcpSession=" + ticket});
        EXPECT_EQ(200, again.status) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"login\">admin</p>")) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"auth-result\">4</p>")) << textOf(again);
        EXPECT_TRUE(has(again.body, "<p id=\"ticket\">" + ticket + "</p>")) << textOf(again);
        // A restored session sends no cookie again; the browser keeps the one it has.
        EXPECT_TRUE(again.all("Set-Cookie").empty()) << textOf(again);
    }
}

// Gives the same page a good and a bad ticket through different sources. The first source present
// decides alone: a bad ticket there is not made up for by a good one further down.
TEST_F(Panel, TheTicketComesFromTheFormThenTheQueryThenTheCookie) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    // Made by asking the agent directly, so no earlier response of the panel has set a cookie for
    // it.
    const std::string good = agentTicket();
    ASSERT_FALSE(good.empty()) << diagnostics();
    // A ticket the agent never issued.
    const std::string bad = "0123456789abcdef0123456789abcdef";

    // An empty string leaves that source out of the request; loggedOn tells whether the ticket
    // that wins is the good one.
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
        // The data option makes curl send a POST, while a query ticket stays in the URL, so both
        // can arrive in one request.
        if (!c.form.empty()) args = {"--data-urlencode", "LoginTicket=" + c.form};
        // Appended, not assigned, to keep the form's arguments when a case has both.
        if (!c.cookie.empty()) args.insert(args.end(), {"-b", "qxcpSession=" + c.cookie});
        HttpResult r = apache->curl("/cp/whoami" + (c.query.empty() ? std::string() : "?LoginTicket=" + c.query), args);
        EXPECT_EQ(200, r.status) << c.what << ": " << textOf(r) << diagnostics();
        // For "query over a bad cookie" the form is empty and the query good: the response sets
        // the cookie to the good ticket and refreshes to /cp/whoami without LoginTicket. With a
        // form ticket, as in "form over query", the page itself is expected at once.
        if (c.loggedOn && c.form.empty() && !c.query.empty()) {
            // A page opened with the query's ticket hands it over to the
            // cookie and goes on without it.
            EXPECT_EQ(good, cookieValue(r, "qxcpSession")) << c.what << ": " << textOf(r);
            EXPECT_EQ("0; url=/cp/whoami", r.header("Refresh")) << c.what << ": " << textOf(r);
        } else if (c.loggedOn) {
            EXPECT_TRUE(has(r.body, "<p id=\"ticket\">" + good + "</p>")) << c.what << ": " << textOf(r);
        } else {
            EXPECT_TRUE(has(r.body, "<p id=\"page\">login</p>")) << c.what << ": " << textOf(r);
        }
    }
}

// Each path is requested with a valid session, as the login page would otherwise answer with 200
// in place of the page or the 404.
TEST_F(Panel, PagePathsReachTheirStylesheets) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    const std::string ticket = agentTicket();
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
    // Served before the stop, so that the module has already talked to the daemon that is about to
    // go.
    HttpResult first = apache->curl("/cp/whoami");
    ASSERT_TRUE(has(first.body, "<p id=\"page\">login</p>")) << textOf(first);

    daemon.signal(SIGTERM);
    // Without waiting for the process to end, the next request could still reach the old daemon
    // and get a page.
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::processAlive(daemon.pid()); }, 15000));
    daemon.forget();
    HttpResult down = apache->curl("/cp/whoami");
    EXPECT_EQ(500, down.status) << textOf(down);

    // Runs on the configuration file start() wrote; Apache has kept running throughout.
    ASSERT_TRUE(daemon.startForeground()) << daemon.errors();
    // The module's connection of the earlier daemon is gone: the next
    // request connects again and gets its page.
    HttpResult next = apache->curl("/cp/whoami");
    EXPECT_EQ(200, next.status) << textOf(next) << diagnostics();
    EXPECT_TRUE(has(next.body, "<p id=\"page\">login</p>")) << textOf(next);
}

// The demo pages: the login form, and the node's containers that the page
// asks the agent for, shown to the logged-on administrator only.
TEST_F(Panel, TheDemoPagesListTheContainersToTheLoggedOnAdministrator) {
    ASSERT_NO_FATAL_FAILURE(start(kDemoPages));
    HttpResult form = apache->curl("/cp/");
    EXPECT_EQ(200, form.status) << textOf(form) << diagnostics();
    EXPECT_TRUE(has(form.body, "name=\"LoginUser\"") && has(form.body, "name=\"LoginPass\"")) << textOf(form);

    const std::string ticket = agentTicket();
    ASSERT_FALSE(ticket.empty());
    HttpResult first = apache->curl("/cp/", {"-b", "qxcpSession=" + ticket});
    EXPECT_TRUE(has(first.body, "href=\"/cp/containers\"")) << textOf(first) << diagnostics();
    HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + ticket});
    EXPECT_EQ(200, list.status) << textOf(list) << diagnostics();
    // The closing link and cell tags tie each name to a table entry, so a name elsewhere on the
    // page does not count.
    for (const char* name : {"ct101", "ct102", "ct103"})
        EXPECT_TRUE(has(list.body, std::string(">") + name + "</a></td>")) << name << ": " << textOf(list);
    EXPECT_TRUE(has(list.body, "<td class=\"os\">debian-12</td>")) << textOf(list);

    HttpResult anonymous = apache->curl("/cp/containers");
    EXPECT_FALSE(has(anonymous.body, "ct101")) << textOf(anonymous);
    // A missing ct101 alone would also fit an error page; the password field shows that the login
    // form came.
    EXPECT_TRUE(has(anonymous.body, "name=\"LoginPass\"")) << textOf(anonymous);
}

// The log-on through the demo login form hands out the session cookie.
TEST_F(Panel, TheDemoAdministratorLogsOnThroughTheLoginForm) {
    ASSERT_NO_FATAL_FAILURE(start(kDemoPages));
    HttpResult logged = logOn("admin", "demo-admin", "/cp/");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "Logged on as admin")) << textOf(logged);
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged);
    // Only the cookie goes along here, so the list proves that the form's ticket opens further
    // pages.
    HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + ticket});
    EXPECT_TRUE(has(list.body, ">ct101</a></td>")) << textOf(list);
}

}  // namespace
