// The whole panel for end-to-end tests: the stand-in agent with its demo
// data, the daemon (QXCPD_PATH) and Debian's Apache
// with the panel module (MOD_QXCP_PATH), under the test's own root and on a
// free port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/agent_process.h"
#include "e2e/apache_process.h"
#include "e2e/daemon_process.h"
#include "support/test_support.h"

namespace panel_test {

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

inline std::string textOf(const HttpResult& r) {
    return std::to_string(r.status) + " (curl " + std::to_string(r.exitCode) + ") " + r.body;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value of cookie `name` in the Set-Cookie headers of a response.
inline std::string cookieValue(const HttpResult& r, const std::string& name) {
    for (const std::string& c : r.all("Set-Cookie")) {
        if (c.compare(0, name.size() + 1, name + "=") != 0) continue;
        return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
    return std::string();
}

class Panel : public ::testing::Test {
protected:
    // The agent, the daemon over the stylesheets in `pages` and Apache.
    // `server`: more server configuration (e.g. for a browser).
    void start(const std::string& pages, const std::string& server = "") {
        ASSERT_TRUE(agent.start(agentArgs)) << agent.errors();
        // The stylesheet directory of the requests is the daemon's own: it
        // loads no stylesheet outside its directory.
        daemon.writeConfig(
            "<qxcpcon>\n  <connection><local/></connection>\n"
            "  <logging><level>" + std::to_string(logLevel) + "</level><main>" + daemon.mainLogPath() +
            "</main><qxagent>" + daemon.agentLogPath() + "</qxagent><transformation>" +
            daemon.transformationLogPath() + "</transformation></logging>\n"
            "  <paths><xsl>" + pages + "</xsl></paths>\n"
            "  <xsl><login>login.xsl</login><postlogin>postlogin.xsl</postlogin><layouter>layouter.xsl</layouter>"
            "<http403>http403.xsl</http403><http404>http404.xsl</http404><http500>http500.xsl</http500></xsl>\n"
            "  <access><auth><type>clusteruser</type></auth><auth><type>veuser</type></auth></access>\n" +
            poolSections + daemonSections + "</qxcpcon>\n");
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        apache.reset(new ApacheProcess(root, server + "QXCPConXSLPath " + pages + "\n" + kLocations));
        ASSERT_TRUE(apache->running()) << apache->stderrLog() << apache->errorLog();
    }

    // A ticket of the demo administrator's session made by the agent's
    // session manager directly, stored as a log-on of a realm user
    // ("clusteruser", type 4), the type the location allows.
    std::string agentTicket() {
        e2e::Client direct = e2e::Client::local(agent);
        agent_test::Msg reply(direct.ask(agent_test::request(agent_test::logOn(
            "sessionm", "login", "admin", "demo-admin",
            "<item><name>auth-type</name><value>4</value></item><item><name>login</name><value>admin</value></item>"))));
        return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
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

    // Tells the agent to act up (a statement of its fault controls).
    void agentFault(const std::string& statement) {
        e2e::Client control = e2e::Client::local(agent);
        agent_test::Msg set(
            control.ask(agent_test::request("<agent_control><fault>" + statement + "</fault></agent_control>")));
        ASSERT_EQ("ok", e2e::codeOf(set.get())) << statement;
    }

    std::string diagnostics() const { return daemon.mainLog() + (apache ? apache->errorLog() : std::string()); }

    qxcp_test::TempDir root;
    // The agent's arguments: its demo data; a test may add (e.g. --log).
    std::vector<std::string> agentArgs{"--demo"};
    // The daemon's log level (its three logs).
    int logLevel = 3;
    // More sections of the daemon's configuration file.
    std::string daemonSections;
    // Its operator pools' settings (the section "operators").
    std::string poolSections = DaemonProcess::defaultSections();
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path(), QXCPD_PATH};
    std::unique_ptr<ApacheProcess> apache;
};

}  // namespace panel_test
