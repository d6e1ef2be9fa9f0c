// The whole panel (panel_fixture.h) with a page that asks kp:veauth for the
// session's credentials: a container user logged on through the form gets
// them; the node's administrator, who is no container user, gets none and
// the page fails.
#include <gtest/gtest.h>

#include <string>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

class PanelCredentials : public Panel {
protected:
    void agentControl(const std::string& xml) {
        e2e::Client control = e2e::Client::local(agent);
        agent_test::Msg done(control.ask(agent_test::request("<agent_control>" + xml + "</agent_control>")));
        ASSERT_EQ("ok", e2e::codeOf(done.get())) << xml;
    }
};

TEST_F(PanelCredentials, AContainerUsersPageGetsTheSessionsCredentials) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    // The panel's address is ct101's: its users log on to ct101's panel.
    ASSERT_NO_FATAL_FAILURE(
        agentControl("<env_address><address>127.0.0.1</address><eid>" + std::string(kCt101) + "</eid></env_address>"));
    HttpResult logged = logOn("webmaster", "demo-webmaster", "/cp/credentials");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "<p id=\"login\">webmaster</p>")) << textOf(logged);
    EXPECT_TRUE(has(logged.body, "<p id=\"roles\">container-user;</p>")) << textOf(logged);
    EXPECT_FALSE(has(logged.body, "<p id=\"groups\">0</p>")) << textOf(logged);

    // The session restored from its cookie carries them as well.
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged);
    HttpResult again = apache->curl("/cp/credentials", {"-b", "qxcpSession=" + ticket});
    EXPECT_EQ(200, again.status) << textOf(again) << diagnostics();
    EXPECT_TRUE(has(again.body, "<p id=\"roles\">container-user;</p>")) << textOf(again);
}

TEST_F(PanelCredentials, TheNodesAdministratorGetsNone) {
    ASSERT_NO_FATAL_FAILURE(start(kTestPages));
    HttpResult logged = logOn("admin", "demo-admin", "/cp/whoami");
    ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged);
    HttpResult page = apache->curl("/cp/credentials", {"-b", "qxcpSession=" + ticket});
    EXPECT_EQ(500, page.status) << textOf(page);
    EXPECT_FALSE(has(page.body, "<p id=\"page\">credentials</p>")) << textOf(page);
    EXPECT_TRUE(has(daemon.mainLog(), "Failed to find auth data in packet")) << diagnostics();
}

}  // namespace
