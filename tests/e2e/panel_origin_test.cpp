// Requests that change something, made by another origin's page: the demo
// through Apache, the daemon and the stand-in agent, with curl sending the
// Origin and Sec-Fetch-Site headers a browser would. The session cookie
// does not make such a request the user's own: a stop, a log-on, a log-out
// and a log-on by a ticket in the query are refused before anything happens
// when the headers name another origin, and go on when they name the
// panel's own or are missing (a command-line client).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"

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

    // What each request would do, at which panel; `done` tells from its
    // answer and the agent's state whether it did it, and puts back what
    // it changed for the next case.
    struct Action {
        const char* what;
        const char* host;
        std::function<HttpResult(const std::vector<std::string>& headers)> send;
        std::function<bool(const HttpResult&)> done;
    };
    std::string loggedOut;  // the ticket the log-out case posted with
    const Action actions[] = {
        {"stop ct101 with the administrator's cookie", kNodeHost,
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
        {"log on at the node", kNodeHost,
         [&](const std::vector<std::string>& headers) {
             std::vector<std::string> args = withFields({}, {"LoginUser=admin", "LoginPass=demo-admin"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/", args);
         },
         [&](const HttpResult& r) { return !cookieValue(r, "qxcpSession").empty() || has(r.body, "Logged on as"); }},
        {"log on at container ct101", kContainerHost,
         [&](const std::vector<std::string>& headers) {
             std::vector<std::string> args = withFields({}, {"LoginUser=webmaster", "LoginPass=demo-webmaster"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/", args, kContainerHost);
         },
         [&](const HttpResult& r) { return !cookieValue(r, "qxcpSession").empty() || has(r.body, "Logged on as"); }},
        {"log out", kNodeHost,
         [&](const std::vector<std::string>& headers) {
             loggedOut = ticketAt(kNodeHost, "admin", "demo-admin");
             std::vector<std::string> args = withFields({"-b", "qxcpSession=" + loggedOut}, {"logout=Log out"});
             args.insert(args.end(), headers.begin(), headers.end());
             return apache->curl("/cp/logout", args);
         },
         [&](const HttpResult&) {
             return !has(apache->curl("/cp/", {"-b", "qxcpSession=" + loggedOut}).body, "Logged on as admin");
         }},
        {"log on by the ticket in the query", kNodeHost,
         [&](const std::vector<std::string>& headers) { return apache->curl("/cp/?LoginTicket=" + admin, headers); },
         [&](const HttpResult& r) { return has(r.body, "Logged on as admin"); }},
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
                EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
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

}  // namespace
