// The watcher's commands against the stand-in agent served in process: the
// session verification, the access check per item and the answers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "protocol/binary.h"
#include "sdk/message_factory.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "watcher/watcher_operator.h"

namespace {

using agent_test::Msg;

// Sends "get" and "drop" commands to a QXCPWatcher and compares its answers as short strings.
// command() wraps the body in a packet and passes it to handleIncoming(); what the watcher then
// sends goes through RoutingAccesser, which lets the in-process agent serve requests and queues
// the replies in `inbox`, while messages for the client land in `answers`. summary() turns that
// answer into text. A session's first successful get only makes its cursor, so tests call get()
// before they queue the items they expect.
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kNoEnv[] = "00000000-0000-0000-0000-000000000000";
// The origin of the test's commands and the target by which send() tells an answer to the client
// from a request to the agent, so both must use this one name.
const char kClient[] = "webclient1";

// "admin" sees everything; "web", the user of ct101, sees events of its
// container and generic ones; "blind" may see no event at all.
const char kFixture[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<permission operation='view_env_events' id='23' role='container-user'/>"
    "<permission operation='view_events' id='54' role='container-user'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' type='hn' status='6'>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' type='halvorn' status='6'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' type='halvorn' status='7'/>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='s3cret-admin' roles='administrator'/>"
    "<user name='web' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='s3cret-web' roles='container-user'/>"
    "<user name='blind' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='s3cret-blind'/>"
    "</agent>";

// The watcher's accesser: requests to the agent's managers are served by
// the agent at once (their answers wait for the watcher's reads); what is
// addressed to the client is kept as the client's answers.
class RoutingAccesser : public QXL::QXLAccesserPrototype {
public:
    // Keeps a reference to the service, not a copy, so the agent has to outlive the accesser.
    explicit RoutingAccesser(qxagent::AgentService& service)
        : QXL::QXLAccesserPrototype(nullptr, nullptr), m_service(service), m_name("qxcpwatcher") {}
    // Messages still in either queue belong to the accesser and are destroyed here; those taken
    // out belong to whoever took them.
    ~RoutingAccesser() override {
        for (QXL::QXLMessage* m : inbox) m->destroy();
        for (QXL::QXLMessage* m : answers) m->destroy();
    }
    const std::string& getID() const override { return m_name; }
    void setID(const std::string&) override {}
    // The message is no longer the caller's, whatever the result: it is kept for the test,
    // destroyed on refusal, or passed to the service.
    bool send(QXL::QXLMessage* message, int) override {
        if (message->getTarget() == kClient) {
            answers.push_back(message);
            return true;
        }
        // Counted before the refusal check, so a refused request counts too, and zero means that
        // the watcher did not even try.
        ++toAgent;
        if (refuseAgent) {
            message->destroy();
            return false;
        }
        // The replies are in the inbox before send() returns, so a later read finds them without
        // waiting.
        for (QXL::QXLMessage* reply : m_service.handle(message, "conn1")) inbox.push_back(reply);
        return true;
    }
    QXL::QXLMessage* receive() override {
        if (inbox.empty()) return nullptr;
        QXL::QXLMessage* m = inbox.front();
        inbox.pop_front();
        return m;
    }
    // Never waits. An empty inbox is reported at once as an expired wait would be: null, with
    // errno set to ETIMEDOUT.
    QXL::QXLMessage* receiveWithin(int) override {
        if (inbox.empty()) errno = ETIMEDOUT;
        return receive();
    }

    std::deque<QXL::QXLMessage*> inbox;
    std::deque<QXL::QXLMessage*> answers;
    int toAgent = 0;
    bool refuseAgent = false;

private:
    qxagent::AgentService& m_service;
    std::string m_name;
};

// Every environment item gets the same parent and type, so the items in these tests differ only by
// EID and line.
QXCPWatcherEventSP envItem(const char* eid, const std::string& line) {
    QXL::QXLEnv env;
    QXL::QXLEID id;
    EXPECT_EQ(0, id.fromString(eid));
    env.setEID(id);
    QXL::QXLEID parent;
    EXPECT_EQ(0, parent.fromString(kNode));
    env.setParentEID(parent);
    env.setType("halvorn");
    return QXCPWatcherEventSP(new QXCPWatcherEvent(env, line));
}

QXCPWatcherEventSP generic(const std::string& line) { return QXCPWatcherEventSP(new QXCPWatcherEvent(line)); }

class WatcherGet : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, so `agent` exists when the accesser
    // takes its service. The logins give real session ids; the two container users log in with
    // ct101 as their domain.
    WatcherGet() : agent(kFixture), accesser(new RoutingAccesser(*agent.service)), watcher(new QXCPWatcher()) {
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        watcher->setID("qxcpwatcher");
        watcher->initAccesser(accesser);
        admin = agent.login("admin", "s3cret-admin");
        web = agent.login("web", "s3cret-web", std::string("<domain>") + kCt101 + "</domain>");
        blind = agent.login("blind", "s3cret-blind", std::string("<domain>") + kCt101 + "</domain>");
    }
    ~WatcherGet() override {
        // The watcher's access reads through its accesser: both go together.
        watcher.reset();
    }

    // Sends the command; the answer the client got ("" when none came).
    std::string command(const std::string& name, const std::string& body) {
        const std::string xml = std::string("<packet type='2' id='w1'><origin>") + kClient +
                                "</origin><target>qxcpwatcher</target><data><qxcpwatcher><" + name + ">" + body +
                                "</" + name + "></qxcpwatcher></data></packet>";
        // The count before the call shows whether exactly one answer was added. With none or
        // several the helper returns "", which matches no expected summary.
        const size_t before = accesser->answers.size();
        watcher->handleIncoming(agent_test::parseXml(xml), accesser);
        EXPECT_EQ(before + 1, accesser->answers.size()) << "one answer per command";
        if (accesser->answers.size() != before + 1) return std::string();
        // The answer passes to `answer` and leaves the list, so the accesser's destructor does not
        // destroy it again.
        Msg answer(accesser->answers.back());
        accesser->answers.pop_back();
        return summary(answer.get());
    }
    std::string get(const std::string& session) { return command("get", "<session>" + session + "</session>"); }

    // "error <code> <text>", "ok", or "events" and the answer's items as
    // "<index>:<environment or ->:<data>"; "none" for an answer without list.
    static std::string summary(const QXL::QXLMessage* m) {
        if (agent_test::has(m, "/data/qxcpwatcher/error"))
            return "error " + agent_test::valueAt(m, "/data/qxcpwatcher/error/code") + " " +
                   agent_test::valueAt(m, "/data/qxcpwatcher/error/message");
        if (agent_test::has(m, "/data/qxcpwatcher/ok")) return "ok";
        std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
        // "none" and "events" are different results: the first has no list at all, the second has
        // a list that may be empty. The tests use this to tell "nothing new" from a first get or
        // from items that were all refused.
        if (!it || it->seek(std::string("/data/qxcpwatcher/events")) != 0) return "none";
        std::string out = "events";
        if (it->firstChild(std::string("event")) != 0) return out;
        do {
            std::string index, eid, data, type;
            it->getValue(index, std::string("index"));
            it->getValue(eid, std::string("eid"));
            it->getValue(data, std::string("data"));
            // Known EIDs become short names to keep the expected strings readable; an unexpected
            // one is printed in full and so shows up in the failure.
            const std::string env = eid == kCt101 ? "ct101" : eid == kCt102 ? "ct102" : eid == kNoEnv ? "-" : eid;
            out += " " + index + ":" + env + ":" + data;
        } while (it->nextSibling(std::string("event")) == 0);
        return out;
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    agent_test::Agent agent;
    boost::intrusive_ptr<RoutingAccesser> accesser;
    boost::intrusive_ptr<QXCPWatcher> watcher;
    std::string admin, web, blind;
};

TEST_F(WatcherGet, ASessionWithoutUsableIdIsRefused) {
    // Three forms of an unusable id: no session element, an empty one, and a self-closed one. Each
    // is refused before a cursor is made or a request is sent to the agent.
    for (const char* body : {"", "<session></session>", "<session/>"}) {
        EXPECT_EQ("error 400 session not specified or empty", command("get", body)) << body;
        EXPECT_EQ("error 400 session not specified or empty", command("drop", body)) << body;
    }
    EXPECT_EQ(0u, watcher->queue().cursorCount());
    EXPECT_EQ(0, accesser->toAgent);
}

TEST_F(WatcherGet, OnlyAVerifiedSessionGetsACursor) {
    watcher->putEventToQueue(generic("before"));
    EXPECT_EQ("events", get("no-such-session")) << "an unknown session: the empty answer";
    EXPECT_FALSE(watcher->queue().hasCursor("no-such-session")) << "and no cursor";

    EXPECT_EQ("events", get(admin)) << "the first get starts after what is queued";
    EXPECT_TRUE(watcher->queue().hasCursor(admin));
    EXPECT_EQ("none", get(admin)) << "nothing new: the ordinary answer, without list";
    watcher->putEventToQueue(generic("after"));
    // Indexes count within one answer, not within the queue: "after" was queued second but is item
    // 0 here.
    EXPECT_EQ("events 0:-:after", get(admin));
    EXPECT_EQ("none", get(admin));
    EXPECT_EQ("ok", command("drop", "<session>" + admin + "</session>"));
    EXPECT_FALSE(watcher->queue().hasCursor(admin));
    EXPECT_EQ("ok", command("drop", "<session>never-polled</session>")) << "drop without cursor is OK";
}

// Four items go in. Admin gets all four; web gets the second and third, renumbered 0 and 1; blind
// gets an empty list. The check is made per item, so permission for one environment says nothing
// about another.
TEST_F(WatcherGet, EachItemIsHandedOutByTheAnswerForItsOwnScope) {
    // The first get places each cursor at the end of the still empty queue, so all four items
    // count as new for all three sessions.
    for (const std::string& s : {admin, web, blind}) ASSERT_EQ("events", get(s));
    watcher->putEventToQueue(envItem(kCt102, "ct102 stopped"));
    watcher->putEventToQueue(envItem(kCt101, "ct101 stopped"));
    watcher->putEventToQueue(generic("generic"));
    watcher->putEventToQueue(envItem(kCt102, "ct102 started"));
    EXPECT_EQ("events 0:ct102:ct102 stopped 1:ct101:ct101 stopped 2:-:generic 3:ct102:ct102 started", get(admin));
    EXPECT_EQ("events 0:ct101:ct101 stopped 1:-:generic", get(web))
        << "ct101 allowed must not hand out ct102's items";
    EXPECT_EQ("events", get(blind)) << "nothing allowed, nothing handed out";
    // The cursor also moves over items that were refused. Otherwise ct102's items would be checked
    // again on every get of this session.
    EXPECT_EQ("none", get(web)) << "refused items are passed all the same";
}

TEST_F(WatcherGet, AFailedStepKeepsTheSessionsItems) {
    ASSERT_EQ("events", get(web));
    watcher->putEventToQueue(envItem(kCt101, "one"));
    accesser->refuseAgent = true;
    // The error names securitym, not sessionm: web already has a cursor, so its session is not
    // verified again and the access check is the first request to fail. Admin, with no cursor yet,
    // fails below at the verification.
    EXPECT_EQ("error 1 cannot send request to securitym", get(web));
    accesser->refuseAgent = false;
    EXPECT_EQ("events 0:ct101:one", get(web)) << "the failed get lost the item";

    accesser->refuseAgent = true;
    EXPECT_EQ("error 1 cannot send request to sessionm", get(admin));
    EXPECT_FALSE(watcher->queue().hasCursor(admin));
}

TEST_F(WatcherGet, AnAgentErrorIsAnsweredAndLosesNothing) {
    ASSERT_EQ("events", get(web));
    watcher->putEventToQueue(envItem(kCt101, "kept"));
    std::string error;
    // A "once" fault hits a single request, so the next get goes through and shows that the item
    // was still there.
    ASSERT_EQ(0, agent.faults.add("once error securitym/cluster_access_check 503 checks are off", &error)) << error;
    EXPECT_EQ("error 503 checks are off", get(web));
    EXPECT_EQ("events 0:ct101:kept", get(web));

    // A verification the agent fails for another reason than an unknown
    // session is that error, and makes no cursor.
    ASSERT_EQ(0, agent.faults.add("once error sessionm/verify 503 sessions are off", &error)) << error;
    // An unknown session gets the empty answer, but a verification that fails for another reason
    // is passed on with its code and text, so the client can tell the two apart.
    EXPECT_EQ("error 503 sessions are off", get(admin));
    EXPECT_FALSE(watcher->queue().hasCursor(admin));
    EXPECT_EQ("events", get(admin));
    EXPECT_TRUE(watcher->queue().hasCursor(admin));
}

}  // namespace
