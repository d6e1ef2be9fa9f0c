/*
 * Checks how an access object hands out connections for an EID and how messages travel through
 * them, with a recording accesser or an echoing operator in place of a real peer. A request goes
 * from the connection to the accesser or the operator, and replies come back through the
 * accesser's inbox or are queued straight into the connection. Replies left unread are kept in the
 * access per EID and replayed to the next connection for that EID. Messages are raw pointers with
 * one owner at a time, so the tests destroy each reply they take out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/pipe_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "sync_access.h"

namespace {

constexpr int kDst = QXL::elementId("dst");
constexpr int kName = QXL::elementId("name");
constexpr int kHost = QXL::elementId("host");

using namespace QXL;

QXLEID makeEID(const char* text) {
    QXLEID eid;
    eid.fromString(text);
    return eid;
}

const QXLEID kNodeA = makeEID("11111111-2222-3333-4444-555555555555");
const QXLEID kNodeB = makeEID("66666666-7777-8888-9999-aaaaaaaaaaaa");

// A message with root "packet"; `tag` becomes its target so tests can tell
// messages apart.
QXLMessage* newMessage(const std::string& id, const std::string& tag, int type = 0) {
    QXLBinary* m = new QXLBinary();
    m->create("packet");
    // An empty id is left unset, so that send() has one to fill in.
    if (!id.empty()) m->setID(id);
    m->setTarget(tag);
    m->setType(type);
    return m;
}

// An accesser with a name that records what is sent and answers receive()
// from an inbox.
class RecordingAccesser : public QXLAccesserPrototype {
public:
    explicit RecordingAccesser(const std::string& name) : QXLAccesserPrototype(nullptr, nullptr), m_name(name) {}
    // The accesser owns what is in its two lists. receive() takes a message out of the inbox and
    // hands it to the caller, and send() keeps even a refused message, so each one is destroyed
    // either here or by whoever received it.
    ~RecordingAccesser() override {
        for (QXLMessage* m : sent) m->destroy();
        for (QXLMessage* m : inbox) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    bool send(QXLMessage* message, int) override {
        sent.push_back(message);
        return !refuse;
    }
    QXLMessage* receive() override {
        // Answers at once when there is nothing, so a wait for a reply that is not there can end
        // instead of blocking the test.
        if (inbox.empty()) return nullptr;
        QXLMessage* m = inbox.front();
        inbox.pop_front();
        return m;
    }
    QXLTransportSP getFreeTransport() override { return transport; }
    std::vector<QXLMessage*> sent;
    std::deque<QXLMessage*> inbox;
    bool refuse = false;
    QXLTransportSP transport;

private:
    std::string m_name;
};

typedef boost::intrusive_ptr<RecordingAccesser> RecordingSP;
typedef boost::intrusive_ptr<QXCPSyncAccess> AccessSP;

std::string targetOf(QXLMessage* m) { return m ? m->getTarget() : std::string("<none>"); }

TEST(SyncAccessTest, KeptMessagesReplayLastKeptFirstToTheirOwnEIDOnly) {
    RecordingSP accesser(new RecordingAccesser("client1"));
    AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
    access->keepMessage(kNodeA, newMessage("r1", "A"));
    // Both messages have the id r1, so the ids cannot tell them apart and the targets show the
    // order: B, kept last, comes out first.
    access->keepMessage(kNodeA, newMessage("r1", "B"));
    access->keepMessage(kNodeA, nullptr);

    {
        auto other = access->getSyncConnection(kNodeB, "");
        ASSERT_TRUE(other->isConnected());
        EXPECT_EQ(nullptr, other->waitForMsg("r1"));
    }
    // The connection for the other EID has ended by now and took nothing with it; the null message
    // above was not counted either, hence 2.
    EXPECT_EQ(2u, access->keptCount(kNodeA));

    auto connection = access->getSyncConnection(kNodeA, "");
    ASSERT_TRUE(connection->isConnected());
    // Making the connection moved the kept messages into it, so the access has none left for this
    // EID even before the first one is read.
    EXPECT_EQ(0u, access->keptCount(kNodeA));
    QXLMessage* first = connection->waitForMsg("r1");
    QXLMessage* second = connection->waitForMsg("r1");
    EXPECT_EQ("B", targetOf(first));
    EXPECT_EQ("A", targetOf(second));
    if (first) first->destroy();
    if (second) second->destroy();
}

TEST(SyncAccessTest, UnreadRepliesPassToTheAccessWhenAConnectedConnectionEnds) {
    RecordingSP accesser(new RecordingAccesser("client1"));
    AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
    // The reply "other" lies in front of "mine", so waiting for "mine" has to read it and set it
    // aside. When the connection ends, it goes to the access under kNodeA, where the next
    // connection finds it.
    accesser->inbox.push_back(newMessage("other", "late"));
    accesser->inbox.push_back(newMessage("mine", "answer"));
    {
        auto connection = access->getSyncConnection(kNodeA, "");
        QXLMessage* reply = connection->waitForMsg("mine");
        EXPECT_EQ("answer", targetOf(reply));
        if (reply) reply->destroy();
    }
    ASSERT_EQ(1u, access->keptCount(kNodeA));
    auto next = access->getSyncConnection(kNodeA, "");
    QXLMessage* late = next->waitForMsg("other");
    EXPECT_EQ("late", targetOf(late));
    if (late) late->destroy();
}

TEST(SyncAccessTest, UnavailableAgentOrNamelessAccesserGivesUnconnectedConnections) {
    struct Case {
        const char* what;
        std::string accesserName;
        bool agentAvailable;
    };
    const std::vector<Case> cases = {
        {"agent unavailable", "client1", false},
        {"accesser without a name", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSP accesser(new RecordingAccesser(c.accesserName));
        AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
        access->setAgentAvailable(c.agentAvailable);
        // One message is kept and one waits in the inbox: an unconnected connection must leave
        // both where they are, which the counts after the block check.
        access->keepMessage(kNodeA, newMessage("r1", "kept"));
        accesser->inbox.push_back(newMessage("r2", "waiting"));
        {
            auto connection = access->getSyncConnection(kNodeA, "");
            ASSERT_TRUE(connection);
            EXPECT_FALSE(connection->isConnected());
            std::string id;
            // The message is destroyed here: the leak checker would tell.
            EXPECT_EQ(-1, connection->send(newMessage("", "x"), id));
            EXPECT_EQ(-1, connection->send(nullptr, id));
            EXPECT_EQ(-1, connection->waitData());
            EXPECT_EQ(nullptr, connection->waitForMsg("r1"));
        }
        EXPECT_TRUE(accesser->sent.empty());
        EXPECT_EQ(1u, accesser->inbox.size());
        EXPECT_EQ(1u, access->keptCount(kNodeA));
        EXPECT_FALSE(access->getAsyncConnection(kNodeA, ""));
    }
}

TEST(SyncAccessTest, SendStampsIdTypeOriginAndDestination) {
    struct Case {
        const char* what;
        QXLEID eid;
        std::string givenId;
        int type;
        bool withDst;
        int wantType;
        bool wantHost;
    };
    // Sending adds the bits 0x3 to the type the message has: 0 becomes 0x3 and 0x400 becomes
    // 0x403. The host is written if the EID is valid and the message has no destination yet.
    const std::vector<Case> cases = {
        {"plain request to a node", kNodeA, "", 0, false, 0x3, true},
        {"caller's id and type bits kept", kNodeA, "req-7", 0x400, false, 0x403, true},
        {"existing destination untouched", kNodeA, "", 0, true, 0x3, false},
        {"no destination for the invalid EID", QXLEID::EID_INVALID, "", 0, false, 0x3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSP accesser(new RecordingAccesser("client9"));
        AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
        auto connection = access->getSyncConnection(c.eid, "");
        QXLMessage* msg = newMessage("", "system", c.type);
        if (c.withDst) {
            std::unique_ptr<QXLMessageIterator> it(msg->newIterator());
            // This destination gets a name and no host; finding the name and still no host after
            // sending shows that it was neither replaced nor extended.
            ASSERT_EQ(0, it->newChild(kDst));
            ASSERT_EQ(0, it->putValue(std::string("mark"), kName));
        }
        // The id goes in and out: an empty one comes back filled with the id that was sent.
        std::string id = c.givenId;
        ASSERT_EQ(0, connection->send(msg, id));
        ASSERT_EQ(1u, accesser->sent.size());
        QXLMessage* out = accesser->sent[0];

        std::string sentId;
        out->getID(sentId);
        EXPECT_FALSE(id.empty());
        if (!c.givenId.empty()) {
            EXPECT_EQ(c.givenId, id);
        }
        EXPECT_EQ(id, sentId);
        int type = -1;
        out->getType(type);
        EXPECT_EQ(c.wantType, type);
        EXPECT_EQ("client9", out->getOrigin());

        std::unique_ptr<QXLMessageIterator> it(out->newIterator());
        // A successful seek moves into dst, so host and name below are looked up inside it.
        bool hasDst = it->seek(kDst) == 0;
        EXPECT_EQ(c.wantHost || c.withDst, hasDst);
        if (c.wantHost) {
            QXLEID host;
            ASSERT_EQ(0, it->getObj(host, kHost));
            EXPECT_EQ(c.eid, host);
        }
        if (c.withDst) {
            std::string mark;
            EXPECT_EQ(0, it->getValue(mark, kName));
            EXPECT_NE(0, it->seek(kHost));
        }
    }
}

TEST(SyncAccessTest, RefusedSendAnswersMinusOne) {
    RecordingSP accesser(new RecordingAccesser("client1"));
    accesser->refuse = true;
    AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
    auto connection = access->getSyncConnection(kNodeA, "");
    std::string id;
    EXPECT_EQ(-1, connection->send(newMessage("", "x"), id));
}

// An operator whose own accesser is a RecordingAccesser; post answers every
// request at once, into that accesser's inbox or straight into a connection
// (an in-process peer that answers while send is still running).
class EchoOperator : public QXLOperatorPrototype {
public:
    int post(QXLMessage* message, int) override {
        std::string id;
        // The id is copied before the message is destroyed, because the reply has to carry it.
        message->getID(id);
        message->destroy();
        QXLMessage* reply = newMessage(id, "reply");
        ++posts;
        if (direct) {
            queueResult = direct->queueMessage(reply);
        } else {
            // The cast holds because the tests that take this branch install a RecordingAccesser
            // in the operator.
            static_cast<RecordingAccesser*>(getAccesser().get())->inbox.push_back(reply);
        }
        return 0;
    }
    // A plain pointer that does not keep the connection alive, so the connection must outlast the
    // posts.
    QXLSyncConnectionPrototype* direct = nullptr;
    int posts = 0;
    int queueResult = -1;
};

class DroppingHandler : public QXLTaskHandlerPrototype {
public:
    void handle(QXLMessage* message) override {
        if (message) message->destroy();
    }
    void connectionLost(int) override {}
};

// Whether another thread can queue into the connection within a few seconds
// (the connection's lock is free). A thread that stays blocked is left
// behind so the test fails instead of hanging.
bool otherThreadCanQueue(boost::intrusive_ptr<QXLSyncConnectionPrototype> connection, const std::string& id) {
    // Shared with the thread, which may outlive this function after a timeout; the connection and
    // the id are captured by value for the same reason. A future from std::async would wait for
    // the thread in its destructor and hang the test.
    auto done = std::make_shared<std::promise<int> >();
    std::future<int> result = done->get_future();
    std::thread([connection, id, done] { done->set_value(connection->queueMessage(newMessage(id, "late"))); })
        .detach();
    // The order matters: get() blocks until the value is there, so it may be called once
    // wait_for() has reported ready and not before.
    return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get() == 0;
}

TEST(SyncAccessTest, OperatorAccessPostsIntoTheOperatorAndReadsItsAccesser) {
    boost::intrusive_ptr<EchoOperator> op(new EchoOperator());
    RecordingSP own(new RecordingAccesser("servconn"));
    op->initAccesser(own);
    AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLOperatorPrototype>(op)));
    EXPECT_EQ("servconn", access->getAccesser()->getID());

    auto connection = access->getSyncConnection(kNodeA, "");
    ASSERT_TRUE(connection->isConnected());
    std::string id;
    ASSERT_EQ(0, connection->post(newMessage("", "system"), id));
    EXPECT_EQ(1, op->posts);
    // The operator put its reply into its accesser's inbox before post() returned, so this wait
    // finds it there by its id.
    QXLMessage* reply = connection->waitForMsg(id);
    EXPECT_EQ("reply", targetOf(reply));
    if (reply) reply->destroy();

    // Subscriptions go over the operator's accesser's transport, and only
    // while the agent counts as available.
    EXPECT_FALSE(access->getAsyncConnection(kNodeA, ""));
    own->transport = getPipeFactory().create("NamedPipe");
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> async = access->getAsyncConnection(kNodeA, "");
    ASSERT_TRUE(async);
    boost::intrusive_ptr<QXLTaskHandlerPrototype> handler(new DroppingHandler());
    EXPECT_EQ(0, async->subscribe("events", handler));
    EXPECT_EQ(0, async->unsubscribe("events", handler));
    access->setAgentAvailable(false);
    EXPECT_FALSE(access->getAsyncConnection(kNodeA, ""));

    // Breaks the operator <-> accesser cycle of this test.
    op->initAccesser(nullptr);
    // The name follows the operator's present accesser: with that gone the id is empty, while
    // getAccesser() itself still gives an object to ask.
    EXPECT_EQ("", access->getAccesser()->getID());
}

TEST(SyncAccessTest, ReplyQueuedFromInsideSendIsFoundAndTheLockEndsFree) {
    for (bool throughPost : {true, false}) {
        SCOPED_TRACE(throughPost ? "post" : "send");
        boost::intrusive_ptr<EchoOperator> op(new EchoOperator());
        RecordingSP own(new RecordingAccesser("servconn"));
        op->initAccesser(own);
        AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLOperatorPrototype>(op)));
        auto connection = access->getSyncConnection(kNodeA, "");
        op->direct = connection.get();

        std::string id;
        QXLMessage* request = newMessage("", "system");
        // The operator queues the reply on this thread while send() or post() is still running, so
        // a lock that is held across the call and cannot be taken twice would hang here.
        ASSERT_EQ(0, throughPost ? connection->post(request, id) : connection->send(request, id));
        EXPECT_EQ(0, op->queueResult);
        QXLMessage* reply = connection->waitForMsg(id);
        EXPECT_EQ("reply", targetOf(reply));
        if (reply) reply->destroy();
        // Checked from another thread, because a recursive lock left held would still let this
        // thread through.
        EXPECT_TRUE(otherThreadCanQueue(connection, "x"));
        op->initAccesser(nullptr);
    }
}

TEST(SyncAccessTest, FakeAccesserWithoutOperatorSendsNothing) {
    boost::intrusive_ptr<QXCPFakeAccesser> fake(new QXCPFakeAccesser(nullptr));
    // With no operator to pass things to, the calls answer false, null or an empty id and must not
    // touch the null pointer.
    EXPECT_FALSE(fake->send(newMessage("", "x"), -1));
    EXPECT_EQ(nullptr, fake->receive());
    EXPECT_EQ("", fake->getID());
    EXPECT_FALSE(fake->getFreeTransport());
}

TEST(SyncAccessTest, DropQueuedMessagesEmptiesEveryEntryAndIsRepeatable) {
    RecordingSP accesser(new RecordingAccesser("client1"));
    AccessSP access(new QXCPSyncAccess(boost::intrusive_ptr<QXLAccesserPrototype>(accesser)));
    access->keepMessage(kNodeA, newMessage("1", "a"));
    access->keepMessage(kNodeA, newMessage("2", "b"));
    access->keepMessage(kNodeB, newMessage("3", "c"));
    access->dropQueuedMessages();
    EXPECT_EQ(0u, access->keptCount(kNodeA));
    EXPECT_EQ(0u, access->keptCount(kNodeB));
    // Dropping removes the messages but keeps the entries: both EIDs stay listed with a count of
    // 0, and a second call changes nothing.
    EXPECT_EQ(2u, access->keptEntries());
    access->dropQueuedMessages();
    EXPECT_EQ(2u, access->keptEntries());
    // Whatever is kept when the access goes is freed with it (leak checker).
    access->keepMessage(kNodeB, newMessage("4", "d"));
}

}  // namespace
