// The demo panel while the agent stands still (stopped with SIGSTOP, as a
// stuck disk or a debugger would hold it): every page is answered within
// its request's time-out, with the panel's own error page where it needs
// the agent, whether the daemon was linked to the agent before it stopped
// or starts while it is stopped, and however many requests wait for a
// worker; once the agent goes on, the panel is itself again.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

// The agent stopped in its tracks until resume() or the end of the scope.
struct StoppedAgent {
    explicit StoppedAgent(pid_t agent) : pid(agent) { stopped = kill(pid, SIGSTOP) == 0; }
    ~StoppedAgent() { resume(); }
    void resume() {
        if (stopped) kill(pid, SIGCONT);
        stopped = false;
    }
    pid_t pid;
    bool stopped;
};

class PanelAgentStall : public DemoPanel {
protected:
    void startWithProcessTimeout(int seconds) {
        configEdits = {{"<timeout_process>30</timeout_process>",
                        "<timeout_process>" + std::to_string(seconds) + "</timeout_process>"}};
        ASSERT_NO_FATAL_FAILURE(startDemo());
    }

    std::string ticketOf(const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(kNodeHost, user, password), "qxcpSession");
    }

    static double slowest(const std::vector<Answer>& answers) {
        double most = 0;
        for (const Answer& a : answers) most = std::max(most, a.seconds);
        return most;
    }

    static bool isErrorPage(const Answer& a) { return a.status == 500 && has(a.body, "<h1 id=\"error\">"); }

    // The id of a page's first heading ("error", "logon", ...).
    static std::string headingOf(const std::string& body) {
        const std::string mark = "<h1 id=\"";
        const size_t at = body.find(mark);
        if (at == std::string::npos) return "(no heading)";
        return body.substr(at + mark.size(), body.find('"', at + mark.size()) - at - mark.size());
    }

    // How the answers went, for a failure's message.
    static std::string summary(const std::vector<Answer>& answers) {
        std::string text;
        for (const Answer& a : answers)
            text += std::to_string(a.status) + " " + headingOf(a.body) + " " + std::to_string(a.seconds) + " s\n";
        return text;
    }

    // Asks for the page until it is answered 200 or `ms` pass.
    bool answersAgain(const std::string& path, const std::vector<std::string>& extra, int ms) {
        return e2e::waitFor([&] { return apache->curl(path, extra).status == 200; }, ms);
    }
};

// Log-ons whose time is used up by a call the agent leaves unanswered: the
// calls they would make next are not sent and fail at once with the
// time-out error, so each ends with the error page in about its time-out;
// and a configuration of the node that could not be read makes no slave
// node of it.
TEST_F(PanelAgentStall, ACallThatIsNotSentFailsAtOnceAndThePageEndsWithTheErrorPage) {
    const int timeout = 3;
    ASSERT_NO_FATAL_FAILURE(startWithProcessTimeout(timeout));
    // Every worker asks for this first, each of its pages until it is
    // answered.
    ASSERT_NO_FATAL_FAILURE(agentFault("drop qxaenvm/get_vt_info"));

    std::vector<std::pair<std::string, std::vector<std::string>>> requests(
        8, {"/cp/", {"--data-urlencode", "LoginUser=admin", "--data-urlencode", "LoginPass=demo-admin"}});
    std::vector<Answer> answers = atOnce(requests);
    // Each is the panel's own answer: the error page where the log-on
    // failed for want of the agent, else a page.
    for (const Answer& a : answers)
        EXPECT_TRUE(isErrorPage(a) || a.status == 200) << summary(answers) << diagnostics();
    // Two time-outs and some room for a loaded machine; the web server's
    // own limit for the daemon is a minute.
    EXPECT_LT(slowest(answers), 2 * timeout + 6) << summary(answers);
    const std::string log = daemon.mainLog();
    EXPECT_TRUE(has(log, "not sent: the request's time-out has passed")) << log;
    EXPECT_FALSE(has(log, "slave node")) << log;

    ASSERT_NO_FATAL_FAILURE(agentFault("clear"));
    EXPECT_TRUE(answersAgain("/cp/", {}, 10000)) << diagnostics();
    EXPECT_FALSE(ticketOf("admin", "demo-admin").empty()) << diagnostics();
}

// A daemon started while the agent takes connections but never greets
// them: the daemon neither waits for the greeting nor lets pages wait for
// it; when the agent goes on, the link it was greeted on is used.
TEST_F(PanelAgentStall, ADaemonStartedBesideAStoppedAgentAnswersAtOnceAndLinksWhenItGoesOn) {
    ASSERT_NO_FATAL_FAILURE(startWithProcessTimeout(30));
    StoppedAgent stall(agent.pid());
    ASSERT_TRUE(stall.stopped);
    daemon.signal(SIGTERM);
    ASSERT_TRUE(e2e::waitFor([&] { return !e2e::processAlive(daemon.pid()); }, 10000));
    ASSERT_TRUE(daemon.startForeground(daemonArgs)) << daemon.errors() << daemon.mainLog();

    std::vector<std::pair<std::string, std::vector<std::string>>> requests(40, {"/cp/", {}});
    std::vector<Answer> answers = atOnce(requests);
    for (const Answer& a : answers) EXPECT_TRUE(isErrorPage(a)) << summary(answers) << diagnostics();
    // A second each, and room for a loaded machine; the greeting's
    // time-out is thirty.
    EXPECT_LT(slowest(answers), 8) << summary(answers);

    stall.resume();
    EXPECT_TRUE(answersAgain("/cp/", {}, 15000)) << diagnostics();
    const std::string admin = ticketOf("admin", "demo-admin");
    EXPECT_FALSE(admin.empty()) << diagnostics();
}

// More pages than there are workers while the agent stands still: a
// request's time runs from its arrival, so one that waited for a worker
// has used it up and is answered at once, not a whole time-out later.
TEST_F(PanelAgentStall, TimeSpentWaitingForAWorkerCounts) {
    const int timeout = 3;
    ASSERT_NO_FATAL_FAILURE(startWithProcessTimeout(timeout));
    const std::string admin = ticketOf("admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();

    std::vector<std::pair<std::string, std::vector<std::string>>> requests;
    for (int i = 0; i < 64; ++i)
        requests.push_back({i % 2 ? "/cp/containers" : "/cp/", {"-b", "qxcpSession=" + admin}});
    std::vector<Answer> answers;
    {
        StoppedAgent stall(agent.pid());
        ASSERT_TRUE(stall.stopped);
        answers = atOnce(requests);
    }
    for (const Answer& a : answers) EXPECT_TRUE(isErrorPage(a)) << summary(answers) << diagnostics();
    EXPECT_LT(slowest(answers), 2 * timeout + 4) << summary(answers);
    EXPECT_TRUE(answersAgain("/cp/containers", {"-b", "qxcpSession=" + admin}, 10000)) << diagnostics();
}

}  // namespace
