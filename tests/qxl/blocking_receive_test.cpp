// A blocking read on a connection that also carries a subscription (an
// operator waiting for an agent answer while the agent pushes events):
// the pushed messages go to the subscriber, the caller gets its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxl/accesser.h"
#include "qxl/handlers.h"
#include "qxl/socket_pipes.h"
#include "sdk/auto_destroy.h"
#include "transport_support.h"

namespace {

using namespace QXL;
using qxl_test::idOf;
using qxl_test::makeMessage;
using qxl_test::valueOf;

class Subscriber : public QXLTaskHandlerPrototype {
public:
    void handle(QXLMessage* m) override {
        if (!m) return;
        values.push_back(valueOf(m));
        m->destroy();
    }
    void connectionLost(int) override {}
    std::vector<std::string> values;
};

TEST(BlockingReceive, PushedMessagesReachTheSubscriberWhileTheCallerWaits) {
    QXLEventLoopPipeSP ours, peer;
    ASSERT_EQ(0, QXLSocketPairPipePrototype::createPair(ours, peer));
    QXLAccesserOnceSP link(new QXLAccesserOncePrototype(ours->getReadHandle(), ours->getWriteHandle(),
                                                        QXLOperatorSP(), 0));
    ours->detach();
    ASSERT_TRUE(link->getPipe());
    boost::intrusive_ptr<Subscriber> subscriber(new Subscriber());
    ASSERT_EQ(0, link->getPipe()->subscribe("qxaevents", subscriber));

    // Two events, a request that happens to be addressed to the name (it
    // wants an answer: not an event), then the awaited answer.
    ASSERT_EQ(0, peer->writeMessage(makeMessage("qxaevents", "event", "e1")));
    ASSERT_EQ(0, peer->writeMessage(makeMessage("qxaevents", "event", "e2")));
    QXLMessage* request = makeMessage("qxaevents", "ask", "q", "q1");
    request->setType(QXL_TYPE_WANT_REPLY);
    ASSERT_EQ(0, peer->writeMessage(request));
    ASSERT_EQ(0, peer->writeMessage(makeMessage("caller", "answer", "a", "a1")));

    auto_destroy<QXLMessage> first(link->receiveWithin(3000));
    ASSERT_TRUE(first.get());
    EXPECT_EQ("q1", idOf(first.get()));
    EXPECT_EQ((std::vector<std::string>{"e1", "e2"}), subscriber->values);
    auto_destroy<QXLMessage> answer(link->receive());
    ASSERT_TRUE(answer.get());
    EXPECT_EQ("a1", idOf(answer.get()));

    // Only events before the bound: the wait still ends at it.
    ASSERT_EQ(0, peer->writeMessage(makeMessage("qxaevents", "event", "e3")));
    const long long start = qxl_test::nowMs();
    auto_destroy<QXLMessage> none(link->receiveWithin(300));
    EXPECT_FALSE(none.get());
    EXPECT_LT(qxl_test::nowMs() - start, 5000);
    EXPECT_EQ(3u, subscriber->values.size());
    link->terminate();
    peer->forceClose();
}

}  // namespace
