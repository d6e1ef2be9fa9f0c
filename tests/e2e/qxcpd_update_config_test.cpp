// kp:update-config from a page of the daemon's stylesheet pool, beside the
// real agent: the daemon stores what it accepts by replacing the file in
// one step and reconfigures its pools; what it refuses, and anything a
// web-server client sends it directly, leaves the file as it was. The
// page keeps reading the configuration it read before.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using agent_test::Msg;
using agent_test::b64;
using e2e::DaemonProcess;

const int kAnswerMs = 15000;

const char kXslOpen[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
    "xmlns:kp='http://qxcp.local/xsl/cp' exclude-result-prefixes='kp'>"
    "<xsl:output method='text'/>";

class QxcpdUpdateConfig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        daemon.writeConfig(daemon.configText());
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        ASSERT_EQ("webclient1", web.greeting);
    }

    // The text the page `name` gave, or the daemon's error.
    std::string page(const std::string& name, const std::string& id) {
        const std::string xml = "<packet type='2' id='" + id + "'><origin>" + web.greeting +
                                "</origin><target>xslt</target><data><xslt><process><stylesheet><path>" + name +
                                ".xsl</path></stylesheet></process></xslt></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        if (!reply.get()) return "<no answer>";
        if (agent_test::has(reply.get(), "/data/xslt/error"))
            return "error " + agent_test::valueAt(reply.get(), "/data/xslt/error/message");
        return agent_test::base64At(reply.get(), "/data/xslt/output");
    }

    bool temporaryFilesLeft() const {
        bool found = false;
        if (DIR* d = opendir((root.path() + "/etc/qxcp").c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("qxcp_config.", 0) == 0) found = true;
            closedir(d);
        }
        return found;
    }

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    e2e::Client web;
};

TEST_F(QxcpdUpdateConfig, AcceptedConfigurationReplacesTheFileAndRefusedOneLeavesIt) {
    // In the pool the operator's configuration is the pool's settings: the
    // page that edits them alone sends a document without operators, which
    // the daemon refuses.
    const std::string timeout = "$before/packet/data/qxcpd/configuration/timeout_process";
    root.write("xsl/timeout.xsl", std::string(kXslOpen) +
                                      "<xsl:template match='/'><xsl:value-of select='kp:config()/packet/data/qxcpd/"
                                      "configuration/timeout_process'/></xsl:template></xsl:stylesheet>");
    root.write("xsl/refused.xsl",
               std::string(kXslOpen) +
                   "<xsl:template match='/'><xsl:variable name='before' select='kp:config()'/>"
                   "<xsl:variable name='n'><timeout_process>45</timeout_process></xsl:variable>"
                   "<xsl:value-of select=\"concat(kp:update-config('/packet/data/qxcpd/configuration/timeout_process',"
                   " $n), '|', " + timeout + ")\"/></xsl:template></xsl:stylesheet>");
    // The whole configuration in place of the document, its pool time-out
    // changed.
    std::string changed = daemon.configText();
    changed.replace(changed.find(">30<"), 4, ">45<");
    root.write("xsl/accepted.xsl",
               std::string(kXslOpen) + "<xsl:template match='/'><xsl:variable name='before' select='kp:config()'/>"
                                       "<xsl:variable name='whole'>" + changed + "</xsl:variable>"
                   "<xsl:value-of select=\"concat(kp:update-config('/', $whole), '|', " + timeout +
                   ", '|', count(kp:config()))\"/></xsl:template></xsl:stylesheet>");
    const std::string original = qxcp_test::read_file(daemon.configPath());

    EXPECT_EQ("false|30", page("refused", "r1")) << daemon.mainLog();
    EXPECT_EQ(original, qxcp_test::read_file(daemon.configPath()));
    EXPECT_NE(std::string::npos,
              daemon.mainLog().find("kp:update-config() : config update failed with error "
                                    "\"applying new configuration failed\""))
        << daemon.mainLog();

    // The same document straight from the web-server client is refused.
    const std::string direct = "<packet type='2' id='w1'><origin>" + web.greeting +
                               "</origin><target>system</target><data><system><configuration>" + b64(changed) +
                               "</configuration></system></data></packet>";
    Msg refusal(web.ask(direct, kAnswerMs));
    ASSERT_TRUE(refusal.get());
    EXPECT_NE(std::string::npos, agent_test::textOf(refusal.get()).find("not accepted from a web-server client"))
        << agent_test::textOf(refusal.get());
    EXPECT_EQ(original, qxcp_test::read_file(daemon.configPath()));

    // What the page read before the update is still there after it.
    EXPECT_EQ("true|30|0", page("accepted", "a1")) << daemon.mainLog();
    const std::string stored = qxcp_test::read_file(daemon.configPath());
    EXPECT_NE(std::string::npos, stored.find("<timeout_process>45</timeout_process>")) << stored;
    EXPECT_NE(std::string::npos, stored.find("<xsl>" + root.path() + "/xsl</xsl>")) << stored;
    EXPECT_FALSE(temporaryFilesLeft());
    // The pool runs with the stored configuration.
    EXPECT_EQ("45", page("timeout", "t1")) << daemon.mainLog();
}

}  // namespace
