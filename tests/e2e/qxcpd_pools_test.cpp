// qxcpd's own operator pools, with the test build of the daemon
// (QXCPD_TESTOPS_PATH: pools "echo" of three workers, "solo" and "listen" of one, see
// qxcpd_test_operators.cpp) beside the real agent: web clients' requests
// reach the pools and come back, with the agent up and down; the pools'
// settings at start and after SIGHUP; a worker killed mid-request; a
// stylesheet worker whose extension function throws; clients
// with requests in flight at once; SIGTERM ending every worker, in the
// foreground and as a daemon; and the daemon's descriptors across many
// connections.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using e2e::DaemonProcess;

const int kAnswerMs = 15000;
const int kAgentDown = 0x400;
const int kEchoWorkers = 3;
// The test pools: "echo", "solo" (one) and "listen" (one).
const int kTestWorkers = kEchoWorkers + 1 + 1;
// The daemon's own pools ("xslt", "webcp" and "qxcpsummarym", 8 workers
// each, and "qxcpwatcher", one) run beside the test pools.
const int kEngineWorkers = 8 + 8 + 8 + 1;

const char kSections[] =
    "<operators><default_pool><timeout_process>30</timeout_process><color>grey</color></default_pool>"
    "<echo><color>red</color><size>3</size></echo></operators>";
const char kEchoSettings[] = "<settings><color>red</color><size>3</size></settings>";
const char kDefaultSettings[] = "<settings><timeout_process>30</timeout_process><color>grey</color></settings>";

// How a request holds its worker (see qxcpd_test_operators.cpp).
struct Hold {
    int sleepMs = 0;
    std::string mark;   // the worker writes its pid here when it starts
    std::string until;  // the hold ends once this exists
};

std::string echoRequest(const std::string& pool, const std::string& id, const std::string& origin,
                        const std::string& value, const Hold& hold = Hold()) {
    std::string command = "<value>" + value + "</value>";
    if (hold.sleepMs > 0) command += "<sleep>" + std::to_string(hold.sleepMs) + "</sleep>";
    if (!hold.mark.empty()) command += "<mark>" + hold.mark + "</mark>";
    if (!hold.until.empty()) command += "<until>" + hold.until + "</until>";
    return "<packet type='2' id='" + id + "'><origin>" + origin + "</origin><target>" + pool + "</target><data><" +
           pool + "><echo>" + command + "</echo></" + pool + "></data></packet>";
}

// What an answer of a pool holds.
struct Echo {
    std::string id = "<none>";
    std::string target;
    std::string code;  // "ok" or the error code
    std::string error;
    std::string value;
    std::string settings;
    int type = -1;
    pid_t pid = -1;
};

// An answer of a pool: the values are under "data"/<the pool>, the pool
// being the answer's origin.
Echo readEcho(const QXL::QXLMessage* m) {
    Echo e;
    e.code = e2e::codeOf(m);
    if (!m) return e;
    m->getID(e.id);
    e.target = m->getTarget();
    e.error = agent_test::valueAt(m, "/data/error/message");
    const std::string at = "/data/" + m->getOrigin() + "/";
    e.value = agent_test::valueAt(m, at + "value");
    e.type = std::atoi(agent_test::valueAt(m, at + "type").c_str());
    e.pid = std::atoi(agent_test::valueAt(m, at + "pid").c_str());
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    if (it && it->seek(at + "settings") == 0) {
        char* text = it->serializeFromChild();
        e.settings = text ? text : "";
        std::free(text);
    }
    return e;
}

// Reads the answers to `ids`, in whatever order they come; answers
// missing after the time-out are absent from the result.
std::map<std::string, Echo> answersTo(e2e::Client& c, const std::vector<std::string>& ids, int ms = kAnswerMs) {
    std::set<std::string> waiting(ids.begin(), ids.end());
    std::map<std::string, Echo> got;
    long long end = qxl_test::nowMs() + ms;
    while (!waiting.empty()) {
        long long left = end - qxl_test::nowMs();
        if (left <= 0) break;
        Msg m(c.pipe->readMessage(static_cast<int>(left)));
        if (!m.get()) break;
        Echo e = readEcho(m.get());
        if (waiting.erase(e.id) == 1) {
            got[e.id] = e;
        } else {
            ADD_FAILURE() << "unexpected message: " << agent_test::textOf(m.get());
        }
    }
    for (const std::string& id : waiting) ADD_FAILURE() << "no answer to " << id;
    return got;
}

int countEntries(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return -1;
    int n = 0;
    while (struct dirent* e = readdir(d.get()))
        if (e->d_name[0] != '.') ++n;
    return n;
}

int descriptorsOf(pid_t pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }

class QxcpdPools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
    }
    void startDaemon(const std::string& sections = kSections) {
        daemon.writeConfig(daemon.configText(sections));
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        // Besides the test pools the daemon runs its own pools (their
        // worker count is the pools' cap, 8).
        ASSERT_TRUE(e2e::waitFor([&] { return workers().size() == kTestWorkers + kEngineWorkers; }, kAnswerMs))
            << "the workers of echo, solo, listen, xslt, webcp, qxcpsummarym and qxcpwatcher";
    }
    e2e::Client client() { return e2e::Client::connect("NamedPipe", daemon.socketPath(), 0); }

    // The daemon's children: the pools' workers.
    std::set<pid_t> workers() const {
        std::set<pid_t> out;
        for (pid_t p : daemon.sessionProcesses())
            if (p != daemon.pid() && e2e::parentOf(p) == daemon.pid()) out.insert(p);
        return out;
    }

    Echo ask(e2e::Client& c, const std::string& pool, const std::string& id, const std::string& value = "v") {
        c.send(echoRequest(pool, id, c.greeting, value));
        return answersTo(c, {id})[id];
    }

    std::string path(const std::string& name) const { return root.path() + "/" + name; }
    // The pid a holding request wrote to its mark, once it is there.
    pid_t markedPid(const std::string& mark) const {
        std::string text;
        e2e::waitFor([&] { return !(text = e2e::readText(mark)).empty(); }, kAnswerMs);
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

    // Every worker of "echo" answers: the pool is filled with requests that
    // hold until all of them run (each on a worker of its own), then
    // released. Their answers, by worker pid.
    std::map<pid_t, Echo> askEveryEchoWorker(e2e::Client& c, const std::string& round) {
        const std::string release = path("release-" + round);
        std::vector<std::string> ids;
        for (int i = 0; i < kEchoWorkers; ++i) {
            Hold hold;
            hold.sleepMs = 60000;
            hold.mark = path("mark-" + round + std::to_string(i));
            hold.until = release;
            ids.push_back(round + std::to_string(i));
            c.send(echoRequest("echo", ids.back(), c.greeting, round, hold));
        }
        std::set<pid_t> marked;
        for (int i = 0; i < kEchoWorkers; ++i) marked.insert(markedPid(path("mark-" + round + std::to_string(i))));
        EXPECT_EQ(static_cast<size_t>(kEchoWorkers), marked.size()) << "a worker each";
        root.write("release-" + round, "");
        std::map<pid_t, Echo> answers;
        for (const auto& entry : answersTo(c, ids)) {
            EXPECT_EQ("ok", entry.second.code) << entry.first << " " << entry.second.error;
            answers[entry.second.pid] = entry.second;
        }
        EXPECT_EQ(marked.size(), answers.size());
        return answers;
    }

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path(), QXCPD_TESTOPS_PATH};
};

TEST_F(QxcpdPools, RequestReachesThePoolAndComesBackToItsClientWithTheAgentUpOrDown) {
    startDaemon();
    const std::set<pid_t> pools = workers();
    e2e::Client web = client();
    e2e::Client other = client();
    ASSERT_EQ("webclient1", web.greeting);
    ASSERT_EQ("webclient2", other.greeting);

    Echo up = ask(web, "echo", "e1", "hello");
    ASSERT_EQ("ok", up.code) << up.error << daemon.mainLog();
    EXPECT_EQ("e1", up.id);
    EXPECT_EQ("webclient1", up.target);
    EXPECT_EQ("hello", up.value);
    EXPECT_EQ(QXL::QXL_TYPE_WANT_REPLY, up.type & (QXL::QXL_TYPE_WANT_REPLY | kAgentDown)) << up.type;
    EXPECT_EQ(1u, pools.count(up.pid)) << "served by a worker of the daemon";

    Echo solo = ask(other, "solo", "s1", "there");
    ASSERT_EQ("ok", solo.code) << solo.error;
    EXPECT_EQ("webclient2", solo.target);
    EXPECT_EQ("there", solo.value);
    EXPECT_EQ(1u, pools.count(solo.pid));
    EXPECT_NE(up.pid, solo.pid);

    // The agent gone: the ping finds it unreachable, the request is marked
    // and still served.
    agent.signal(SIGTERM);
    for (const char* pool : {"echo", "solo"}) {
        const std::string id = std::string("down-") + pool;
        Echo down = ask(web, pool, id, "still");
        ASSERT_EQ("ok", down.code) << pool << " " << down.error << daemon.mainLog();
        EXPECT_EQ(id, down.id);
        EXPECT_EQ("webclient1", down.target);
        EXPECT_EQ("still", down.value);
        EXPECT_EQ(kAgentDown | QXL::QXL_TYPE_WANT_REPLY, down.type & (kAgentDown | QXL::QXL_TYPE_WANT_REPLY))
            << pool << " " << down.type;
    }
}

TEST_F(QxcpdPools, PoolsGetTheirOwnSettingsOrTheDefaultAndNewOnesAfterSighup) {
    startDaemon();
    e2e::Client web = client();
    std::map<pid_t, Echo> first = askEveryEchoWorker(web, "a");
    for (const auto& entry : first) EXPECT_EQ(kEchoSettings, entry.second.settings) << entry.first;
    EXPECT_EQ(kDefaultSettings, ask(web, "solo", "s1").settings);

    // Busy workers while the new settings come: they take them once free.
    const std::string release = path("release-busy");
    std::vector<std::string> busy;
    for (int i = 0; i < kEchoWorkers; ++i) {
        Hold hold;
        hold.sleepMs = 60000;
        hold.mark = path("mark-busy" + std::to_string(i));
        hold.until = release;
        busy.push_back("busy" + std::to_string(i));
        web.send(echoRequest("echo", busy.back(), web.greeting, "busy", hold));
    }
    for (int i = 0; i < kEchoWorkers; ++i) ASSERT_GT(markedPid(path("mark-busy" + std::to_string(i))), 0);

    daemon.writeConfig(daemon.configText(
        "<operators><default_pool><color>blue</color></default_pool>"
        "<echo><color>green</color><extra><deep>1</deep></extra></echo></operators>"));
    daemon.signal(SIGHUP);
    const std::string newDefault = "<settings><color>blue</color></settings>";
    int n = 0;
    std::string seen;
    EXPECT_TRUE(e2e::waitFor([&] { return (seen = ask(web, "solo", "poll" + std::to_string(++n)).settings) == newDefault; },
                             kAnswerMs))
        << seen << daemon.mainLog();

    root.write("release-busy", "");
    for (const auto& entry : answersTo(web, busy)) EXPECT_EQ("ok", entry.second.code) << entry.first;
    std::map<pid_t, Echo> after = askEveryEchoWorker(web, "b");
    for (const auto& entry : after)
        EXPECT_EQ("<settings><color>green</color><extra><deep>1</deep></extra></settings>", entry.second.settings)
            << entry.first;
}

TEST_F(QxcpdPools, WorkerKilledMidRequestAnswersAnErrorAndIsReplaced) {
    startDaemon();
    const std::set<pid_t> before = workers();
    e2e::Client victim = client();
    e2e::Client bystander = client();

    Hold hold;
    hold.sleepMs = 60000;
    hold.mark = path("mark-slow");
    victim.send(echoRequest("echo", "slow", victim.greeting, "slow", hold));
    const pid_t serving = markedPid(hold.mark);
    ASSERT_EQ(1u, before.count(serving)) << serving;
    ASSERT_EQ(0, kill(serving, SIGKILL));

    Echo error = answersTo(victim, {"slow"})["slow"];
    EXPECT_EQ("-1", error.code) << "an error answer, not silence";
    EXPECT_EQ("operator process died", error.error);
    EXPECT_EQ("webclient1", error.target);
    EXPECT_TRUE(daemon.waitLog("echo has died while processing of a message from webclient1")) << daemon.mainLog();

    // Others are served meanwhile, the killed worker's client too.
    EXPECT_EQ("ok", ask(bystander, "echo", "b1").code);
    EXPECT_EQ("ok", ask(bystander, "solo", "b2").code);
    EXPECT_EQ("ok", ask(victim, "echo", "v1").code);

    // A new worker takes its place and answers.
    std::set<pid_t> now;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            now = workers();
            return now.size() == before.size() && now.count(serving) == 0;
        },
        kAnswerMs));
    std::set<pid_t> fresh;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(fresh, fresh.end()));
    ASSERT_EQ(1u, fresh.size());
    std::map<pid_t, Echo> answers = askEveryEchoWorker(bystander, "r");
    EXPECT_EQ(1u, answers.count(*fresh.begin())) << "the new worker answers";
    EXPECT_EQ(0u, answers.count(serving));
    EXPECT_EQ(kEchoSettings, answers[*fresh.begin()].settings) << "with the pool's settings";
}

// A stylesheet of the "xslt" pool calling the test build's extension
// functions (namespace prefix "test").
std::string testSheet(const std::string& body) {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:test='http://qxcp.local/xsl/cp/test'><xsl:output method='text'/>"
           "<xsl:template match='/'>" +
           body + "</xsl:template></xsl:stylesheet>";
}

// "process" of the stylesheet at `path` (inside the stylesheet directory).
std::string xsltRequest(const std::string& id, const std::string& origin, const std::string& path) {
    return "<packet type='2' id='" + id + "'><origin>" + origin +
           "</origin><target>xslt</target><data><xslt><process><stylesheet><path>" + path +
           "</path></stylesheet></process></xslt></data></packet>";
}

// The error code of an answer of "xslt" ("ok" without one) and its output.
std::pair<std::string, std::string> xsltAnswer(const QXL::QXLMessage* m) {
    if (!m) return {"<no answer>", ""};
    for (const char* at : {"/data/xslt/error", "/data/error"})
        if (agent_test::has(m, at)) return {agent_test::valueAt(m, std::string(at) + "/code"), ""};
    return {"ok", agent_test::has(m, "/data/xslt/output") ? agent_test::base64At(m, "/data/xslt/output") : ""};
}

TEST_F(QxcpdPools, XsltWorkerSurvivesAnExtensionFunctionThatThrows) {
    const std::string mark = path("thrower");
    root.write("xsl/throws.xsl", testSheet("<xsl:value-of select=\"test:throw('" + mark + "')\"/>"));
    root.write("xsl/pid.xsl", testSheet("<xsl:value-of select='test:pid()'/>"));
    startDaemon();
    const std::set<pid_t> before = workers();
    e2e::Client web = client();

    Msg failed(web.ask(xsltRequest("t1", web.greeting, "throws.xsl"), kAnswerMs));
    EXPECT_EQ("10000", xsltAnswer(failed.get()).first) << "the transformation's failure\n"
                                                       << agent_test::textOf(failed.get()) << daemon.mainLog();
    const pid_t thrower = markedPid(mark);
    ASSERT_EQ(1u, before.count(thrower)) << thrower;
    EXPECT_TRUE(daemon.waitLog("test:throw() : unexpected failure: thrown on purpose by the test build"))
        << daemon.mainLog();

    // The worker that ran it serves ordinary transformations again (the pool
    // may hand them to its other workers first).
    bool servedByThrower = false;
    for (int i = 0; i < 3 * kEngineWorkers && !servedByThrower; ++i) {
        const std::string id = "p" + std::to_string(i);
        Msg reply(web.ask(xsltRequest(id, web.greeting, "pid.xsl"), kAnswerMs));
        const auto answer = xsltAnswer(reply.get());
        ASSERT_EQ("ok", answer.first) << id << "\n" << agent_test::textOf(reply.get()) << daemon.mainLog();
        servedByThrower = std::atoi(answer.second.c_str()) == thrower;
    }
    EXPECT_TRUE(servedByThrower) << "the worker " << thrower << " never answered again";
    EXPECT_TRUE(e2e::processAlive(thrower));
    EXPECT_EQ(before, workers()) << "no worker was replaced";
    EXPECT_EQ(std::string::npos, daemon.mainLog().find("has died")) << daemon.mainLog();
}

TEST_F(QxcpdPools, ClientsWithRequestsInFlightAtOnceAllGetTheirAnswers) {
    startDaemon();
    const int kClients = 4, kRequests = 20;
    std::vector<e2e::Client> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(client());
    for (int r = 0; r < kRequests; ++r) {
        for (e2e::Client& c : clients) {
            Hold hold;
            hold.sleepMs = 5;
            const std::string pool = r % 4 == 3 ? "solo" : "echo";
            c.send(echoRequest(pool, c.greeting + "-" + std::to_string(r), c.greeting, std::to_string(r), hold));
        }
    }
    for (e2e::Client& c : clients) {
        std::vector<std::string> ids;
        for (int r = 0; r < kRequests; ++r) ids.push_back(c.greeting + "-" + std::to_string(r));
        std::map<std::string, Echo> answers = answersTo(c, ids, 60000);
        EXPECT_EQ(static_cast<size_t>(kRequests), answers.size()) << c.greeting << "\n" << daemon.mainLog();
        for (const auto& entry : answers) {
            EXPECT_EQ("ok", entry.second.code) << entry.first << " " << entry.second.error;
            EXPECT_EQ(c.greeting, entry.second.target);
            EXPECT_EQ(c.greeting + "-" + entry.second.value, entry.first) << "the answer to its own request";
        }
    }
}

// SIGTERM while pools run (one worker busy): the daemon ends with every
// worker, whether it runs as a daemon, in the foreground leading a session
// of its own, or in the foreground inside its starter's session.
enum class Start { Daemon, Foreground, ForegroundInStartersSession };

std::string nameOf(Start how) {
    switch (how) {
    case Start::Daemon:
        return "Daemon";
    case Start::Foreground:
        return "Foreground";
    default:
        return "ForegroundInStartersSession";
    }
}
void PrintTo(Start how, std::ostream* out) { *out << nameOf(how); }

class QxcpdPoolsStop : public QxcpdPools, public ::testing::WithParamInterface<Start> {};

TEST_P(QxcpdPoolsStop, SigtermEndsTheDaemonAndEveryWorker) {
    const Start how = GetParam();
    daemon.writeConfig(daemon.configText(kSections));
    if (how == Start::Daemon) {
        ASSERT_TRUE(daemon.startDaemon()) << daemon.errors() << daemon.mainLog();
    } else {
        ASSERT_TRUE(daemon.startForeground({}, how == Start::Foreground)) << daemon.errors() << daemon.mainLog();
    }
    const pid_t pid = daemon.pid();
    EXPECT_EQ(how != Start::ForegroundInStartersSession, pid == getsid(pid));
    ASSERT_TRUE(e2e::waitFor([&] { return workers().size() == kTestWorkers + kEngineWorkers; }, kAnswerMs));
    e2e::Client web = client();
    Hold hold;
    hold.sleepMs = 60000;
    hold.mark = path("mark-busy");
    web.send(echoRequest("echo", "busy", web.greeting, "busy", hold));
    ASSERT_GT(markedPid(hold.mark), 0);
    const std::vector<pid_t> processes = daemon.sessionProcesses();
    EXPECT_EQ(static_cast<size_t>(1 + kTestWorkers + kEngineWorkers), processes.size()) << "the daemon and its workers";

    daemon.signal(SIGTERM);
    if (how == Start::Daemon) {
        EXPECT_TRUE(e2e::waitFor([&] { return !e2e::processAlive(pid); }, 30000));
    } else {
        int status = daemon.waitLaunched(30000);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    EXPECT_TRUE(daemon.waitLog("qxcpd finished")) << daemon.mainLog();
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            return std::none_of(processes.begin(), processes.end(), [](pid_t p) { return e2e::processAlive(p); });
        },
        5000))
        << "a process of the daemon outlived it";
    if (how != Start::ForegroundInStartersSession) {
        EXPECT_TRUE(daemon.sessionProcesses().empty()) << "a process of the daemon's session outlived it";
    }
    daemon.forget();
}

INSTANTIATE_TEST_SUITE_P(StartModes, QxcpdPoolsStop,
                         ::testing::Values(Start::Daemon, Start::Foreground, Start::ForegroundInStartersSession),
                         [](const ::testing::TestParamInfo<Start>& info) { return nameOf(info.param); });

TEST_F(QxcpdPools, ConnectionsLeaveNoDescriptorBehind) {
    startDaemon();
    // The count is taken with one client connected and served, so that
    // whatever the daemon opens on first use is counted; that client stays.
    e2e::Client first = client();
    ASSERT_EQ("ok", ask(first, "echo", "w1").code);
    const int baseline = descriptorsOf(daemon.pid());
    ASSERT_GT(baseline, 0);
    // Each worker holds one of the daemon's descriptors, and a pool may
    // grow by a worker while requests wait for a replaced one: the count
    // to come back to is the baseline with the workers added since.
    const int workers = e2e::childrenOf(daemon.pid());
    // The daemon closes a departed client's end in its own time.
    auto settled = [&] {
        return e2e::waitFor(
            [&] { return descriptorsOf(daemon.pid()) == baseline + e2e::childrenOf(daemon.pid()) - workers; },
            kAnswerMs);
    };
    auto census = [&] {
        return std::to_string(descriptorsOf(daemon.pid())) + " descriptors, " + std::to_string(baseline) +
               " before; " + std::to_string(e2e::childrenOf(daemon.pid())) + " workers, " + std::to_string(workers) +
               " before";
    };
    for (int i = 0; i < 60; ++i) {
        e2e::Client c = client();
        ASSERT_FALSE(c.greeting.empty());
        if (i % 3 == 0) {
            EXPECT_EQ("ok", ask(c, i % 2 ? "echo" : "solo", "c" + std::to_string(i)).code);
        } else if (i % 3 == 1) {
            c.send(echoRequest("echo", "gone" + std::to_string(i), c.greeting, "x"));
        }
    }
    EXPECT_TRUE(settled()) << census();

    // A worker forked while clients are connected holds none of their
    // connections: it has as many descriptors as one forked at start.
    std::vector<e2e::Client> open;
    for (int i = 0; i < 10; ++i) open.push_back(client());
    EXPECT_EQ(baseline + 10 + e2e::childrenOf(daemon.pid()) - workers, descriptorsOf(daemon.pid()))
        << "a descriptor a connection; " << census();
    const Echo solo = ask(open.front(), "solo", "s1");
    ASSERT_EQ("ok", solo.code);
    const Echo echo = ask(open.front(), "echo", "e1");
    ASSERT_EQ("ok", echo.code);
    ASSERT_EQ(0, kill(solo.pid, SIGKILL));
    Echo again;
    int n = 0;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            again = ask(open.back(), "solo", "s" + std::to_string(++n));
            return again.code == "ok" && again.pid != solo.pid;
        },
        kAnswerMs));
    EXPECT_EQ(descriptorsOf(echo.pid), descriptorsOf(again.pid)) << "worker forked later " << again.pid;
    open.clear();
    EXPECT_TRUE(settled()) << census();
}

}  // namespace
