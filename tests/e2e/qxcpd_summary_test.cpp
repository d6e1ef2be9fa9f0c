// The daemon's summary pool "qxcpsummarym" beside the stand-in agent with
// its demo data, asked by a web client: what the administrator and a
// container's owner are counted, filters by EID and by unit, and every
// error answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using agent_test::Msg;
using agent_test::b64;
using e2e::DaemonProcess;

// Starts the agent and then the daemon on one temporary directory, connects a single web client
// and logs two users on before each test body. A test passes a user's ticket and a command to ask,
// which builds the request and has linesOf flatten the reply into text lines, so an expectation
// compares the whole answer, order included. Derived fixtures change the agent's arguments or the
// files on disk through two virtual hooks that SetUp calls. The tickets exist only once both
// logons are through, so the tests depend on SetUp having run to its end.
const int kAnswerMs = 15000;
const char kAdminRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
const char kContainerRealm[] = "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13";
// The webmaster logs on with this container as its domain, so it is the one container that session
// is expected to count; kCt102 stands for one it must not see.
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kNode1[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";

// The answer as lines: "error CODE TEXT", or per summary part its total
// and items ("ve total=3", "ve env_status_type:running=2"), or "empty" for
// an empty summary.
std::vector<std::string> linesOf(const QXL::QXLMessage* m) {
    // A null reply becomes a line of its own, so the comparison fails with readable text and
    // nothing below dereferences the pointer.
    if (!m) return {"<no answer>"};
    // Tested before the summary, so that an error answer shows its code and message and does not
    // end up as "<no summary>".
    if (agent_test::has(m, "/data/qxcpsummarym/error"))
        return {"error " + agent_test::valueAt(m, "/data/qxcpsummarym/error/code") + " " +
                agent_test::valueAt(m, "/data/qxcpsummarym/error/message")};
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    if (it->seek(std::string("/data/qxcpsummarym/summary")) != 0) return {"<no summary> " + agent_test::textOf(m)};
    // The step down only tests for a child. It has to be undone before the loop, because the parts
    // are sought by name relative to the summary node.
    if (it->firstChild() != 0) return {"empty"};
    it->seekParent();
    std::vector<std::string> lines;
    for (const char* part : {"hn_summary", "ve_summary"}) {
        // The first two letters name the part: "hn_summary" gives "hn", "ve_summary" gives "ve".
        const std::string tag = std::string(part, 2);
        // A part that is absent adds a line instead of ending the function, so the other part is
        // still reported. There is no step back up here, since the seek did not enter a node.
        if (it->seek(std::string(part)) != 0) {
            lines.push_back(tag + " missing");
            continue;
        }
        std::string total;
        it->getValue(total, std::string("total"));
        lines.push_back(tag + " total=" + total);
        // Groups are listed in document order, which makes their order in the answer part of what
        // the tests check. A part without groups leaves just its total line, as in "hn total=0".
        if (it->firstChild(std::string("group")) == 0) {
            do {
                std::string type, key, count;
                it->getValue(type, std::string("type"));
                it->getValue(key, std::string("name"));
                it->getValue(count, std::string("count"));
                lines.push_back(tag + " " + type + ":" + key + "=" + count);
            } while (it->nextSibling(std::string("group")) == 0);
            // Leaves the group for its part; the seekParent after this block then leaves the part
            // for the summary, where the next seek starts. Both steps are needed when there were
            // groups, one when there were none.
            it->seekParent();
        }
        it->seekParent();
    }
    return lines;
}

// Holds one running agent, daemon and client per test, so no test sees sessions or files of
// another.
class QxcpdSummary : public ::testing::Test {
protected:
    // The order matters: the agent runs before the daemon, and beforeDaemon sits between them. A
    // failed ASSERT here ends the setup and keeps the test body from running. The hooks are called
    // from SetUp and not from a constructor, where a derived class's override would not be reached
    // yet.
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start(agentArgs())) << agent.errors();
        beforeDaemon();
        daemon.writeConfig(daemon.configText());
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        // The greeting is the origin that each request carries, so it is checked before the first
        // logon uses it.
        ASSERT_EQ("webclient1", web.greeting);
        admin = logOn("admin", kAdminRealm, "demo-admin");
        webmaster = logOn("webmaster", kContainerRealm, "demo-webmaster",
                          std::string("<domain>") + kCt101 + "</domain>");
    }

    // Override to start the agent on other data; the result is used once, before the daemon
    // exists.
    virtual std::vector<std::string> agentArgs() { return {"--demo"}; }
    virtual void beforeDaemon() {}

    // Returns the ticket of the new session. The text in more goes inside the login element, which
    // is how the webmaster's domain gets there. A failed logon is recorded without stopping the
    // setup, because a function that returns a value cannot use ASSERT; the ticket may then be
    // empty, and ask would send its commands without a session.
    std::string logOn(const std::string& user, const char* realm, const std::string& password,
                      const std::string& more = "") {
        const std::string xml = "<packet type='2' id='logon'><origin>" + web.greeting +
                                "</origin><target>sessionm</target><data><sessionm><login><name>" + user +
                                "</name><realm>" + realm + "</realm><password>" + b64(password) + "</password>" +
                                more + "</login></sessionm></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        EXPECT_EQ("ok", e2e::codeOf(reply.get())) << agent_test::textOf(reply.get());
        return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
    }

    std::vector<std::string> ask(const std::string& ticket, const std::string& command, const std::string& body) {
        // An empty ticket leaves the session element out altogether instead of sending an empty
        // one; the cases without session in ErrorAnswers rely on this.
        const std::string session = ticket.empty() ? "" : "<session>" + ticket + "</session>";
        const std::string xml = "<packet type='2' id='s1'><origin>" + web.greeting +
                                "</origin><target>qxcpsummarym</target>" + session + "<data><qxcpsummarym><" +
                                command + ">" + body + "</" + command + "></qxcpsummarym></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        EXPECT_TRUE(reply.get()) << daemon.mainLog();
        return linesOf(reply.get());
    }

    // Declared first because agent and daemon are built from its path. Members are destroyed in
    // reverse order, so the directory outlives both processes' objects.
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    e2e::Client web;
    std::string admin, webmaster;
};

typedef std::vector<std::string> Lines;

// The status counts add up to the total: 2 running and 1 stopped make 3 containers for the
// administrator. The webmaster gets the host part too, with total 0 and no groups.
TEST_F(QxcpdSummary, EachSessionCountsWhatItSees) {
    EXPECT_EQ((Lines{"hn total=1", "hn env_status_type:running=1", "hn env_platform_type:linux=1",
                     "hn env_vt_type:ct=1", "ve total=3", "ve env_status_type:running=2",
                     "ve env_status_type:stopped=1", "ve env_platform_type:linux=3", "ve env_vt_type:ct=3",
                     "ve env_alerted_type:alerted=1"}),
              ask(admin, "get_env_summary", ""));
    EXPECT_EQ((Lines{"hn total=0", "ve total=1", "ve env_status_type:running=1", "ve env_platform_type:linux=1",
                     "ve env_vt_type:ct=1"}),
              ask(webmaster, "get_env_summary", ""));
}

TEST_F(QxcpdSummary, FiltersCountOnlyWhatTheSessionSees) {
    // The first entry names no group and so asks for all of them, the second asks for env_vt_type
    // alone. Both containers count in the total and in ct=2, while running=1 and linux=1 come from
    // ct101 only.
    const std::string both = std::string("<filter><env_filter><eid>") + kCt101 + "</eid></env_filter><env_filter><eid>" +
                             kCt102 + "</eid><group>env_vt_type</group></env_filter></filter>";
    EXPECT_EQ((Lines{"hn total=0", "ve total=2", "ve env_status_type:running=1", "ve env_platform_type:linux=1",
                     "ve env_vt_type:ct=2"}),
              ask(admin, "get_env_summary", both));
    // ct102 is not the webmaster's: nothing of it is counted.
    const std::string other = std::string("<filter><env_filter><eid>") + kCt102 + "</eid></env_filter></filter>";
    EXPECT_EQ(Lines{"empty"}, ask(webmaster, "get_env_summary", other));
    EXPECT_EQ((Lines{"hn total=0", "ve total=1", "ve env_vt_type:ct=1"}),
              ask(webmaster, "get_env_summary", "<filter><group>env_vt_type</group></filter>"));

    // The same unit is asked by both users: it holds two running containers for the administrator
    // and one for the webmaster, so a unit filter does not widen what a session sees.
    const std::string hosting = "<filter><unit_filter><dn>ou=hosting,dc=example,dc=com</dn>"
                                "<group>env_status_type</group></unit_filter></filter>";
    EXPECT_EQ((Lines{"hn total=0", "ve total=2", "ve env_status_type:running=2"}),
              ask(admin, "get_unit_summary", hosting));
    EXPECT_EQ((Lines{"hn total=0", "ve total=1", "ve env_status_type:running=1"}),
              ask(webmaster, "get_unit_summary", hosting));
    // A unit's name is one quoted value of the pager's clause, apostrophe
    // and all: no unit of that name, nothing counted, no error.
    EXPECT_EQ(Lines{"empty"}, ask(admin, "get_unit_summary",
                                  "<filter><unit_filter><dn>ou=O'Brien') or (pager.env.eid in (unit 'dc=com</dn>"
                                  "</unit_filter></filter>"));
}

TEST_F(QxcpdSummary, ErrorAnswers) {
    // Shared by the six cases whose filter is wrong; the last two cases fail for want of a session
    // and have their own texts.
    const std::string bad = "error 400 summary filter format is invalid";
    struct Case {
        const char* what;
        bool session;
        const char* command;
        std::string body;
        std::string expected;
    } cases[] = {
        {"unknown group", true, "get_env_summary", "<filter><group>colour</group></filter>", bad},
        {"entry without eid", true, "get_env_summary", "<filter><env_filter/></filter>", bad},
        {"eid that is none", true, "get_env_summary", "<filter><env_filter><eid>x</eid></env_filter></filter>", bad},
        {"unit without filter", true, "get_unit_summary", "", bad},
        {"unit filter without units", true, "get_unit_summary", "<filter><group/></filter>", bad},
        {"unit without dn", true, "get_unit_summary", "<filter><unit_filter/></filter>", bad},
        {"environments without session", false, "get_env_summary", "",
         "error 400 cannot load list of environments"},
        {"units without session", false, "get_unit_summary",
         "<filter><unit_filter><dn>ou=hosting,dc=example,dc=com</dn></unit_filter></filter>",
         "error 400 cannot load units structure"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and c.what names the one that failed.
    for (const Case& c : cases)
        EXPECT_EQ(Lines{c.expected}, ask(c.session ? admin : "", c.command, c.body)) << c.what;
}

// The demo's node in a directory unit of its own.
class QxcpdSummaryOfANodesUnit : public QxcpdSummary {
protected:
    // Writes a changed copy of the demo fixture and starts the agent on that instead of --demo.
    // The source file stays untouched.
    std::vector<std::string> agentArgs() override {
        std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
        const std::string node = "name=\"node1\"";
        const size_t at = fixture.find(node);
        EXPECT_NE(std::string::npos, at);
        // The leading space keeps the new attribute apart from the name. The guard is needed
        // because npos plus the 12 characters of node wraps round to 11, and the text would
        // silently land near the start of the file.
        if (at != std::string::npos) fixture.insert(at + node.size(), " unit=\"ou=nodes,dc=example,dc=com\"");
        const std::string path = root.path() + "/fixture.xml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the agent gets its path.
        std::ofstream(path) << fixture;
        return {"--fixture", path};
    }
};

// A unit counts the containers of its nodes as the nodes' EIDs do.
TEST_F(QxcpdSummaryOfANodesUnit, CountsTheContainersOfItsNodes) {
    const std::string unit = "<filter><unit_filter><dn>ou=nodes,dc=example,dc=com</dn></unit_filter></filter>";
    const std::string node =
        std::string("<filter><env_filter><eid>") + kNode1 + "</eid></env_filter></filter>";
    // One list serves both questions, by the node's EID and by its unit, so the two commands
    // cannot drift apart unnoticed.
    const Lines everything{"hn total=1", "hn env_status_type:running=1", "hn env_platform_type:linux=1",
                           "hn env_vt_type:ct=1", "ve total=3", "ve env_status_type:running=2",
                           "ve env_status_type:stopped=1", "ve env_platform_type:linux=3", "ve env_vt_type:ct=3",
                           "ve env_alerted_type:alerted=1"};
    EXPECT_EQ(everything, ask(admin, "get_env_summary", node));
    EXPECT_EQ(everything, ask(admin, "get_unit_summary", unit));
    // The unit's own groups reach its nodes' containers.
    EXPECT_EQ((Lines{"hn total=1", "ve total=3", "ve env_alerted_type:alerted=1"}),
              ask(admin, "get_unit_summary",
                  "<filter><unit_filter><dn>ou=nodes,dc=example,dc=com</dn><group>env_alerted_type</group>"
                  "</unit_filter></filter>"));
    // The webmaster sees no node, only its own container on it.
    const Lines own{"hn total=0", "ve total=1", "ve env_status_type:running=1", "ve env_platform_type:linux=1",
                    "ve env_vt_type:ct=1"};
    EXPECT_EQ(own, ask(webmaster, "get_unit_summary", unit));
}

// Without the agent's environment cache the daemon's pools have nothing to
// count from.
class QxcpdSummaryWithoutCache : public QxcpdSummary {
protected:
    // Runs while the agent is up and the daemon is not. The search covers the whole directory, so
    // it does not depend on where below it the cache lies.
    void beforeDaemon() override {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
            if (entry.path().filename() == "qxagent.cache") std::filesystem::remove(entry.path());
    }
};

// The administrator's question needs the cache and gets the error. The webmaster asks for a
// container it cannot see, and the same missing cache does not turn its empty summary into an
// error.
TEST_F(QxcpdSummaryWithoutCache, AnswersThatTheCacheCannotBeOpened) {
    EXPECT_EQ(Lines{"error 400 cannot open environments cache"}, ask(admin, "get_env_summary", ""));
    EXPECT_EQ(Lines{"empty"}, ask(webmaster, "get_env_summary",
                                  std::string("<filter><env_filter><eid>") + kCt102 + "</eid></env_filter></filter>"))
        << "nothing visible asks no cache";
}

}  // namespace
