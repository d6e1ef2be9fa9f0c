// Failed log-ons through Apache, the daemon and the stand-in agent: the
// agent throttles them per user and per client address, and a throttled
// log-on, even with the right password, gets the wrong password's page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kRefused[] = "The log-on was refused: the user name or the password is wrong.";

class LogOnThrottle : public DemoPanel {
protected:
    HttpResult logOnFrom(const std::string& client, const std::string& host, const std::string& user,
                         const std::string& password) {
        return apache->curl("/cp/", {"--interface", client, "--data-urlencode", "LoginUser=" + user,
                                     "--data-urlencode", "LoginPass=" + password},
                            host);
    }
    static bool loggedOn(const HttpResult& r, const std::string& user) {
        return has(r.body, "Logged on as " + user) && !cookieValue(r, "qxcpSession").empty();
    }
    // The agent's clock moves past the throttle's period.
    void periodPasses() {
        e2e::Client control = e2e::Client::local(agent);
        agent_test::Msg answer(control.ask(
            agent_test::request("<agent_control><advance_clock>901</advance_clock></agent_control>", "c1", "test")));
        ASSERT_EQ("ok", e2e::codeOf(answer.get()));
    }
    // The demo with the agent's settings `settings` (fixture elements) added.
    void startDemoWith(const std::string& settings) {
        std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
        const size_t at = fixture.find("<setting ");
        ASSERT_NE(std::string::npos, at);
        fixture.insert(at, settings);
        const std::string path = root.path() + "/fixture.xml";
        std::ofstream(path) << fixture;
        agentArgs = {"--fixture", path};
        ASSERT_NO_FATAL_FAILURE(startDemo());
    }
};

// With the demo's defaults: ten wrong passwords of admin, from addresses of
// their own, and admin's right password is refused from anywhere, with
// the page a wrong one gets, until the period has passed. Others log on
// meanwhile, from the same addresses.
TEST_F(LogOnThrottle, AUsersFailedLogOnsRefuseItsRightPasswordForAWhile) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        HttpResult wrong = logOnFrom("127.0.0." + std::to_string(20 + i), kNodeHost, "admin", "wrong-" + n);
        ASSERT_TRUE(has(wrong.body, kRefused)) << textOf(wrong) << diagnostics();
    }
    const HttpResult wrong = logOnFrom("127.0.0.40", kNodeHost, "admin", "wrong");
    const HttpResult right = logOnFrom("127.0.0.41", kNodeHost, "admin", "demo-admin");
    EXPECT_FALSE(loggedOn(right, "admin")) << textOf(right);
    EXPECT_EQ(wrong.status, right.status);
    EXPECT_EQ(wrong.body, right.body) << textOf(right);

    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.20", kNodeHost, "jdoe", "demo-jdoe"), "jdoe")) << diagnostics();
    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.21", kContainerHost, "webmaster", "demo-webmaster"), "webmaster"));

    ASSERT_NO_FATAL_FAILURE(periodPasses());
    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.41", kNodeHost, "admin", "demo-admin"), "admin")) << diagnostics();
}

// Failed log-ons of several users from one address (four here) refuse
// every log-on from it, on either panel; other addresses log the same
// users on. Names that are nobody's count against no address.
TEST_F(LogOnThrottle, AnAddressesFailedLogOnsRefuseEveryLogOnFromIt) {
    ASSERT_NO_FATAL_FAILURE(startDemoWith("<setting name=\"logon_throttle_client\" value=\"4\"/>\n  "));
    const std::string client = "127.0.0.50";
    for (const char* user : {"admin", "admin", "jdoe", "jdoe"}) {
        HttpResult wrong = logOnFrom(client, kNodeHost, user, "wrong");
        ASSERT_TRUE(has(wrong.body, kRefused)) << textOf(wrong) << diagnostics();
    }
    EXPECT_FALSE(loggedOn(logOnFrom(client, kNodeHost, "jdoe", "demo-jdoe"), "jdoe"));
    EXPECT_FALSE(loggedOn(logOnFrom(client, kContainerHost, "webmaster", "demo-webmaster"), "webmaster"));
    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.51", kNodeHost, "jdoe", "demo-jdoe"), "jdoe")) << diagnostics();
    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.51", kNodeHost, "admin", "demo-admin"), "admin")) << diagnostics();

    for (int i = 0; i < 6; ++i) logOnFrom("127.0.0.52", kNodeHost, "nobody" + std::to_string(i), "wrong");
    EXPECT_TRUE(loggedOn(logOnFrom("127.0.0.52", kNodeHost, "jdoe", "demo-jdoe"), "jdoe")) << diagnostics();
}

}  // namespace
