// The demo as ./run.sh configures it (demo_panel.h), driven with curl: the
// node's panel and container ct101's panel on their two addresses, the
// type and security headers of every kind of answer, and log-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "e2e/demo_panel.h"
#include "support/png_pixels.h"

namespace {

using namespace demo_test;

// Who logs on where: the node's users on the node's address only, the
// container's owner on its container's address only, where the first page
// shows that container instead of the node's containers.
TEST_F(DemoPanel, TheAddressARequestComesToChoosesTheNodesOrTheContainersPanel) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    struct Case {
        const char* host;
        const char* user;
        const char* password;
        const char* shows;  // empty: refused, the login form again
    } cases[] = {
        {kNodeHost, "admin", "demo-admin", "href=\"/cp/containers\""},
        {kContainerHost, "webmaster", "demo-webmaster", "<h1 id=\"container\">Container ct101</h1>"},
        {kNodeHost, "webmaster", "demo-webmaster", ""},
        {kContainerHost, "admin", "demo-admin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " at " + c.host);
        HttpResult r = logOnAt(c.host, c.user, c.password);
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        if (*c.shows) {
            EXPECT_TRUE(has(r.body, c.shows)) << textOf(r) << diagnostics();
            EXPECT_TRUE(has(r.body, std::string("Logged on as ") + c.user)) << textOf(r);
            EXPECT_FALSE(cookieValue(r, "qxcpSession").empty()) << textOf(r);
        } else {
            EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << textOf(r);
            EXPECT_TRUE(cookieValue(r, "qxcpSession").empty()) << textOf(r);
        }
    }

    // The container's session stays on its panel: its first page and its
    // list show that container alone.
    const std::string ticket = cookieValue(logOnAt(kContainerHost, "webmaster", "demo-webmaster"), "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    HttpResult first = apache->curl("/cp/", {"-b", "qxcpSession=" + ticket}, kContainerHost);
    EXPECT_TRUE(has(first.body, "<td class=\"eid\">" + std::string(kContainerEid) + "</td>")) << textOf(first);
    EXPECT_TRUE(has(first.body, "<td class=\"os\">debian-12 (linux)</td>")) << textOf(first);
    EXPECT_FALSE(has(first.body, "href=\"/cp/containers\"")) << textOf(first);
    HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + ticket}, kContainerHost);
    EXPECT_EQ(200, list.status) << textOf(list) << diagnostics();
    EXPECT_TRUE(has(list.body, ">ct101</a></td>")) << textOf(list);
    EXPECT_FALSE(has(list.body, "ct102") || has(list.body, "ct103")) << textOf(list);
}

// Pages, the login form and error pages are HTML in UTF-8 as sent, Apache's
// own answers (the site root's redirect, a refused method, a missing file)
// too, and every answer of the demo's web server carries nosniff and the
// policy that allows the panel's own resources only.
TEST_F(DemoPanel, EveryAnswerStatesItsTypeAndTheSecurityHeaders) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    HttpResult logged = logOnAt(kNodeHost, "admin", "demo-admin");
    const std::vector<std::string> ticket = {"-b", "qxcpSession=" + cookieValue(logged, "qxcpSession")};
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();

    const struct {
        const char* what;
        const char* host;
        const char* path;
        std::vector<std::string> args;
        int status;
        const char* type;
    } cases[] = {
        {"login form", kNodeHost, "/cp/", {}, 200, kHtml},
        {"container's login form", kContainerHost, "/cp/", {}, 200, kHtml},
        {"first page", kNodeHost, "/cp/", ticket, 200, kHtml},
        {"container list", kNodeHost, "/cp/containers", ticket, 200, kHtml},
        {"panel's 404 page", kNodeHost, "/cp/nosuchpage", ticket, 404, kHtml},
        {"web server's 404 page", kNodeHost, "/nosuchfile", {}, 404, kHtml},
        {"web server's 404 page for a static file", kNodeHost, "/static/nosuch.css", {}, 404, kHtml},
        {"the site root's redirect", kContainerHost, "/", {}, 302, kHtml},
        {"TRACE refused", kNodeHost, "/cp/", {"-X", "TRACE"}, 405, kHtml},
        {"the pages' style sheet", kNodeHost, "/static/panel.css", {}, 200, "text/css"},
    };
    auto check = [&](const HttpResult& r, int status, const char* type) {
        EXPECT_EQ(status, r.status) << textOf(r) << diagnostics();
        EXPECT_EQ(type, r.header("Content-Type")) << textOf(r);
        EXPECT_EQ("nosniff", r.header("X-Content-Type-Options"));
        EXPECT_EQ(kPolicy, r.header("Content-Security-Policy"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(apache->curl(c.path, c.args, c.host), c.status, c.type);
    }
    SCOPED_TRACE("log-on page");
    check(logged, 200, kHtml);

    // Without the agent a ticket cannot be checked: the panel's 500 page.
    SCOPED_TRACE("panel's 500 page");
    ASSERT_NE(-1, agent.signal(SIGKILL));
    HttpResult failed = apache->curl("/cp/containers", ticket);
    check(failed, 500, kHtml);
    EXPECT_TRUE(has(failed.body, "<h1 id=\"error\">500 Internal Server Error</h1>")) << textOf(failed);
}

// An answer that shows a session's data is stored by no cache: the pages,
// and the error pages of a logged-on session (missing page, no access,
// failed page), which show its user as the pages do.
TEST_F(DemoPanel, EveryAnswerOfALoggedOnSessionSaysNoStore) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string ticket = cookieValue(logOnAt(kNodeHost, "admin", "demo-admin"), "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    const std::string unknown = "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99";
    const std::string ct103 = "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";
    const struct {
        const char* what;
        std::string path;
        const char* fault;  // the agent's, for this request only
        int status;
    } cases[] = {
        {"first page", "/cp/", "", 200},
        {"container list", "/cp/containers", "", 200},
        {"container page", ct103, "", 200},
        {"settings", "/cp/settings", "", 200},
        {"missing page", "/cp/nosuchpage", "", 404},
        {"missing page in German", "/cp/nosuchpage?lang=de", "", 404},
        {"no access", unknown, "", 403},
        {"failed page", ct103, "once error pager/select 1 the pager failed", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.fault) ASSERT_NO_FATAL_FAILURE(agentFault(c.fault));
        HttpResult r = apache->curl(c.path, {"-b", "qxcpSession=" + ticket}, kNodeHost);
        EXPECT_EQ(c.status, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "id=\"user\"")) << textOf(r);
        EXPECT_EQ("no-store", r.header("Cache-Control")) << textOf(r);
    }
}

// Every page's bar offers the log-out form. A visit of the log-out page
// ends nothing; its post ends the agent's session and expires the cookie,
// after which the old ticket gets the log-on page on every page, the
// log-out page included.
TEST_F(DemoPanel, LoggingOutEndsTheSessionOnlyWhenPosted) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    for (const char* host : {kNodeHost, kContainerHost}) {
        SCOPED_TRACE(host);
        const bool node = std::string(host) == kNodeHost;
        const std::string ticket = cookieValue(
            logOnAt(host, node ? "admin" : "webmaster", node ? "demo-admin" : "demo-webmaster"), "qxcpSession");
        ASSERT_FALSE(ticket.empty()) << diagnostics();
        const std::vector<std::string> cookie = {"-b", "qxcpSession=" + ticket};
        for (const char* page : {"/cp/", "/cp/settings", "/cp/logout"}) {
            HttpResult r = apache->curl(page, cookie, host);
            EXPECT_EQ(200, r.status) << page << ": " << textOf(r) << diagnostics();
            EXPECT_TRUE(has(r.body, "<form class=\"logout\" id=\"logout-form\" method=\"post\" action=\"/cp/logout\">"))
                << page << ": " << textOf(r);
            EXPECT_TRUE(cookieValue(r, "qxcpSession").empty()) << page << ": " << textOf(r);
        }

        std::vector<std::string> post = cookie;
        post.insert(post.end(), {"--data-urlencode", "logout=Log out"});
        HttpResult out = apache->curl("/cp/logout", post, host);
        EXPECT_EQ(200, out.status) << textOf(out) << diagnostics();
        EXPECT_TRUE(has(out.body, "<h1 id=\"logged-out\">")) << textOf(out);
        EXPECT_FALSE(has(out.body, "id=\"user\"")) << textOf(out);
        EXPECT_EQ((std::vector<std::string>{
                      "qxcpSession=; Path=/cp; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Strict"}),
                  out.all("Set-Cookie"));

        for (const char* page : {"/cp/", "/cp/settings", "/cp/logout"}) {
            HttpResult r = apache->curl(page, post, host);
            EXPECT_EQ(200, r.status) << page << ": " << textOf(r);
            EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << page << ": " << textOf(r);
            EXPECT_FALSE(has(r.body, "id=\"logged-out\"")) << page << ": " << textOf(r);
        }
    }
}

}  // namespace

namespace {

// The first page counts what its user sees: the node's administrator the
// node and its three containers, the container's owner that container;
// each total's parts named in words ("Running", not "Containers of ct").
TEST_F(DemoPanel, TheFirstPageSummarisesWhatTheUserSees) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    struct Case {
        const char* host;
        const char* user;
        const char* password;
        std::vector<std::string> rows;
        std::vector<std::string> absent;
    } cases[] = {
        {kNodeHost, "admin", "demo-admin",
         {"<th>Nodes</th>\n<td>1</td>", "<th>Hosting containers</th>\n<td>1</td>", "<th>Containers</th>\n<td>3</td>",
          "<th>Running</th>\n<td>2</td>", "<th>Stopped</th>\n<td>1</td>", "<th>Linux</th>\n<td>3</td>",
          "<th>System containers</th>\n<td>3</td>", "<th>With an alert</th>\n<td>1</td>"},
         {" of ct", "Containers running"}},
        {kContainerHost, "webmaster", "demo-webmaster",
         {"<th>Nodes</th>\n<td>0</td>", "<th>Containers</th>\n<td>1</td>", "<th>Running</th>\n<td>1</td>"},
         {"<th>Stopped</th>", "With an alert"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        HttpResult r = logOnAt(c.host, c.user, c.password);
        ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "<table id=\"summary\" class=\"summary\">")) << textOf(r) << diagnostics();
        for (const std::string& row : c.rows) EXPECT_TRUE(has(r.body, row)) << row << "\n" << textOf(r);
        for (const std::string& text : c.absent) EXPECT_FALSE(has(r.body, text)) << text << "\n" << textOf(r);
    }
}

// Pages speak the language asked for with ?lang=, which the session keeps
// for its later pages, else the browser's; English without either.
TEST_F(DemoPanel, PagesSpeakTheChosenLanguageAndTheSessionKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    struct Case {
        const char* what;
        const char* path;
        bool withTicket;
        const char* accepted;  // Accept-Language, or empty
        std::vector<std::string> shown;
    } cases[] = {
        {"log-on page", "/cp/", false, "", {"<html lang=\"en\">", "<h1>Log on to the panel</h1>", "value=\"Log on\""}},
        {"log-on page in the browser's language", "/cp/", false, "de-DE,de;q=0.9,en;q=0.5",
         {"<html lang=\"de\">", "<h1>Am Panel anmelden</h1>", "value=\"Anmelden\"", "Passwort vergessen?"}},
        {"log-on page chosen", "/cp/?lang=de", false, "en-US", {"<h1>Am Panel anmelden</h1>"}},
        {"first page, browser unheard", "/cp/", true, "",
         {"<h1>The panel</h1>", "<th>Stopped</th>", "<th>Hosting containers</th>"}},
        {"first page chosen", "/cp/?lang=de", true, "en-US",
         {"<h1>Das Panel</h1>", "Angemeldet als admin", "<th>Läuft</th>\n<td>2</td>", "<th>Mit Warnung</th>",
          "<th>Mit Containern</th>",
          "<h2>Container nach Status</h2>", "class=\"current\">Übersicht</a>"}},
        {"next page of the session", "/cp/containers", true, "en-US",
         {"<html lang=\"de\">", "class=\"current\">Container</a>", "Einstellungen</a>", "value=\"Suchen\"",
          "<span>Seite 1 von 1</span>", ">gestoppt</span>"}},
        {"a container's page", "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03", true, "",
         {"<h1 id=\"container\">Container ct103</h1>", "<th>Adressen</th>", "Alle Container</a>"}},
        {"settings", "/cp/settings", true, "", {"<h1>Einstellungen</h1>", "value=\"Speichern\""}},
        {"English chosen again", "/cp/settings?lang=en", true, "de", {"<html lang=\"en\">", "Settings</a>"}},
        {"and kept", "/cp/", true, "de", {"<h1>The panel</h1>", "id=\"lang-de\""}},
    };
    HttpResult logged = logOnAt(kNodeHost, "admin", "demo-admin");
    const std::string cookie = "qxcpSession=" + cookieValue(logged, "qxcpSession");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        if (c.withTicket) args = {"-b", cookie};
        if (*c.accepted) args.insert(args.end(), {"-H", std::string("Accept-Language: ") + c.accepted});
        HttpResult r = apache->curl(c.path, args, kNodeHost);
        ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
        for (const std::string& text : c.shown) EXPECT_TRUE(has(r.body, text)) << text << "\n" << textOf(r);
    }
    // The panel's error pages too.
    HttpResult missing = apache->curl("/cp/nosuchpage?lang=de", {"-b", cookie}, kNodeHost);
    EXPECT_EQ(404, missing.status) << textOf(missing);
    EXPECT_TRUE(has(missing.body, "<h1 id=\"error\">404 Nicht gefunden</h1>")) << textOf(missing);
}

// The first page shows the node's containers by status as a chart, a PNG
// image drawn for the session: one bar per status, as tall as its count
// (two running, one stopped) relative to the largest, in its status'
// colour (running green, stopped red, as the badges show them).
TEST_F(DemoPanel, TheFirstPageChartsTheContainersByStatus) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    HttpResult logged = logOnAt(kNodeHost, "admin", "demo-admin");
    const std::string cookie = "qxcpSession=" + cookieValue(logged, "qxcpSession");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "<img id=\"status-chart\" src=\"/cp/status-chart\"")) << textOf(logged);

    HttpResult chart = apache->curl("/cp/status-chart", {"-b", cookie}, kNodeHost);
    ASSERT_EQ(200, chart.status) << textOf(chart) << diagnostics();
    EXPECT_EQ("image/png", chart.header("Content-Type"));
    EXPECT_EQ(kPolicy, chart.header("Content-Security-Policy"));
    const qxcp_test::PngPixels png = qxcp_test::decodePng(chart.body);
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(400u, png.width);
    ASSERT_EQ(200u, png.height);
    ASSERT_EQ(8, png.bitDepth);
    ASSERT_EQ(PNG_COLOR_TYPE_RGB_ALPHA, png.colourType);
    const std::vector<int> running{0x1f, 0x7a, 0x4d, 255}, stopped{0xb3, 0x26, 0x1e, 255},
        paper{255, 255, 255, 255};
    EXPECT_EQ(paper, png.rgba(5, 5));
    // The bars' heights over the base line at y 170, through their middles,
    // by the colour of their foot; the summary names the statuses in byte
    // order, so running comes first.
    std::vector<std::pair<std::vector<int>, unsigned> > bars;
    for (unsigned x : {60u, 150u, 240u}) {
        const std::vector<int> foot = png.rgba(x, 169);
        unsigned h = 0;
        while (h < 170 && png.rgba(x, 169 - h) == foot) ++h;
        if (foot != paper) bars.emplace_back(foot, h);
    }
    EXPECT_EQ((std::vector<std::pair<std::vector<int>, unsigned> >{{running, 140}, {stopped, 70}}), bars);

    // Without a session there is no chart, only the log-on page.
    HttpResult anonymous = apache->curl("/cp/status-chart", {}, kNodeHost);
    EXPECT_NE("image/png", anonymous.header("Content-Type")) << textOf(anonymous);
}

}  // namespace

namespace {

// The site's root sends a browser on to the panel of the address it asked,
// and TRACE, which would echo the request and its cookie back, is refused
// on both addresses.
TEST_F(DemoPanel, TheSiteRootLeadsToThePanelAndTraceIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    for (const char* host : {kNodeHost, kContainerHost}) {
        SCOPED_TRACE(host);
        for (const std::vector<std::string>& method : {std::vector<std::string>{}, std::vector<std::string>{"-I"}}) {
            SCOPED_TRACE(method.empty() ? "GET" : "HEAD");
            HttpResult r = apache->curl("/", method, host);
            EXPECT_EQ(302, r.status) << textOf(r) << diagnostics();
            EXPECT_EQ(apache->url("/cp/", host), r.header("Location")) << textOf(r);
        }
        HttpResult trace = apache->curl("/cp/", {"-X", "TRACE", "-b", "qxcpSession=kept-secret"}, host);
        EXPECT_EQ(405, trace.status) << textOf(trace) << diagnostics();
        EXPECT_FALSE(has(trace.body, "kept-secret")) << textOf(trace);
    }
}

}  // namespace
