// Events for operators in worker processes: a worker's subscription on its
// pipe enters its pool in the director's subscriber table, events reach
// every subscribed worker directly (never as queued requests), workers that
// die take their subscriptions along and their successors subscribe again;
// and the reports of a running command: progress events and time-outs that
// move the requester's wait; and a worker is free again once per request.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qxl/accesser_pool.h"
#include "protocol/binary.h"
#include "qxl/director.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/socket_pipes.h"
#include "protocol/time_text.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"
#include "sdk/info_records.h"

namespace {

using namespace QXL;

constexpr int kData = elementId("data");
const char kClient[] = "client1";

std::string valueAt(const QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXLMessageIterator> it(m.newIterator());
    std::string v;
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

class Watcher;

// What a worker subscribed with: every event it gets is acknowledged to the
// test's client, with the worker's pid and its count of events so far.
class EventAck : public QXLTaskHandlerPrototype {
public:
    explicit EventAck(Watcher* op) : m_op(op) {}
    void handle(QXLMessage* message) override;
    void connectionLost(int) override {}

private:
    Watcher* m_op;  // the worker's operator, alive as long as its process
};

// Subscribes on its worker's pipe as it starts: "events" in the pool
// "watch", "other" in the pool "quiet".
class Watcher : public QXLOperatorDemandPrototype {
public:
    Watcher() {
        addMethod("served", QXLOpMethodInfo([](QXLOperatorFunctionalPrototype& op, QXLMessageIterator&,
                                               QXLMessageIterator& answer) {
            return answer.putValue(static_cast<Watcher&>(op).m_served, std::string("served"));
        }));
        addMethod("unsub", QXLOpMethodInfo([](QXLOperatorFunctionalPrototype& op, QXLMessageIterator&,
                                              QXLMessageIterator& answer) {
            Watcher& self = static_cast<Watcher&>(op);
            return self.transport()->unsubscribe(self.name()) == 0 ? addOk(answer) : -1;
        }));
        addMethod("stretch", QXLOpMethodInfo(&Watcher::stretch));
        addMethod("reports", QXLOpMethodInfo(&Watcher::reports));
        addMethod("progress", QXLOpMethodInfo(&Watcher::progress));
    }
    void init() override { transport()->subscribe(name(), new EventAck(this)); }
    void handleIncoming(QXLMessage* message, const QXLAccesserSP& from) override {
        ++m_served;
        QXLOperatorDemandPrototype::handleIncoming(message, from);
    }
    // Reports `seconds` more for this request, then works `ms`.
    int stretch(QXLMessageIterator& request, QXLMessageIterator& answer) {
        int seconds = 0, ms = 0;
        request.getValue(seconds, std::string("seconds"));
        request.getValue(ms, std::string("ms"));
        if (reportTimeout(request, seconds) != 0) return -1;
        usleep(static_cast<useconds_t>(ms) * 1000);
        return addOk(answer);
    }
    // Each "report": waits "wait" ms, then reports "seconds" more for this
    // request; then works "ms".
    int reports(QXLMessageIterator& request, QXLMessageIterator& answer) {
        std::unique_ptr<QXLMessageIterator> at(request.clone(false));
        if (at && at->firstChild(std::string("report")) == 0) {
            do {
                int seconds = 0, wait = 0;
                at->getValue(seconds, std::string("seconds"));
                at->getValue(wait, std::string("wait"));
                usleep(static_cast<useconds_t>(wait) * 1000);
                if (reportTimeout(request, seconds) != 0) return -1;
            } while (at->nextSibling(std::string("report")) == 0);
        }
        int ms = 0;
        request.getValue(ms, std::string("ms"));
        usleep(static_cast<useconds_t>(ms) * 1000);
        return addOk(answer);
    }
    int progress(QXLMessageIterator& request, QXLMessageIterator& answer) {
        QXLEIDList eids;
        QXLEID eid;
        eid.fromString("01234567-89ab-cdef-0123-456789abcdef");
        eids.eids.insert(eid);
        return answer.putValue(reportProgress(request, QXLInfo("working"), 40, 1, "step", &eids),
                               std::string("rc"));
    }

    std::string name() const { return getID() == "watch" ? "events" : "other"; }
    QXLTransportSP transport() { return getAccesser()->getFreeTransport(); }
    int events = 0;

private:
    int m_served = 0;
};

void EventAck::handle(QXLMessage* incoming) {
    auto_destroy<QXLMessage> event(incoming);
    if (!event.get()) return;
    const std::string value = valueAt(*event, "/data/value");
    const std::string pid = std::to_string(getpid());
    ++m_op->events;
    QXLMessage* ack = m_op->genPacket(kClient, 0, "ack-" + value + "-" + pid, QXL_PROTOCOL_VERSION);
    std::unique_ptr<QXLMessageIterator> it(ack->newIterator());
    it->seek(kData);
    it->putValue(pid, std::string("pid"));
    it->putValue(m_op->events, std::string("count"));
    it->putValue(m_op->getID(), std::string("pool"));
    it.reset();
    m_op->post(ack, -1);
}

boost::intrusive_ptr<QXLOpFactory> g_watch =
    makeOperatorFactory<Watcher, char const*, 2, 0, 2, true>("watch", "", 11);
boost::intrusive_ptr<QXLOpFactory> g_quiet =
    makeOperatorFactory<Watcher, char const*, 1, 0, 1, true>("quiet", "", 12);

QXLMessage* parseXml(const std::string& text) {
    QXLBinary* m = new QXLBinary();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    EXPECT_EQ(m->parse(buffer.data()), 0);
    return m;
}

class Collector : public QXLTaskHandlerPrototype {
public:
    ~Collector() override {
        for (QXLMessage* m : messages) m->destroy();
    }
    void handle(QXLMessage* m) override {
        if (m) messages.push_back(m);
    }
    void connectionLost(int) override {}
    std::vector<const QXLMessage*> withIdPrefix(const std::string& prefix) const {
        std::vector<const QXLMessage*> out;
        for (QXLMessage* m : messages)
            if (idOf(*m).compare(0, prefix.size(), prefix) == 0) out.push_back(m);
        return out;
    }
    // Pids of the workers that acknowledged the event `value`.
    std::multiset<std::string> ackers(const std::string& value) const {
        std::multiset<std::string> out;
        for (const QXLMessage* m : withIdPrefix("ack-" + value + "-")) out.insert(valueAt(*m, "/data/pid"));
        return out;
    }
    std::vector<QXLMessage*> messages;
};

class PoolSubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = new QXLEventLoopPrototype();
        director = new QXLDirectorPrototype("testdir", loop, nullptr);
        const std::vector<std::string> names = {"watch", "quiet"};
        ASSERT_EQ(director->addOperators(&names), 2);
        ASSERT_EQ(director->runOperators(), 0);
        QXLEventLoopPipeSP directorEnd;
        ASSERT_EQ(QXLSocketPairPipePrototype::createPair(directorEnd, client), 0);
        director->newClient(directorEnd);
        collector = new Collector();
        client->setDefaultHandler(collector);
        ASSERT_EQ(client->init(loop), 0);
        ASSERT_TRUE(pumpUntil([&] { return subscribed("watch", "events") == 2 && subscribed("quiet", "other") == 1; }));
    }

    void TearDown() override {
        client->setDefaultHandler(QXLTaskHandlerSP());
        client->forceClose();
        client.reset();
        collector.reset();
        director->shutdown();
        director.reset();
        loop->closeAll();
        loop.reset();
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    QXLWorkerGroup* workers(const std::string& pool) {
        QXLAccesserSP accesser = director->findAccesser(pool);
        if (auto* p = dynamic_cast<QXLAccesserPoolPrototype*>(accesser.get())) return p->getWorkers();
        if (auto* s = dynamic_cast<QXLAccesserSinglePrototype*>(accesser.get())) return s->getWorkers();
        return nullptr;
    }
    size_t subscribed(const std::string& pool, const std::string& name) {
        return workers(pool) ? workers(pool)->subscriberCount(name) : 0;
    }
    // The accessers the director's subscriber table holds for `name`.
    std::vector<QXLAccesserSP> tableEntries(const std::string& name) {
        std::vector<QXLAccesserSP> out;
        auto range = director->getSubscribers().equal_range(name);
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return out;
    }
    std::multiset<std::string> pidsOf(const std::string& pool) {
        std::multiset<std::string> out;
        for (pid_t p : workers(pool)->pids()) out.insert(std::to_string(p));
        return out;
    }

    void send(const std::string& xml, const std::vector<std::string>& targets, const std::string& origin,
              const std::string& id, int type, int timeout = 0) {
        QXLMessage* m = parseXml(xml);
        for (const std::string& t : targets) m->addTarget(t);
        m->setOrigin(origin);
        m->setID(id);
        m->setType(type);
        if (timeout > 0) m->setTimeout(timeout);
        ASSERT_EQ(client->sendMessage(m), 0);
    }
    // An event as the agent pushes it: addressed to the name, wanting no
    // reply, from outside the director.
    void push(const std::string& name, const std::string& value, const std::string& origin = "agent") {
        send("<packet><data><value>" + value + "</value></data></packet>", {name}, origin, "ev-" + value, 0);
    }
    void request(const std::string& pool, const std::string& command, const std::string& id, int timeout = 0) {
        send("<packet><data><" + pool + ">" + command + "</" + pool + "></data></packet>", {pool}, kClient, id,
             QXL_TYPE_WANT_REPLY, timeout);
    }

    bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop->runOnce(20);
        }
        return true;
    }
    void pumpFor(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) loop->runOnce(20);
    }
    const QXLMessage* answer(const std::string& id, int ms = 10000) {
        const QXLMessage* found = nullptr;
        pumpUntil(
            [&] {
                for (QXLMessage* m : collector->messages)
                    if (idOf(*m) == id) found = m;
                return found != nullptr;
            },
            ms);
        return found;
    }
    int served(const std::string& pool, const std::string& id) {
        request(pool, "<served/>", id);
        const QXLMessage* a = answer(id);
        return a ? intAt(*a, "/data/" + pool + "/served") : -1;
    }

    QXLEventLoopSP loop;
    QXLDirectorSP director;
    QXLEventLoopPipeSP client;
    boost::intrusive_ptr<Collector> collector;
};

TEST_F(PoolSubscriptionTest, EventReachesEverySubscribedWorkerOnceAndNothingElse) {
    // One entry per pool and name, however many of its workers subscribed.
    ASSERT_EQ(tableEntries("events").size(), 1u);
    EXPECT_EQ(tableEntries("events")[0], director->findAccesser("watch"));
    ASSERT_EQ(tableEntries("other").size(), 1u);

    // A client's own subscription notice is no control message for the
    // director: it subscribes nothing.
    send("<packet><data><name>events</name></data></packet>", {QXL_POOL_SUBSCRIBE}, kClient, "sub", 0);
    push("events", "e1");
    ASSERT_TRUE(pumpUntil([&] { return collector->ackers("e1").size() == 2; }));
    pumpFor(200);
    EXPECT_EQ(collector->ackers("e1"), pidsOf("watch"));  // each worker once
    for (const QXLMessage* ack : collector->withIdPrefix("ack-e1-"))
        EXPECT_EQ(valueAt(*ack, "/data/pool"), "watch");  // not the pool of "other"
    for (QXLMessage* m : collector->messages) EXPECT_NE(idOf(*m), "ev-e1");  // nor the client
    EXPECT_EQ(tableEntries("events").size(), 1u);
    // Never a request: nothing queued or pending, no command ran.
    EXPECT_EQ(workers("watch")->queuedCount(), 0u);
    EXPECT_EQ(workers("watch")->pendingCount(), 0u);
    EXPECT_EQ(served("watch", "s1"), 1);
}

TEST_F(PoolSubscriptionTest, EventsThatNoWorkerTakesAreDropped) {
    // From the director's own side (a pool's progress, a client): dropped.
    push("events", "local", "watch");
    push("events", "client", kClient);
    // For a name that none of the pool's workers holds any more: dropped,
    // not run as a request of the pool it also names.
    request("quiet", "<unsub/>", "u1");
    ASSERT_NE(answer("u1"), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return tableEntries("other").empty(); }));
    EXPECT_EQ(subscribed("quiet", "other"), 0u);
    send("<packet><data><quiet><served/></quiet></data></packet>", {"other", "quiet"}, "agent", "ev-gone", 0);
    pumpFor(300);
    EXPECT_TRUE(collector->withIdPrefix("ack-").empty());
    EXPECT_EQ(workers("quiet")->queuedCount(), 0u);
    EXPECT_EQ(served("quiet", "s2"), 2);  // "unsub" and this one
}

TEST_F(PoolSubscriptionTest, SuccessorOfAKilledWorkerReceivesEventsAgain) {
    const pid_t victim = workers("watch")->pids()[0];
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] {
        std::vector<pid_t> pids = workers("watch")->pids();
        return pids.size() == 2 && std::find(pids.begin(), pids.end(), victim) == pids.end() &&
               subscribed("watch", "events") == 2;
    }));
    EXPECT_EQ(tableEntries("events").size(), 1u);
    push("events", "e2");
    ASSERT_TRUE(pumpUntil([&] { return collector->ackers("e2").size() == 2; }));
    EXPECT_EQ(collector->ackers("e2"), pidsOf("watch"));
    EXPECT_EQ(collector->ackers("e2").count(std::to_string(victim)), 0u);

    // The last holder of a name gone: the pool leaves the table until its
    // successor subscribes.
    const pid_t quiet = workers("quiet")->pids()[0];
    ASSERT_EQ(kill(quiet, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return subscribed("quiet", "other") == 0 && tableEntries("other").empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return subscribed("quiet", "other") == 1; }));
    EXPECT_EQ(tableEntries("other").size(), 1u);
}

TEST_F(PoolSubscriptionTest, FloodOfEventsNeitherQueuesNorBlocksRequests) {
    const int kEvents = 2000;
    for (int i = 0; i < kEvents; ++i) {
        push("events", "f" + std::to_string(i));
        if (i % 500 == 0) request("watch", "<served/>", "r" + std::to_string(i));
    }
    // Only the four requests ever wait for a worker.
    size_t mostQueued = 0;
    for (int i = 0; i < kEvents; i += 500) {
        const std::string id = "r" + std::to_string(i);
        EXPECT_TRUE(pumpUntil(
            [&] {
                mostQueued = std::max(mostQueued, workers("watch")->queuedCount());
                for (QXLMessage* m : collector->messages)
                    if (idOf(*m) == id) return true;
                return false;
            },
            20000))
            << id;
    }
    EXPECT_LE(mostQueued, 4u);
    const std::string last = "f" + std::to_string(kEvents - 1);
    ASSERT_TRUE(pumpUntil([&] { return collector->ackers(last).size() == 2; }, 30000));
    for (const QXLMessage* ack : collector->withIdPrefix("ack-" + last + "-"))
        EXPECT_EQ(intAt(*ack, "/data/count"), kEvents);  // none lost, none twice
    EXPECT_EQ(workers("watch")->pendingCount(), 0u);
}

TEST_F(PoolSubscriptionTest, ReportedTimeOutMovesTheRequestersWait) {
    struct Case {
        const char* id;
        int timeout;   // the request's own
        int reported;  // what the command reports
        int workMs;
        bool timesOut;
    };
    // Timers have a one-second resolution: the margins are whole seconds.
    const Case cases[] = {
        {"longer", 2, 6, 3500, false},
        {"shorter", 8, 1, 3500, true},
    };
    for (const Case& c : cases) {
        request("quiet",
                "<stretch><seconds>" + std::to_string(c.reported) + "</seconds><ms>" + std::to_string(c.workMs) +
                    "</ms></stretch>",
                c.id, c.timeout);
        const QXLMessage* first = answer(c.id, 15000);
        ASSERT_NE(first, nullptr) << c.id;
        EXPECT_EQ(intAt(*first, "/data/error/code"), c.timesOut ? 307 : -12345) << c.id;
        ASSERT_TRUE(pumpUntil([&] { return workers("quiet")->busyCount() == 0; }, 15000));
    }
}

// Several reports for one request: each that lands on another second than
// the one before re-arms the timer, later or sooner; a repeat changes
// nothing.
TEST_F(PoolSubscriptionTest, EveryReportThatMovesTheDeadlineMovesIt) {
    struct Report {
        int waitMs;
        int seconds;
    };
    struct Case {
        const char* id;
        int timeout;
        std::vector<Report> reports;
        int workMs;
        bool timesOut;
    };
    const Case cases[] = {
        {"sooner", 8, {{0, 6}, {0, 1}}, 3500, true},
        {"later", 2, {{0, 3}, {1500, 5}}, 3000, false},
        {"repeated", 2, {{0, 6}, {0, 6}, {0, 6}}, 3500, false},
    };
    for (const Case& c : cases) {
        std::string command = "<reports>";
        for (const Report& r : c.reports)
            command += "<report><wait>" + std::to_string(r.waitMs) + "</wait><seconds>" +
                       std::to_string(r.seconds) + "</seconds></report>";
        command += "<ms>" + std::to_string(c.workMs) + "</ms></reports>";
        request("quiet", command, c.id, c.timeout);
        const QXLMessage* first = answer(c.id, 15000);
        ASSERT_NE(first, nullptr) << c.id;
        EXPECT_EQ(intAt(*first, "/data/error/code"), c.timesOut ? 307 : -12345) << c.id;
        ASSERT_TRUE(pumpUntil([&] { return workers("quiet")->busyCount() == 0; }, 15000));
    }
}

// A worker is free again once its request is done, whether its reply ends
// the request or nothing answers it; a request ended by its reply is not
// ended again while the next one with the same id runs; the reply reaches
// its requester as the worker made it.
TEST_F(PoolSubscriptionTest, WorkerIsFreedOnceForEachRequest) {
    QXLWorkerGroup* quiet = workers("quiet");  // one worker
    send("<packet><data><quiet><served/></quiet></data></packet>", {"quiet"}, kClient, "silent", 0);
    request("quiet", "<served/>", "same");
    request("quiet", "<reports><ms>1500</ms></reports>", "same");
    request("quiet", "<served/>", "next");
    const QXLMessage* first = answer("same");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(intAt(*first, "/data/quiet/served"), 2);
    int type = -1;
    ASSERT_EQ(first->getType(type), 0);
    EXPECT_EQ(type, 0);
    pumpFor(300);
    // The second "same" is still served, "next" waits behind it.
    EXPECT_EQ(quiet->busyCount(), 1u);
    EXPECT_EQ(quiet->pendingCount(), 2u);
    EXPECT_EQ(quiet->queuedCount(), 1u);
    const QXLMessage* last = answer("next");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(intAt(*last, "/data/quiet/served"), 4);
    ASSERT_TRUE(pumpUntil([&] { return quiet->busyCount() == 0 && quiet->pendingCount() == 0; }));
}

TEST_F(PoolSubscriptionTest, ProgressReportReachesTheProgressSubscribers) {
    director->getSubscribers().insert(
        std::make_pair(std::string(QXLRequestProgressData::subscriptionName), director->findAccesser(kClient)));
    request("watch", "<progress/>", "p1");
    // The event carries the request's id, like the reply.
    const QXLMessage* reply = nullptr;
    const QXLMessage* event = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QXLMessage* m : collector->messages) {
            if (idOf(*m) != "p1") continue;
            (m->getTarget() == QXLRequestProgressData::subscriptionName ? event : reply) = m;
        }
        return reply && event;
    }));
    EXPECT_EQ(intAt(*reply, "/data/watch/rc"), 0);
    EXPECT_EQ(idOf(*event), "p1");
    EXPECT_EQ(event->getOrigin(), "watch");
    int type = -1;
    event->getType(type);
    EXPECT_EQ(type & QXL_TYPE_WANT_REPLY, 0);

    std::unique_ptr<const QXLMessageIterator> it(event->newIterator());
    ASSERT_TRUE(it && it->seek(kData) == 0 && it->seek(QXLRequestProgressData::eventTag) == 0);
    QXLRequestProgressData record;
    ASSERT_EQ(QXLRequestProgressData::Reader()(*it, record), 0);
    EXPECT_EQ(record.id, "p1");
    EXPECT_EQ(record.operation, "watch.step");
    EXPECT_EQ(record.origin, "watch");
    EXPECT_EQ(record.info.getMessage(), "working");
    EXPECT_EQ(record.progress, 40);
    EXPECT_EQ(record.status, 1);
    ASSERT_EQ(record.eids.eids.size(), 1u);
    EXPECT_EQ(record.eids.eids.begin()->toString(), "01234567-89ab-cdef-0123-456789abcdef");
}

// A transport without a listener routes its subscriptions for itself; one
// with a listener announces each new name once, each removal once, and a
// refused name is not kept.
class Announcements : public QXLSubscriptionListener {
public:
    int subscribed(const std::string& name) override {
        log += "+" + name;
        return name == "refused" ? -1 : 0;
    }
    void unsubscribed(const std::string& name) override { log += "-" + name; }
    std::string log;
};

class Nobody : public QXLTaskHandlerPrototype {
public:
    void handle(QXLMessage* m) override {
        if (m) m->destroy();
    }
    void connectionLost(int) override {}
};

TEST(SubscriptionListener, HearsOfNewAndEndedNamesOnly) {
    QXLEventLoopPipeSP a, b;
    ASSERT_EQ(QXLSocketPairPipePrototype::createPair(a, b), 0);
    QXLTaskHandlerSP h1(new Nobody()), h2(new Nobody());
    EXPECT_EQ(b->subscribe("plain", h1), 0);  // no listener: as before
    boost::intrusive_ptr<Announcements> heard(new Announcements());
    a->setSubscriptionListener(heard);
    EXPECT_EQ(a->subscribe("x", h1), 0);
    EXPECT_EQ(a->subscribe("x", h2), 0);  // a new handler, not a new name
    EXPECT_EQ(a->subscribe("refused", h1), -1);
    EXPECT_FALSE(a->isSubscribed("refused"));
    EXPECT_EQ(a->unsubscribe("x", h1), -1);  // not its handler any more
    EXPECT_EQ(a->unsubscribe("x"), 0);
    EXPECT_EQ(a->unsubscribe("x"), -1);
    EXPECT_EQ(heard->log, "+x+refused-x");
    a->forceClose();
    b->forceClose();
}

}  // namespace
