// Pending requests by id with time-outs in an event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "qxl/pending_requests.h"

namespace {

using namespace QXL;

QXLMessage* request(const std::string& id, int type, int timeout) {
    QXLBinary* m = new QXLBinary();
    m->create("packet");
    if (!id.empty()) m->setID(id);
    m->setType(type);
    if (timeout >= 0) m->setTimeout(timeout);
    return m;
}

std::string idOf(const QXLMessage* m) {
    std::string id;
    if (m) m->getID(id);
    return id;
}

TEST(PendingRequests, TimeOutsBelongToTheirOwnRequest) {
    QXLEventLoopSP loop(new QXLEventLoopPrototype());
    std::vector<QXLMessage*> expired;
    QXLPendingRequests table(loop, [&](QXLMessagePtr m) { expired.push_back(m.release()); });

    QXLMessage* first = request("x", QXL_TYPE_WANT_REPLY, 1);
    EXPECT_EQ(table.add(QXLMessagePtr(first)).get(), nullptr);
    // The same id again takes it over; the earlier request comes back and its
    // time-out must not fire for the new one.
    QXLMessage* second = request("x", QXL_TYPE_WANT_REPLY, 0);
    EXPECT_EQ(table.add(QXLMessagePtr(second)).get(), first);
    EXPECT_EQ(table.add(QXLMessagePtr(request("y", QXL_TYPE_WANT_REPLY, 1))).get(), nullptr);
    EXPECT_EQ(table.add(QXLMessagePtr(request("z", QXL_TYPE_WANT_REPLY, 1))).get(), nullptr);
    EXPECT_EQ(table.add(QXLMessagePtr(request("quiet", 0, 1))).get(), nullptr);  // wants no reply: no timer
    EXPECT_EQ(table.add(QXLMessagePtr(request("none", QXL_TYPE_WANT_REPLY, -1))).get(), nullptr);
    EXPECT_EQ(table.secondsLeft("quiet"), -1);
    EXPECT_EQ(table.secondsLeft("none"), -1);
    EXPECT_GE(table.secondsLeft("y"), 0);

    QXLMessagePtr answered = table.take("z");  // answered in time: its timer goes
    EXPECT_EQ(idOf(answered.get()), "z");

    QXLMessage* anonymous = request("", QXL_TYPE_WANT_REPLY, 1);
    EXPECT_EQ(table.add(QXLMessagePtr(anonymous)).get(), anonymous);  // nothing to find it by

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (expired.empty() && std::chrono::steady_clock::now() < deadline) loop->runOnce(50);
    // A little longer: a stale timer of "x" or "z" would fire about now.
    for (int i = 0; i < 10; ++i) loop->runOnce(100);

    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(idOf(expired[0]), "y");
    expired[0]->destroy();
    EXPECT_EQ(table.find("x"), second);
    EXPECT_EQ(table.find("y"), nullptr);
    EXPECT_EQ(table.size(), 3u);  // x, quiet, none: freed by the table
    EXPECT_EQ(loop->timerCount(), 0u);
}

}  // namespace
