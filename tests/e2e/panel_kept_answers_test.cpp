// The whole panel (panel_fixture.h) with the agent's message log: a login
// page asks the agent only what the webcp worker does not know yet. The
// environment of the address a request came to and the realm list are
// kept from one page to the next; an agent event about an environment, or
// the agent's configuration event, makes the next page ask again and use
// the new answer; a failed question is asked again.
//
// Requests one after the other are served by the same worker (the pool
// hands a request to its first free worker), so a page after a change is
// served by a worker that kept the old answer. The daemon's main log at
// level 2 tells what each login page used: "VE eid ..." names the
// environment, and each realm the administrator's log-on tries logs a
// "try authentication method 'clusteruser'" line.
#include <gtest/gtest.h>

#include <string>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

// The demo container ct101, and a realm the demo does not have.
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kNewRealm[] = "7d6c5b4a-3e2f-4a1b-9c8d-0e1f2a3b4c5d";
const int kEventMs = 10000;

// What a log gained since a point: logs only grow during a test.
struct LogMark {
    explicit LogMark(const std::string& text) : size(text.size()) {}
    std::string since(const std::string& text) const { return size <= text.size() ? text.substr(size) : text; }
    size_t size;
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class PanelKeptAnswers : public Panel {
protected:
    void SetUp() override {
        agentArgs.insert(agentArgs.end(), {"--log", messageLogPath()});
        logLevel = 2;
    }

    void startPanel() {
        ASSERT_NO_FATAL_FAILURE(start(kTestPages));
        control = e2e::Client::local(agent);
    }

    std::string messageLogPath() const { return root.path() + "/agent-messages.log"; }
    std::string messages() const { return qxcp_test::read_file(messageLogPath()); }

    // One login page (no ticket, no credentials); false when it failed.
    bool loginPage() {
        HttpResult r = apache->curl("/cp/");
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "<p id=\"page\">login</p>")) << r.body;
        return r.status == 200;
    }

    // The environment the latest login page was addressed to, as its
    // log-on logged it.
    std::string lastEnvironment() const {
        const std::string log = daemon.mainLog();
        const std::string key = "VE eid ";
        const size_t at = log.rfind(key);
        if (at == std::string::npos) return "<none>";
        const size_t start = at + key.size();
        return log.substr(start, log.find(',', start) - start);
    }

    void agentControl(const std::string& body) {
        const std::string id = "c" + std::to_string(++m_controls);
        agent_test::Msg answer(
            control.ask(agent_test::request("<agent_control>" + body + "</agent_control>", id, "test")));
        ASSERT_EQ("ok", e2e::codeOf(answer.get())) << body;
    }

    e2e::Client control;
    const std::string node = QXL::QXLEID::EID_INVALID.toString();

private:
    int m_controls = 0;
};

TEST_F(PanelKeptAnswers, LaterLoginPagesAskTheAgentNothing) {
    ASSERT_NO_FATAL_FAILURE(startPanel());
    ASSERT_TRUE(loginPage());
    const std::string first = messages();
    EXPECT_EQ(1u, count(first, "<determine_env")) << first;
    EXPECT_EQ(1u, count(first, "<get_realm")) << first;

    LogMark mark(messages());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loginPage());
    const std::string later = mark.since(messages());
    for (const char* command : {"<determine_env", "<get_realm", "<get_config", "<get_vt_info"})
        EXPECT_EQ(0u, count(later, command)) << command << ": " << later;
    EXPECT_EQ(node, lastEnvironment());
}

TEST_F(PanelKeptAnswers, EnvironmentEventsMakeTheNextPageAskAgain) {
    ASSERT_NO_FATAL_FAILURE(startPanel());
    ASSERT_TRUE(loginPage());
    ASSERT_EQ(node, lastEnvironment());

    const std::string toCt101 = "<env_address><address>127.0.0.1</address><eid>" + std::string(kCt101) +
                                "</eid></env_address>";
    const std::string toNone = "<env_address><address>127.0.0.1</address></env_address>";
    auto event = [](int category, const std::string& dataClass) {
        return "<push_event><category>" + std::to_string(category) + "</category><eid>" + std::string(kCt101) +
               "</eid><data><class>" + dataClass + "</class></data></push_event>";
    };
    struct Case {
        const char* what;
        std::string controls;
        bool asked;
        std::string environment;  // the page's after the change
    } cases[] = {
        {"the address moved, no event yet", toCt101, false, node},
        {"a resource alert", event(3, "resource_alert"), false, node},
        {"the environment's configuration changed", event(2, "env_config"), true, kCt101},
        {"moved away, then a status event", toNone + event(1, "env_status"), true, node},
        {"moved back, then the agent's configuration event", toCt101 + "<push_config/>", true, kCt101},
    };
    for (const Case& c : cases) {
        LogMark mark(messages());
        ASSERT_NO_FATAL_FAILURE(agentControl(c.controls)) << c.what;
        // The event travels to the worker beside the page's request: the
        // page after it shows the change.
        EXPECT_TRUE(e2e::waitFor([&] { return loginPage() && lastEnvironment() == c.environment; }, kEventMs))
            << c.what << ": " << lastEnvironment();
        ASSERT_TRUE(loginPage());
        EXPECT_EQ(c.environment, lastEnvironment()) << c.what;
        EXPECT_EQ(c.asked ? 1u : 0u, count(mark.since(messages()), "<determine_env"))
            << c.what << ": " << mark.since(messages());
    }
}

TEST_F(PanelKeptAnswers, ConfigurationEventMakesTheNextPageReadTheRealmsAgain) {
    ASSERT_NO_FATAL_FAILURE(startPanel());
    auto clusteruserTries = [&](const LogMark& mark) {
        return count(mark.since(daemon.mainLog()), "try authentication method 'clusteruser'");
    };
    LogMark before(daemon.mainLog());
    ASSERT_TRUE(loginPage());
    // The demo's marked directory realm and the node's realm.
    ASSERT_EQ(2u, clusteruserTries(before));

    LogMark added(messages()), addedLog(daemon.mainLog());
    ASSERT_NO_FATAL_FAILURE(agentControl("<add_realm><guid>" + std::string(kNewRealm) +
                                         "</guid><name>Branch office</name><type>1</type></add_realm>"));
    ASSERT_TRUE(loginPage());
    EXPECT_EQ(2u, clusteruserTries(addedLog)) << "the kept list, until the agent says it changed";
    EXPECT_EQ(0u, count(added.since(messages()), "<get_realm"));

    LogMark pushed(messages());
    ASSERT_NO_FATAL_FAILURE(agentControl("<push_config/>"));
    size_t tries = 0;
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            LogMark page(daemon.mainLog());
            return loginPage() && (tries = clusteruserTries(page)) == 3;
        },
        kEventMs))
        << tries;
    ASSERT_TRUE(loginPage());
    EXPECT_EQ(1u, count(pushed.since(messages()), "<get_realm")) << pushed.since(messages());
}

TEST_F(PanelKeptAnswers, FailedQuestionIsAskedAgain) {
    ASSERT_NO_FATAL_FAILURE(startPanel());
    ASSERT_NO_FATAL_FAILURE(agentControl("<fault>once error qxaenvm/determine_env 500 failing on purpose</fault>"));
    ASSERT_TRUE(loginPage());
    EXPECT_EQ(node, lastEnvironment()) << "a failed question addresses the node";

    // Without an event: only a question not kept reaches the agent.
    ASSERT_NO_FATAL_FAILURE(agentControl("<env_address><address>127.0.0.1</address><eid>" + std::string(kCt101) +
                                         "</eid></env_address>"));
    LogMark mark(messages());
    ASSERT_TRUE(loginPage());
    EXPECT_EQ(1u, count(mark.since(messages()), "<determine_env"));
    EXPECT_EQ(kCt101, lastEnvironment());
}

}  // namespace
