// The director's socket, clients and routing: greeting and names, the ping
// before a web client's request (or the link's state read in its place),
// 0x400 when the agent is unreachable (or
// the ping is not answered, or there is no link), local targets against
// copies to servconn, and the subscribe message.
#include <sys/stat.h>

#include <algorithm>

#include "director_fixture.h"

namespace director_test {
namespace {

class DirectorRoutingTest : public DirectorFixture {};

TEST_F(DirectorRoutingTest, ClientsAreGreetedAndNamedWithNumbersNeverReused) {
    ASSERT_EQ(start(), 0);
    struct stat st;
    ASSERT_EQ(stat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 33u);  // www-data, the web server's user of the test
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WebClient& first = connectClient();
    const QXLMessage* greeting = first.got->withId("0");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->getOrigin(), "qxcpd");
    EXPECT_TRUE(has(*greeting, "/data"));
    ASSERT_TRUE(is_webclient(first.name)) << first.name;
    const int n = std::stoi(first.name.substr(9));
    EXPECT_TRUE(director->findAccesser(first.name));

    WebClient& second = connectClient();
    EXPECT_EQ(second.name, "webclient" + std::to_string(n + 1));
    first.close();
    ASSERT_TRUE(pumpUntil([&] { return !director->findAccesser("webclient" + std::to_string(n)); }));
    WebClient& third = connectClient();
    EXPECT_EQ(third.name, "webclient" + std::to_string(n + 2));

    // The names of the connections are not local names.
    EXPECT_FALSE(is_webclient("webclient"));
    EXPECT_TRUE(is_local_name("webclient"));
    EXPECT_FALSE(is_local_name(third.name));
}

TEST_F(DirectorRoutingTest, WebRequestWaitsForItsPingAndKnowsTheAgentIsUp) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    g_servconn.holdPings = true;
    request(c, "echo", "<echo><value>hi</value></echo>", "r1");
    ASSERT_TRUE(pumpUntil([] { return !g_servconn.held.empty(); }));
    const QXLMessage* ping = g_servconn.held.front();
    EXPECT_EQ(idOf(*ping), "r1");
    EXPECT_EQ(ping->getOrigin(), "qxcpd");
    EXPECT_EQ(ping->getTarget(), "servconn");
    EXPECT_TRUE(typeOf(*ping) & QXL_TYPE_WANT_REPLY);
    // Not routed while the ping is unanswered.
    pumpFor(500);
    EXPECT_EQ(c.got->withId("r1"), nullptr);

    FakeServconn::current()->releasePings();
    const QXLMessage* reply = answer(c, "r1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(valueAt(*reply, "/data/echo/value"), "hi");
    EXPECT_EQ(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0);
    EXPECT_EQ(g_servconn.received.count(isPing), 1u);
}

// How the request arrives at its operator when the ping does not find the
// agent: every case still routes (and so answers) it, with flag 0x400.
TEST_F(DirectorRoutingTest, UnreachableAgentMarksTheRequest) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"answer without ok", [] { g_servconn.agentUp = false; }},
        {"ping never answered", [] { g_servconn.answerPings = false; }},
    };
    director->setPingTimeout(1);
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_servconn.reset();
        k.arrange();
        const std::string id = "d" + std::to_string(++n);
        request(c, "echo", "<echo><value>x</value></echo>", id);
        const QXLMessage* reply = answer(c, id, 15000);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(valueAt(*reply, "/data/echo/value"), "x");
        EXPECT_NE(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0);
        EXPECT_EQ(g_servconn.received.count(isPing), 1u);
    }
}

// With the link's state readable in the process, an open agent connection
// routes the request without a ping; a closed one still pings (so the link
// may connect) and marks the request when the answer lacks "ok"; and while
// a request waits for its ping, later ones wait behind it.
TEST_F(DirectorRoutingTest, ReadableLinkStateSparesThePingOnlyWhileTheAgentIsUp) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    g_servconn.stateReadable = true;

    request(c, "echo", "<echo><value>up</value></echo>", "s1");
    const QXLMessage* reply = answer(c, "s1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(valueAt(*reply, "/data/echo/value"), "up");
    EXPECT_EQ(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0);
    EXPECT_EQ(g_servconn.received.count(isPing), 0u);

    g_servconn.agentUp = false;
    request(c, "echo", "<echo><value>down</value></echo>", "s2");
    reply = answer(c, "s2");
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0);
    ASSERT_EQ(g_servconn.received.count(isPing), 1u);
    EXPECT_EQ(idOf(*g_servconn.received.find(isPing)), "s2");

    // The ping of s3 connects (held here); s4 comes while it waits.
    g_servconn.holdPings = true;
    request(c, "echo", "<echo><value>3</value></echo>", "s3");
    ASSERT_TRUE(pumpUntil([] { return g_servconn.held.size() == 1; }));
    g_servconn.agentUp = true;
    request(c, "echo", "<echo><value>4</value></echo>", "s4");
    ASSERT_TRUE(pumpUntil([] { return g_servconn.held.size() == 2; }));
    pumpFor(300);
    EXPECT_EQ(c.got->withId("s3"), nullptr);
    EXPECT_EQ(c.got->withId("s4"), nullptr);
    g_servconn.holdPings = false;
    FakeServconn::current()->releasePings();
    for (const char* id : {"s3", "s4"}) {
        reply = answer(c, id);
        ASSERT_NE(reply, nullptr) << id;
        EXPECT_EQ(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0) << id;
    }

    // Every ping settled: the next request goes straight again.
    request(c, "echo", "<echo><value>5</value></echo>", "s5");
    ASSERT_NE(answer(c, "s5"), nullptr);
    EXPECT_EQ(g_servconn.received.count(isPing), 3u);
}

TEST_F(DirectorRoutingTest, WithoutServconnRequestsAreRoutedAtOnceAsUnreachable) {
    director->getAccessers().erase("servconn");
    ASSERT_EQ(start(), 0);
    EXPECT_FALSE(director->getAgentPipe());
    EXPECT_NE(log->text().find("Cannot find accesser to operator connection"), std::string::npos);
    EXPECT_EQ(director->reconfigure(), -1);  // no agent link

    WebClient& c = connectClient();
    request(c, "echo", "<echo><value>y</value></echo>", "n1");
    const QXLMessage* reply = answer(c, "n1");
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(intAt(*reply, "/data/echo/type") & QXL_TYPE_AGENT_DOWN, 0);
    // Nothing without a local target can go anywhere: the sender hears so.
    request(c, "filer", "<download/>", "n2");
    const QXLMessage* error = answer(c, "n2");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(intAt(*error, "/data/error/code"), 404);
}

TEST_F(DirectorRoutingTest, UnknownTargetsGoToServconnAndItsAnswersComeBack) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    request(c, "filer", "<download><offset>0</offset></download>", "f1");
    const QXLMessage* reply = answer(c, "f1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(valueAt(*reply, "/data/agent/answered"), "yes");
    const QXLMessage* forwarded =
        g_servconn.received.find([](const QXLMessage& m) { return idOf(m) == "f1" && !isPing(m); });
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(forwarded->getTarget(), "filer");
    EXPECT_EQ(forwarded->getOrigin(), c.name);
    EXPECT_TRUE(has(*forwarded, "/data/filer/download"));

    // A local target is served locally and is not copied to servconn.
    request(c, "echo", "<echo/>", "f2");
    ASSERT_NE(answer(c, "f2"), nullptr);
    EXPECT_EQ(g_servconn.received.count([](const QXLMessage& m) { return idOf(m) == "f2" && !isPing(m); }), 0u);

    // What comes from servconn is routed at once, without a ping; an
    // unknown target from there is answered by the director, not sent back
    // as a request.
    const size_t pings = g_servconn.received.count(isPing);
    QXLMessage* fromAgent = parseXml("<packet><data><echo><echo><value>a</value></echo></echo></data></packet>");
    fromAgent->setTarget("echo");
    fromAgent->setOrigin("qxaclient1");
    fromAgent->setID("s1");
    fromAgent->setType(QXL_TYPE_WANT_REPLY);
    FakeServconn::current()->post(fromAgent, -1);
    QXLMessage* lost = parseXml("<packet><data/></packet>");
    lost->setTarget("nowhere");
    lost->setOrigin("qxaclient1");
    lost->setID("s2");
    lost->setType(QXL_TYPE_WANT_REPLY);
    FakeServconn::current()->post(lost, -1);
    auto answered = [](const std::string& id) {
        return [id](const QXLMessage& m) { return idOf(m) == id && m.getTarget() == "qxaclient1"; };
    };
    ASSERT_TRUE(pumpUntil([&] { return g_servconn.received.find(answered("s1")) && g_servconn.received.find(answered("s2")); }));
    EXPECT_EQ(valueAt(*g_servconn.received.find(answered("s1")), "/data/echo/value"), "a");
    EXPECT_EQ(intAt(*g_servconn.received.find(answered("s2")), "/data/error/code"), 404);
    EXPECT_EQ(g_servconn.received.count(isPing), pings);
}

TEST_F(DirectorRoutingTest, SubscribeMessageListsTheLocalNames) {
    ASSERT_EQ(start(), 0);
    auto isSubscribe = [](const QXLMessage& m) { return has(m, "/data/subscribe"); };
    ASSERT_TRUE(pumpUntil([&] { return g_servconn.received.find(isSubscribe) != nullptr; }));
    const QXLMessage* subscribe = g_servconn.received.find(isSubscribe);
    ASSERT_NE(subscribe, nullptr);
    EXPECT_EQ(subscribe->getTarget(), "servconn");
    EXPECT_EQ(subscribe->getOrigin(), "qxcpd");
    std::vector<std::string> names;
    std::unique_ptr<const QXLMessageIterator> it(subscribe->newIterator());
    ASSERT_EQ(it->seek(std::string("/data/subscribe")), 0);
    if (it->firstChild() == 0) {
        do {
            EXPECT_EQ(it->getName(), "name");
            std::string v;
            it->getValue(v, std::string());
            names.push_back(v);
        } while (it->nextSibling() == 0);
    }
    // Sorted; the factory "system" and the numbered "webclient7" are left out.
    const std::vector<std::string> expected = {"echo",     "qxaconfig", "qxaevents", "qxaprogress", "qxcpd",
                                               "servconn", "solo",      "webclient", "xslt"};
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(is_local_name("system"));
}

TEST_F(DirectorRoutingTest, VersionAndHostTable) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    request(c, "qxcpd", "<version/>", "v1");
    const QXLMessage* reply = answer(c, "v1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(intAt(*reply, "/data/qxcpd/version"), 40000);

    for (const char* host : {"Node1", "NODE1", "node2"}) {
        QXLMessage* m = parseXml(std::string("<packet><dst><host>") + host + "</host></dst><data/></packet>");
        m->setTarget("echo");
        m->setOrigin("echo");
        director->handleIncoming(m, QXLAccesserSP());
    }
    EXPECT_EQ(director->getHosts().size(), 2u);
}

TEST_F(DirectorRoutingTest, RunReturnsWhenStoppedAndFailsWithoutItsSocket) {
    director->stop();  // kept until the loop runs
    EXPECT_EQ(director->run(QXCPApplication::instance().getConfiguration()->getMessage().get()), 0);

    QXCPDirectorSP other(new QXCPDirectorPrototype());
    ASSERT_EQ(system(("rm -rf " + root.path() + "/var/qxcp/ipc").c_str()), 0);
    EXPECT_EQ(other->run(QXCPApplication::instance().getConfiguration()->getMessage().get()), -1);
    EXPECT_NE(log->text().find("Cannot listen to " + socketPath() + ": No such file or directory"), std::string::npos);
    other->shutdown();
    other->getEventLoop()->closeAll();
}

TEST_F(DirectorRoutingTest, UnknownWebServerUserFailsTheStart) {
    setenv("QXCP_WEB_USER", "no-such-user-qxcp", 1);
    EXPECT_EQ(web_server_user(), "no-such-user-qxcp");
    EXPECT_EQ(start(), -1);
    EXPECT_NE(log->text().find("web server's user no-such-user-qxcp: no such user"), std::string::npos) << log->text();
    EXPECT_EQ(log->text().find("Success"), std::string::npos) << log->text();
    unsetenv("QXCP_WEB_USER");
    EXPECT_EQ(web_server_user(), "apache");
}

// A reply its worker marked to leave later waits in the director, not in
// the worker: the pool's one worker answers the next request meanwhile.
// The reply leaves no sooner than its time, without the mark.
TEST_F(DirectorRoutingTest, AHeldReplyWaitsInTheDirectorWhileItsWorkerGoesOn) {
    ASSERT_EQ(start(), 0);
    WebClient& c = connectClient();
    const auto sent = std::chrono::steady_clock::now();
    request(c, "solo", "<paced><value>late</value><ms>1500</ms></paced>", "p1");
    request(c, "solo", "<echo><value>soon</value></echo>", "e1");
    const QXLMessage* soon = answer(c, "e1");
    ASSERT_NE(soon, nullptr);
    EXPECT_EQ(c.got->withId("p1"), nullptr) << "the held reply left before the next request's";
    const QXLMessage* late = answer(c, "p1");
    ASSERT_NE(late, nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500));
    EXPECT_EQ(valueAt(*late, "/data/solo/value"), "late");
    EXPECT_FALSE(has(*late, "/data/hold_until"));
    EXPECT_EQ(typeOf(*late) & QXL_TYPE_HELD, 0);
    EXPECT_EQ(director->heldReplies(), 0u);
}

}  // namespace
}  // namespace director_test
