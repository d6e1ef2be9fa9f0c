// Requests that change something, made by another origin's page: the demo
// through Apache, the daemon and the stand-in agent, with curl sending the
// Origin and Sec-Fetch-Site headers a browser would. The session cookie
// does not make such a request the user's own: a stop, a log-on, a log-out
// and a log-on by a ticket in the query are refused before anything happens
// when the headers name another origin, and go on when they name the
// panel's own or are missing (a command-line client); a page opened whole
// from elsewhere with a ticket in its query hands the ticket over to the
// session cookie. The one post that comes from elsewhere by design, an
// identity provider's response, logs on by single sign-on and does nothing
// else.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agent/saml_test_idp.h"
#include "e2e/demo_panel.h"
#include "protocol/base64.h"

namespace {

using namespace demo_test;

class ForeignOrigins : public DemoPanel {
protected:
    std::string ticketAt(const std::string& host, const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(host, user, password), "qxcpSession");
    }

    // The status badge of the container named `name` in the node's list.
    std::string statusOf(const std::string& name, const std::string& ticket) {
        const std::string list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + ticket}).body;
        size_t at = list.find(">" + name + "</a>");
        if (at == std::string::npos) return "(not listed)";
        const std::string open = "<span class=\"badge ";
        at = list.find(open, at);
        if (at == std::string::npos) return "(no status)";
        at += open.size();
        return list.substr(at, list.find('"', at) - at);
    }

    std::string origin(const std::string& host) const {
        return "http://" + host + ":" + std::to_string(apache->port());
    }
};

TEST_F(ForeignOrigins, OnlyThePanelsOwnPagesChangeAnythingWithTheSession) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketAt(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    const std::vector<std::string> withAdmin = {"-b", "qxcpSession=" + admin};
    auto withFields = [](std::vector<std::string> args, const std::vector<std::string>& fields) {
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        return args;
    };
    const std::string ct101 = kContainerEid;

    // What each request would do, at which panel, and the status it is
    // answered with when it passes; `done` tells from its answer and the
    // agent's state whether it did it, and puts back what it changed for
    // the next case.
    struct Action {
        const char* what;
        const char* host;
        int passed;
        std::function<HttpResult(const std::vector<std::string>& headers)> send;
        std::function<bool(const HttpResult&)> done;
    };
    std::string loggedOut;  // the ticket the log-out case posted with
    const Action actions[] = {
        {"stop ct101 with the administrator's cookie", kNodeHost, 303,
         [&](const std::vector<std::string>& headers) {
             std::vector<std::string> args = withFields(withAdmin, {"action=stop", "eid=" + ct101});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/containers", args);
         },
         [&](const HttpResult&) {
             if (statusOf("ct101", admin) == "running") return false;
             apache->curl("/cp/containers", withFields(withAdmin, {"action=start", "eid=" + ct101}));
             EXPECT_EQ("running", statusOf("ct101", admin)) << diagnostics();
             return true;
         }},
        {"log on at the node", kNodeHost, 200,
         [&](const std::vector<std::string>& headers) {
             std::vector<std::string> args = withFields({}, {"LoginUser=admin", "LoginPass=demo-admin"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/", args);
         },
         [&](const HttpResult& r) { return !cookieValue(r, "qxcpSession").empty() || has(r.body, "Logged on as"); }},
        {"log on at container ct101", kContainerHost, 200,
         [&](const std::vector<std::string>& headers) {
             std::vector<std::string> args = withFields({}, {"LoginUser=webmaster", "LoginPass=demo-webmaster"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/", args, kContainerHost);
         },
         [&](const HttpResult& r) { return !cookieValue(r, "qxcpSession").empty() || has(r.body, "Logged on as"); }},
        {"log out", kNodeHost, 200,
         [&](const std::vector<std::string>& headers) {
             loggedOut = ticketAt(kNodeHost, "admin", "demo-admin");
             std::vector<std::string> args = withFields({"-b", "qxcpSession=" + loggedOut}, {"logout=Log out"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/logout", args);
         },
         [&](const HttpResult&) {
             return !has(apache->curl("/cp/", {"-b", "qxcpSession=" + loggedOut}).body, "Logged on as admin");
         }},
        // Without fetch metadata the request may be a page opened whole,
        // whose ticket is handed over to the cookie; else the page shows.
        {"log on by the ticket in the query", kNodeHost, 200,
         [&](const std::vector<std::string>& headers) { return apache->curl("/cp/?LoginTicket=" + admin, headers); },
         [&](const HttpResult& r) {
             return has(r.body, "Logged on as admin") ||
                    (cookieValue(r, "qxcpSession") == admin && r.header("Refresh") == "0; url=/cp/");
         }},
    };

    // The headers a browser sends, by the origin of the page it sends from.
    const std::string node = origin(kNodeHost), container = origin(kContainerHost);
    const struct {
        std::string what;
        std::vector<std::string> headers;
        std::string passesAt;  // the host whose pages these are; "*": both; "": none
    } senders[] = {
        {"no header", {}, "*"},
        {"the node panel's Origin", {"-H", "Origin: " + node}, kNodeHost},
        {"the container panel's Origin", {"-H", "Origin: " + container}, kContainerHost},
        {"Sec-Fetch-Site same-origin", {"-H", "Sec-Fetch-Site: same-origin"}, "*"},
        {"Sec-Fetch-Site none", {"-H", "Sec-Fetch-Site: none"}, "*"},
        {"the panel's Origin with Sec-Fetch-Site same-origin",
         {"-H", "Origin: " + node, "-H", "Sec-Fetch-Site: same-origin"}, kNodeHost},
        {"Origin http://evil.example", {"-H", "Origin: http://evil.example"}, ""},
        {"Origin null", {"-H", "Origin: null"}, ""},
        {"Sec-Fetch-Site cross-site", {"-H", "Sec-Fetch-Site: cross-site"}, ""},
        {"Sec-Fetch-Site same-site", {"-H", "Sec-Fetch-Site: same-site"}, ""},
    };

    for (const auto& sender : senders) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(action.what) + ", " + sender.what);
            const bool passes = sender.passesAt == "*" || sender.passesAt == action.host;
            const size_t logged = daemon.mainLog().size();
            HttpResult r = action.send(sender.headers);
            const bool done = action.done(r);
            const std::string log = daemon.mainLog().substr(logged);
            if (passes) {
                EXPECT_EQ(action.passed, r.status) << textOf(r) << diagnostics();
                EXPECT_TRUE(done) << textOf(r);
            } else {
                EXPECT_EQ(403, r.status) << textOf(r) << diagnostics();
                EXPECT_FALSE(done) << textOf(r);
                EXPECT_TRUE(has(r.body, "id=\"foreign-origin\"")) << textOf(r);
                EXPECT_TRUE(cookieValue(r, "qxcpSession").empty() && r.all("Set-Cookie").empty()) << textOf(r);
                EXPECT_TRUE(has(log, "refused, sent by another origin's page")) << log;
            }
        }
    }

    // A page merely visited from elsewhere is still shown.
    HttpResult visited = apache->curl(
        "/cp/containers", {"-b", "qxcpSession=" + admin, "-H", "Sec-Fetch-Site: cross-site", "-H",
                           "Origin: http://evil.example"});
    EXPECT_EQ(200, visited.status) << textOf(visited);
    EXPECT_TRUE(has(visited.body, ">ct101</a>")) << textOf(visited);
}

// Another console hands its user over by a link: the browser opens the
// panel's page with the ticket in the query, from the console's site. The
// panel answers with the session cookie and a page that goes on at once to
// the same address without the ticket; the page there, its chart image and
// the next page are the user's. The same ticket in a frame, an image or a
// script's request from that site is still refused, and a ticket that is
// no session's sets no cookie.
TEST_F(ForeignOrigins, ALinkFromAnotherSiteHandsItsTicketOver) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketAt(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    auto fetched = [](const std::string& site, const std::string& mode, const std::string& dest) {
        return std::vector<std::string>{"-H", "Sec-Fetch-Site: " + site, "-H", "Sec-Fetch-Mode: " + mode, "-H",
                                        "Sec-Fetch-Dest: " + dest};
    };
    std::vector<std::string> fromConsole = fetched("cross-site", "navigate", "document");
    fromConsole.insert(fromConsole.end(), {"-H", "Sec-Fetch-User: ?1", "-H", "Referer: https://console.example/"});

    const size_t logged = daemon.mainLog().size();
    HttpResult handed = apache->curl("/cp/containers?q=ct10&LoginTicket=" + admin + "&page=1", fromConsole);
    EXPECT_EQ(200, handed.status) << textOf(handed) << diagnostics();
    EXPECT_EQ("qxcpSession=" + admin + "; Path=/cp; HttpOnly; SameSite=Strict", handed.header("Set-Cookie"));
    EXPECT_EQ("0; url=/cp/containers?q=ct10&page=1", handed.header("Refresh")) << textOf(handed);
    EXPECT_EQ("no-referrer", handed.header("Referrer-Policy"));
    EXPECT_EQ("no-store", handed.header("Cache-Control"));
    EXPECT_TRUE(has(handed.body, "<a href=\"/cp/containers?q=ct10&amp;page=1\">")) << textOf(handed);
    EXPECT_FALSE(has(handed.body, admin)) << textOf(handed);
    const std::string log = daemon.mainLog().substr(logged);
    EXPECT_TRUE(has(log, "handed over by the query")) << log;
    EXPECT_FALSE(has(log, admin)) << log;

    // Where the page goes on to, from the panel's own page with the cookie.
    std::vector<std::string> withCookie = {"-b", "qxcpSession=" + cookieValue(handed, "qxcpSession")};
    auto asThePanel = [&](const std::string& mode, const std::string& dest) {
        std::vector<std::string> args = withCookie;
        for (const std::string& a : fetched("same-origin", mode, dest)) args.push_back(a);
        return args;
    };
    HttpResult list = apache->curl("/cp/containers?q=ct10&page=1", asThePanel("navigate", "document"));
    EXPECT_EQ(200, list.status) << textOf(list);
    EXPECT_TRUE(has(list.body, "Logged on as admin") && has(list.body, ">ct101</a>")) << textOf(list);
    HttpResult chart = apache->curl("/cp/status-chart", asThePanel("no-cors", "image"));
    EXPECT_EQ(200, chart.status) << textOf(chart);
    EXPECT_EQ("image/png", chart.header("Content-Type"));
    HttpResult next = apache->curl("/cp/settings", asThePanel("navigate", "document"));
    EXPECT_TRUE(has(next.body, "Logged on as admin")) << textOf(next);

    const struct {
        const char* what;
        const char* mode;
        const char* dest;
    } notWhole[] = {{"a frame", "navigate", "iframe"}, {"an image", "no-cors", "image"}, {"a script's request", "cors", "empty"}};
    for (const auto& request : notWhole) {
        HttpResult r = apache->curl("/cp/?LoginTicket=" + admin, fetched("cross-site", request.mode, request.dest));
        EXPECT_EQ(403, r.status) << request.what << ": " << textOf(r);
        EXPECT_TRUE(has(r.body, "id=\"foreign-origin\"")) << request.what << ": " << textOf(r);
        EXPECT_TRUE(r.all("Set-Cookie").empty()) << request.what << ": " << textOf(r);
    }
    HttpResult stranger = apache->curl("/cp/?LoginTicket=0123456789abcdef0123456789abcdef", fromConsole);
    EXPECT_EQ(200, stranger.status) << textOf(stranger);
    EXPECT_TRUE(has(stranger.body, "id=\"LoginPass\"")) << textOf(stranger);
    EXPECT_TRUE(stranger.all("Set-Cookie").empty()) << textOf(stranger);
}


// A pair of the query without "=" is a name with an empty value, as a
// browser reads it: it takes nothing from the pair after it. A ticket
// after such a pair is handed over as ever, and the session's page a
// script asks for that way has no ticket in its links; a ticket after a
// "LoginTicket" without "=" is the value of its own name, no ticket, and
// is handed over nowhere.
TEST_F(ForeignOrigins, APairWithoutEqualsSignTakesNothingFromTheNextPair) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketAt(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    const std::vector<std::string> fromConsole = {"-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: navigate",
                                                  "-H", "Sec-Fetch-Dest: document"};

    HttpResult handed = apache->curl("/cp/containers?a&LoginTicket=" + admin + "&page=1", fromConsole);
    EXPECT_EQ(200, handed.status) << textOf(handed) << diagnostics();
    EXPECT_EQ("qxcpSession=" + admin + "; Path=/cp; HttpOnly; SameSite=Strict", handed.header("Set-Cookie"))
        << textOf(handed);
    EXPECT_EQ("0; url=/cp/containers?a&page=1", handed.header("Refresh")) << textOf(handed);
    EXPECT_FALSE(has(handed.body, admin)) << textOf(handed);

    HttpResult script = apache->curl("/cp/containers?a&LoginTicket=" + admin,
                                     {"-H", "Sec-Fetch-Site: same-origin", "-H", "Sec-Fetch-Mode: cors", "-H",
                                      "Sec-Fetch-Dest: empty"});
    EXPECT_EQ(200, script.status) << textOf(script);
    EXPECT_TRUE(has(script.body, "Logged on as admin")) << textOf(script) << diagnostics();
    EXPECT_TRUE(has(script.body, "id=\"lang-de\"")) << textOf(script);
    EXPECT_FALSE(has(script.body, admin)) << textOf(script);

    HttpResult unnamed = apache->curl("/cp/containers?LoginTicket&x=" + admin, fromConsole);
    EXPECT_EQ(200, unnamed.status) << textOf(unnamed);
    EXPECT_TRUE(has(unnamed.body, "id=\"LoginPass\"")) << textOf(unnamed);
    EXPECT_TRUE(unnamed.all("Set-Cookie").empty()) << textOf(unnamed);
    EXPECT_TRUE(unnamed.all("Refresh").empty()) << textOf(unnamed);
}

}  // namespace

namespace {

// ct101's identity provider posts its response through the browser from
// its own origin. That post logs its user on at ct101's panel and answers
// the panel's start page; the browser's cookie, the tickets and every other
// field of the post count for nothing, and a response the agent refuses
// gets the refusal of any other foreign post.
TEST_F(ForeignOrigins, AnIdentityProvidersPostLogsOnBySingleSignOnAndDoesNothingElse) {
    saml_test::IdentityProvider idp;
    ASSERT_TRUE(idp.ok()) << "openssl could not make the identity provider's key";
    ASSERT_NO_FATAL_FAILURE(startDemoTrusting(idp.key().certificate));
    // Two victims: the administrator, whose ticket a stop of ct101 names,
    // and ct101's user, whose cookie goes with a change of its settings.
    const std::string admin = ticketAt(kNodeHost, "admin", "demo-admin");
    const std::string victim = ticketAt(kContainerHost, "webmaster", "demo-webmaster");
    ASSERT_FALSE(admin.empty() || victim.empty()) << diagnostics();
    auto rowsPerPage = [&](const std::string& ticket) {
        const std::string page = apache->curl("/cp/settings", {"-b", "qxcpSession=" + ticket}, kContainerHost).body;
        const std::string open = "<span id=\"rows-per-page\">";
        const size_t at = page.find(open);
        if (at == std::string::npos) return std::string("(not shown)");
        const size_t begin = at + open.size();
        return page.substr(begin, page.find('<', begin) - begin);
    };

    // Each response for once: the agent takes an assertion only once.
    int responses = 0;
    auto response = [&](const std::string& key) {
        saml_test::ResponseFields fields = saml_test::validFor("webmaster", std::time(nullptr));
        fields.issuer = "https://idp.demo.example/saml";
        fields.audience = "https://ct101.demo.example/sso";
        fields.recipient = "https://ct101.demo.example/login_up.php?sso=1";
        std::string xml = saml_test::responseXml(fields);
        const std::string id = "assertion-" + std::to_string(++responses) + "-of-test";
        for (size_t at; (at = xml.find("'assertion-1'")) != std::string::npos;) xml.replace(at, 13, "'" + id + "'");
        const std::string signedXml =
            saml_test::IdentityProvider::sign(xml, key == "other" ? idp.otherKey() : idp.key(), id);
        EXPECT_FALSE(signedXml.empty());
        return QXL::Base64::encode(key == "not signed" ? xml : signedXml);
    };
    const std::vector<std::string> stopCt101 = {"action=stop", "eid=" + std::string(kContainerEid)};
    const std::vector<std::string> moreRows = {"rows-per-page=50"};
    const std::vector<std::string> withVictim = {"-b", "qxcpSession=" + victim};

    const struct {
        const char* what;
        const char* host;
        std::string path;
        const char* key;  // signs the response: "idp", "other", "not signed"; "": a field that is no response
        std::vector<std::string> fields;
        std::vector<std::string> curlArgs;
        bool logsOn;
    } cases[] = {
        {"the response alone", kContainerHost, "/cp/", "idp", {}, {}, true},
        {"the response with the victim's cookie and a change of its settings", kContainerHost, "/cp/settings", "idp",
         moreRows, withVictim, true},
        {"the response with the administrator's ticket in the form and the query and a stop of ct101",
         kContainerHost, "/cp/containers?LoginTicket=" + admin, "idp",
         {"LoginTicket=" + admin, stopCt101[0], stopCt101[1]}, {}, true},
        {"the response posted to the log-out", kContainerHost, "/cp/logout", "idp", {"logout=Log out"}, withVictim,
         true},
        {"the response at the node's panel", kNodeHost, "/cp/containers", "idp", stopCt101,
         {"-b", "qxcpSession=" + admin}, false},
        {"signed by another key", kContainerHost, "/cp/", "other", {}, {}, false},
        {"not signed", kContainerHost, "/cp/", "not signed", {}, {}, false},
        {"signed by another key, with the victim's cookie and a change of its settings", kContainerHost,
         "/cp/settings", "other", moreRows, withVictim, false},
        {"a password log-on beside a response that is none", kContainerHost, "/cp/", "",
         {"LoginUser=webmaster", "LoginPass=demo-webmaster"}, {}, false},
        {"a password restore beside a response that is none", kContainerHost, "/cp/", "",
         {"LoginUser=webmaster", "LoginEmail=webmaster@ct101.example.com", "doRestore=Restore"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-H", "Origin: https://idp.example", "-H", "Sec-Fetch-Site: cross-site"};
        args.insert(args.end(), c.curlArgs.begin(), c.curlArgs.end());
        const std::string field = *c.key ? response(c.key) : QXL::Base64::encode("<samlp:Response/>");
        args.insert(args.end(), {"--data-urlencode", "SAMLResponse=" + field});
        for (const std::string& f : c.fields) args.insert(args.end(), {"--data-urlencode", f});
        const size_t logged = daemon.mainLog().size();
        HttpResult r = apache->curl(c.path, args, c.host);
        const std::string log = daemon.mainLog().substr(logged);
        const std::string ticket = cookieValue(r, "qxcpSession");
        if (c.logsOn) {
            EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
            ASSERT_FALSE(ticket.empty()) << textOf(r) << diagnostics();
            EXPECT_TRUE(ticket != victim && ticket != admin);
            // The start page, not the page posted to, which did not run
            // with the new session either.
            EXPECT_TRUE(has(r.body, "Logged on as webmaster")) << textOf(r);
            EXPECT_TRUE(has(r.body, "<h1 id=\"container\">Container ct101</h1>")) << textOf(r);
            EXPECT_EQ("20", rowsPerPage(ticket));
        } else {
            EXPECT_EQ(403, r.status) << textOf(r) << diagnostics();
            EXPECT_TRUE(has(r.body, "id=\"foreign-origin\"")) << textOf(r);
            EXPECT_TRUE(ticket.empty() && r.all("Set-Cookie").empty()) << textOf(r);
            EXPECT_TRUE(has(log, "refused, sent by another origin's page")) << log;
        }
        EXPECT_EQ("running", statusOf("ct101", admin)) << diagnostics();
        EXPECT_EQ("20", rowsPerPage(victim)) << "the victim's session is open and unchanged";
    }

    // The same posts from the panel's own pages do act: the cases above
    // would have seen it.
    std::vector<std::string> args = withVictim;
    args.insert(args.end(), {"--data-urlencode", moreRows[0]});
    EXPECT_EQ(303, apache->curl("/cp/settings", args, kContainerHost).status);
    EXPECT_EQ("50", rowsPerPage(victim));
    HttpResult stop = apache->curl("/cp/containers?LoginTicket=" + admin,
                                   {"--data-urlencode", stopCt101[0], "--data-urlencode", stopCt101[1]},
                                   kContainerHost);
    EXPECT_EQ(303, stop.status) << textOf(stop);
    EXPECT_NE("running", statusOf("ct101", admin)) << textOf(stop);
}

}  // namespace
