// Pipes inside one process, over socket pairs: routing of replies,
// subscriptions and everything else; the end of a connection for each way a
// peer can fail; framing of binary and text messages; reading stopped and
// restarted; blocking reads without a loop; handing the descriptors over;
// one write for what a round of the loop sends one peer; long frames among
// short ones.
// The tests of two pipes in one loop run over plain and over linked pairs
// (bytes handed over in the process); further cases cover the link alone.
#include "qxl/io_pipe.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "sdk/message_factory.h"
#include "transport_support.h"

using QXL::QXLEventLoopPipeSP;
using QXL::QXLEventLoopPrototype;
using QXL::QXLMessage;
using qxl_test::makeMessage;
using qxl_test::Recorder;

namespace {

// A text protocol as the XML one frames it: text from '<' to its NUL. The
// binary message parses such text, so it stands in for the real thing.
class TextFactory : public QXL::QXLMsgFactory {
public:
    int messageLength(const char* buffer, int length) override {
        if (buffer == nullptr || length <= 0 || buffer[0] != '<') return 0;
        const void* nul = memchr(buffer, '\0', static_cast<size_t>(length));
        return nul ? static_cast<int>(static_cast<const char*>(nul) - buffer) + 1 : 0;
    }
    QXLMessage* createMessage() override { return new QXL::QXLBinary; }
    bool isOwnFormat(const char* buffer) override { return buffer != nullptr && buffer[0] == '<'; }
    std::string getName() override { return "TestText"; }
    const std::type_info& getMessageType() override { return typeid(TextFactory); }
};

const bool g_textRegistered = [] {
    static boost::intrusive_ptr<QXL::QXLMsgFactory> factory(new TextFactory);
    QXL::getMsgVocabulary()["TestText"] = factory;
    return true;
}();

std::string frameOf(QXLMessage* m) {
    char* out = nullptr;
    int length = 0;
    m->serialize(&out, &length, nullptr, 0);
    std::string frame(out, static_cast<size_t>(length));
    free(out);
    m->destroy();
    return frame;
}

std::string textOf(QXLMessage* m) {
    char* text = m->toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION);
    std::string result(text);
    free(text);
    m->destroy();
    return result;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_fds = qxl_test::openDescriptors();
        loop = new QXLEventLoopPrototype;
    }
    void TearDown() override {
        if (a) a->forceClose();
        if (b) b->forceClose();
        loop->closeAll();
        a.reset();
        b.reset();
        if (raw >= 0) close(raw);
        loop.reset();
        EXPECT_EQ(m_fds, qxl_test::openDescriptors());
    }
    // Whether makePair() links its two ends.
    virtual bool linkedPair() const { return false; }
    // Two pipes in the loop.
    void makePair() {
        ASSERT_EQ(0, QXL::QXLSocketPairPipePrototype::createPair(a, b, linkedPair()));
        ASSERT_EQ(0, a->init(loop));
        ASSERT_EQ(0, b->init(loop));
    }
    // Pipe `a` in the loop, its peer a bare descriptor for raw bytes.
    void makeRawPeer() {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        a = new QXL::QXLSocketPairPipePrototype(QXL::makeHandle(fds[0]));
        raw = fds[1];
        ASSERT_EQ(0, a->init(loop));
    }
    void writeRaw(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(raw, bytes.data(), bytes.size()));
    }

    boost::intrusive_ptr<QXLEventLoopPrototype> loop;
    QXLEventLoopPipeSP a, b;
    int raw = -1;

private:
    int m_fds = 0;
};

// The same cases over plain (false) and linked (true) pairs.
class PairTest : public PipeTest, public ::testing::WithParamInterface<bool> {
protected:
    bool linkedPair() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PlainAndLinked, PairTest, ::testing::Bool());

// Answers every message with a reply carrying "re:" and the request's value.
boost::intrusive_ptr<Recorder> echoOn(QXL::QXLPipePrototype* pipe) {
    boost::intrusive_ptr<Recorder> echo(new Recorder);
    echo->onMessage = [pipe](QXLMessage* m) {
        QXLMessage* reply = m->genReply("b");
        std::unique_ptr<QXL::QXLMessageIterator> it(reply->newIterator());
        it->putValue("re:" + qxl_test::valueOf(m), "data/answer");
        pipe->sendMessage(reply);
    };
    return echo;
}

TEST_P(PairTest, RepliesGoToTheirPostAndTheRestToTheDefaultHandler) {
    makePair();
    boost::intrusive_ptr<Recorder> echo = echoOn(b.get());
    int requestType = -1;
    echo->onMessage = [inner = echo->onMessage, &requestType](QXLMessage* m) {
        m->getType(requestType);
        inner(m);
    };
    b->setDefaultHandler(echo);
    boost::intrusive_ptr<Recorder> replies(new Recorder), others(new Recorder);
    a->setDefaultHandler(others);

    std::string id = "r1";
    ASSERT_EQ(0, a->post(makeMessage("b", "ask", "one"), replies, &id, true));
    EXPECT_EQ(1u, a->pendingCount());
    // A message with its own id and no id pointer keeps its id.
    ASSERT_EQ(0, a->post(makeMessage("b", "ask", "two", "r2"), replies, nullptr, true));
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "note", "unasked", "u1")));

    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return replies->messages.size() == 2 && others->messages.size() == 1; }));
    EXPECT_EQ("r1", replies->messages[0].id);
    EXPECT_EQ("re:one", replies->messages[0].value);
    EXPECT_EQ("r2", replies->messages[1].id);
    EXPECT_EQ("unasked", others->messages[0].value);
    EXPECT_EQ(0u, a->pendingCount());
    EXPECT_TRUE(requestType & QXL::QXL_TYPE_WANT_REPLY);

    // Without an id anywhere one is made up, and the reply still finds us.
    ASSERT_EQ(0, a->post(makeMessage("b", "ask", "three"), replies, nullptr, true));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return replies->messages.size() == 3; }));
    EXPECT_EQ(32u, replies->messages[2].id.size());
}

TEST_P(PairTest, EventsReachTheSubscriptionNamedByAnyOfTheirTargets) {
    makePair();
    boost::intrusive_ptr<Recorder> events(new Recorder), others(new Recorder);
    ASSERT_EQ(0, a->subscribe("events", events));
    EXPECT_EQ(-1, a->subscribe("", events));
    a->setDefaultHandler(others);

    QXLMessage* second = makeMessage("", "state", "second-target");
    second->addTarget("events");
    b->sendMessage(makeMessage("events", "state", "first-target"));
    b->sendMessage(second);
    b->sendMessage(makeMessage("other", "state", "nobody's"));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return events->messages.size() + others->messages.size() == 3; }));
    ASSERT_EQ(2u, events->messages.size());
    EXPECT_EQ("first-target", events->messages[0].value);
    EXPECT_EQ("second-target", events->messages[1].value);
    EXPECT_EQ("nobody's", others->messages[0].value);

    EXPECT_EQ(-1, a->unsubscribe("events", others));  // not its handler
    EXPECT_EQ(0, a->unsubscribe("events"));
    b->sendMessage(makeMessage("events", "state", "after"));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return others->messages.size() == 2; }));
}

TEST_P(PairTest, ForgettingARequest) {
    makePair();
    b->setDefaultHandler(echoOn(b.get()));
    boost::intrusive_ptr<Recorder> replies(new Recorder), others(new Recorder);
    a->setDefaultHandler(others);

    // From inside its own reply handler: still awaited, forgotten once.
    std::vector<int> forgot;
    replies->onMessage = [&](QXLMessage* m) {
        forgot.push_back(a->forgetMsg(qxl_test::idOf(m), 0));
        forgot.push_back(a->forgetMsg(qxl_test::idOf(m), 0));
    };
    std::string id = "f1";
    a->post(makeMessage("b", "ask", "x"), replies, &id, true);
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return replies->messages.size() == 1; }));
    EXPECT_EQ((std::vector<int>{0, -1}), forgot);

    // Forgotten with a code before the answer: the handler hears the code,
    // the late answer goes to the default handler.
    boost::intrusive_ptr<Recorder> late(new Recorder);
    id = "f2";
    a->post(makeMessage("b", "ask", "y"), late, &id, true);
    EXPECT_EQ(0, a->forgetMsg("f2", QXL::QXL_OUTCOME_TIMEOUT));
    EXPECT_EQ(-1, a->forgetMsg("f2", 0));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return others->messages.size() == 1; }));
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_TIMEOUT}), late->losses);
    EXPECT_TRUE(late->messages.empty());
}

TEST_P(PairTest, ARepeatedIdNeverTakesAnotherRequestsReply) {
    makePair();
    b->setDefaultHandler(echoOn(b.get()));
    boost::intrusive_ptr<Recorder> first(new Recorder), second(new Recorder);
    std::string id = "same";
    a->post(makeMessage("b", "ask", "1"), first, &id, true);
    a->post(makeMessage("b", "ask", "2"), second, &id, true);
    EXPECT_EQ(2u, a->pendingCount());
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return first->messages.size() + second->messages.size() == 2; }));
    ASSERT_EQ(1u, first->messages.size());
    ASSERT_EQ(1u, second->messages.size());
    EXPECT_EQ("re:1", first->messages[0].value);
    EXPECT_EQ("re:2", second->messages[0].value);

    // An empty id given for a wanted reply could never be matched.
    std::string empty;
    EXPECT_EQ(-1, a->post(makeMessage("b", "ask", "3"), first, &empty, true));
    EXPECT_EQ(0u, a->pendingCount());
}

struct LossCase {
    const char* name;
    std::string bytes;     // what the peer writes before it closes
    size_t maxMessage;     // the reading pipe's limit (0: default)
    bool peerCloses;
    int expected;
};

TEST_F(PipeTest, EveryHandlerHearsTheEndOfTheConnectionOnce) {
    std::string frame = frameOf(makeMessage("a", "x", std::string(200, 'v')));
    std::string bigHeader = frame.substr(0, 8);
    const std::vector<LossCase> cases = {
        {"clean close", "", 0, true, QXL::QXL_OUTCOME_CLOSED},
        {"close after a whole message", frame, 0, true, QXL::QXL_OUTCOME_CLOSED},
        {"close inside a frame", frame.substr(0, frame.size() / 2), 0, true, QXL::QXL_OUTCOME_BROKEN},
        {"garbage", "hello, this is no message", 0, false, QXL::QXL_OUTCOME_BROKEN},
        {"binary magic, impossible length", std::string("QXB1\x01\0\0\0", 8), 0, false, QXL::QXL_OUTCOME_BROKEN},
        {"frame over the limit", bigHeader, 100, false, QXL::QXL_OUTCOME_BROKEN},
        {"text over the limit", "<packet>" + std::string(300, 'x'), 100, false, QXL::QXL_OUTCOME_BROKEN},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeRawPeer();
        if (c.maxMessage) a->setMaxMessageSize(c.maxMessage);
        boost::intrusive_ptr<Recorder> awaiting(new Recorder), both(new Recorder);
        std::string id = "pending";
        ASSERT_EQ(0, a->post(makeMessage("peer", "ask", "?"), awaiting, &id, true));
        a->subscribe("events", both);
        a->setDefaultHandler(both);  // also a subscription: told once

        if (!c.bytes.empty()) writeRaw(c.bytes);
        if (c.peerCloses) {
            // Read what was sent first: a socket closed over unread bytes
            // resets the connection, which is a broken one.
            char sink[4096];
            while (recv(raw, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            close(raw);
            raw = -1;
        }
        ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !a->isConnected(); }));
        EXPECT_EQ((std::vector<int>{c.expected}), awaiting->losses);
        EXPECT_EQ((std::vector<int>{c.expected}), both->losses);
        EXPECT_FALSE(a->lastError().empty());
        EXPECT_EQ(0u, loop->handleCount());
        EXPECT_EQ(0u, a->pendingCount());
        EXPECT_FALSE(a->getReadHandle());
        a.reset();
        if (raw >= 0) close(raw);
        raw = -1;
    }
}

TEST_F(PipeTest, BinaryAndTextMessagesShareOneStream) {
    makeRawPeer();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    std::string text = textOf(makeMessage("a", "say", "in text", "t1"));
    std::string frame = frameOf(makeMessage("a", "say", "in binary", "b1"));
    std::string stream = text + '\0' + frame + text + '\0';
    // Dribbled in small pieces: every cut point has to wait for the rest.
    for (size_t i = 0; i < stream.size(); i += 7) {
        writeRaw(stream.substr(i, 7));
        loop->runOnce(0);
    }
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 3; }));
    EXPECT_EQ("in text", got->messages[0].value);
    EXPECT_EQ("t1", got->messages[0].id);
    EXPECT_EQ("in binary", got->messages[1].value);
    EXPECT_EQ("in text", got->messages[2].value);
    EXPECT_TRUE(a->isConnected());
}

TEST_P(PairTest, StoppedReadingHoldsMessagesUntilRestarted) {
    makePair();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    // The first message stops reading from inside its handler; the second,
    // already read with it, waits.
    got->onMessage = [&](QXLMessage*) {
        if (got->messages.size() == 1) a->stopReading();
    };
    b->sendMessage(makeMessage("a", "n", "1"));
    b->sendMessage(makeMessage("a", "n", "2"));
    b->sendMessage(makeMessage("a", "n", "3"));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 1; }));
    qxl_test::runUntil(*loop, [] { return false; }, 100);
    EXPECT_EQ(1u, got->messages.size());
    EXPECT_TRUE(a->isReadingStopped());

    // The peer leaves meanwhile: the end is noticed after what was sent.
    b->forceClose();
    a->startReading();
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !a->isConnected(); }));
    ASSERT_EQ(3u, got->messages.size());
    EXPECT_EQ("3", got->messages[2].value);
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_CLOSED}), got->losses);
}

TEST_F(PipeTest, BlockingReadsWithoutALoop) {
    ASSERT_EQ(0, QXL::QXLSocketPairPipePrototype::createPair(a, b));
    long long start = qxl_test::nowMs();
    errno = 0;
    EXPECT_EQ(nullptr, a->readMessage(150));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_GE(qxl_test::nowMs() - start, 140);
    EXPECT_TRUE(a->isConnected());  // a time-out leaves the connection usable

    ASSERT_EQ(0, b->writeMessage(makeMessage("a", "n", "blocking")));
    QXL::auto_destroy<QXLMessage> m(a->readMessage(1000));
    ASSERT_TRUE(m.get());
    EXPECT_EQ("blocking", qxl_test::valueOf(m.get()));

    b->forceClose();
    errno = 0;
    EXPECT_EQ(nullptr, a->readMessage(1000));
    EXPECT_EQ(ECONNRESET, errno);
    EXPECT_FALSE(a->isConnected());
    EXPECT_EQ(-1, a->writeMessage(makeMessage("b", "n", "too late")));
    EXPECT_EQ(ENOTCONN, errno);
}

// Runs a function as a handler of the loop's next round.
void inRound(QXLEventLoopPrototype& loop, const std::function<void()>& fn) {
    struct Call : QXL::QXLTimeoutHandlerPrototype {
        std::function<void()> fn;
        bool ran = false;
        void timeoutEvent() override {
            fn();
            ran = true;
        }
    };
    boost::intrusive_ptr<Call> call(new Call());
    call->fn = fn;
    loop.addHandler(call);
    ASSERT_TRUE(qxl_test::runUntil(loop, [&] { return call->ran; }));
}

// What a round sends one peer goes out in one write once the round's
// handlers ran (a packet socket shows the writes), in order, also when the
// round stops the loop; a close or a blocking read in the round writes what
// waits first.
TEST_F(PipeTest, ARoundsMessagesForOnePeerGoInOneWrite) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
    a = new QXL::QXLSocketPairPipePrototype(QXL::makeHandle(fds[0]));
    raw = fds[1];
    ASSERT_EQ(0, a->init(loop));
    auto nextWrite = [&] {
        char buffer[65536];
        ssize_t n = recv(raw, buffer, sizeof buffer, MSG_DONTWAIT);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    };

    inRound(*loop, [&] {
        for (const char* value : {"one", "two", "three"}) a->sendMessage(makeMessage("b", "n", value));
    });
    EXPECT_EQ(frameOf(makeMessage("b", "n", "one")) + frameOf(makeMessage("b", "n", "two")) +
                  frameOf(makeMessage("b", "n", "three")),
              nextWrite());
    EXPECT_EQ("", nextWrite());

    // A request and its answer on the same pipe within a round.
    std::thread peer([&] {
        char buffer[65536];
        ssize_t n = recv(raw, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::string answer = frameOf(makeMessage("a", "n", "answer"));
            (void)!send(raw, answer.data(), answer.size(), 0);
        }
    });
    std::string answered;
    inRound(*loop, [&] {
        a->sendMessage(makeMessage("b", "n", "question"));
        QXL::auto_destroy<QXLMessage> m(a->readMessage(3000));
        if (m.get()) answered = qxl_test::valueOf(m.get());
    });
    peer.join();
    EXPECT_EQ("answer", answered);

    // A round that stops the loop: its process may end before another.
    inRound(*loop, [&] {
        a->sendMessage(makeMessage("b", "n", "before the stop"));
        loop->stopLoop();
    });
    EXPECT_EQ(frameOf(makeMessage("b", "n", "before the stop")), nextWrite());

    inRound(*loop, [&] {
        a->sendMessage(makeMessage("b", "n", "last words"));
        a->forceClose();
    });
    EXPECT_EQ(frameOf(makeMessage("b", "n", "last words")), nextWrite());
}

// How long the tests that move megabytes wait for them: a sanitised build on
// a loaded machine can take seconds, so this bounds a stall, not a speed.
const int kMegabytesWithinMs = 30000;

// Long frames are read into a buffer of their own and handed over whole,
// and go out as they were serialised: short messages right before and
// after one, in the same writes, keep their order and bytes, however the
// stream is cut (the long frame's length arriving in two reads included).
TEST_F(PipeTest, LongFramesAmongShortOnesArriveWholeAndInOrder) {
    makeRawPeer();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    const std::string longValue = std::string(700000, 'x') + "end";
    const std::string shortFrame = frameOf(makeMessage("a", "n", "short"));
    const std::string longFrame = frameOf(makeMessage("a", "n", longValue));
    const std::string stream = shortFrame + longFrame + shortFrame + longFrame + longFrame + shortFrame;
    const size_t cuts[] = {shortFrame.size() + 6, 70001, 3, 65536, 200000, 1};
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t n = std::min(cuts[i % (sizeof cuts / sizeof cuts[0])], stream.size() - at);
        writeRaw(stream.substr(at, n));
        at += n;
        loop->runOnce(0);
    }
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 6; }, kMegabytesWithinMs))
        << got->messages.size() << " messages, " << a->bufferedInput() << " bytes read";
    const std::vector<std::string> expected{"short", longValue, "short", longValue, longValue, "short"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got->messages[i].value == expected[i]) << i;
    EXPECT_EQ(0u, a->bufferedInput());
    EXPECT_TRUE(a->isConnected());
}

TEST_P(PairTest, LongAndShortMessagesOfOneRoundKeepTheirOrder) {
    makePair();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    const std::string longValue(2u << 20, 'y');
    inRound(*loop, [&] {
        b->sendMessage(makeMessage("a", "n", "1"));
        b->sendMessage(makeMessage("a", "n", longValue));
        b->sendMessage(makeMessage("a", "n", "3"));
        b->sendMessage(makeMessage("a", "n", longValue + "4"));
        b->sendMessage(makeMessage("a", "n", "5"));
    });
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 5; }, kMegabytesWithinMs))
        << got->messages.size() << " messages, " << a->bufferedInput() << " bytes read, " << b->queuedOutput()
        << " bytes queued";
    const std::vector<std::string> expected{"1", longValue, "3", longValue + "4", "5"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got->messages[i].value == expected[i]) << i;
    EXPECT_EQ(0u, b->queuedOutput());
    EXPECT_EQ(0u, a->bufferedInput());
}

// Messages a peer sends in one go and the pipe's handler answers on the
// same pipe: the answers leave in one write at the round's end, and the
// loop's registration of the pipe stays as it was (no interest in writing
// added and taken back for a write that is already posted).
TEST_F(PipeTest, AnswersOnTheSamePipeLeaveTogetherWithoutRegistrationChanges) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds));
    a = new QXL::QXLSocketPairPipePrototype(QXL::makeHandle(fds[0]));
    raw = fds[1];
    ASSERT_EQ(0, a->init(loop));
    a->setDefaultHandler(echoOn(a.get()));
    loop->runOnce(0);
    const size_t before = loop->controlCalls();

    std::string questions;
    for (const char* value : {"one", "two", "three"}) questions += frameOf(makeMessage("a", "n", value));
    ASSERT_EQ(static_cast<ssize_t>(questions.size()), send(raw, questions.data(), questions.size(), 0));
    std::string answers;
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] {
        char buffer[65536];
        ssize_t n = recv(raw, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) answers.assign(buffer, static_cast<size_t>(n));
        return n > 0;
    }));
    size_t one = answers.find("re:one"), two = answers.find("re:two"), three = answers.find("re:three");
    EXPECT_TRUE(one != std::string::npos && two != std::string::npos && three != std::string::npos && one < two &&
                two < three)
        << "all three answers, in order, in the first write";
    EXPECT_EQ(before, loop->controlCalls());
}

TEST_F(PipeTest, DetachedHandlesAndUnreadBytesMoveToAnotherPipe) {
    makeRawPeer();
    boost::intrusive_ptr<Recorder> first(new Recorder);
    a->setDefaultHandler(first);
    std::string frame = frameOf(makeMessage("a", "n", "split across owners"));
    writeRaw(frame.substr(0, 10));
    qxl_test::runUntil(*loop, [] { return false; }, 50);

    QXL::QXLHandleSP read = a->getReadHandle(), write = a->getWriteHandle();
    EXPECT_EQ(read, write);
    EXPECT_EQ(0, a->detach());
    EXPECT_FALSE(a->isConnected());
    EXPECT_EQ(0u, loop->handleCount());
    std::string pending = a->takePendingInput();
    EXPECT_EQ(frame.substr(0, 10), pending);
    EXPECT_TRUE(first->losses.empty());  // detaching tells nobody

    QXLEventLoopPipeSP next(new QXL::QXLEventLoopPipePrototype);
    next->setHandles(read, write, pending);
    read.reset();
    write.reset();
    boost::intrusive_ptr<Recorder> second(new Recorder);
    next->setDefaultHandler(second);
    next->init(loop);
    writeRaw(frame.substr(10));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return second->messages.size() == 1; }));
    EXPECT_EQ("split across owners", second->messages[0].value);
    next->forceClose();
}

TEST_P(PairTest, AHandlerMayDropTheLastReferenceToItsPipe) {
    makePair();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    got->onMessage = [&](QXLMessage*) {
        QXLEventLoopPipeSP last;
        last.swap(a);
        last->forceClose();
    };
    a->setDefaultHandler(got);
    b->sendMessage(makeMessage("a", "n", "bye"));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return !a; }));
    EXPECT_EQ((std::vector<int>{QXL::QXL_OUTCOME_CLOSED}), got->losses);
}

class LinkedPairTest : public PipeTest {
protected:
    bool linkedPair() const override { return true; }
    // Whether the socket under `pipe` holds unread bytes.
    static bool socketHoldsBytes(const QXLEventLoopPipeSP& pipe) {
        char byte;
        return recv(pipe->getReadHandle()->get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }
};

TEST_F(LinkedPairTest, MessagesAreHandedOverBesideTheSocket) {
    makePair();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    // Larger than one read, so it is taken over in several pieces.
    const std::string big(200 * 1024, 'v');
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "small")));
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", big)));
    EXPECT_FALSE(socketHoldsBytes(a));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 2; }));
    EXPECT_EQ("small", got->messages[0].value);
    EXPECT_EQ(big, got->messages[1].value);
}

TEST_F(LinkedPairTest, TheSocketTakesOverInOrder) {
    makePair();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    a->setDefaultHandler(got);
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "1")));
    // An end that reads nothing is left to the socket, for good.
    a->stopReading();
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "2")));
    EXPECT_TRUE(socketHoldsBytes(a));
    a->startReading();
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "3")));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 3; }));
    EXPECT_EQ("1", got->messages[0].value);
    EXPECT_EQ("2", got->messages[1].value);
    EXPECT_EQ("3", got->messages[2].value);
}

TEST_F(LinkedPairTest, DetachingHandsOverWhatWasNotReadYet) {
    makePair();
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "for the next owner")));
    QXL::QXLHandleSP read = a->getReadHandle(), write = a->getWriteHandle();
    EXPECT_EQ(0, a->detach());
    std::string pending = a->takePendingInput();
    EXPECT_FALSE(pending.empty());

    QXLEventLoopPipeSP next(new QXL::QXLEventLoopPipePrototype);
    next->setHandles(read, write, pending);
    read.reset();
    write.reset();
    boost::intrusive_ptr<Recorder> got(new Recorder);
    next->setDefaultHandler(got);
    next->init(loop);
    // The link went with the handles: the rest comes over the socket.
    ASSERT_EQ(0, b->sendMessage(makeMessage("a", "n", "after")));
    ASSERT_TRUE(qxl_test::runUntil(*loop, [&] { return got->messages.size() == 2; }));
    EXPECT_EQ("for the next owner", got->messages[0].value);
    EXPECT_EQ("after", got->messages[1].value);
    next->forceClose();
}

TEST(PipeFactory, MakesTheRegisteredClasses) {
    QXL::QXLPipeFactory& factory = QXL::getPipeFactory();
    for (const char* name : {"NamedPipe", "TCP", "SSL", "SSH"}) {
        QXLEventLoopPipeSP pipe = factory.create(name);
        ASSERT_TRUE(pipe) << name;
        EXPECT_EQ(name, pipe->getPipeType());
        EXPECT_FALSE(pipe->isConnected());
    }
    EXPECT_FALSE(factory.create("NoSuchPipe"));
    EXPECT_TRUE(factory.createListener("NamedPipe"));
    EXPECT_FALSE(factory.createListener("SSH"));

    struct Mine {
        static QXLEventLoopPipeSP make() { return new QXL::QXLNamedPipePrototype; }
    };
    EXPECT_EQ(0, factory.registerClass("Mine", &Mine::make, nullptr, "0.0.0.0", 0, 0));
    QXL::QXLPipeFactory::ClassInfo info;
    ASSERT_TRUE(factory.getClassInfo("Mine", info));
    EXPECT_EQ("0.0.0.0", info.defaultAddress);
    EXPECT_TRUE(factory.create("Mine"));
    EXPECT_EQ(0, factory.unregisterClass("Mine"));
    EXPECT_EQ(-1, factory.unregisterClass("Mine"));
    EXPECT_FALSE(factory.create("Mine"));
}

}  // namespace
