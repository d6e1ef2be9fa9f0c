// The daemon's watcher pool "qxcpwatcher" beside the stand-in agent with its
// demo data, asked by a web client: the commands' errors, the verification
// of a session's first "get" and the cursor's life.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using agent_test::b64;
using e2e::DaemonProcess;

// Runs the agent and the daemon on one temporary directory, with a watcher section whose
// stylesheets turn any input into the same line, and logs two users on. The tests poll with get,
// cause events by stopping containers through the agent, and compare the short text that summaryOf
// makes of each answer. A session's first get sets up its cursor, so a test that expects an event
// must call get for that session before it causes one. Two tests send requests without waiting and
// delay the agent's answers, to observe the order in which replies come back.
const int kAnswerMs = 15000;
const char kAdminRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
const char kContainerRealm[] = "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

// The template matches the document root and ignores its content, so the tests can count lines but
// cannot tell one event from another by its text.
const char kTransformer[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><r><result>line</result></r></xsl:template></xsl:stylesheet>";

// "error CODE TEXT", "ok", "events" and the items' data, or "none" for an
// answer without list.
std::string summaryOf(const QXL::QXLMessage* m) {
    if (!m) return "<no answer>";
    if (agent_test::has(m, "/data/qxcpwatcher/error"))
        return "error " + agent_test::valueAt(m, "/data/qxcpwatcher/error/code") + " " +
               agent_test::valueAt(m, "/data/qxcpwatcher/error/message");
    if (agent_test::has(m, "/data/qxcpwatcher/ok")) return "ok";
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    // The difference between "none" and "events" matters to the waiting loops: "none" means the
    // answer has no list, "events" alone means it has a list without items.
    if (it->seek(std::string("/data/qxcpwatcher/events")) != 0) return "none";
    std::string out = "events";
    if (it->firstChild(std::string("event")) == 0) {
        do {
            std::string data;
            it->getValue(data, std::string("data"));
            // Each item adds a space and its data: one item gives "events line", two would give
            // "events line line". An item handed out twice therefore shows in the comparison.
            out += " " + data;
        } while (it->nextSibling(std::string("event")) == 0);
    }
    return out;
}

// Gives each test its own daemon, so cursors and queued items start out empty.
class QxcpdWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        ::mkdir((root.path() + "/xsl").c_str(), 0755);
        ::mkdir((root.path() + "/xsl/events").c_str(), 0755);
        // Both stylesheets are in place before the daemon starts with a configuration that names
        // them, and their directories have to be made first, parent before child.
        root.write("xsl/events/agent-events.xsl", kTransformer);
        root.write("xsl/events/progress.xsl", kTransformer);
        // The watcher section is added to the default ones, not put in their place, since the
        // tests also need the other pools, such as the one that logs users on.
        daemon.writeConfig(daemon.configText(DaemonProcess::defaultSections() +
                                             "  <watcher><transformers>"
                                             "<qxaevents>events/agent-events.xsl</qxaevents>"
                                             "<qxaprogress>events/progress.xsl</qxaprogress>"
                                             "</transformers><period>60</period><queue_limit>200</queue_limit>"
                                             "</watcher>\n"));
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        ASSERT_EQ("webclient1", web.greeting);
        admin = logOn("admin", kAdminRealm, "demo-admin");
        webmaster = logOn("webmaster", kContainerRealm, "demo-webmaster",
                          std::string("<domain>") + kCt101 + "</domain>");
    }

    // Returns the session's ticket, which the tests then pass as the session of get and drop. A
    // failure is recorded but does not stop the setup, and the ticket may be empty.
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

    // Kept apart from command so that a test can choose the id and send without waiting; the id is
    // then what matches a reply to its request.
    std::string commandXml(const std::string& id, const std::string& name, const std::string& body) const {
        return "<packet type='2' id='" + id + "'><origin>" + web.greeting +
               "</origin><target>qxcpwatcher</target><data><qxcpwatcher><" + name + ">" + body + "</" + name +
               "></qxcpwatcher></data></packet>";
    }
    // Sends one command and waits for its reply. The number is raised before use, so ids run w1,
    // w2 and so on, with gaps where envCommand took a number.
    std::string command(const std::string& name, const std::string& body) {
        Msg reply(web.ask(commandXml("w" + std::to_string(++m_ids), name, body), kAnswerMs));
        EXPECT_TRUE(reply.get()) << daemon.mainLog();
        return summaryOf(reply.get());
    }
    // The agent's answer code to starting or stopping `eid` in `session`.
    std::string envCommand(const std::string& session, const std::string& command, const std::string& eid) {
        // Here the session stands in the packet's header part, beside the target, whereas the
        // watcher's commands carry it inside their own body.
        const std::string xml = "<packet type='2' id='e" + std::to_string(++m_ids) + "'><origin>" + web.greeting +
                                "</origin><target>qxaenvm</target><session>" + session +
                                "</session><data><qxaenvm><" + command + "><eid>" + eid + "</eid></" + command +
                                "></qxaenvm></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        return e2e::codeOf(reply.get());
    }
    std::string get(const std::string& session) { return command("get", "<session>" + session + "</session>"); }
    std::string drop(const std::string& session) { return command("drop", "<session>" + session + "</session>"); }

    // Comes before agent and daemon because both are built from its path, and is destroyed after
    // them.
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    e2e::Client web;
    std::string admin, webmaster;

private:
    int m_ids = 0;
};

// Covers a session that is absent and the two spellings of an empty one; get and drop must answer
// all three alike.
TEST_F(QxcpdWatcher, CommandsWithoutASessionAreRefused) {
    for (const char* body : {"", "<session/>", "<session></session>"}) {
        EXPECT_EQ("error 400 session not specified or empty", command("get", body)) << body;
        EXPECT_EQ("error 400 session not specified or empty", command("drop", body)) << body;
    }
}

// An unknown session and a real one get the same first answer, "events". Only the second get tells
// them apart: "none" for the real session, which now has a cursor, and "events" again for the
// unknown one. The same sign shows at the end that drop removed the cursor.
TEST_F(QxcpdWatcher, ASessionPollsFromItsFirstGetUntilItDrops) {
    EXPECT_EQ("events", get("no-such-session")) << "an unknown session: the empty answer";
    EXPECT_EQ("events", get("no-such-session")) << "no cursor was made: verified again, nothing served";
    EXPECT_EQ("events", get(admin)) << "a real session's first get is empty";
    EXPECT_EQ("none", get(admin)) << "nothing new since";
    EXPECT_EQ("events", get(webmaster));
    EXPECT_EQ("ok", drop(admin));
    EXPECT_EQ("ok", drop(admin)) << "a second drop finds no cursor, still OK";
    EXPECT_EQ("events", get(admin)) << "after drop, the session starts anew";
}

// Both sessions call get before the first event, so that both have a cursor when it arrives.
TEST_F(QxcpdWatcher, EachSessionGetsOnlyTheLinesOfWhatItMaySee) {
    ASSERT_EQ("events", get(admin));
    ASSERT_EQ("events", get(webmaster));
    // The agent's status event about ct102 travels agent -> servconn ->
    // director -> the watcher's worker, becomes one line, and is handed to
    // the administrator only: webmaster sees ct101 alone.
    ASSERT_EQ("ok", envCommand(admin, "stop_env", kCt102));
    // Keeps the answer that ended the wait. A get hands its lines out, so asking again after the
    // loop would give "none".
    std::string seen;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            seen = get(admin);
            return seen != "none";
        },
        kAnswerMs))
        << daemon.mainLog();
    EXPECT_EQ("events line", seen);
    // The webmaster's cursor passes the item without showing it: the list is there but empty,
    // unlike the "none" of a get that met nothing new.
    EXPECT_EQ("events", get(webmaster)) << "an item of ct102 is not webmaster's";
    EXPECT_EQ("none", get(admin)) << "each line once";

    // ct101's own event reaches both.
    ASSERT_EQ("ok", envCommand(webmaster, "stop_env", kCt101));
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            seen = get(webmaster);
            return seen != "none";
        },
        kAnswerMs));
    EXPECT_EQ("events line", seen);
    // The webmaster's get has already taken this line, yet the administrator still receives it,
    // since each session reads at its own position.
    EXPECT_EQ("events line", get(admin));
}

TEST_F(QxcpdWatcher, AGetWhoseAgentAnswerIsLateDoesNotHoldUpAnother) {
    // The first session verification the agent gets is answered late; the
    // one worker of the watcher serves the next get meanwhile.
    e2e::Client control = e2e::Client::local(agent);
    // The delay is 3000 ms, well under the 15000 ms that the test waits for a reply, so the slow
    // get is late but does not time out. The fault must be confirmed before the first get is sent.
    Msg set(control.ask(agent_test::request("<agent_control><fault>once delay sessionm/verify 3000</fault>"
                                            "</agent_control>")));
    ASSERT_EQ("ok", e2e::codeOf(set.get()));
    // The order of sending decides which get meets the delay: the fault applies once, and the slow
    // one goes out first.
    web.send(commandXml("slow", "get", "<session>" + admin + "</session>"));
    web.send(commandXml("quick", "get", "<session>" + webmaster + "</session>"));
    // Takes the replies as they arrive, whatever their ids, because their order is what the test
    // checks.
    Msg first(web.pipe->readMessage(kAnswerMs));
    Msg second(web.pipe->readMessage(kAnswerMs));
    ASSERT_TRUE(first.get() && second.get()) << daemon.mainLog();
    std::string firstId, secondId;
    first->getID(firstId);
    second->getID(secondId);
    EXPECT_EQ("quick", firstId) << "the late answer held the other get up";
    EXPECT_EQ("slow", secondId);
    EXPECT_EQ("events", summaryOf(first.get()));
    EXPECT_EQ("events", summaryOf(second.get()));
    // Without a cursor a get would answer "events" again, so "none" proves that each of the
    // overlapping gets completed its session's setup.
    EXPECT_EQ("none", get(admin)) << "both cursors exist now";
    EXPECT_EQ("none", get(webmaster));
}

TEST_F(QxcpdWatcher, TwoGetsOfOneSessionAtOnceHandOutEachLineOnce) {
    ASSERT_EQ("events", get(admin));
    ASSERT_EQ("events", get(webmaster));
    // An item of ct102 is queued once webmaster's get has met it (and not
    // been allowed to see it).
    ASSERT_EQ("ok", envCommand(admin, "stop_env", kCt102));
    // Polls as the webmaster to learn that the item has been queued: "none" turns into "events".
    // Polling as the administrator would hand out the line that the rest of the test needs.
    ASSERT_TRUE(e2e::waitFor([&] { return get(webmaster) == "events"; }, kAnswerMs)) << daemon.mainLog();

    // The access checks are answered late: the administrator's first get
    // still waits for them when its second arrives.
    e2e::Client control = e2e::Client::local(agent);
    // Set after the wait above, so that the polling there is not slowed down. The 1500 ms leave
    // time for the second get to arrive while the first still waits.
    Msg set(control.ask(agent_test::request("<agent_control><fault>delay securitym/cluster_access_check 1500</fault>"
                                            "</agent_control>")));
    ASSERT_EQ("ok", e2e::codeOf(set.get()));
    // Both gets use one session and hence one cursor; the ids alone tell their replies apart.
    web.send(commandXml("first", "get", "<session>" + admin + "</session>"));
    web.send(commandXml("second", "get", "<session>" + admin + "</session>"));
    Msg one(web.pipe->readMessage(kAnswerMs));
    Msg two(web.pipe->readMessage(kAnswerMs));
    ASSERT_TRUE(one.get() && two.get()) << daemon.mainLog();
    std::string oneId, twoId;
    one->getID(oneId);
    two->getID(twoId);
    // The second request overtakes the first. It finds the line already taken and has no access
    // check to wait for, so it answers "none" at once.
    EXPECT_EQ("second", oneId) << "nothing new for the second while the first holds the line";
    EXPECT_EQ("none", summaryOf(one.get()));
    EXPECT_EQ("first", twoId);
    EXPECT_EQ("events line", summaryOf(two.get()));
    // Neither of the two gets put the line back, so a third finds nothing.
    EXPECT_EQ("none", get(admin)) << "the line was handed out once";
}

}  // namespace
