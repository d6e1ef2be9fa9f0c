// The panel's logs at the most detailed level, through the whole panel
// (panel_fixture.h): no password, ticket or session id in any log of the
// daemon or the agent, and no logged value that starts a line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "agent/agent_test_support.h"
#include "e2e/demo_panel.h"
#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

const char kPassword[] = "demo-admin";

// What a log gained since a point: logs only grow during a test.
struct LogMark {
    explicit LogMark(const std::string& text) : size(text.size()) {}
    std::string since(const std::string& text) const { return size <= text.size() ? text.substr(size) : text; }
    size_t size;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PanelLogs : public Panel {
protected:
    void SetUp() override {
        logLevel = 7;
        agentArgs.insert(agentArgs.end(), {"--log", messageLogPath()});
    }
    std::string messageLogPath() const { return root.path() + "/agent-messages.log"; }

    struct Log {
        std::string name;
        std::string text;
    };
    // Every log of the daemon and the agent, with what the programs wrote to
    // standard error.
    std::vector<Log> logs() const {
        return {{"main", daemon.mainLog()},
                {"agent", e2e::readText(daemon.agentLogPath())},
                {"transformation", e2e::readText(daemon.transformationLogPath())},
                {"qxcpd stderr", daemon.errors()},
                {"qxagent messages", qxcp_test::read_file(messageLogPath())},
                {"qxagent stderr", agent.errors()}};
    }
};

TEST_F(PanelLogs, NoPasswordTicketOrSessionIdInAnyLog) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));

    // A log-on with the password, then the session's ticket from the cookie,
    // from the query of a script's request (a page opened whole would hand
    // the ticket over to the cookie instead), and from the query beside an
    // empty form field.
    HttpResult logon = logOn("admin", kPassword, "/cp/whoami");
    ASSERT_EQ(200, logon.status) << textOf(logon) << diagnostics();
    const std::string ticket = cookieValue(logon, "qxcpSession");
    ASSERT_GE(ticket.size(), 8u) << textOf(logon);
    struct Use {
        const char* what;
        std::string path;
        std::vector<std::string> curlArgs;
    } uses[] = {
        {"cookie", "/cp/whoami", {"-b", "qxcpSession=" + ticket}},
        {"query", "/cp/whoami?LoginTicket=" + ticket, {"-H", "Sec-Fetch-Mode: cors", "-H", "Sec-Fetch-Dest: empty"}},
        {"query and an empty posted ticket", "/cp/whoami?LoginTicket=" + ticket, {"--data", "LoginTicket=&x=1"}},
    };
    for (const Use& use : uses) {
        HttpResult r = apache->curl(use.path, use.curlArgs);
        EXPECT_EQ(200, r.status) << use.what << ": " << textOf(r);
        EXPECT_TRUE(has(r.body, "<p id=\"login\">admin</p>")) << use.what << ": " << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "<p id=\"auth-result\">4</p>")) << use.what << ": " << textOf(r);
    }

    const std::string secrets[] = {kPassword, agent_test::b64(kPassword), ticket};
    for (const Log& log : logs()) {
        for (const std::string& secret : secrets) {
            EXPECT_FALSE(has(log.text, secret)) << log.name << " log holds " << secret << ":\n" << log.text;
        }
    }

    // Still useful: each log tells what happened, a ticket by its tail.
    const std::string tail = "***" + ticket.substr(ticket.size() - 4);
    EXPECT_TRUE(has(daemon.mainLog(), "logged as admin with ticket " + tail)) << daemon.mainLog();
    const std::string transformations = e2e::readText(daemon.transformationLogPath());
    EXPECT_TRUE(has(transformations, "<name>LoginPass</name><value>***</value>")) << transformations;
    EXPECT_TRUE(has(transformations, "<p id=\"ticket\">" + tail + "</p>")) << transformations;
    EXPECT_TRUE(has(transformations, "setVariable (string) ticket => " + tail)) << transformations;
    EXPECT_TRUE(has(transformations, "LoginTicket=" + tail)) << transformations;
    const std::string agentLog = e2e::readText(daemon.agentLogPath());
    EXPECT_TRUE(has(agentLog, "<password>***</password>")) << agentLog;
    EXPECT_TRUE(has(agentLog, "<ticket>" + tail + "</ticket>")) << agentLog;
}

// A line break decoded from a request (or a tab, the one control character a
// header may hold) is written escaped wherever the value is logged: the
// forged text never starts a line, and the logs have the escaped form where
// the value is logged.
TEST_F(PanelLogs, LoggedRequestValuesCannotStartALine) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    const std::string ticket = agentTicket();
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    const std::vector<std::string> session{"-b", "qxcpSession=" + ticket};

    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> curlArgs;
        // Lines (each a part of one) that the logs must hold.
        std::vector<std::string> mainLines;
        std::vector<std::string> transformationLines;
    } cases[] = {
        {"URL path", "/cp/x%0aFORGED", session, {}, {"<value>/x\\nFORGED</value>"}},
        {"query value", "/cp/whoami?q=a%0aFORGED", session, {}, {"<value>a\\nFORGED</value>"}},
        {"posted value", "/cp/whoami", {"-b", "qxcpSession=" + ticket, "--data", "p=a%0d%0aFORGED"}, {},
         {"<value>a\\r\\nFORGED</value>"}},
        {"header", "/cp/whoami", {"-b", "qxcpSession=" + ticket, "-H", "User-Agent: a\tFORGED"}, {},
         {"<value>a\\tFORGED</value>"}},
        {"log-on name", "/cp/whoami", {"--data", "LoginUser=admin%0aFORGED&LoginPass=x"},
         {"for user 'admin\\nFORGED' result is"}, {"<value>admin\\nFORGED</value>"}},
    };
    for (const Case& c : cases) {
        std::vector<LogMark> marks;
        for (const Log& log : logs()) marks.emplace_back(log.text);
        HttpResult r = apache->curl(c.path, c.curlArgs);
        EXPECT_NE(0, r.status) << c.what << ": " << textOf(r);

        const std::vector<Log> after = logs();
        size_t logged = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            for (const std::string& line : linesOf(marks[i].since(after[i].text))) {
                // Past the line's header, and a dump's continuation mark.
                const size_t text = line.find("] : ") != std::string::npos ? line.find("] : ") + 4 : 0;
                EXPECT_NE(0u, line.find("FORGED")) << c.what << ", " << after[i].name << ": " << line;
                EXPECT_NE(text, line.find("FORGED")) << c.what << ", " << after[i].name << ": " << line;
                EXPECT_NE(0u, line.find("  | FORGED")) << c.what << ", " << after[i].name << ": " << line;
                if (has(line, "FORGED")) ++logged;
            }
        }
        EXPECT_GT(logged, 0u) << c.what << ": logged nowhere";
        const std::string mainLog = marks[0].since(after[0].text);
        const std::string transformations = marks[2].since(after[2].text);
        for (const std::string& part : c.mainLines) {
            EXPECT_TRUE(has(mainLog, part)) << c.what << ": " << part << "\n" << mainLog;
        }
        for (const std::string& part : c.transformationLines) {
            EXPECT_TRUE(has(transformations, part)) << c.what << ": " << part << "\n" << transformations;
        }
    }
}

// The demo at the most detailed level of the daemon, the agent's message
// log on, and the panel module's lines of Apache's error log at their most
// detailed level (Apache's own trace levels write every request header,
// the cookie among them, which is the web server's to keep): the pages
// that name their session by its ticket (the list's pager, the actions on
// containers, the events poll, whose watcher keys its cursors by ticket)
// leave no ticket in any log of the run, wherever it stood in a message.
class DemoLogs : public demo_test::DemoPanel {
protected:
    void SetUp() override {
        daemonArgs = {"-d", "7"};
        agentArgs.insert(agentArgs.end(), {"--log", messageLogPath()});
        httpdExtra = "LogLevel debug qxcp:trace8\n";
    }
    std::string messageLogPath() const { return root.path() + "/var/log/qxagent-messages.log"; }

    HttpResult as(const std::string& ticket, const std::string& host, const std::string& path,
                  const std::vector<std::string>& fields = {}) {
        std::vector<std::string> args{"-b", "qxcpSession=" + ticket};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        return apache->curl(path, args, host);
    }

    // Every log file of the run (the daemon's, the agent's messages,
    // Apache's) and what each program wrote to standard error, by path.
    std::map<std::string, std::string> logFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".log" || ext == ".err"))
                files[entry.path().string()] = qxcp_test::read_file(entry.path().string());
        }
        return files;
    }

    // The restore link of the newest mail in the run's mailbox, once one
    // is there: "/cp/set-password?RestoreToken=..." and the token.
    std::pair<std::string, std::string> mailedLink() const {
        const std::regex link("http://[0-9.]+:[0-9]+(/cp/set-password\\?RestoreToken=([0-9a-f]+))");
        std::pair<std::string, std::string> found;
        e2e::waitFor(
            [&] {
                const std::string box = qxcp_test::read_file(root.path() + "/var/mail/panel.mbox");
                for (std::sregex_iterator it(box.begin(), box.end(), link), end; it != end; ++it)
                    found = {(*it)[1], (*it)[2]};
                return !found.second.empty();
            },
            20000);
        return found;
    }
};

TEST_F(DemoLogs, NoTicketOfTheRunInAnyLog) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string ct102 = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
    struct Session {
        const char* who;
        const char* host;
        std::string ticket;
    } sessions[] = {{"admin", demo_test::kNodeHost, ""}, {"webmaster", demo_test::kContainerHost, ""}};
    const char* const passwords[] = {"demo-admin", "demo-webmaster"};
    for (size_t i = 0; i < 2; ++i) {
        sessions[i].ticket = cookieValue(logOnAt(sessions[i].host, sessions[i].who, passwords[i]), "qxcpSession");
        ASSERT_GE(sessions[i].ticket.size(), 8u) << sessions[i].who << diagnostics();
    }
    const Session& admin = sessions[0];
    const Session& owner = sessions[1];

    for (const Session& s : sessions) {
        SCOPED_TRACE(s.who);
        // The first poll makes the session's cursor in the watcher.
        EXPECT_EQ(200, as(s.ticket, s.host, "/cp/events").status) << diagnostics();
        for (const char* page : {"/cp/", "/cp/containers", "/cp/settings"}) {
            HttpResult r = as(s.ticket, s.host, page);
            EXPECT_EQ(200, r.status) << page << ": " << textOf(r);
        }
        HttpResult byQuery =
            apache->curl("/cp/container?eid=" + std::string(demo_test::kContainerEid) + "&LoginTicket=" + s.ticket,
                         {}, s.host);
        EXPECT_EQ(200, byQuery.status) << textOf(byQuery);
    }
    // Actions on containers: one the security manager refuses, one done,
    // and its undoing; then the events they made.
    HttpResult refused = as(owner.ticket, owner.host, "/cp/containers", {"action=stop", "eid=" + ct102});
    EXPECT_TRUE(has(refused.header("Location"), "done=stop-refused")) << textOf(refused);
    const char* const done[][2] = {{"stop", "stopped"}, {"start", "started"}};
    for (const auto& action : done) {
        HttpResult r =
            as(admin.ticket, admin.host, "/cp/containers", {std::string("action=") + action[0], "eid=" + ct102});
        EXPECT_TRUE(has(r.header("Location"), std::string("done=") + action[1])) << action[0] << ": " << textOf(r);
    }
    std::string events;
    e2e::waitFor(
        [&] {
            events += as(admin.ticket, admin.host, "/cp/events").body;
            return has(events, ",status,env,running,");
        },
        20000);
    EXPECT_TRUE(has(events, ",status,env,stopped,") && has(events, ",status,env,running,")) << events << diagnostics();
    EXPECT_EQ(200, as(owner.ticket, owner.host, "/cp/logout", {"logout=1"}).status);

    std::map<std::string, std::string> logs = logFiles();
    const std::string logDir = root.path() + "/var/log/";
    for (const std::string& path : {logDir + "qxcp/qxcpd.log", logDir + "qxcp/qxagent.log",
                                    logDir + "qxcp/transformation.log", logDir + "apache2/error.log", messageLogPath()})
        EXPECT_FALSE(logs[path].empty()) << path << " is missing or empty";
    for (const auto& log : logs) {
        for (const Session& s : sessions)
            EXPECT_FALSE(has(log.second, s.ticket)) << log.first << " holds " << s.who << "'s ticket:\n" << log.second;
    }

    // The logs did record the messages that named the sessions, each
    // ticket by its tail.
    const std::string& daemonLog = logs[logDir + "qxcp/qxcpd.log"];
    const std::string& agentDumps = logs[logDir + "qxcp/qxagent.log"];
    const std::string& messages = logs[messageLogPath()];
    const std::string tail = "***" + admin.ticket.substr(admin.ticket.size() - 4);
    EXPECT_TRUE(has(daemonLog, "QXCPWatchableQueue::getCursor: create new cursor with key " + tail)) << daemonLog;
    EXPECT_TRUE(has(daemonLog, "event(s) returned for session " + tail)) << daemonLog;
    EXPECT_TRUE(has(agentDumps, "<target>pager</target>")) << agentDumps;
    EXPECT_TRUE(has(agentDumps, "<target>securitym</target>")) << agentDumps;
    EXPECT_TRUE(has(agentDumps, "<target>qxaenvm</target>")) << agentDumps;
    EXPECT_TRUE(has(messages, "<pager>")) << messages;
    EXPECT_TRUE(has(messages, "<cluster_access_check>")) << messages;
}

// A password restore at the most detailed level: the request, the mailed
// link, the page it opens, two passwords that differ, a new password set;
// then new passwords posted where no restore page takes them: by an
// ordinary session, by the restore session after its link was used, and
// to the used link. No log of the run holds the token or any of the
// passwords, short ones included: the fields are masked by their names.
TEST_F(DemoLogs, NoRestoreTokenOrNewPasswordInAnyLog) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const char* const host = demo_test::kContainerHost;
    auto post = [&](const std::string& path, const std::string& ticket, const std::string& password,
                    const std::string& again) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket, "--data-urlencode", "NewPassword=" + password,
                                   "--data-urlencode", "NewPasswordAgain=" + again},
                            host);
    };

    HttpResult asked = apache->curl("/cp/", {"--data-urlencode", "LoginUser=webmaster", "--data-urlencode",
                                             "LoginEmail=webmaster@ct101.example.com", "--data-urlencode",
                                             "doRestore=1"},
                                    host);
    EXPECT_EQ(200, asked.status) << textOf(asked);
    const auto link = mailedLink();
    ASSERT_FALSE(link.second.empty()) << diagnostics();
    const std::string& token = link.second;

    HttpResult opened = apache->curl(link.first, {}, host);
    EXPECT_TRUE(has(opened.body, "id=\"set-password-form\"")) << textOf(opened) << diagnostics();
    const std::string restoreTicket = cookieValue(opened, "qxcpSession");
    ASSERT_FALSE(restoreTicket.empty()) << textOf(opened);
    // Short passwords as well as long ones: a value is not told by its
    // length from an ordinary word.
    EXPECT_TRUE(has(post("/cp/set-password", restoreTicket, "Dfq1x", "Dfq2x").body, "The two passwords differ"));
    const std::string newPassword = "Restored-Pass-4711";
    HttpResult set = post("/cp/set-password", restoreTicket, newPassword, newPassword);
    EXPECT_TRUE(has(set.body, "id=\"password-set\"")) << textOf(set) << diagnostics();

    const std::string ticket = cookieValue(logOnAt(host, "webmaster", newPassword), "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    struct Stray {
        const char* what;
        std::string path, ticket, password;
    } strays[] = {
        {"an ordinary session", "/cp/set-password", ticket, "Kzw7q"},
        {"an ordinary session, a long password", "/cp/set-password", ticket, "Stray-Pass-0815"},
        {"the restore session after its link was used", "/cp/set-password", restoreTicket, "Vbn3m"},
        {"the used link", link.first, "", "Jhy6t"},
    };
    for (const Stray& stray : strays) {
        HttpResult r = post(stray.path, stray.ticket, stray.password, stray.password);
        EXPECT_NE(0, r.status) << stray.what << ": " << textOf(r);
        EXPECT_FALSE(has(r.body, "id=\"password-set\"")) << stray.what << ": " << textOf(r);
    }

    std::vector<std::string> secrets{token, newPassword, agent_test::b64(newPassword), "Dfq1x", "Dfq2x"};
    for (const Stray& stray : strays) secrets.push_back(stray.password);
    std::map<std::string, std::string> logs = logFiles();
    const std::string logDir = root.path() + "/var/log/";
    for (const std::string& path :
         {logDir + "qxcp/qxagent.log", logDir + "qxcp/transformation.log", messageLogPath()})
        EXPECT_FALSE(logs[path].empty()) << path << " is missing or empty";
    for (const auto& log : logs) {
        for (const std::string& secret : secrets)
            EXPECT_FALSE(has(log.second, secret)) << log.first << " holds " << secret << ":\n" << log.second;
    }
    // The logs did record the restore's messages and the posted fields.
    EXPECT_TRUE(has(logs[logDir + "qxcp/qxagent.log"], "<restore_token>***</restore_token>"))
        << logs[logDir + "qxcp/qxagent.log"];
    EXPECT_TRUE(has(logs[logDir + "qxcp/transformation.log"], "<name>NewPassword</name><value>***</value>"))
        << logs[logDir + "qxcp/transformation.log"];
}

// A pair without "=" in a posted form or a query ends at its "&": the
// password and the ticket after it keep their own names, and so their
// masks in every log. The log-on after such a pair goes through, and so
// does the hand-over of the ticket.
TEST_F(DemoLogs, APairWithoutEqualsSignHidesNoPasswordOrTicketFromTheMasks) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string ticket = cookieValue(logOnAt(demo_test::kNodeHost, "admin", kPassword), "qxcpSession");
    ASSERT_GE(ticket.size(), 8u) << diagnostics();

    HttpResult logged = apache->curl("/cp/", {"--data", std::string("LoginUser=admin&x&LoginPass=") + kPassword});
    EXPECT_TRUE(has(logged.body, "Logged on as admin")) << textOf(logged) << diagnostics();
    HttpResult handed = apache->curl("/cp/containers?a&LoginTicket=" + ticket);
    EXPECT_EQ("qxcpSession=" + ticket + "; Path=/cp; HttpOnly; SameSite=Strict", handed.header("Set-Cookie"))
        << textOf(handed);
    HttpResult script = apache->curl("/cp/containers?a&LoginTicket=" + ticket,
                                     {"-H", "Sec-Fetch-Mode: cors", "-H", "Sec-Fetch-Dest: empty"});
    EXPECT_TRUE(has(script.body, "Logged on as admin")) << textOf(script);

    std::map<std::string, std::string> logs = logFiles();
    const std::string transformations = logs[root.path() + "/var/log/qxcp/transformation.log"];
    EXPECT_TRUE(has(transformations, "<name>LoginPass</name><value>***</value>")) << transformations;
    EXPECT_TRUE(has(transformations, "<name>x</name><value/>")) << transformations;
    for (const auto& log : logs) {
        for (const std::string& secret : {std::string(kPassword), agent_test::b64(kPassword), ticket})
            EXPECT_FALSE(has(log.second, secret)) << log.first << " holds " << secret << ":\n" << log.second;
    }
}

// One log-on with a user name of 3 MB, at the demo's own log level and at
// the most detailed one (0: the demo's configuration alone): every log of
// the run together grows by a small part of it, and the name is logged cut,
// with its full length.
class LogGrowth : public demo_test::DemoPanel, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        if (GetParam() > 0) {
            daemonArgs = {"-d", std::to_string(GetParam())};
            httpdExtra = "LogLevel debug qxcp:trace8\n";
        }
        agentArgs.insert(agentArgs.end(), {"--log", root.path() + "/var/log/qxagent-messages.log"});
    }
    // The bytes of every log file of the run and of what the programs wrote
    // to standard error.
    uintmax_t logBytes() const {
        uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".log" || ext == ".err")) bytes += entry.file_size();
        }
        return bytes;
    }
};

TEST_P(LogGrowth, AHugeUserNameAddsLittleToTheLogs) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const size_t nameSize = 3 << 20;
    const std::string body = root.path() + "/huge-logon.txt";
    std::ofstream(body) << "LoginUser=" << std::string(nameSize, 'n') << "&LoginPass=wrong-password";
    // The same log-on with a short name first: what only the first page of
    // a run logs (stylesheets compiled, connections made) is not counted.
    HttpResult warm = logOnAt(demo_test::kNodeHost, "nnnn", "wrong-password");
    ASSERT_EQ(200, warm.status) << textOf(warm) << diagnostics();

    const uintmax_t before = logBytes();
    HttpResult r = apache->curl("/cp/", {"--data-binary", "@" + body}, demo_test::kNodeHost);
    EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
    EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << textOf(r);
    const uintmax_t grown = logBytes() - before;
    EXPECT_LT(grown, 256u * 1024) << "the logs grew by " << grown << " bytes";
    EXPECT_TRUE(has(daemon.mainLog(), std::string(1000, 'n') + "...[" + std::to_string(nameSize) +
                                          " bytes]"))
        << daemon.mainLog().substr(0, 4096);
}

INSTANTIATE_TEST_SUITE_P(Levels, LogGrowth, ::testing::Values(0, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("DemoLevel") : "Level" + std::to_string(info.param);
                         });

}  // namespace
