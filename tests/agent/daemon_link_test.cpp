// What the daemon's agent link sends the agent, built the way the daemon
// builds it (element ids, the agent connection's id as origin, a "cookie"
// that records the requester): the state query, subscriptions and the
// events pushed for them, the stale-operation select and the putOps that
// closes them, and answers that bring every cookie back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "application.h"
#include "protocol/element_ids.h"
#include "sdk/agent_configuration.h"
#include "sdk/info_records.h"
#include "sdk/realm_records.h"

using namespace agent_test;

namespace {

// The ids are computed from the names at compile time. They select the integer overloads of
// newChild and seek, which is how the daemon builds its packets, while the other tests write XML
// text.
constexpr int kName = QXL::elementId("name");
constexpr int kSystem = QXL::elementId("system");
constexpr int kData = QXL::elementId("data");
constexpr int kSubscribe = QXL::elementId("subscribe");
constexpr int kGetConfig = QXL::elementId("get_config");
constexpr int kOpLog = QXL::elementId("op_log");
constexpr int kPutOps = QXL::elementId("put_ops");

const char kLink[] = "qxaclient1";  // the agent connection's id, as the agent named it in its greeting

// A packet as the daemon's genPacket makes it: no target, id "0", no reply
// flag, then "data" and the element ids under it.
QXL::QXLMessage* daemonPacket(const std::vector<int>& path, const std::string& origin = "servconn") {
    // The holder destroys the message if building it throws; release() at the end hands it to the
    // caller.
    QXL::auto_destroy<QXL::QXLMessage> m(new QXL::QXLBinary);
    EXPECT_EQ(0, m->create("packet"));
    m->setVersion(QXL::QXL_PROTOCOL_VERSION);
    m->setID("0");
    m->setOrigin(origin);
    std::unique_ptr<QXL::QXLMessageIterator> at(m->newIterator());
    EXPECT_EQ(0, at->newChild(kData));
    // newChild moves the iterator into the element it makes, so the list becomes a nested path:
    // {kSystem, kGetConfig} gives data/system/get_config, and an empty list stops at "data".
    for (int id : path) EXPECT_EQ(0, at->newChild(id));
    return m.release();
}

// Callers pass a message they have released and do not touch it again; the replies that come back
// are theirs to destroy.
std::vector<QXL::QXLMessage*> serve(Agent& agent, QXL::QXLMessage* m, const std::string& connection = "conn1") {
    return agent.service->handle(m, connection);
}

// Surplus replies fail the test but are still destroyed, so that the failure does not leak them as
// well. The result is null when no reply came.
QXL::QXLMessage* only(std::vector<QXL::QXLMessage*> replies) {
    EXPECT_EQ(1u, replies.size());
    for (size_t i = 1; i < replies.size(); ++i) replies[i]->destroy();
    return replies.empty() ? nullptr : replies[0];
}

// Turns the element at a path into text so that two messages can be compared as a whole. The
// serialized buffer comes from the C heap and is released with free.
std::string serialized(const QXL::QXLMessage* m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    if (it->seek(path) != 0) return "<missing>";
    char* text = it->serializeFromChild();
    std::string s = text ? text : "<unserializable>";
    std::free(text);
    return s;
}

// ASSERT leaves only this helper, not the test that calls it. The record is read the way a client
// reads it, from its event tag under "data", and the realm is then resolved from the configuration
// itself.
void expectBuiltinRealm(const QXL::QXLMessage* m) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    ASSERT_EQ(0, it->seek(kData)) << textOf(m);
    QXL::QXLConfiguration conf;
    ASSERT_EQ(0, it->getObj(conf, QXL::QXLConfiguration::eventTag)) << textOf(m);
    QXL::QXLGUID builtin;
    ASSERT_EQ(0, conf.getBuiltinRealmID(builtin));
    EXPECT_EQ(kBuiltinRealm, builtin.toString());
    QXL::QXLDirRealmSP realm = get_builtin_realm(conf);
    ASSERT_TRUE(realm);
    EXPECT_EQ("System", realm->getName());
}

// The packet sets no reply flag, yet the agent answers. The reply keeps the id "0" and goes to the
// origin of the request, which has become its target.
TEST(DaemonLinkTest, TheStateQueryIsAnsweredWithTheConfigurationRecord) {
    Agent agent;
    Msg reply(only(serve(agent, daemonPacket({kSystem, kGetConfig}))));
    ASSERT_TRUE(reply.get());
    std::string id;
    reply->getID(id);
    EXPECT_EQ("0", id);
    EXPECT_EQ("servconn", reply->getTarget());
    EXPECT_FALSE(has(reply.get(), "/data/error")) << textOf(reply.get());
    expectBuiltinRealm(reply.get());
}

TEST(DaemonLinkTest, SubscribedNamesGetTheConfigurationAndProgressEventsOnDemand) {
    Agent agent;
    // The daemon subscribes its local names and the event kinds; another
    // connection subscribes only to progress.
    QXL::auto_destroy<QXL::QXLMessage> subscription(daemonPacket({kSystem, kSubscribe}));
    {
        // The iterator works on the message, so this block ends its life before the message is
        // released to the service.
        std::unique_ptr<QXL::QXLMessageIterator> at(subscription->newIterator());
        ASSERT_EQ(0, at->seek(std::string("/data/system/subscribe")));
        for (const char* name : {"qxaconfig", "qxaprogress", "qxcpd"}) {
            ASSERT_EQ(0, at->newChild(kName));
            ASSERT_EQ(0, at->putValue(std::string(name), 0));
            // Goes back up to "subscribe". Without this step the next name would be created inside
            // the one just written instead of beside it.
            at->seekParent();
        }
    }
    Msg subscribed(only(serve(agent, subscription.release(), kLink)));
    EXPECT_TRUE(has(subscribed.get(), "/data/ok")) << textOf(subscribed.get());
    // This subscription comes from a connection of its own, so the pushes below can be told apart
    // by connection id.
    agent.tell(request("<system><subscribe><name>qxaprogress</name></subscribe></system>"), "other");

    // The configuration event goes to the daemon's link only.
    qxagent::Outcome config = agent.service->serve(
        parseXml(request("<agent_control><push_config/></agent_control>", "c1", "test")), "control");
    // serve() keeps the answer to the caller apart from what is pushed to others, which handle()
    // does not show. "control" itself subscribed to nothing and gets just the reply.
    ASSERT_EQ(1u, config.replies.size());
    EXPECT_TRUE(has(config.replies[0], "/data/ok"));
    // Two connections have subscriptions by now, but only the link asked for the configuration,
    // hence one push.
    ASSERT_EQ(1u, config.pushes.size());
    EXPECT_EQ(kLink, config.pushes[0].connectionId);
    EXPECT_EQ(QXL::QXLConfiguration::subscriptionName, config.pushes[0].message->getTarget());
    expectBuiltinRealm(config.pushes[0].message);
    // The outcome's messages are plain pointers, so replies and pushes have to be destroyed by
    // hand once they have been examined.
    qxagent::destroyAll(config);

    // Progress records are pushed one event element each, in order.
    qxagent::Outcome progress = agent.service->serve(
        parseXml(request("<agent_control><push_progress>"
                         "<progress><id>op-7</id><operation>xslt.backup</operation><progress>40</progress>"
                         "<status>2</status></progress>"
                         "<progress><id>op-8</id><status>1</status></progress>"
                         "</push_progress></agent_control>",
                         "c2", "test")),
        "control");
    ASSERT_EQ(1u, progress.replies.size());
    EXPECT_TRUE(has(progress.replies[0], "/data/ok")) << textOf(progress.replies[0]);
    // Two records for two subscribers make two messages, not four: each subscriber gets one
    // message that carries both records.
    ASSERT_EQ(2u, progress.pushes.size());
    // The link subscribed first and yet comes second, so the order is not that of subscribing;
    // "other" sorts before "qxaclient1".
    EXPECT_EQ("other", progress.pushes[0].connectionId);
    EXPECT_EQ(kLink, progress.pushes[1].connectionId);
    for (const qxagent::Delivery& d : progress.pushes) {
        EXPECT_EQ(QXL::QXLRequestProgressData::subscriptionName, d.message->getTarget());
        std::unique_ptr<const QXL::QXLMessageIterator> it(d.message->newIterator());
        ASSERT_EQ(0, it->seek(kData));
        std::vector<std::string> ids;
        // The records are siblings under "data" with the same tag. Collecting their ids in turn
        // checks the count and the order in one comparison afterwards.
        if (it->firstChild(QXL::QXLRequestProgressData::eventTag) == 0) {
            do {
                QXL::QXLRequestProgressData record;
                ASSERT_EQ(0, QXL::QXLRequestProgressData::Reader()(*it, record));
                ids.push_back(record.id);
                // Only the first record was sent with a progress value, so only there is a number
                // expected.
                if (record.id == "op-7") {
                    EXPECT_EQ(40, record.progress);
                }
            } while (it->nextSibling(QXL::QXLRequestProgressData::eventTag) == 0);
        }
        EXPECT_EQ((std::vector<std::string>{"op-7", "op-8"}), ids);
    }
    qxagent::destroyAll(progress);

    // A push that is not a progress record is refused and pushes nothing.
    const char* bad[] = {"<push_progress/>", "<push_progress><progress><status>1</status></progress></push_progress>"};
    // The first has no record at all, the second a record without an id. The subscriptions are
    // still in place, so an empty push list shows that the refusal came before any delivery.
    for (const char* control : bad) {
        qxagent::Outcome refused = agent.service->serve(
            parseXml(request(std::string("<agent_control>") + control + "</agent_control>", "c3", "test")), "control");
        ASSERT_EQ(1u, refused.replies.size());
        EXPECT_EQ("400", valueAt(refused.replies[0], "/data/error/code")) << control;
        EXPECT_TRUE(refused.pushes.empty());
        qxagent::destroyAll(refused);
    }
}

// The fixture left two "xslt." operations open (one of them reported open
// twice), one finished and one open operation of another kind.
const char kOpenOperations[] =
    "<operation id='op-a' name='xslt.backup' status='1' progress='10' code='0'/>"
    "<operation id='op-a' name='xslt.backup' status='2' progress='50' code='0'/>"
    "<operation id='op-b' name='xslt.restore' status='2' progress='70' code='0'/>"
    "<operation id='op-c' name='xslt.migrate' status='4' progress='100' code='0'/>"
    "<operation id='op-d' name='backup' status='1' progress='0' code='0'/>";

std::string fixtureWithOperations() {
    std::string fixture = kSmallFixture;
    // Inserting before the last closing tag keeps the fixture well-formed and puts the operations
    // after the nodes and users.
    fixture.insert(fixture.rfind("</agent>"), kOpenOperations);
    return fixture;
}

// The pager select for stale operations, exactly as the daemon asks it.
std::vector<std::string> staleOperations(Agent& agent) {
    // The path is empty because pager elements are addressed by name below; the iterator is set to
    // "data" first, as a new one does not start there.
    QXL::auto_destroy<QXL::QXLMessage> select(daemonPacket({}, kLink));
    select->setType(2);
    std::unique_ptr<QXL::QXLMessageIterator> at(select->newIterator());
    EXPECT_EQ(0, at->seek(kData));
    EXPECT_EQ(0, at->newChild(std::string("pager")));
    EXPECT_EQ(0, at->newChild(std::string("select")));
    // Writing with a name adds a child and leaves the iterator on "select", so field, where and
    // limit end up side by side.
    EXPECT_EQ(0, at->putValue(std::string("pager.op_log.id"), std::string("field")));
    // The condition on latest looks at just the last report of each operation, so op-a with its
    // two open reports gives one row. Of the others op-b matches, op-c has status 4, and the name
    // of op-d lacks the "xslt." prefix.
    const std::string where = std::string("pager.op_log.op like 'xslt.%' and pager.op_log.latest = true and ") +
                              "(pager.op_log.status = " + std::to_string(1) +
                              " or pager.op_log.status = " + std::to_string(2) + ")";
    EXPECT_EQ(0, at->putValueBase64(where, std::string("where")));
    EXPECT_EQ(0, at->newChild(std::string("limit")));
    // The largest signed 32-bit number, which in effect means no limit, so one answer brings every
    // row.
    EXPECT_EQ(0, at->putValue(std::string("2147483647"), std::string("count")));
    EXPECT_EQ(0, at->putValue(std::string("0"), std::string("offset")));
    at.reset();
    Msg reply(only(serve(agent, select.release(), kLink)));
    std::vector<std::string> ids;
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    EXPECT_EQ(0, it->seek(std::string("/data/pager/row_set"))) << textOf(reply.get());
    // An answer without rows must still have its row_set; the list then stays empty, which the
    // test relies on after the closing.
    if (it->firstChild(std::string("row")) == 0) {
        do {
            std::string id;
            // Values in rows are base64, unlike the field name sent above. One field was selected,
            // so the first param of a row is the id.
            EXPECT_EQ(0, it->getValueBase64(id, std::string("param/value")));
            ids.push_back(id);
        } while (it->nextSibling(std::string("row")) == 0);
    }
    return ids;
}

TEST(DaemonLinkTest, StaleOperationsAreFoundAndTheirClosingIsLogged) {
    Agent agent(fixtureWithOperations());
    ASSERT_EQ((std::vector<std::string>{"op-a", "op-b"}), staleOperations(agent));

    // The closing records as the daemon makes them, sent with putOps and no
    // reply wanted: op_log / put_ops / one record each.
    QXL::auto_destroy<QXL::QXLMessage> putOps(daemonPacket({kOpLog, kPutOps}, kLink));
    std::unique_ptr<QXL::QXLMessageIterator> at(putOps->newIterator());
    ASSERT_EQ(0, at->seek(std::string("/data/op_log/put_ops")));
    for (const std::string& id : staleOperations(agent)) {
        // The inner parentheses are needed: without them the line would declare a function called
        // closing instead of an object.
        QXL::QXLRequestProgressData closing((std::string()));
        closing.id = id;
        closing.info = QXL::QXLInfo("The qxcp service was restarted.", "", true);
        closing.progress = 100;
        closing.status = 4;
        closing.code = 0;
        // The writer adds one event element per call at the iterator, which stays on put_ops, so
        // the two closing records become siblings.
        ASSERT_EQ(0, QXL::QXLWriterID(QXL::QXLRequestProgressData::Writer(), QXL::QXLRequestProgressData::eventTag)(
                         *at, closing));
    }
    at.reset();
    Msg logged(only(serve(agent, putOps.release(), kLink)));
    EXPECT_TRUE(has(logged.get(), "/data/ok")) << textOf(logged.get());

    // The closing reports are now the latest ones and have status 4, so the same select finds
    // nothing, although the older open reports are still stored.
    EXPECT_TRUE(staleOperations(agent).empty());
    for (const char* id : {"op-a", "op-b"}) {
        std::vector<qxagent::OpRecord> reports = agent.store->operationReports(id);
        ASSERT_FALSE(reports.empty());
        const qxagent::OpRecord& last = reports.back();
        EXPECT_EQ(4, last.status) << id;
        EXPECT_EQ(100, last.progress);
        EXPECT_EQ("The qxcp service was restarted.", last.message);
        // The closing record names no operation, so the agent has to take the name over from the
        // earlier reports of the same id.
        EXPECT_EQ(reports.front().operation, last.operation);
        // The record has no origin of its own either, so the origin of the packet is stored in its
        // place.
        EXPECT_EQ(kLink, last.origin);
    }
    // The open operation of the other kind was not selected and must keep the single report the
    // fixture gave it.
    EXPECT_EQ(1u, agent.store->operationReports("op-d").size());
}

TEST(DaemonLinkTest, ForwardedProgressOfALocalOperatorIsLogged) {
    // What the daemon's progress interceptor sends: the event's id, and a
    // copy of each record of the event's "data".
    Agent agent;
    QXL::auto_destroy<QXL::QXLMessage> putOps(daemonPacket({kOpLog, kPutOps}, kLink));
    // Replaces the "0" that daemonPacket sets, so the reply can be seen to carry this very id
    // back.
    putOps->setID("xslt-17");
    std::unique_ptr<QXL::QXLMessageIterator> at(putOps->newIterator());
    ASSERT_EQ(0, at->seek(std::string("/data/op_log/put_ops")));
    QXL::QXLRequestProgressData report("op-x");
    report.id = "op-x";
    report.operation = "xslt.backup";
    // Here the record does name its origin. It must win over that of the packet, which is the
    // link's id, and is checked as "xslt" below.
    report.origin = "xslt";
    report.progress = 30;
    report.status = 2;
    ASSERT_EQ(0, QXL::QXLWriterID(QXL::QXLRequestProgressData::Writer(), QXL::QXLRequestProgressData::eventTag)(
                     *at, report));
    at.reset();
    Msg logged(only(serve(agent, putOps.release(), kLink)));
    std::string id;
    logged->getID(id);
    EXPECT_EQ("xslt-17", id);
    std::vector<qxagent::OpRecord> reports = agent.store->operationReports("op-x");
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("xslt.backup", reports[0].operation);
    EXPECT_EQ("xslt", reports[0].origin);
    EXPECT_EQ(2, reports[0].status);
    EXPECT_EQ(30, reports[0].progress);
}

// The daemon finds the requester again from the cookie alone, so each kind of answer, success or
// error, has to return it whole together with the id and the origin.
TEST(DaemonLinkTest, EveryAnswerBringsTheForwardedCookieAndIdBack) {
    // The cookie as the daemon's link leaves it: what the requester had,
    // then the "src" that records the requester.
    const std::string cookie = "<cookie><mine>kept</mine><src><target>webclient3</target><host>" +
                               std::string(kContainer) + "</host></src></cookie>";
    struct Case {
        std::string body;
        const char* code;
    };
    // "ok" is this test's own mark for an answer without an error element. The other codes cover a
    // wrong password (401), an unknown ticket (414), missing content (400), a missing file (404)
    // and an unknown command (501).
    const Case cases[] = {
        {"<system><ping/></system>", "ok"},
        {"<system><get_config/></system>", "ok"},
        {"<system><subscribe><name>qxcpd</name></subscribe></system>", "ok"},
        {"<system><unsubscribe><name>qxcpd</name></unsubscribe></system>", "ok"},
        {"<system><get_vocabulary/></system>", "ok"},
        {logOn("system", "logon", "admin", "s3cret-admin"), "ok"},
        {logOn("system", "logon", "admin", "wrong"), "401"},
        {logOn("sessionm", "login", "admin", "s3cret-admin"), "ok"},
        {logOn("authm", "authenticate", "admin", "s3cret-admin"), "ok"},
        {"<sessionm><verify><ticket>none</ticket></verify></sessionm>", "414"},
        {"<sessionm><get_values><ticket>none</ticket></get_values></sessionm>", "414"},
        {"<qxaenvm><get_private><eid>" + std::string(kContainer) + "</eid><name>qxcp-profile</name></get_private>"
         "</qxaenvm>", "ok"},
        {"<op_log><put_ops><progress><id>o</id><status>1</status></progress></put_ops></op_log>", "ok"},
        {"<op_log><put_ops/></op_log>", "400"},
        {"<pager><select><field>pager.op_log.id</field></select></pager>", "ok"},
        {"<pager><select><field>pager.nothing</field></select></pager>", "400"},
        {"<filer><download><file><path>" + b64("/etc/passwd") + "</path><offset>0</offset><size>10</size></file>"
         "</download></filer>", "404"},
        {"<filer><download/></filer>", "400"},
        {"<agent_control><clear/></agent_control>", "ok"},
        {"<agent_control><push_config/></agent_control>", "ok"},
        {"<sessionm><frobnicate/></sessionm>", "501"},
        {"", "400"},
    };
    for (const Case& c : cases) {
        // A new agent for each case keeps commands that change state, such as clear or subscribe,
        // from affecting the cases after them.
        Agent agent;
        std::string xml = request(c.body, "fw-42", kLink, cookie);
        // A second parse of the same text, kept for comparison because the service takes the one
        // it is asked with. Both cookies then pass through the same serializer, so differences in
        // formatting cannot matter.
        Msg sent(parseXml(xml));
        Msg reply(agent.ask(xml, "conn1"));
        ASSERT_TRUE(reply.get()) << c.body;
        std::string id;
        reply->getID(id);
        EXPECT_EQ("fw-42", id) << c.body;
        EXPECT_EQ(kLink, reply->getTarget()) << c.body;
        std::string code = has(reply.get(), "/data/error") ? valueAt(reply.get(), "/data/error/code") : "ok";
        EXPECT_EQ(c.code, code) << c.body << "\n" << textOf(reply.get());
        EXPECT_EQ(serialized(sent.get(), "/cookie"), serialized(reply.get(), "/cookie")) << c.body;
    }

    // Refusals that come before any command runs keep it too: a remote
    // connection not logged on, and a fault's chosen error.
    Agent agent;
    // The demand for a logon applies to the named connection only; the last request below uses the
    // default "conn1" and is not stopped by it.
    agent.service->requireLogon("remote");
    Msg refused(agent.ask(request("<system><ping/></system>", "fw-1", kLink, cookie), "remote"));
    EXPECT_EQ("401", valueAt(refused.get(), "/data/error/code"));
    EXPECT_EQ("webclient3", valueAt(refused.get(), "/cookie/src/target"));
    // The fault is added after the 401 check and matches the command system/ping. That command
    // would otherwise succeed, so a 503 can come only from the fault.
    ASSERT_EQ(0, agent.faults.addAll("error system/ping 503 busy", nullptr));
    Msg faulted(agent.ask(request("<system><ping/></system>", "fw-2", kLink, cookie)));
    EXPECT_EQ("503", valueAt(faulted.get(), "/data/error/code"));
    EXPECT_EQ("kept", valueAt(faulted.get(), "/cookie/mine"));
}

}  // namespace
