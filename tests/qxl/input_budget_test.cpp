// Pipes whose unfinished messages share one bound: the pipe holding the
// most goes when a read passes the bound (another pipe, or the reading one),
// peers that send whole messages are served throughout, and every way a
// pipe lets go of its bytes gives them back to the group.
#include "qxl/input_budget.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "message_bytes.h"
#include "qxl/socket_pipes.h"
#include "sdk/auto_destroy.h"
#include "transport_support.h"

using QXL::QXLEventLoopPipeSP;
using qxl_test::Recorder;

namespace {

// The frame of a message the test needs no more.
std::string frameOf(QXL::QXLMessage* m) {
    // The returned string is built before `hold` goes out of scope, so the message still exists
    // while its frame is read.
    QXL::auto_destroy<QXL::QXLMessage> hold(m);
    return qxl_test::frameOf(m);
}

// One pipe of the group in the loop, its peer a bare descriptor.
struct Member {
    QXLEventLoopPipeSP pipe;
    // -1 means there is no peer end left to close. Code that closes it early must set it back to
    // -1, or the clean-up closes the same number twice.
    int raw = -1;
    boost::intrusive_ptr<Recorder> got{new Recorder};
};

// One call of the budget's onEnd callback. `pipe` is kept for comparing addresses only, since the
// pipe may be gone by the time it is checked.
struct End {
    QXL::QXLBufferedPipePrototype* pipe;
    size_t held;
    size_t total;
};

class InputBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the loop exists, so that the comparison in TearDown covers the loop's own
        // descriptors as well as the sockets.
        m_fds = qxl_test::openDescriptors();
        loop = new QXL::QXLEventLoopPrototype;
        budget = new QXL::QXLInputBudget(1000);
        budget->onEnd([this](QXL::QXLBufferedPipePrototype& pipe, size_t held, size_t total) {
            ends.push_back(End{&pipe, held, total});
        });
    }
    void TearDown() override {
        for (Member& m : members) {
            if (m.pipe) m.pipe->forceClose();
            if (m.raw >= 0) close(m.raw);
        }
        // Pipes and loop are let go before the descriptors are counted again; one still held here
        // would show up as a leak.
        members.clear();
        loop->closeAll();
        loop.reset();
        EXPECT_EQ(m_fds, qxl_test::openDescriptors());
    }
    // The reference points into `members`, so another join() may invalidate it by growing the
    // vector. A test that keeps several must reserve room first.
    Member& join() {
        members.emplace_back();
        Member& m = members.back();
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        m.pipe = new QXL::QXLSocketPairPipePrototype(QXL::makeHandle(fds[0]));
        m.raw = fds[1];
        // Handler and budget are in place before init() gives the pipe to the loop, so no input
        // can arrive unannounced or uncounted.
        m.pipe->setDefaultHandler(m.got);
        m.pipe->setInputBudget(budget);
        EXPECT_EQ(0, m.pipe->init(loop));
        return m;
    }
    // The peer writes; the loop runs until the group holds `held` bytes.
    void send(Member& m, const std::string& bytes, size_t held) {
        // `held` is the total of the whole group, not of this member. It has to differ from the
        // total before the write, or the wait could end before the bytes are read. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(m.raw, bytes.data(), bytes.size()));
        ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return budget->held() == held; })) << budget->held();
    }

    boost::intrusive_ptr<QXL::QXLEventLoopPrototype> loop;
    QXL::QXLInputBudgetSP budget;
    std::vector<End> ends;
    std::vector<Member> members;

private:
    int m_fds = 0;
};

TEST_F(InputBudgetTest, TheConnectionHoldingTheMostUnfinishedBytesGoesWhenTheBoundIsPassed) {
    // Three references are held at once below; without the reserve the second or third join()
    // could leave the earlier ones dangling.
    members.reserve(3);
    Member& first = join();
    Member& second = join();
    Member& prompt = join();
    const std::string longer = frameOf(qxl_test::makeMessage("a", "long", std::string(850, 'l')));
    const std::string whole = frameOf(qxl_test::makeMessage("a", "short", std::string(150, 's'), "w1"));
    // The long frame must fit the bound by itself, so that `second` can finish it at the end,
    // while 600 + 300 plus the whole short frame must exceed 1000.
    ASSERT_LT(longer.size(), 1000u);
    ASSERT_GT(600 + 300 + whole.size(), 1000u);

    send(first, longer.substr(0, 600), 600);
    send(second, longer.substr(0, 300), 900);
    // A whole message past the bound: the first (600 unfinished bytes) is
    // closed, and the whole message served.
    send(prompt, whole, 300);
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(first.pipe.get(), ends[0].pipe);
    EXPECT_EQ(600u, ends[0].held);
    // The total is taken with the closed pipe's 600 bytes still in it: 600 + 300 + the short
    // frame. Once those 600 are gone and the short message is served, 300 remain.
    EXPECT_EQ(900 + whole.size(), ends[0].total);
    EXPECT_FALSE(first.pipe->isConnected());
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_CLOSED}), first.got->losses);
    ASSERT_EQ(1u, prompt.got->messages.size());
    EXPECT_EQ("w1", prompt.got->messages[0].id);

    // Now the reading pipe holds the most: its own read fails.
    const std::string most = longer.substr(0, 800);
    // 300 + 800 = 1100 passes the bound again. send() does not fit here, as the awaited event is
    // the disconnect.
    ASSERT_EQ(static_cast<ssize_t>(most.size()), write(prompt.raw, most.data(), most.size()));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !prompt.pipe->isConnected(); }));
    EXPECT_EQ(300u, budget->held());
    ASSERT_EQ(2u, ends.size());
    EXPECT_EQ(prompt.pipe.get(), ends[1].pipe);
    EXPECT_EQ(800u, ends[1].held);
    EXPECT_EQ(1100u, ends[1].total);
    // A pipe closed on behalf of another's read reports CLOSED, as `first` did; the one whose own
    // read fails reports BROKEN, with ENOBUFS in its error text.
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_BROKEN}), prompt.got->losses);
    EXPECT_NE(std::string::npos, prompt.pipe->lastError().find(strerror(ENOBUFS))) << prompt.pipe->lastError();

    // The second one, left alone throughout, finishes its message.
    send(second, longer.substr(300), 0);
    EXPECT_TRUE(second.pipe->isConnected());
    ASSERT_EQ(1u, second.got->messages.size());
    EXPECT_EQ("long", second.got->messages[0].command);
    EXPECT_EQ(0u, budget->holders());
    EXPECT_EQ(2u, ends.size());
}

TEST_F(InputBudgetTest, EveryWayAPipeLetsGoOfItsBytesGivesThemBack) {
    const std::string frame = frameOf(qxl_test::makeMessage("a", "x", std::string(500, 'v')));
    const std::string part = frame.substr(0, 200);
    struct Case {
        const char* name;
        std::function<void(Member&)> letGo;
    };
    const std::vector<Case> cases = {
        {"the message completes", [&](Member& m) { send(m, frame.substr(200), 0); }},
        {"the message completes in pieces, with the next begun",
         [&](Member& m) {
             // The end of the first message, a complete second one and 7 bytes of a third, so
             // message ends fall inside the stream and not just at its end.
             const std::string rest = frame.substr(200) + frame + frame.substr(0, 7);
             for (size_t at = 0; at < rest.size(); at += 97) {
                 ASSERT_EQ(static_cast<ssize_t>(std::min<size_t>(97, rest.size() - at)),
                           write(m.raw, rest.data() + at, std::min<size_t>(97, rest.size() - at)));
                 // A round after each piece lets the pipe read it separately instead of finding
                 // everything at once.
                 loop->runOnce(0);
             }
             ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return m.got->messages.size() == 2; }));
             ASSERT_EQ(7u, budget->held());
             // Finishing the third message brings the 7 held bytes down to the 0 that the checks
             // after each case expect.
             send(m, frame.substr(7), 0);
         }},
        {"the peer closes inside the message",
         [&](Member& m) {
             close(m.raw);
             m.raw = -1;
             ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !m.pipe->isConnected(); }));
         }},
        {"the owner closes", [&](Member& m) { m.pipe->forceClose(); }},
        {"the pipe leaves the group", [&](Member& m) { m.pipe->setInputBudget(nullptr); }},
        {"the bytes are handed over", [&](Member& m) {
             // Detaching alone gives nothing back: the 200 bytes stay counted until
             // takePendingInput() hands them out.
             m.pipe->detach();
             EXPECT_EQ(200u, budget->held());
             EXPECT_EQ(part, static_cast<QXL::QXLIOPipePrototype*>(m.pipe.get())->takePendingInput());
         }},
        {"the pipe is destroyed holding them", [&](Member& m) {
             // Detached first, so that the pipe still holds its bytes when it is destroyed and the
             // destruction has to return them.
             m.pipe->detach();
             m.pipe.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member& m = join();
        // Waiting for exactly 200 relies on the case before having left the shared budget at 0.
        send(m, part, 200);
        EXPECT_EQ(1u, budget->holders());
        c.letGo(m);
        // Checked before the clean-up below, whose forceClose() would give the bytes back itself
        // and hide a case that did not.
        EXPECT_EQ(0u, budget->held());
        EXPECT_EQ(0u, budget->holders());
        EXPECT_TRUE(ends.empty());
        if (m.pipe) m.pipe->forceClose();
        if (m.raw >= 0) close(m.raw);
        members.clear();
    }
}

}  // namespace
