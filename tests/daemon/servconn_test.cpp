// servconn driven for real: the director's end of its link and an agent
// played by the test.
#include <chrono>

#include "daemon/servconn_fixture.h"

namespace servconn_test {
namespace {

// Parses the recorded text anew on each call, and the Msg wrapper holds the parsed message just
// long enough for the lookup.
bool hasPath(const Seen& s, const std::string& path) {
    Msg m(s.parse());
    return has(m.get(), path);
}
std::string at(const Seen& s, const std::string& path) {
    Msg m(s.parse());
    return valueAt(m.get(), path);
}

// Names four subscribers, of which two count: PingConnectsAnnouncesAndSubscribesOnce expects qxcpd
// and qxcpwatcher in the set, so the empty name and servconn itself are dropped.
const char kSubscribe[] =
    "<packet id='sub-1'><origin>qxcpd</origin><target>servconn</target><data><subscribe>"
    "<name>qxcpd</name><name></name><name>servconn</name><name>qxcpwatcher</name></subscribe></data></packet>";

// Sends each request through the connected link, then compares two records of it: what the agent
// received and what came back to the director. The sender's name must travel out in the cookie and
// return as the answer's target.
TEST_F(ServConnTest, ForwardingRecordsTheSenderAndTheAnswerReturnsToIt) {
    startAgent();
    // The subscription has to be known before the cases run, because r2 keeps its origin only as a
    // subscribed name. The origins webclient1 and webclient2 are not subscribed, so the agent sees
    // the connection's id instead.
    send(kSubscribe);
    ping();
    struct Case {
        const char* what;
        std::string request;
        std::string origin;           // the origin the agent sees ("" = the agent connection's id)
        std::vector<std::string> has;  // paths in the forwarded message
        std::vector<std::string> lacks;
        std::string cookieSrcTarget;   // the restored target of the answer
    };
    // r1 goes in with type 3 and must arrive as 2 (3 without bit 0x1), while the others are 2
    // already. An empty qxcpauth is removed, but one with a child, as in r3, is passed on.
    const std::vector<Case> cases = {
        {"web client with its own src",
         "<packet id='r1' type='3' timeout='30'><origin>webclient1</origin><target>filer</target>"
         "<src><host>HN1</host></src><qxcpauth/><data><filer><download/></filer></data></packet>",
         "", {"/cookie/src/target", "/cookie/src/host"}, {"/src", "/qxcpauth"}, "webclient1"},
        {"subscribed origin keeps it",
         "<packet id='r2' type='2'><origin>qxcpwatcher</origin><target>vzaenvm</target><data><x/></data></packet>",
         "qxcpwatcher", {"/cookie/src/target"}, {"/src"}, "qxcpwatcher"},
        {"cookie of its own, qxcpauth with a child",
         "<packet id='r3' type='2'><origin>webclient2</origin><target>filer</target>"
         "<cookie><mine>1</mine></cookie><qxcpauth><ticket>t</ticket></qxcpauth><data><x/></data></packet>",
         "", {"/cookie/mine", "/cookie/src/target", "/qxcpauth/ticket"}, {"/src"}, "webclient2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg request(parseXml(c.request));
        std::string id;
        request->getID(id);
        send(c.request);
        // Once the answer is back the agent must have recorded the request, so the search through
        // agent->got() below needs no wait of its own.
        ASSERT_TRUE(run([&] { return !toDirector(id).empty(); })) << log.text();
        Seen forwarded;
        for (const Seen& s : agent->got())
            if (s.id == id) forwarded = s;
        EXPECT_EQ(c.origin.empty() ? std::string("qxaclient1") : c.origin, forwarded.origin);
        EXPECT_EQ(2, forwarded.type) << "bit 0x1 cleared";
        EXPECT_EQ(c.cookieSrcTarget, at(forwarded, "/cookie/src/target"));
        for (const std::string& p : c.has) EXPECT_TRUE(hasPath(forwarded, p)) << p << "\n" << forwarded.text;
        for (const std::string& p : c.lacks) EXPECT_FALSE(hasPath(forwarded, p)) << p << "\n" << forwarded.text;

        // On the way back the stored target leaves the cookie and becomes the answer's target, and
        // the rest of the stored src turns into dst.
        Seen answer = toDirector(id).front();
        EXPECT_EQ(c.cookieSrcTarget, answer.target);
        EXPECT_FALSE(hasPath(answer, "/cookie/src/target")) << answer.text;
        EXPECT_TRUE(hasPath(answer, "/dst"));
        EXPECT_FALSE(hasPath(answer, "/dst/host") && at(answer, "/dst/host") == "agent's own") << answer.text;
    }
    // Follows one value all the way: /src/host in the request, /cookie/src/host at the agent,
    // /dst/host in the answer.
    EXPECT_EQ("HN1", at(toDirector("r1").front(), "/dst/host")) << "the request's src comes back as dst";
    // Both counts must be back at zero, or an answered request would have left its record behind.
    EXPECT_EQ(0u, op->pendingCount());
    EXPECT_EQ(0u, op->contextCount());
}

// Covers three kinds of agent message: an answer nobody asked for, which is held back, an event,
// and an answer that matches no pending request. The last two are passed on.
TEST_F(ServConnTest, AnswersReachTheDirectorOnlyWhenWantedOrUnmatched) {
    startAgent();
    ping();
    send("<packet id='n1' type='0'><origin>webclient1</origin><target>filer</target><data><x/></data></packet>");
    send("<packet type='2'><origin>webclient1</origin><target>filer</target><data><noid/></data></packet>");
    // The second request has no id, so its noid element is what identifies it among the agent's
    // messages.
    ASSERT_TRUE(run([&] { return agent->count("noid") == 1 && agent->count("n1") == 1; }));
    // An event, and an answer whose cookie names no target.
    agent->push(parseXml("<packet id='0'><target>qxcpwatcher</target><data><event>e</event></data></packet>"));
    agent->push(parseXml("<packet id='late'><data><x/></data><cookie><src><host>h</host></src></cookie></packet>"));
    ASSERT_TRUE(run([&] { return !toDirector("late").empty(); }));
    // The condition is never true, so this runs the loop for the full 200 ms. An unwanted answer
    // gets time to show up before its absence is checked.
    run([] { return false; }, 200);
    EXPECT_TRUE(toDirector("n1").empty()) << "the request wanted no reply";
    std::vector<Seen> events = toDirector("0");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("qxcpwatcher", events.back().target) << "an event passes unchanged";
    // With no target in the cookie there is nothing to restore, so the target stays empty, yet the
    // host is still carried over into dst.
    EXPECT_EQ("", toDirector("late").front().target);
    EXPECT_EQ("h", at(toDirector("late").front(), "/dst/host"));
    EXPECT_EQ(0u, op->pendingCount()) << "answered, or never pending without an id";
}

// Goes through the three ways a request can fail: no connection at all, a time-out, and a
// connection lost while requests are pending. Each must answer the original sender, and only if it
// wants a reply.
TEST_F(ServConnTest, ErrorRepliesGoBackToTheRequester) {
    // Without a connection: at once, and only to those that want one.
    send("<packet id='e1' type='2'><origin>webclient1</origin><target>filer</target><data><x/></data></packet>");
    send("<packet id='e2' type='0'><origin>webclient1</origin><target>filer</target><data><x/></data></packet>");
    ASSERT_TRUE(run([&] { return !toDirector("e1").empty(); }));
    run([] { return false; }, 200);
    EXPECT_TRUE(toDirector("e2").empty());
    Seen broken = toDirector("e1").front();
    EXPECT_EQ("webclient1", broken.target);
    EXPECT_EQ("-1", at(broken, "/data/error/code"));
    EXPECT_EQ("connection to QXAgent was broken", at(broken, "/data/error/message"));
    // A request refused for want of a connection must not stay pending, or it would be answered a
    // second time later.
    EXPECT_EQ(0u, op->pendingCount());

    // A time-out answers 307 to the requester whose origin was replaced.
    startAgent();
    ping();
    send("<packet id='quiet-t' type='2' timeout='1'><origin>webclient3</origin><target>filer</target>"
         "<data><x/></data></packet>");
    // The agent does not answer this request, so its own time-out of 1 has to end it. The 6000 ms
    // limit leaves room for a slow machine.
    ASSERT_TRUE(run([&] { return !toDirector("quiet-t").empty(); }, 6000));
    Seen timedOut = toDirector("quiet-t").front();
    EXPECT_EQ("webclient3", timedOut.target);
    EXPECT_EQ("307", at(timedOut, "/data/error/code"));
    EXPECT_EQ("message processing was timeouted", at(timedOut, "/data/error/message"));
    EXPECT_EQ(0u, op->pendingCount());
    // The timer must go together with the record it belonged to.
    EXPECT_EQ(0u, loop->timerCount());

    // The lost connection answers each pending request that wants a reply.
    for (const char* r : {"quiet-a' type='2", "quiet-b' type='2' timeout='60", "quiet-c' type='0"})
        send(std::string("<packet id='") + r + "'><origin>webclient4</origin><target>filer</target><data><x/></data></packet>");
    // Each string in the loop closes the id's quote and adds its own attributes. All three
    // requests count as pending, including quiet-c, which wants no reply.
    ASSERT_TRUE(run([&] { return op->pendingCount() == 3; }));
    // Taken before the drop so that the wait below can count new messages: two error replies and
    // one announcement of the loss make three.
    size_t before = directorEnd->messages.size();
    agent->dropAll();
    ASSERT_TRUE(run([&] { return !op->isConnected() && directorEnd->messages.size() >= before + 3; }));
    for (const char* id : {"quiet-a", "quiet-b"}) {
        ASSERT_EQ(1u, toDirector(id).size()) << id;
        EXPECT_EQ("-1", at(toDirector(id).front(), "/data/error/code"));
        EXPECT_EQ("webclient4", toDirector(id).front().target);
    }
    EXPECT_TRUE(toDirector("quiet-c").empty());
    EXPECT_EQ(0u, op->pendingCount());
    EXPECT_EQ(0u, op->contextCount());
    // The announcement is the last message, so the pending requests are answered before the loss
    // is made known.
    const Seen& state = directorEnd->messages.back();
    EXPECT_EQ(std::vector<std::string>{"qxaconfig"}, state.targets) << "a bare packet announces the loss";
    EXPECT_NE(std::string::npos, log.text().find("connection to qxagent is lost - reconnecting.")) << log.text();
}

// Follows the link from an absent agent through the first connection to repeated subscriptions,
// counting the agent's messages at each stage so that any extra one is noticed.
TEST_F(ServConnTest, PingConnectsAnnouncesAndSubscribesOnce) {
    // Agent down: no "ok", no connection, nothing announced.
    ping();
    EXPECT_FALSE(hasPath(pingAnswers().back(), "/data/ok"));
    EXPECT_FALSE(op->isConnected());

    // Subscribing while the agent is down only fills the set. The names are sent later, when the
    // ping below makes the connection.
    send(kSubscribe);
    run([] { return false; }, 200);
    EXPECT_EQ((QXAgentSubscribersSet{"qxcpd", "qxcpwatcher"}), op->getSubscribers());

    startAgent();
    ping(false);
    EXPECT_TRUE(op->isConnected()) << "a ping without reply wanted connects too";
    // The subscription is the last of the three opening messages, so once it has arrived the other
    // two are there as well.
    ASSERT_TRUE(run([&] { return agent->count("<subscribe>") == 1; })) << log.text();
    // The state message is recognised by its two targets, since the bare packet that announces a
    // loss has just one.
    Seen state;
    for (const Seen& s : directorEnd->messages)
        if (s.targets.size() == 2) state = s;
    // The agent's answer to the configuration query (addressed to the
    // query's origin), under the configuration subscription too.
    EXPECT_EQ((std::vector<std::string>{"servconn", "qxaconfig"}), state.targets);
    EXPECT_EQ("stand-in", at(state, "/data/system/config/name")) << "the agent's configuration";
    EXPECT_FALSE(op->finishesStaleTasks()) << "the pager found nothing";
    EXPECT_EQ(0u, agent->count("put_ops"));
    std::vector<Seen> got = agent->got();
    ASSERT_EQ(3u, got.size()) << "state, pager, subscription, in that order";
    EXPECT_TRUE(hasPath(got[0], "/data/system/get_config"));
    EXPECT_TRUE(hasPath(got[1], "/data/pager/select"));
    EXPECT_EQ("qxcpd", at(got[2], "/data/system/subscribe/name"));
    EXPECT_NE(std::string::npos, got[2].text.find("qxcpwatcher"));

    // Connected: "ok", and nothing else happens.
    ping();
    EXPECT_TRUE(hasPath(pingAnswers().back(), "/data/ok"));
    EXPECT_EQ(3u, agent->got().size());

    // Subscribing again sends only the new names; none new sends nothing.
    send("<packet><origin>qxcpd</origin><target>servconn</target><data><subscribe><name>qxcpd</name>"
         "<name>new</name></subscribe><unknown/><ping/></data></packet>");
    // The fourth message carries only "new", because qxcpd was subscribed before. The unknown
    // element and the ping in the same packet cause no further message to the agent.
    ASSERT_TRUE(run([&] { return agent->got().size() == 4; }));
    EXPECT_EQ("new", at(agent->got()[3], "/data/system/subscribe/name"));
    EXPECT_EQ(std::string::npos, agent->got()[3].text.find("qxcpd"));
    send("<packet><origin>qxcpd</origin><target>servconn</target><data><subscribe><name>new</name>"
         "</subscribe></data></packet>");
    run([] { return false; }, 300);
    EXPECT_EQ(4u, agent->got().size());
    EXPECT_EQ(0u, op->pendingCount()) << "the subscriptions were answered";
}

// An agent that takes the connection but never greets holds neither the
// loop nor a ping for long: the ping is answered without "ok" within about
// a second and the next at once, while the attempt waits for the greeting
// in the loop until the greeting time-out ends it.
TEST_F(ServConnTest, AnAgentThatNeverGreetsHoldsNeitherTheLoopNorThePing) {
    startAgent();
    // Has to be set before the ping, because the ping is what opens the connection.
    agent->greet = false;
    const auto start = std::chrono::steady_clock::now();
    ping();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound lies below the three-second greeting time-out, so a ping that waited for the
    // attempt to end would fail here.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_FALSE(hasPath(pingAnswers().back(), "/data/ok"));
    // The attempt outlives the answered ping, and the second ping below meets it still in
    // progress.
    EXPECT_TRUE(op->linking());

    const auto again = std::chrono::steady_clock::now();
    ping();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
    EXPECT_FALSE(hasPath(pingAnswers().back(), "/data/ok"));

    // The fixture's greeting time-out is three seconds.
    ASSERT_TRUE(run([&] { return !op->linking(); }, 8000));
    EXPECT_FALSE(op->isConnected());
    EXPECT_NE(std::string::npos, log.text().find("Failed to read QXAgent greating message: Connection timed out"))
        << log.text();
}

TEST_F(ServConnTest, StaleOperationsAreClosedUntilOnceDone) {
    startAgent();
    // The ids are deliberately not in ascending order, so a list sorted on the way would differ
    // from the pager's order checked below.
    agent->staleIds = {"op-2", "op-1"};
    ping();
    ASSERT_TRUE(hasPath(pingAnswers().back(), "/data/ok"));
    // The pager's answer arrives in the loop, and the closing follows it.
    ASSERT_TRUE(run([&] { return !op->finishesStaleTasks(); })) << log.text();
    ASSERT_TRUE(run([&] { return agent->count("put_ops") == 1; })) << log.text();
    run([] { return false; }, 200);
    ASSERT_EQ(1u, agent->count("put_ops"));
    Seen put;
    for (const Seen& s : agent->got())
        if (s.text.find("put_ops") != std::string::npos) put = s;
    size_t first = put.text.find("op-2"), second = put.text.find("op-1");
    EXPECT_NE(std::string::npos, first);
    EXPECT_LT(first, second) << "the pager's row order\n" << put.text;
    EXPECT_NE(std::string::npos, put.text.find(QXL::Base64::encode("The qxcp service was restarted.")) +
                                     put.text.find("The qxcp service was restarted."))
        << put.text;
    EXPECT_FALSE(op->finishesStaleTasks());

    // A reconnection does not ask again.
    agent->dropAll();
    ASSERT_TRUE(run([&] { return !op->isConnected(); }));
    ping();
    EXPECT_TRUE(op->isConnected());
    // The count still includes the query from the first connection, so 1 means that the second
    // connection added none.
    EXPECT_EQ(1u, agent->count("select"));
}

// Sends the same id twice and checks that the second record takes the place of the first, leaving
// one record, one context, one timer and finally one answer.
TEST_F(ServConnTest, ARepeatedIdReleasesTheEarlierRecordUnanswered) {
    startAgent();
    ping();
    // A time-out long enough that a busy machine checks the records before it ends.
    const std::string request = "<packet id='quiet-d' type='2' timeout='3'><origin>webclient1</origin>"
                                "<target>filer</target><data><x/></data></packet>";
    send(request);
    send(request);
    ASSERT_TRUE(run([&] { return agent->count("quiet-d") == 2; }));
    // The result is ignored on purpose: the separate checks below tell which of the counts is off.
    run([&] { return op->pendingCount() == 1 && loop->timerCount() == 1; }, 500);
    EXPECT_EQ(1u, op->pendingCount());
    EXPECT_EQ(1u, op->contextCount());
    EXPECT_EQ(1u, loop->timerCount()) << "the earlier timer went with its record";
    ASSERT_TRUE(run([&] { return !toDirector("quiet-d").empty(); }, 10000));
    // Both requests were sent one right after the other with equal time-outs, so a second answer
    // would follow the first closely and fall within this wait.
    run([] { return false; }, 1200);
    EXPECT_EQ(1u, toDirector("quiet-d").size()) << "one time-out answer";
    EXPECT_EQ(0u, op->pendingCount());
}

}  // namespace
}  // namespace servconn_test
