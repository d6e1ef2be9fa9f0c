// The event loop: timers (arming, one-shot and periodic firing, removal
// from inside a callback), readiness posted without the descriptor,
// stopping from a signal handler and before the loop runs, the background
// thread, and the waiter's time-out.
#include "qxl/event_loop.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "qxl/waiter.h"
#include "transport_support.h"

using QXL::QXLEventLoopPrototype;
using QXL::QXLTimeoutHandlerPrototype;

namespace {

class CountingTimer : public QXLTimeoutHandlerPrototype {
public:
    CountingTimer() {}
    CountingTimer(unsigned period, bool oneShot) : QXLTimeoutHandlerPrototype(period, 0, 0, oneShot) {}
    std::vector<time_t> fired;
    std::function<void()> onFire;
    void timeoutEvent() override {
        fired.push_back(time(nullptr));
        if (onFire) onFire();
    }
};

TEST(TimeoutHandler, SetArmsFromNowOrFixedTime) {
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer);
    EXPECT_TRUE(t->isOneShot());
    time_t before = time(nullptr);
    t->set(10, 0);
    EXPECT_GE(t->getNextTime(), before + 10);
    EXPECT_LE(t->getNextTime(), time(nullptr) + 10);
    EXPECT_EQ(0, t->getFixedTime());

    t->set(10, 5000);
    EXPECT_EQ(5000, t->getNextTime());
    EXPECT_EQ(5000, t->getFixedTime());
    t->set(10, 0);
    EXPECT_EQ(5000, t->getFixedTime());
    EXPECT_EQ(10u, t->getPeriod());
}

TEST(EventLoop, OneShotTimerFiresOnceAndLeaves) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer);
    t->setNextTime(time(nullptr));  // due now
    ASSERT_EQ(0, loop->addHandler(t));
    ASSERT_EQ(0, loop->addHandler(t));  // still once
    EXPECT_EQ(1u, loop->timerCount());
    EXPECT_TRUE(qxl_test::runUntil(*loop, [&] { return !t->fired.empty(); }));
    loop->runOnce(20);
    EXPECT_EQ(1u, t->fired.size());
    EXPECT_EQ(0u, loop->timerCount());
    EXPECT_EQ(-1, loop->delHandler(t));
}

TEST(EventLoop, PeriodicTimerFiresOncePerPeriod) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer(1, false));
    t->setNextTime(time(nullptr));
    loop->addHandler(t);
    long long start = qxl_test::nowMs();
    EXPECT_TRUE(qxl_test::runUntil(*loop, [&] { return t->fired.size() >= 2; }));
    // The second fire comes a period after the first; one a period late
    // would take two.
    EXPECT_LT(qxl_test::nowMs() - start, 1900);
    for (size_t i = 1; i < t->fired.size(); ++i) EXPECT_EQ(t->fired[i - 1] + 1, t->fired[i]);
    EXPECT_EQ(1u, loop->timerCount());  // periodic: stays
    loop->delHandler(t);
}

// time() reads a clock that moves once per kernel tick and lags the one
// the loop's waits are measured on: a timer due at the next second fires
// after one wait, or a very few, not after a spin of empty zero-length
// waits until time() turns, and still not before time() says it is due.
TEST(EventLoop, TimerDueNextSecondFiresWithoutSpinning) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer);
    const time_t due = time(nullptr) + 1;
    t->setNextTime(due);
    loop->addHandler(t);
    // Takes the wake-up that adding the timer wrote.
    ASSERT_EQ(0, loop->runOnce(0));
    int rounds = 0;
    while (t->fired.empty() && rounds < 1000) {
        ASSERT_EQ(0, loop->runOnce(-1));
        ++rounds;
    }
    ASSERT_EQ(1u, t->fired.size());
    EXPECT_GE(t->fired[0], due);
    // One wait, a tick longer than the second; a few more when time() lags
    // further on a busy machine. Spinning took hundreds.
    EXPECT_LE(rounds, 8);
}

TEST(EventLoop, TimerRemovedByAnEarlierCallbackDoesNotFire) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    boost::intrusive_ptr<CountingTimer> a(new CountingTimer), b(new CountingTimer);
    a->setNextTime(time(nullptr));
    b->setNextTime(time(nullptr));
    // Whichever fires first removes the other.
    a->onFire = [&] { loop->delHandler(b); };
    b->onFire = [&] { loop->delHandler(a); };
    loop->addHandler(a);
    loop->addHandler(b);
    EXPECT_TRUE(qxl_test::runUntil(*loop, [&] { return a->fired.size() + b->fired.size() > 0; }));
    loop->runOnce(20);
    EXPECT_EQ(1u, a->fired.size() + b->fired.size());
}

std::atomic<QXLEventLoopPrototype*> g_signalLoop{nullptr};

void stopFromSignal(int) {
    if (QXLEventLoopPrototype* loop = g_signalLoop.load()) loop->stopLoop();
}

TEST(EventLoop, SignalHandlerStopsTheLoop) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    g_signalLoop = loop.get();
    struct sigaction sa = {}, old = {};
    sa.sa_handler = stopFromSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));
    struct itimerval in100ms = {};
    in100ms.it_value.tv_usec = 100000;
    setitimer(ITIMER_REAL, &in100ms, nullptr);

    long long start = qxl_test::nowMs();
    EXPECT_EQ(0, loop->loop());
    long long took = qxl_test::nowMs() - start;
    EXPECT_GE(took, 80);
    EXPECT_LT(took, 1000);

    sigaction(SIGALRM, &old, nullptr);
    g_signalLoop = nullptr;
}

TEST(EventLoop, StopRequestedBeforeTheLoopIsKept) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    loop->stopLoop();
    long long start = qxl_test::nowMs();
    EXPECT_EQ(0, loop->loop());
    EXPECT_LT(qxl_test::nowMs() - start, 1000);
    // Consumed: a round now waits as asked.
    EXPECT_EQ(0, loop->runOnce(10));
}

TEST(EventLoop, BackgroundLoopRunsTimersAndStops) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    QXL::QXLWaiter waiter;
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer);
    t->setNextTime(time(nullptr));
    t->onFire = [&] { waiter.wake(); };
    ASSERT_EQ(0, loop->startInBackground());
    EXPECT_TRUE(loop->runsInBackground());
    EXPECT_EQ(-1, loop->startInBackground());
    loop->addHandler(t);  // wakes the waiting loop
    EXPECT_EQ(QXL::QXLWaiter::WOKEN, waiter.wait(2000));
    EXPECT_EQ(0, loop->stopInBackground());
    EXPECT_FALSE(loop->runsInBackground());
    EXPECT_EQ(-1, loop->stopInBackground());
}

// Records the events it is called with; `onReady` may act on the loop.
class ReadyRecorder : public QXL::QXLIOHandlerPrototype {
public:
    std::vector<int> calls;
    std::function<void()> onReady;
    void ioReady(int, int events) override {
        calls.push_back(events);
        if (onReady) onReady();
    }
    void closeHandle() override {}
};

// A descriptor that never becomes ready by itself.
class QuietDescriptor {
public:
    QuietDescriptor() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~QuietDescriptor() { close(m_fd); }
    int get() const { return m_fd; }

private:
    int m_fd;
};

TEST(EventLoop, PostedReadinessReachesItsHandlerOnceInTheNextRound) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    QuietDescriptor quiet, gone;
    boost::intrusive_ptr<ReadyRecorder> handler(new ReadyRecorder), removed(new ReadyRecorder);
    ASSERT_EQ(0, loop->addHandle(quiet.get(), handler, QXL::QXL_IO_READ));
    ASSERT_EQ(0, loop->addHandle(gone.get(), removed, QXL::QXL_IO_READ));

    errno = 0;
    EXPECT_EQ(-1, loop->postReady(12345, QXL::QXL_IO_READ));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, loop->postReady(quiet.get(), QXL::QXL_IO_READ));
    EXPECT_EQ(0, loop->postReady(quiet.get(), QXL::QXL_IO_WRITE));
    EXPECT_EQ(0, loop->postReady(gone.get(), QXL::QXL_IO_READ));
    ASSERT_EQ(0, loop->removeHandle(gone.get()));

    // The round does not wait for the descriptor.
    long long start = qxl_test::nowMs();
    EXPECT_EQ(0, loop->runOnce(2000));
    EXPECT_LT(qxl_test::nowMs() - start, 1000);
    EXPECT_EQ((std::vector<int>{QXL::QXL_IO_READ | QXL::QXL_IO_WRITE}), handler->calls);
    EXPECT_TRUE(removed->calls.empty());
    EXPECT_EQ(0, loop->runOnce(0));
    EXPECT_EQ(1u, handler->calls.size());
    loop->closeAll();
}

TEST(EventLoop, WhatAHandlerPostsOrArmsRunsWithoutAWait) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    QuietDescriptor first, second;
    boost::intrusive_ptr<ReadyRecorder> one(new ReadyRecorder), two(new ReadyRecorder);
    boost::intrusive_ptr<CountingTimer> t(new CountingTimer);
    // A chain of hand-overs, and a timer due at once armed on the way.
    one->onReady = [&] { loop->postReady(second.get(), QXL::QXL_IO_READ); };
    two->onReady = [&] {
        t->setNextTime(time(nullptr));
        loop->addHandler(t);
    };
    ASSERT_EQ(0, loop->addHandle(first.get(), one, QXL::QXL_IO_READ));
    ASSERT_EQ(0, loop->addHandle(second.get(), two, QXL::QXL_IO_READ));
    ASSERT_EQ(0, loop->postReady(first.get(), QXL::QXL_IO_READ));
    long long start = qxl_test::nowMs();
    EXPECT_EQ(0, loop->runOnce(-1));
    EXPECT_EQ(1u, one->calls.size());
    EXPECT_EQ(1u, two->calls.size());
    EXPECT_EQ(1u, t->fired.size());
    EXPECT_LT(qxl_test::nowMs() - start, 1000);

    // A handler that posts itself for ever still lets the round end.
    one->onReady = [&] { loop->postReady(first.get(), QXL::QXL_IO_READ); };
    ASSERT_EQ(0, loop->postReady(first.get(), QXL::QXL_IO_READ));
    EXPECT_EQ(0, loop->runOnce(-1));
    EXPECT_GT(one->calls.size(), 2u);
    loop->closeAll();
}

TEST(EventLoop, ReadinessPostedFromAnotherThreadWakesTheLoop) {
    boost::intrusive_ptr<QXLEventLoopPrototype> loop(new QXLEventLoopPrototype);
    QuietDescriptor quiet;
    QXL::QXLWaiter waiter;
    boost::intrusive_ptr<ReadyRecorder> handler(new ReadyRecorder);
    handler->onReady = [&] { waiter.wake(); };
    ASSERT_EQ(0, loop->addHandle(quiet.get(), handler, QXL::QXL_IO_READ));
    ASSERT_EQ(0, loop->startInBackground());
    ASSERT_EQ(0, loop->postReady(quiet.get(), QXL::QXL_IO_READ));
    EXPECT_EQ(QXL::QXLWaiter::WOKEN, waiter.wait(2000));
    EXPECT_EQ(0, loop->stopInBackground());
    loop->closeAll();
}

TEST(Waiter, ReportsTimeOutApartFromWakeUp) {
    QXL::QXLWaiter waiter;
    long long start = qxl_test::nowMs();
    EXPECT_EQ(QXL::QXLWaiter::TIMED_OUT, waiter.wait(100));
    EXPECT_GE(qxl_test::nowMs() - start, 90);

    waiter.wake();  // before the wait: kept
    EXPECT_EQ(QXL::QXLWaiter::WOKEN, waiter.wait(0));
    EXPECT_EQ(QXL::QXLWaiter::TIMED_OUT, waiter.wait(0));  // consumed

    std::thread waker([&] {
        usleep(50000);
        waiter.wake();
    });
    EXPECT_EQ(QXL::QXLWaiter::WOKEN, waiter.wait(2000));
    waker.join();
}

}  // namespace
