/*
 * Drives an event subscriber by hand, with fakes for everything around it. The access hands out
 * fake connections and collects timers without running them, and the subscriber reads its time
 * from a field the test sets, so nothing here waits. Messages pushed into handle() are split into
 * events and passed to recorders, which write to a shared log where the order across receivers can
 * be compared. Losses are reported by calling connectionLost() after moving the clock, and a
 * collected timer fires when the test calls its timeoutEvent().
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/info_records.h"
#include "sdk/subscriber.h"

namespace {

constexpr int kData = QXL::elementId("data");

using namespace QXL;

// Records the names and does not keep the handlers, so a connection does not hold its subscriber
// alive. A refused subscribe is recorded as well.
class FakeAsyncConnection : public QXLAsyncConnectionPrototype {
public:
    int forgetAll(int) override { return 0; }
    int forgetMsg(const std::string&, int) override { return 0; }
    int subscribe(const std::string& name, const boost::intrusive_ptr<QXLTaskHandlerPrototype>&) override {
        subscribed.push_back(name);
        return refuse ? -1 : 0;
    }
    int unsubscribe(const std::string& name, const boost::intrusive_ptr<QXLTaskHandlerPrototype>&) override {
        unsubscribed.push_back(name);
        return 0;
    }
    void close() override { ++closed; }
    std::vector<std::string> subscribed, unsubscribed;
    int closed = 0;
    bool refuse = false;
};

// The two ways to ask for an asynchronous connection are counted apart: requests for a shared one
// in plainRequests, requests for a connection of the subscriber's own in ownRequests, where each
// entry says whether an endpoint was given.
class FakeAccess : public QXLAccessPrototype {
public:
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(const QXLEID&, const std::string&) override {
        ++plainRequests;
        return make();
    }
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(
        const QXLEID&, const QXLEID&, const boost::intrusive_ptr<QXLConnectionHandlerPrototype>&,
        const QXLConnectivityInfo* info) override {
        ownRequests.push_back(info != nullptr);
        return make();
    }
    boost::intrusive_ptr<QXLSyncConnectionPrototype> getSyncConnection(const QXLEID&, const std::string&) override {
        return nullptr;
    }
    void registerTimer(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) override {
        timers.push_back(timer);
    }
    boost::intrusive_ptr<FakeAsyncConnection> make() {
        if (noConnection) return nullptr;
        last = new FakeAsyncConnection();
        // The flag is copied when the connection is made, so setting it on the access later
        // affects new connections and not those already handed out.
        last->refuse = refuse;
        return last;
    }
    int plainRequests = 0;
    std::vector<bool> ownRequests;
    std::vector<boost::intrusive_ptr<QXLTimeoutHandlerPrototype> > timers;
    boost::intrusive_ptr<FakeAsyncConnection> last;
    bool noConnection = false;
    bool refuse = false;
};

class ClockedSubscriber : public QXLSubscriber<QXLEvent> {
public:
    ClockedSubscriber(const boost::intrusive_ptr<QXLAccessProviderPrototype>& p, bool own = false,
                      const QXLConnectivityInfo* info = nullptr)
        : QXLSubscriber<QXLEvent>(QXLEID(), p, own, info) {}
    time_t clock = 1000;

protected:
    time_t now() const override { return clock; }
};

// The log is held by reference, so it has to outlive the last event delivered.
class Recorder : public QXLReceiver<QXLEvent> {
public:
    Recorder(std::vector<std::string>& log, const std::string& name) : m_log(log), m_name(name) {}
    void handleEvent(const QXLEvent& e) override { m_log.push_back(m_name + ":" + e.name); }
    void handleEventLoss(const QXLEID&) override { m_log.push_back(m_name + ":loss"); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// A pushed message with one item per name; an item named "bad" carries a
// type nobody registered.
QXLMessage* events(const std::vector<std::string>& names) {
    QXLMessage* m = new QXLBinary();
    m->create("packet");
    std::unique_ptr<QXLMessageIterator> it(m->newIterator());
    it->newChild(kData);
    for (const std::string& n : names) {
        it->newChild(QXLEvent::eventTag);
        QXLEvent e;
        e.name = n;
        if (n == "bad") {
            it->putValue(n, "name");
            it->setType("qxa", "unknown_kind");
        } else {
            it->putObject(e, QXLEvent::Writer(), 0);
        }
        // newChild() left the iterator inside the new item; without this step back to data the
        // next item would be nested in this one.
        it->seekParent();
    }
    return m;
}

TEST(Subscriber, ItemsReachReceiversInPriorityOrder) {
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess());
    boost::intrusive_ptr<ClockedSubscriber> sub(new ClockedSubscriber(access));
    std::vector<std::string> log;
    sub->addReceiver(new Recorder(log, "late"), 0);
    // Added second but called first: a lower number goes ahead, and equal numbers keep the order
    // of adding, so late comes before late2.
    sub->addReceiver(new Recorder(log, "first"), -100);
    sub->addReceiver(new Recorder(log, "late2"), 0);

    // Each item goes to all receivers before the next one is taken, and the unknown type of "bad"
    // skips that item alone.
    sub->handle(events({"a", "bad", "c"}));
    EXPECT_EQ(log, (std::vector<std::string>{"first:a", "late:a", "late2:a", "first:c", "late:c", "late2:c"}));

    log.clear();
    // A null message and one without a data element are both ignored: no event and no loss is
    // reported.
    sub->handle(nullptr);
    QXLMessage* empty = new QXLBinary();
    empty->create("packet");
    sub->handle(empty);
    EXPECT_TRUE(log.empty());
}

TEST(Subscriber, SubscribeOnceAndUnsubscribe) {
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess());
    boost::intrusive_ptr<ClockedSubscriber> sub(new ClockedSubscriber(access));
    EXPECT_TRUE(sub->isClosed());
    ASSERT_EQ(sub->subscribe(), 0);
    ASSERT_TRUE(access->last);
    EXPECT_EQ(access->last->subscribed, std::vector<std::string>{QXLEvent::subscriptionName});
    ASSERT_EQ(sub->subscribe(), 0);
    EXPECT_EQ(access->plainRequests, 1) << "a connected subscriber does not subscribe twice";

    boost::intrusive_ptr<FakeAsyncConnection> connection = access->last;
    sub->unsubscribe();
    EXPECT_EQ(connection->unsubscribed.size(), 1u);
    EXPECT_EQ(connection->closed, 0) << "not its own connection";
    EXPECT_TRUE(sub->isClosed());

    access->noConnection = true;
    EXPECT_EQ(sub->subscribe(), -1);
    boost::intrusive_ptr<ClockedSubscriber> orphan(new ClockedSubscriber(nullptr));
    EXPECT_EQ(orphan->subscribe(), -1);
}

TEST(Subscriber, OwnConnectionAsksWithItsEndpoint) {
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess());
    boost::intrusive_ptr<ClockedSubscriber> plain(new ClockedSubscriber(access, true));
    ASSERT_EQ(plain->subscribe(), 0);
    QXLConnectivityInfo info("TCP", "127.0.0.1", 4433);
    boost::intrusive_ptr<ClockedSubscriber> typed(new ClockedSubscriber(access, true, &info));
    ASSERT_EQ(typed->subscribe(), 0);
    EXPECT_EQ(access->ownRequests, (std::vector<bool>{false, true}));
    boost::intrusive_ptr<FakeAsyncConnection> connection = access->last;
    typed->unsubscribe();
    EXPECT_EQ(connection->closed, 1);
}

TEST(Subscriber, LossesBackOffUpToThirtySeconds) {
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess());
    boost::intrusive_ptr<ClockedSubscriber> sub(new ClockedSubscriber(access));
    std::vector<std::string> log;
    sub->addReceiver(new Recorder(log, "r"), 0);
    ASSERT_EQ(sub->subscribe(), 0);

    // The next three losses come without data between them. At 100 the subscriber reconnects
    // immediately; at 105, 5 seconds later, the wait is 10; at 200, 95 seconds later, it is held
    // at 30.
    sub->clock = 100;
    sub->connectionLost(QXL_OUTCOME_BROKEN);
    EXPECT_EQ(access->plainRequests, 2) << "the first loss resubscribes at once";
    EXPECT_TRUE(access->timers.empty());
    EXPECT_EQ(log, std::vector<std::string>{"r:loss"});

    sub->clock = 105;
    sub->connectionLost(QXL_OUTCOME_BROKEN);
    ASSERT_EQ(access->timers.size(), 1u);
    EXPECT_EQ(access->timers[0]->getPeriod(), 10u);
    EXPECT_FALSE(sub->isConnected());

    sub->clock = 200;
    sub->connectionLost(QXL_OUTCOME_BROKEN);
    ASSERT_EQ(access->timers.size(), 2u);
    EXPECT_EQ(access->timers[1]->getPeriod(), 30u);

    // The timer subscribes again.
    access->timers[1]->timeoutEvent();
    EXPECT_TRUE(sub->isConnected());

    // Data between two losses makes the next loss a first one again.
    sub->handle(events({"x"}));
    sub->clock = 210;
    const int before = access->plainRequests;
    sub->connectionLost(QXL_OUTCOME_CLOSED);
    EXPECT_EQ(access->plainRequests, before + 1);
    EXPECT_EQ(access->timers.size(), 2u);
    // A timer keeps its subscriber, which keeps the access: let them go.
    access->timers.clear();
}

TEST(Subscriber, RestartAfterUnsubscribeDoesNothing) {
    boost::intrusive_ptr<FakeAccess> access(new FakeAccess());
    boost::intrusive_ptr<ClockedSubscriber> sub(new ClockedSubscriber(access));
    ASSERT_EQ(sub->subscribe(), 0);
    sub->clock = 100;
    sub->connectionLost(QXL_OUTCOME_BROKEN);
    sub->clock = 101;
    sub->connectionLost(QXL_OUTCOME_BROKEN);
    ASSERT_EQ(access->timers.size(), 1u);
    // Unsubscribing leaves the timer registered with the access, so it can still fire; the restart
    // must then notice that the subscription was ended on purpose and ask for no connection.
    sub->unsubscribe();
    const int before = access->plainRequests;
    access->timers[0]->timeoutEvent();
    EXPECT_EQ(access->plainRequests, before);
    EXPECT_FALSE(sub->isConnected());

    // A refused subscription keeps the connection it got.
    access->refuse = true;
    // The first call gets a connection but is refused, hence -1. The second finds the subscriber
    // connected and answers 0 without asking again, since asking would be refused once more.
    EXPECT_EQ(sub->subscribe(), -1);
    EXPECT_EQ(sub->subscribe(), 0);
    access->timers.clear();
}

}  // namespace
