// The director base with forked operator pools: requests served by worker
// processes, a worker killed under a request, time-outs, repeated ids, pool
// settings, an operator in the director's own process, a worker's questions
// sent in a row, and no zombie or descriptor left behind.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "qxl/director.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/socket_pipes.h"
#include "protocol/time_text.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"

namespace {

// The element's id, worked out at compile time, with which the questions to the helper seek
// "data".
constexpr int kData = QXL::elementId("data");

using namespace QXL;

int g_hookRan = 0;  // set by the fork hook, in the workers only
// The rounds of the director's loop the test has run, and the round in
// which the in-process helper answered each question.
int g_round = 0;
std::vector<int> g_helperRounds;

std::string valueAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    std::string v;
    // A marker instead of an empty string, so that a value that is missing can be told from one
    // that is there but empty. intAt does the same with -12345.
    if (!it || it->getValue(v, path) != 0) return "<none>";
    return v;
}

int intAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    int v = 0;
    if (!it || it->getValue(v, path) != 0) return -12345;
    return v;
}

std::string idOf(const QXLMessage& m) {
    std::string id;
    m.getID(id);
    return id;
}

// The operator the pools serve.
class Echo : public QXLOperatorDemandPrototype {
public:
    // Each name is the element looked for under the target's element. The request iterator stands
    // on that element, while the answers of all commands go directly under the target:
    // "<echo>..</echo><hook/>" sent to "echo" is answered with /data/echo/value, /data/echo/pid
    // and /data/echo/hook in one message.
    Echo() {
        addMethod("echo", QXLOpMethodInfo(&Echo::echo));
        addMethod("sleep", QXLOpMethodInfo(&Echo::sleep));
        addMethod("conf", QXLOpMethodInfo(&Echo::conf));
        addMethod("hook", QXLOpMethodInfo(&Echo::hook));
        addMethod("ask", QXLOpMethodInfo(&Echo::ask));
        addMethod("ask_two", QXLOpMethodInfo(&Echo::askTwo));
        addMethod("gone", QXLOpMethodInfo([](QXLOperatorFunctionalPrototype& op, QXLMessageIterator&,
                                             QXLMessageIterator& answer) {
            // The cast holds because this method is registered on Echo objects only.
            return answer.putValue(static_cast<Echo&>(op).m_gone, std::string("gone"));
        }));
    }
    // The separator keeps repeated notices visible: being told twice would give
    // "client1;client1;".
    void disconnectClient(const std::string& client, const std::string&) override { m_gone += client + ";"; }
    void init() override {
        const QXLMessage* c = getConfiguration();
        std::unique_ptr<const QXLMessageIterator> it(c ? c->newIterator() : nullptr);
        // The root's name is noted here, at start-up, because the configuration is a different
        // document later: init sees the whole "qxcpcon" document, while conf reads the pool's
        // settings under /data/testdir.
        m_initRoot = it && it->seekRoot() == 0 ? it->getName() : "none";
    }
    int echo(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string value;
        request.getValue(value, std::string("value"));
        answer.putValue(value, std::string("value"));
        // The pid tells the tests which process served the request, and whether it was the
        // director's own.
        return answer.putValue(static_cast<int>(getpid()), std::string("pid"));
    }
    int sleep(QXLMessageIterator& request, QXLMessageIterator& answer) {
        int ms = 0;
        request.getValue(ms, std::string("ms"));
        // Blocks the whole worker, which is what keeps it busy for the tests on queues, time-outs
        // and killed workers.
        usleep(static_cast<useconds_t>(ms) * 1000);
        return addOk(answer);
    }
    int conf(QXLMessageIterator&, QXLMessageIterator& answer) {
        std::string color = "none";
        if (const QXLMessage* c = getConfiguration()) color = valueAt(*c, "/data/testdir/configuration/color");
        answer.putValue(color, std::string("color"));
        return answer.putValue(m_initRoot, std::string("init_root"));
    }
    // Reads the copy of the flag in the process that serves the request, so a worker answers 1
    // while the test's own copy stays 0.
    int hook(QXLMessageIterator&, QXLMessageIterator& answer) { return answer.putValue(g_hookRan, std::string("hook")); }
    // Asks the in-process helper through the director and waits for the
    // answer, as an agent client in a worker does.
    int ask(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::string value;
        request.getValue(value, std::string("value"));
        const std::string id = generateID();
        QXLMessage* question = genPacket("helper", QXL_TYPE_WANT_REPLY, id, QXL_PROTOCOL_VERSION);
        std::unique_ptr<QXLMessageIterator> it(question->newIterator());
        it->seek(kData);
        // Relative to "data": "helper" is the target, "echo" its method and "value" the argument.
        // The answer carries its value directly under the target, at /data/helper/value.
        it->putValue(value, std::string("helper/echo/value"));
        if (post(question, -1) != 0) return -1;
        for (;;) {
            auto_destroy<QXLMessage> reply(getAccesser()->receive());
            if (!reply.get()) return -1;
            // Messages with another id are dropped and the wait goes on; only the answer to this
            // question ends it. A null message from receive ends it with -1 instead of looping.
            if (idOf(*reply) == id) return answer.putValue(valueAt(*reply, "/data/helper/value"), std::string("helped"));
        }
    }
    // Asks the helper twice, a while apart, before it reads either answer,
    // as a page sends its questions together.
    int askTwo(QXLMessageIterator&, QXLMessageIterator& answer) {
        std::vector<std::string> ids;
        for (const char* value : {"a", "b"}) {
            // The pause is longer than one 20 ms round of the test's loop, so a first question
            // that left at once would be answered in an earlier round than the second, and
            // g_helperRounds would show it.
            if (!ids.empty()) usleep(50000);
            ids.push_back(generateID());
            QXLMessage* question = genPacket("helper", QXL_TYPE_WANT_REPLY, ids.back(), QXL_PROTOCOL_VERSION);
            std::unique_ptr<QXLMessageIterator> it(question->newIterator());
            it->seek(kData);
            it->putValue(std::string(value), std::string("helper/echo/value"));
            it.reset();
            if (post(question, -1) != 0) return -1;
        }
        std::string helped;
        for (size_t answered = 0; answered < ids.size();) {
            auto_destroy<QXLMessage> reply(getAccesser()->receive());
            if (!reply.get()) return -1;
            // Answers are taken in the order of the questions. One that overtook an earlier one
            // would be dropped here, so this relies on the helper answering in order.
            if (idOf(*reply) != ids[answered]) continue;
            helped += valueAt(*reply, "/data/helper/value") + ";";
            ++answered;
        }
        return answer.putValue(helped, std::string("helped"));
    }

private:
    std::string m_initRoot;
    std::string m_gone;
};

// An operator of the director's own process, reached through a
// once-accesser (the shape of the agent link).
class Helper : public QXLOperatorDemandPrototype {
public:
    Helper() {
        addMethod("echo", QXLOpMethodInfo([](QXLOperatorFunctionalPrototype& op, QXLMessageIterator& request,
                                             QXLMessageIterator& answer) {
            std::string value;
            request.getValue(value, std::string("value"));
            // Works as a record only because the helper runs in the test's process; a worker would
            // add to its own copy of the vector.
            g_helperRounds.push_back(g_round);
            answer.putValue("helper:" + value, std::string("value"));
            // Without an accesser the result becomes 1 instead of 0, so the call does not pass as
            // a success.
            return answer.putValue(static_cast<int>(getpid()), std::string("pid")) + (op.getAccesser() ? 0 : 1);
        }));
    }
};

class HelperFactory : public QXLOpFactory {
public:
    HelperFactory() : QXLOpFactory("helper", 32) {}
    QXLOperatorSP createOperator() override {
        QXLOperatorSP op(new Helper());
        op->setID(getID());
        return op;
    }
    QXLAccesserSP createAccesser(const QXLOperatorSP& op) override {
        return QXLAccesserSP(new QXLAccesserOncePrototype(op, this, false));
    }
};

// A factory whose operator cannot be made in a worker.
class BrokenFactory : public QXLOpFactory {
public:
    BrokenFactory() : QXLOpFactory("broken", 4) {}
    QXLOperatorSP createOperator() override {
        // The director can make the operator and so sets the pool up without trouble, but each
        // forked worker gets a null operator and cannot start.
        if (QXLWorkerGroup::inWorkerProcess()) return QXLOperatorSP();
        return QXLOperatorSP(new Echo());
    }
    QXLAccesserSP createAccesser(const QXLOperatorSP& op) override {
        return QXLAccesserSP(new QXLAccesserPoolPrototype(op, this, 1, 0, 1));
    }
};

boost::intrusive_ptr<QXLOpFactory> g_broken(new BrokenFactory());
// Two workers from the start, so that two requests run at the same time and a third has to wait.
// The tests name the pools by their first argument.
boost::intrusive_ptr<QXLOpFactory> g_echo = makeOperatorFactory<Echo, char const*, 2, 0, 2, true>("echo", "", 1);
// One worker and no growth: a second request has to queue behind the first, and the tests that
// kill a worker know which process they hit.
boost::intrusive_ptr<QXLOpFactory> g_solo = makeOperatorFactory<Echo, char const*, 1, 0, 1, true>("solo", "", 2);
// One worker to start with, three at most (two on a one-processor machine).
boost::intrusive_ptr<QXLOpFactory> g_growing = makeOperatorFactory<Echo, char const*, 1, 3, 1, true>("growing", "", 5);
boost::intrusive_ptr<QXLOpFactory> g_single = makeOperatorFactory<Echo, char const*, 1, 1, 1, true>("single", "", 3);
boost::intrusive_ptr<QXLOpFactory> g_helper(new HelperFactory());

// "echo" has settings of its own and gets red; a pool without an entry, such as "solo", falls back
// to default_pool and gets grey.
const char kConfiguration[] =
    "<qxcpcon><operators><default_pool><color>grey</color></default_pool>"
    "<echo><color>red</color></echo></operators></qxcpcon>";

// This form of parse takes a writable, zero-terminated buffer, hence the copy with '\0' added. The
// caller receives a new message and has to destroy it or hand it on.
QXLMessage* parseXml(const std::string& text) {
    QXLBinary* m = new QXLBinary();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_EQ(m->parse(buffer.data()), 0);
    return m;
}

// Counts the entries of /proc/self/fd without "." and "..". The descriptor opendir uses for the
// listing is counted too, but in every call alike, so two counts can be compared.
size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// What reaches the test's client connection.
class Collector : public QXLTaskHandlerPrototype {
public:
    ~Collector() override {
        // The collector owns what it was handed. Pointers from withId and waitFor are therefore
        // good only as long as the collector lives.
        for (QXLMessage* m : messages) m->destroy();
    }
    void handle(QXLMessage* m) override {
        if (m) messages.push_back(m);
    }
    void connectionLost(int) override { lost = true; }
    // Finds the nth message with the id, counted from 0 in order of arrival. nth is lowered only
    // on a match, because && does not reach it otherwise: with nth 1 the first match is passed
    // over and the second returned.
    const QXLMessage* withId(const std::string& id, size_t nth = 0) const {
        for (QXLMessage* m : messages)
            if (idOf(*m) == id && nth-- == 0) return m;
        return nullptr;
    }
    size_t countId(const std::string& id) const {
        size_t n = 0;
        for (QXLMessage* m : messages)
            if (idOf(*m) == id) ++n;
        return n;
    }
    std::vector<QXLMessage*> messages;
    bool lost = false;
};

class DirectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the loop and the director exist, so that TearDown can demand the same
        // number once both are gone.
        m_fds = openDescriptors();
        loop = new QXLEventLoopPrototype();
        auto_destroy<QXLMessage> configuration(parseXml(kConfiguration));
        director = new QXLDirectorPrototype("testdir", loop, configuration.get());
        // Has to be set before runOperators, which forks the first workers; a worker forked
        // earlier would not run the hook.
        director->setForkHook([] { g_hookRan = 1; });
        const std::vector<std::string> names = {"echo", "solo", "single", "helper", "growing"};
        ASSERT_EQ(director->addOperators(&names), 5);
        ASSERT_EQ(director->runOperators(), 0);

        QXLEventLoopPipeSP directorEnd;
        // A connected pair stands in for a client that connects: the director gets one end and
        // names it "client1", the test keeps the other and runs it on the same loop.
        ASSERT_EQ(QXLSocketPairPipePrototype::createPair(directorEnd, client), 0);
        director->newClient(directorEnd);
        ASSERT_TRUE(director->findAccesser("client1"));
        collector = new Collector();
        client->setDefaultHandler(collector);
        ASSERT_EQ(client->init(loop), 0);
    }

    void TearDown() override {
        // The handler is taken off first, so closing the pipe no longer reaches the collector. The
        // director shuts down its workers while the loop still exists, and the loop goes last.
        client->setDefaultHandler(QXLTaskHandlerSP());
        client->forceClose();
        client.reset();
        collector.reset();
        director->shutdown();
        director.reset();
        loop->closeAll();
        loop.reset();
        // Every worker was waited for, and nothing stays open.
        errno = 0;
        // With WNOHANG the call would give 0 for a child still running and a pid for one that has
        // ended but was not waited for. Only -1 with ECHILD means that no child is left at all.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(openDescriptors(), m_fds);
    }

    // Sends a request from the client: target, command XML under
    // "data"/<target>, id, time-out (0: none).
    void request(const std::string& target, const std::string& command, const std::string& id, int timeout = 0,
                 bool wantReply = true) {
        // For example, target "solo" with command "<echo/>" gives
        // <packet><data><solo><echo/></solo></data></packet>. The origin set below is the name the
        // answer is addressed to.
        QXLMessage* m = parseXml("<packet><data><" + target + ">" + command + "</" + target + "></data></packet>");
        m->setTarget(target);
        m->setOrigin("client1");
        m->setID(id);
        m->setType(wantReply ? QXL_TYPE_WANT_REPLY : 0);
        if (timeout > 0) m->setTimeout(timeout);
        ASSERT_EQ(client->sendMessage(m), 0);
    }

    // The director, the client's pipe and the helper all live on this loop in the test's thread,
    // so nothing moves on unless it is run. The condition is checked before each round, so one
    // that already holds costs none; false means that the deadline passed first.
    bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ++g_round;
            loop->runOnce(20);
        }
        return true;
    }

    // Gives null when the message has not come in time, so callers check the pointer before they
    // read from it. With nth 1 it waits for a second message of the same id.
    const QXLMessage* waitFor(const std::string& id, size_t nth = 0, int ms = 10000) {
        pumpUntil([&] { return collector->withId(id, nth) != nullptr; }, ms);
        return collector->withId(id, nth);
    }

    // Null for a name the director does not know and for an operator without worker processes,
    // such as "helper". The group belongs to the accesser, so the pointer must not outlive that.
    QXLWorkerGroup* workers(const std::string& pool) {
        QXLAccesserSP accesser = director->findAccesser(pool);
        if (auto* p = dynamic_cast<QXLAccesserPoolPrototype*>(accesser.get())) return p->getWorkers();
        if (auto* s = dynamic_cast<QXLAccesserSinglePrototype*>(accesser.get())) return s->getWorkers();
        return nullptr;
    }

    QXLEventLoopSP loop;
    QXLDirectorSP director;
    QXLEventLoopPipeSP client;
    boost::intrusive_ptr<Collector> collector;

private:
    size_t m_fds = 0;
};

TEST_F(DirectorTest, PoolsServeRequestsInWorkerProcesses) {
    ASSERT_NE(workers("echo"), nullptr);
    EXPECT_EQ(workers("echo")->pids().size(), 2u);
    EXPECT_EQ(workers("single")->pids().size(), 1u);

    // Two commands in one message: both are run by the same worker and answered together.
    request("echo", "<echo><value>hello</value></echo><hook/>", "r1");
    request("single", "<echo><value>one</value></echo>", "r2");
    const QXLMessage* r1 = waitFor("r1");
    const QXLMessage* r2 = waitFor("r2");
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r1->getTarget(), "client1");
    EXPECT_EQ(r1->getOrigin(), "echo");
    EXPECT_EQ(valueAt(*r1, "/data/echo/value"), "hello");
    EXPECT_NE(intAt(*r1, "/data/echo/pid"), static_cast<int>(getpid()));
    EXPECT_EQ(intAt(*r1, "/data/echo/hook"), 1);  // the fork hook ran in the worker
    EXPECT_EQ(g_hookRan, 0);                       // and not here
    EXPECT_EQ(valueAt(*r2, "/data/single/value"), "one");
    EXPECT_NE(intAt(*r2, "/data/single/pid"), static_cast<int>(getpid()));
}

TEST_F(DirectorTest, BusyWorkersQueueAndEveryRequestIsAnswered) {
    // Three slow requests on two workers: one waits, all are answered, by
    // both workers.
    for (const char* id : {"s1", "s2", "s3"}) request("echo", "<sleep><ms>300</ms></sleep><echo/>", id);
    // Three requests less two busy workers leave one in the queue.
    ASSERT_TRUE(pumpUntil([&] { return workers("echo")->queuedCount() == 1; }, 5000));
    for (const char* id : {"s1", "s2", "s3"}) ASSERT_NE(waitFor(id), nullptr) << id;
    std::set<int> pids;
    for (const char* id : {"s1", "s2", "s3"}) {
        const QXLMessage* r = collector->withId(id);
        EXPECT_EQ(r->getOrigin(), "echo");
        pids.insert(intAt(*r, "/data/echo/pid"));
    }
    EXPECT_EQ(pids.size(), 2u);
    // A worker's "done" follows its answer.
    EXPECT_TRUE(pumpUntil([&] { return workers("echo")->pendingCount() == 0; }));
}

// A pool whose workers are all busy forks one more for a waiting request,
// up to its limit; beyond that requests wait, and each is answered.
TEST_F(DirectorTest, BusyPoolGrowsToItsLimit) {
    QXLWorkerGroup* group = workers("growing");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->pids().size(), 1u);
    const size_t limit = static_cast<size_t>(group->limit());
    // At most two workers per processor and three in all: one processor gives a limit of 2, two or
    // more give 3.
    ASSERT_EQ(limit, static_cast<size_t>(std::min(3, 2 * QXLAccesserPoolPrototype::cpuCount())));
    const std::vector<std::string> ids = {"g1", "g2", "g3", "g4", "g5"};
    // Long enough that the first worker is still busy when a slow fork on a
    // loaded machine brings the last one in.
    for (const std::string& id : ids) request("growing", "<sleep><ms>1000</ms></sleep><echo/>", id);
    // Of the five requests, each worker up to the limit holds one: two wait with a limit of 3,
    // three with a limit of 2.
    ASSERT_TRUE(pumpUntil([&] { return group->queuedCount() == ids.size() - limit; }));
    EXPECT_EQ(group->pids().size(), limit);
    std::set<int> pids;
    for (const std::string& id : ids) {
        const QXLMessage* r = waitFor(id);
        ASSERT_NE(r, nullptr) << id;
        pids.insert(intAt(*r, "/data/growing/pid"));
    }
    EXPECT_EQ(pids.size(), limit);
    EXPECT_EQ(group->pids().size(), limit) << "no more than the limit";
}

TEST_F(DirectorTest, KilledWorkerAnswersErrorAndIsReplaced) {
    QXLWorkerGroup* solo = workers("solo");
    ASSERT_EQ(solo->pids().size(), 1u);
    const pid_t victim = solo->pids()[0];
    request("solo", "<sleep><ms>20000</ms></sleep>", "k1");
    ASSERT_TRUE(pumpUntil([&] { return solo->busyCount() == 1; }));
    // One more round after the worker is marked busy gives the request time to reach it before it
    // is killed.
    loop->runOnce(100);
    ASSERT_EQ(kill(victim, SIGKILL), 0);

    const QXLMessage* error = waitFor("k1");
    ASSERT_NE(error, nullptr);
    // The worker cannot answer any more, so the director answers in its place, with code -1 and
    // the requester as target.
    EXPECT_EQ(intAt(*error, "/data/error/code"), -1);
    EXPECT_EQ(valueAt(*error, "/data/error/message"), "operator process died");
    EXPECT_EQ(error->getTarget(), "client1");

    // Both conditions are needed: the old pid may still be listed, or the list may be empty for a
    // moment before the replacement is forked.
    ASSERT_TRUE(pumpUntil([&] { return solo->pids().size() == 1 && solo->pids()[0] != victim; }));
    errno = 0;
    EXPECT_EQ(waitpid(victim, nullptr, WNOHANG), -1);  // already reaped: no zombie
    EXPECT_EQ(errno, ECHILD);

    request("solo", "<echo><value>again</value></echo>", "k2");
    const QXLMessage* again = waitFor("k2");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(valueAt(*again, "/data/solo/value"), "again");
    EXPECT_EQ(intAt(*again, "/data/solo/pid"), static_cast<int>(solo->pids()[0]));
    // The replacement does not run the lost request again, so the error stays the only answer to
    // "k1".
    EXPECT_EQ(collector->countId("k1"), 1u);
}

TEST_F(DirectorTest, IdleWorkerKilledIsReplacedSilently) {
    QXLWorkerGroup* solo = workers("solo");
    const pid_t victim = solo->pids()[0];
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return solo->pids().size() == 1 && solo->pids()[0] != victim; }));
    loop->runOnce(50);
    // The worker held no request when it died, so there is nobody to tell: the client must not
    // receive anything.
    EXPECT_TRUE(collector->messages.empty());
}

TEST_F(DirectorTest, TimeOutAnswersTheRequesterOnce) {
    const auto start = std::chrono::steady_clock::now();
    request("solo", "<sleep><ms>2500</ms></sleep>", "t1", 1);
    const QXLMessage* error = waitFor("t1");
    ASSERT_NE(error, nullptr);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The worker sleeps for 2500 ms, so an answer before 2400 ms can only come from the one-second
    // time-out.
    EXPECT_LT(waited.count(), 2400);
    EXPECT_EQ(intAt(*error, "/data/error/code"), 307);
    EXPECT_EQ(valueAt(*error, "/data/error/message"), "message processing was timeouted");
    // The worker finishes later; its late answer is passed on like any
    // message, and the worker is free again.
    const QXLMessage* late = waitFor("t1", 1);
    ASSERT_NE(late, nullptr);
    EXPECT_NE(valueAt(*late, "/data/solo/ok"), "<none>");
    // The time-out answered the requester but did not stop the worker, which counts as busy until
    // it has finished.
    ASSERT_TRUE(pumpUntil([&] { return workers("solo")->busyCount() == 0; }));
    EXPECT_EQ(workers("solo")->pendingCount(), 0u);
}

TEST_F(DirectorTest, QueuedRequestThatTimesOutNeverRuns) {
    request("solo", "<sleep><ms>2200</ms></sleep>", "q1");
    request("solo", "<echo><value>late</value></echo>", "q2", 1);
    const QXLMessage* error = waitFor("q2");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(intAt(*error, "/data/error/code"), 307);
    ASSERT_NE(waitFor("q1"), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return workers("solo")->pendingCount() == 0; }));
    // The worker is free by now. Had "q2" still been waiting in the pool, it would run in this
    // time and its answer would raise the count to 2.
    loop->runOnce(300);
    EXPECT_EQ(collector->countId("q2"), 1u);
}

TEST_F(DirectorTest, RepeatedIdDoesNotTouchTheOtherRequest) {
    // Same id twice: the quick one finishing must not end the slow one's
    // time-out, and the time-out must not take the quick one's answer.
    request("echo", "<sleep><ms>2500</ms></sleep>", "dup", 1);
    // The pool has two workers, so this request runs beside the sleeping one instead of waiting
    // for it.
    request("echo", "<echo><value>quick</value></echo>", "dup");
    ASSERT_TRUE(pumpUntil([&] { return collector->countId("dup") >= 2; }, 5000));
    // Timers have a one-second resolution: the time-out may come first.
    const QXLMessage* first = collector->withId("dup", 0);
    const QXLMessage* second = collector->withId("dup", 1);
    // The order of arrival is open, so the two are sorted by content: the one with the value
    // "quick" is the answer, the other has to be the time-out's error.
    if (valueAt(*first, "/data/echo/value") != "quick") std::swap(first, second);
    EXPECT_EQ(valueAt(*first, "/data/echo/value"), "quick");
    EXPECT_EQ(intAt(*second, "/data/error/code"), 307);
}

TEST_F(DirectorTest, PoolsGetTheirOwnSettings) {
    EXPECT_EQ(director->reconfigure(), 0);
    request("echo", "<conf/>", "c1");
    request("solo", "<conf/>", "c2");
    const QXLMessage* c1 = waitFor("c1");
    const QXLMessage* c2 = waitFor("c2");
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(valueAt(*c1, "/data/echo/color"), "red");
    EXPECT_EQ(valueAt(*c2, "/data/solo/color"), "grey");
    // init() saw the whole configuration document.
    EXPECT_EQ(valueAt(*c1, "/data/echo/init_root"), "qxcpcon");

    // A replacement worker starts with the pool's settings.
    const pid_t victim = workers("solo")->pids()[0];
    kill(victim, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return workers("solo")->pids().size() == 1 && workers("solo")->pids()[0] != victim; }));
    request("solo", "<conf/>", "c3");
    const QXLMessage* c3 = waitFor("c3");
    ASSERT_NE(c3, nullptr);
    // The replacement was forked after reconfigure had run, so it must have been given the
    // settings on its own start.
    EXPECT_EQ(valueAt(*c3, "/data/solo/color"), "grey");
}

TEST_F(DirectorTest, SettingsFromTheConfigurationDocument) {
    auto_destroy<QXLMessage> settings(director->buildPoolSettings("echo"));
    ASSERT_NE(settings.get(), nullptr);
    EXPECT_EQ(valueAt(*settings, "/data/testdir/configuration/color"), "red");
    auto_destroy<QXLMessage> fallback(director->buildPoolSettings("unlisted"));
    EXPECT_EQ(valueAt(*fallback, "/data/testdir/configuration/color"), "grey");

    auto_destroy<QXLMessage> bare(parseXml("<qxcpcon><cache/></qxcpcon>"));
    director->setConfiguration(bare.get());
    // A document without an "operators" element has neither an entry for the pool nor a default,
    // so there is nothing to build and reconfigure reports -1.
    EXPECT_EQ(director->buildPoolSettings("echo"), nullptr);
    EXPECT_EQ(director->reconfigure(), -1);
}

TEST_F(DirectorTest, WorkerAsksAnOperatorOfTheDirectorProcess) {
    request("echo", "<ask><value>x</value></ask>", "a1");
    const QXLMessage* answer = waitFor("a1");
    ASSERT_NE(answer, nullptr);
    // The question goes from the worker through the director to the helper and back while the
    // worker blocks in receive. It can only be answered because waitFor keeps the director's loop
    // running meanwhile.
    EXPECT_EQ(valueAt(*answer, "/data/echo/helped"), "helper:x");

    // The helper runs here, in the director's process.
    request("helper", "<echo><value>y</value></echo>", "a2");
    const QXLMessage* direct = waitFor("a2");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(valueAt(*direct, "/data/helper/value"), "helper:y");
    EXPECT_EQ(intAt(*direct, "/data/helper/pid"), static_cast<int>(getpid()));
}

// Questions a worker sends while it serves a request go out together when
// it waits for their answers, so that the director reads them in one round
// instead of waking for each.
TEST_F(DirectorTest, WorkersQuestionsInARowReachTheDirectorTogether) {
    g_helperRounds.clear();
    request("echo", "<ask_two/>", "t1");
    const QXLMessage* answer = waitFor("t1");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(valueAt(*answer, "/data/echo/helped"), "helper:a;helper:b;");
    ASSERT_EQ(g_helperRounds.size(), 2u);
    // The questions were asked 50 ms apart, yet the helper must have seen both in the same round.
    EXPECT_EQ(g_helperRounds[0], g_helperRounds[1]);
}

TEST_F(DirectorTest, UndeliverableMessagesAreAnswered) {
    request("nowhere", "<x/>", "u1");
    const QXLMessage* error = waitFor("u1");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(intAt(*error, "/data/error/code"), 404);
    EXPECT_EQ(valueAt(*error, "/data/error/message"), "unknown target: nowhere");
    request("nowhere", "<x/>", "u2", 0, false);  // no reply wanted: nothing
    request("echo", "<echo/>", "u3");
    // "u3" was sent after "u2" on the same connection, so once its answer is here the director has
    // dealt with "u2" too and the count below is final.
    ASSERT_NE(waitFor("u3"), nullptr);
    EXPECT_EQ(collector->countId("u2"), 0u);

    // A message that could not be delivered (notify code 2) is answered.
    QXLMessage* held = parseXml("<packet><data/></packet>");
    held->setOrigin("client1");
    held->setID("u4");
    held->setType(QXL_TYPE_WANT_REPLY);
    // The message is handed to the director directly, without passing through a connection; its
    // origin and type alone decide that "client1" gets an answer.
    director->notify(held, 2, std::string());
    const QXLMessage* undelivered = waitFor("u4");
    ASSERT_NE(undelivered, nullptr);
    EXPECT_EQ(intAt(*undelivered, "/data/error/code"), -1);
    EXPECT_EQ(valueAt(*undelivered, "/data/error/message"), "message could not be delivered");
}

TEST_F(DirectorTest, ListenerHandsConnectionsToNewClient) {
    char dir[] = "/tmp/qxl-director-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/panel.sock";
    ASSERT_EQ(director->addListener(QXLConnectivityInfo("NamedPipe", path, 0)), 0);
    EXPECT_EQ(director->getListeners().count("NamedPipe"), 1u);

    boost::intrusive_ptr<QXLNamedPipePrototype> web(new QXLNamedPipePrototype());
    QXLConnectionInfo endpoint;
    endpoint.setType("NamedPipe");
    endpoint.setAddress(path);
    ASSERT_EQ(web->connect(endpoint), 0);
    boost::intrusive_ptr<Collector> answers(new Collector());
    web->setDefaultHandler(answers);
    ASSERT_EQ(web->init(loop), 0);
    // The connection is taken in by the director's loop, so it has to run before the new client is
    // known. "client1" is the fixture's own connection, which makes this one "client2".
    ASSERT_TRUE(pumpUntil([&] { return director->findAccesser("client2") != nullptr; }));

    QXLMessage* m = parseXml("<packet><data><echo><echo><value>via socket</value></echo></echo></data></packet>");
    m->setTarget("echo");
    m->setOrigin("client2");
    m->setID("l1");
    m->setType(QXL_TYPE_WANT_REPLY);
    ASSERT_EQ(web->sendMessage(m), 0);
    ASSERT_TRUE(pumpUntil([&] { return answers->withId("l1") != nullptr; }));
    EXPECT_EQ(valueAt(*answers->withId("l1"), "/data/echo/value"), "via socket");

    web->setDefaultHandler(QXLTaskHandlerSP());
    web->forceClose();
    director->getListeners()["NamedPipe"].listener->close();
    // Closing the listener has to remove the socket's entry as well; otherwise the directory could
    // not be removed below.
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    rmdir(dir);
}

TEST_F(DirectorTest, WorkersKeepNoCopyOfTheDirectorsConnections) {
    // A connection in no table of the director: the agent connection of an
    // operator of the director's process.
    QXLEventLoopPipeSP ours, agentSide;
    ASSERT_EQ(QXLSocketPairPipePrototype::createPair(ours, agentSide), 0);
    QXLAccesserOnceSP agentLink(
        new QXLAccesserOncePrototype(ours->getReadHandle(), ours->getWriteHandle(), director, 0));
    // The accesser above was built on the handles of this pipe and is the one to close them;
    // detach makes the pipe let go of them, so they are not closed twice.
    ours->detach();
    boost::intrusive_ptr<Collector> agent(new Collector());
    agentSide->setDefaultHandler(agent);
    ASSERT_EQ(agentSide->init(loop), 0);

    // A worker forked while both are connected...
    const pid_t victim = workers("solo")->pids()[0];
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return workers("solo")->pids().size() == 1 && workers("solo")->pids()[0] != victim; }));
    // ...must not hold them open once the director ends them: their peers
    // see the end.
    director->disconnect(director->findAccesser("client1"));
    agentLink->terminate();
    // A socket's peer sees the end only when every copy of the other side is closed. A forked
    // worker that had kept an inherited copy would hold the connection open, and "lost" would not
    // be set.
    EXPECT_TRUE(pumpUntil([&] { return collector->lost && agent->lost; }, 3000));
    agentSide->setDefaultHandler(QXLTaskHandlerSP());
    agentSide->forceClose();
}

TEST_F(DirectorTest, ClientThatLeavesLeavesTheTableAndWorkersHearOfIt) {
    QXLEventLoopPipeSP directorEnd, second;
    ASSERT_EQ(QXLSocketPairPipePrototype::createPair(directorEnd, second), 0);
    director->newClient(directorEnd);
    boost::intrusive_ptr<Collector> answers(new Collector());
    second->setDefaultHandler(answers);
    ASSERT_EQ(second->init(loop), 0);

    // The client that leaves cannot ask what the workers heard, so the second connection made
    // above does that in its place.
    client->forceClose();
    ASSERT_TRUE(pumpUntil([&] { return !director->findAccesser("client1"); }));

    QXLMessage* m = parseXml("<packet><data><solo><gone/></solo></data></packet>");
    m->setTarget("solo");
    m->setOrigin("client2");
    m->setID("g1");
    m->setType(QXL_TYPE_WANT_REPLY);
    ASSERT_EQ(second->sendMessage(m), 0);
    ASSERT_TRUE(pumpUntil([&] { return answers->withId("g1") != nullptr; }));
    // Exactly one notice, and only for the client that left.
    EXPECT_EQ(valueAt(*answers->withId("g1"), "/data/solo/gone"), "client1;");
    second->setDefaultHandler(QXLTaskHandlerSP());
    second->forceClose();
}

TEST_F(DirectorTest, OperatorThatCannotStartIsRetriedWithoutSpinning) {
    const std::vector<std::string> names = {"broken"};
    ASSERT_EQ(director->addOperators(&names), 1);
    EXPECT_EQ(director->runOperators(), 0);
    request("broken", "<echo/>", "b1", 1);
    // Gathers every pid the pool shows within 2.5 seconds. A pool that forked again at once after
    // each failed start would go through far more than the five allowed below.
    std::set<pid_t> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) {
        for (pid_t pid : workers("broken")->pids()) seen.insert(pid);
        loop->runOnce(20);
    }
    EXPECT_LE(seen.size(), 5u);
    // The request is answered: by the worker's death when it held it, else
    // by its time-out.
    const QXLMessage* error = collector->withId("b1");
    ASSERT_NE(error, nullptr);
    const int code = intAt(*error, "/data/error/code");
    EXPECT_TRUE(code == -1 || code == 307) << code;
    // Whichever of the two ends the request first, the other must not answer it a second time.
    EXPECT_EQ(collector->countId("b1"), 1u);
}

TEST_F(DirectorTest, StopEndsTheLoop) {
    director->stop();
    // stop comes before the loop is entered, so the loop has to remember it and return 0 instead
    // of waiting for events.
    EXPECT_EQ(loop->loop(), 0);
}

}  // namespace
