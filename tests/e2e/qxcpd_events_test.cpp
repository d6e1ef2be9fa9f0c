// Agent events for operators in the daemon's workers, with the test build
// of the daemon (the pool "listen" subscribes to the agent's events as it
// starts, see qxcpd_test_operators.cpp) beside the real agent: an event the
// agent pushes reaches the subscribed worker once and no other pool; a web
// client cannot have events sent to it; a worker killed is replaced by one
// that receives events again; a flood of events leaves requests answered;
// and a pooled operator's progress report ends up in the agent's
// operation log.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "qxl/worker_group.h"
#include "sdk/info_records.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using agent_test::valueAt;
using e2e::DaemonProcess;

const int kAnswerMs = 15000;

// What the listening worker says about the events it got.
struct Got {
    int count = -1;
    std::string last;
    pid_t pid = -1;
};

class QxcpdEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        daemon.writeConfig(daemon.configText());
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        web = client();
        control = e2e::Client::local(agent);
        // The worker subscribes as it starts: events count from then on.
        int n = 0;
        ASSERT_TRUE(e2e::waitFor(
            [&] {
                push({"probe" + std::to_string(++n)});
                usleep(100 * 1000);
                return got().count > 0;
            },
            kAnswerMs))
            << daemon.mainLog();
    }

    e2e::Client client() { return e2e::Client::connect("NamedPipe", daemon.socketPath(), 0); }

    // The answer to a request of `c` for `pool` ("data"/<pool>/<command>).
    Msg ask(e2e::Client& c, const std::string& pool, const std::string& command, const std::string& id) {
        c.send("<packet type='2' id='" + id + "'><origin>" + c.greeting + "</origin><target>" + pool +
               "</target><data><" + pool + ">" + command + "</" + pool + "></data></packet>");
        for (;;) {
            Msg m(c.pipe->readMessage(kAnswerMs));
            if (!m.get()) return m;
            std::string got;
            m->getID(got);
            if (got == id) return m;
            ADD_FAILURE() << "unexpected message: " << agent_test::textOf(m.get());
        }
    }

    Got got() {
        Got g;
        Msg answer(ask(web, "listen", "<got/>", "got" + std::to_string(++m_asked)));
        if (!answer.get()) return g;
        g.count = std::atoi(valueAt(answer.get(), "/data/listen/count").c_str());
        g.last = valueAt(answer.get(), "/data/listen/last");
        g.pid = std::atoi(valueAt(answer.get(), "/data/listen/pid").c_str());
        return g;
    }

    // Has the agent push one event to "qxaevents" per text (its info
    // message), in order, with one control request.
    void push(const std::vector<std::string>& texts) {
        Msg request(agent_test::parseXml("<packet type='2' id='push" + std::to_string(++m_asked) +
                                         "'><origin>test</origin><data><agent_control/></data></packet>"));
        std::unique_ptr<QXL::QXLMessageIterator> it(request->newIterator());
        ASSERT_EQ(0, it->seek(std::string("/data/agent_control")));
        for (const std::string& text : texts) {
            QXL::QXLEvent event;
            event.info = QXL::QXLInfo(text);
            ASSERT_EQ(0, it->newChild(std::string("push")));
            ASSERT_EQ(0, it->putValue(std::string(QXL::QXLEvent::subscriptionName), std::string("name")));
            ASSERT_EQ(0, it->newChild(std::string("data")));
            ASSERT_EQ(0, QXL::QXLWriterID(QXL::QXLEvent::Writer(), QXL::QXLEvent::eventTag)(*it, event));
            ASSERT_EQ(0, it->seekParent());
            ASSERT_EQ(0, it->seekParent());
        }
        it.reset();
        ASSERT_EQ(0, control.pipe->writeMessage(request.release()));
        Msg answer(control.pipe->readMessage(kAnswerMs));
        ASSERT_EQ("ok", e2e::codeOf(answer.get())) << agent_test::textOf(answer.get());
    }

    // The messages of the operation log of the operation `op`: id, message
    // and progress of each, in the log's order.
    std::vector<std::vector<std::string> > operationLog(const std::string& op) {
        const std::string where = "pager.op_log.op = '" + op + "'";
        Msg answer(control.ask(agent_test::request(
            "<pager><select><field>pager.op_log.id</field><field>pager.op_log.message</field>"
            "<field>pager.op_log.progress</field><where>" +
                agent_test::b64(where) + "</where><limit><count>100</count><offset>0</offset></limit></select></pager>",
            "log" + std::to_string(++m_asked), "test")));
        std::vector<std::vector<std::string> > rows;
        std::unique_ptr<QXL::QXLMessageIterator> it(answer.get() ? answer->newIterator() : nullptr);
        if (!it || it->seek(std::string("/data/pager/row_set")) != 0 || it->firstChild(std::string("row")) != 0)
            return rows;
        do {
            std::vector<std::string> row;
            std::unique_ptr<QXL::QXLMessageIterator> cell(it->clone(false));
            if (cell->firstChild(std::string("param")) == 0) {
                do {
                    std::string value;
                    cell->getValueBase64(value, std::string("value"));
                    row.push_back(value);
                } while (cell->nextSibling(std::string("param")) == 0);
            }
            rows.push_back(row);
        } while (it->nextSibling(std::string("row")) == 0);
        return rows;
    }

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path(), QXCPD_TESTOPS_PATH};
    e2e::Client web;
    e2e::Client control;

private:
    int m_asked = 0;
};

TEST_F(QxcpdEvents, PushedEventReachesTheSubscribedWorkerOnceAndNoOtherPool) {
    Msg soloBefore(ask(web, "solo", "<echo/>", "solo1"));
    ASSERT_EQ("ok", e2e::codeOf(soloBefore.get()));
    const int served = std::atoi(valueAt(soloBefore.get(), "/data/solo/served").c_str());
    const Got before = got();

    push({"e1"});
    ASSERT_TRUE(e2e::waitFor([&] { return got().last == "e1"; }, kAnswerMs));
    usleep(300 * 1000);
    EXPECT_EQ(before.count + 1, got().count) << "once";

    // The other pool was handed nothing but its own request.
    Msg soloAfter(ask(web, "solo", "<echo/>", "solo2"));
    EXPECT_EQ(served + 1, std::atoi(valueAt(soloAfter.get(), "/data/solo/served").c_str()));
}

TEST_F(QxcpdEvents, WebClientCannotHaveEventsSentToIt) {
    e2e::Client other = client();
    // Neither the workers' subscription notice nor the agent's own
    // subscription command makes the daemon push events to a web client.
    other.send("<packet id='s1'><origin>" + other.greeting + "</origin><target>" + QXL::QXL_POOL_SUBSCRIBE +
               "</target><data><name>qxaevents</name></data></packet>");
    other.send("<packet type='2' id='s2'><origin>" + other.greeting +
               "</origin><data><system><subscribe><name>qxaevents</name></subscribe></system></data></packet>");
    Msg subscribed(other.pipe->readMessage(kAnswerMs));
    ASSERT_TRUE(subscribed.get());
    std::string id;
    subscribed->getID(id);
    EXPECT_EQ("s2", id);
    push({"e2"});
    ASSERT_TRUE(e2e::waitFor([&] { return got().last == "e2"; }, kAnswerMs));
    Msg stray(other.pipe->readMessage(1000));
    EXPECT_FALSE(stray.get()) << agent_test::textOf(stray.get());
}

TEST_F(QxcpdEvents, WebClientCannotForgeEvents) {
    const Got before = got();
    e2e::Client other = client();
    // An event of the web client's making, under the agent's name as
    // origin: refused, with an answer when one is wanted.
    other.send("<packet id='f1'><origin>qxagent</origin><target>" + std::string(QXL::QXLEvent::subscriptionName) +
               "</target><data><event><info><message>forged</message></info></event></data></packet>");
    Msg refused(other.ask("<packet type='2' id='f2'><origin>xslt</origin><target>" +
                              std::string(QXL::QXLRequestProgressData::subscriptionName) +
                              "</target><data><progress><id>forged-op</id><operation>xslt.forged</operation>"
                              "</progress></data></packet>",
                          kAnswerMs));
    EXPECT_EQ("400", e2e::codeOf(refused.get())) << agent_test::textOf(refused.get());
    push({"genuine"});
    ASSERT_TRUE(e2e::waitFor([&] { return got().last == "genuine"; }, kAnswerMs));
    EXPECT_EQ(before.count + 1, got().count) << "the forged event never reached the worker";
    EXPECT_TRUE(operationLog("xslt.forged").empty()) << "nor the operation log";
}

TEST_F(QxcpdEvents, SuccessorOfAKilledWorkerReceivesEventsAgain) {
    const pid_t victim = got().pid;
    ASSERT_GT(victim, 0);
    ASSERT_EQ(0, kill(victim, SIGKILL));
    int n = 0;
    Got now;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            push({"again" + std::to_string(++n)});
            usleep(100 * 1000);
            now = got();
            return now.pid > 0 && now.pid != victim && now.count > 0;
        },
        kAnswerMs))
        << daemon.mainLog();
    push({"after"});
    EXPECT_TRUE(e2e::waitFor([&] { return got().last == "after"; }, kAnswerMs));
}

TEST_F(QxcpdEvents, FloodOfEventsLeavesRequestsAnsweredAndLosesNone) {
    const int before = got().count;
    const int kEvents = 500;
    std::vector<std::string> texts;
    for (int i = 0; i < kEvents; ++i) texts.push_back("f" + std::to_string(i));
    push(texts);
    // Requests are answered while the events arrive.
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(got().count, before);
        EXPECT_EQ("ok", e2e::codeOf(Msg(ask(web, "solo", "<echo/>", "flood" + std::to_string(i))).get()));
    }
    EXPECT_TRUE(e2e::waitFor([&] { return got().count == before + kEvents; }, kAnswerMs));
    EXPECT_EQ("f" + std::to_string(kEvents - 1), got().last);
}

TEST_F(QxcpdEvents, ProgressOfAPooledOperatorReachesTheOperationLog) {
    Msg answer(ask(web, "listen", "<progress><text>halfway</text><percent>50</percent><status>1</status></progress>",
                   "prog-1"));
    ASSERT_EQ("ok", e2e::codeOf(answer.get())) << agent_test::textOf(answer.get());
    EXPECT_EQ("0", valueAt(answer.get(), "/data/listen/rc"));
    std::vector<std::vector<std::string> > log;
    EXPECT_TRUE(e2e::waitFor([&] { return !(log = operationLog("listen.step")).empty(); }, kAnswerMs))
        << daemon.mainLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ((std::vector<std::string>{"prog-1", "halfway", "50"}), log[0]);
}

}  // namespace
