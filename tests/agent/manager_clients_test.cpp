// The manager clients against the stand-in agent: each request a client
// builds is served in-process by the agent service, so the wire format of
// both sides meets here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "qxl/env_manager.h"
#include "qxl/manager_clients.h"
#include "protocol/time_text.h"

namespace {

using namespace agent_test;
using namespace QXL;

// A synchronous connection whose peer is the agent service: the replies to
// a request are queued while it is sent.
class ServiceConnection : public QXLSyncConnectionPrototype {
public:
    // No real connection is opened, so the object reports itself connected from the start.
    explicit ServiceConnection(qxagent::AgentService& service) : m_service(service) { setConnected(true); }
    // An empty id is replaced by a generated one and handed back through the reference, so the
    // caller knows which id its reply carries. The id and origin are set before the service sees
    // the message. The result is 0 even when the agent refuses the request, because a refusal
    // arrives as a queued reply like any other.
    int send(QXLMessage* msg, std::string& id) override {
        if (id.empty()) id = generateID();
        msg->setID(id);
        msg->setOrigin("webclient1");
        ++sent;
        for (QXLMessage* reply : m_service.handle(msg, "conn1")) queueMessage(reply);
        return 0;
    }
    // Replies are queued only during send(), so there is nothing to wait for; returning -1 at once
    // keeps a client without a reply from blocking.
    int waitData() override { return -1; }
    int sent = 0;

private:
    qxagent::AgentService& m_service;
};

// Gives the clients their connections to the in-process service. The EID and the string passed in
// are ignored, so which node answers depends on the message alone.
class ServiceAccess : public QXLAccessPrototype {
public:
    explicit ServiceAccess(qxagent::AgentService& service) : m_service(service) {}
    // There is no asynchronous side here; a client that needs one gets a null pointer.
    boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(const QXLEID&, const std::string&) override {
        return nullptr;
    }
    boost::intrusive_ptr<QXLSyncConnectionPrototype> getSyncConnection(const QXLEID&, const std::string&) override {
        last = new ServiceConnection(m_service);
        return last;
    }
    // Holds a reference to the newest connection, so a test can still inspect it after the client
    // has let go of it. The next call to getSyncConnection() replaces it.
    boost::intrusive_ptr<ServiceConnection> last;

private:
    qxagent::AgentService& m_service;
};

class ManagerClients : public ::testing::Test {
protected:
    ManagerClients() : access(new ServiceAccess(*agent.service)) {
        // As every program does at start: records kept as trees need it.
        QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
    }

    // Logs on through a client of its own, so a test gets the ticket without any state left in the
    // client it goes on to use. After a refusal the ticket returned is empty, and the code is
    // available through rc.
    std::string login(const std::string& user, const std::string& password, int* rc = nullptr) {
        QXLSessionMAgent session(QXLEID::EID_INVALID, access);
        std::string ticket;
        QXLToken token;
        int r = session.login(&ticket, &token, QXLAuthName(user), password, nullptr);
        if (rc) *rc = r;
        return ticket;
    }

    // The order of these two members matters: agent is built first because access takes a
    // reference to its service, and it is destroyed last for the same reason.
    Agent agent;
    boost::intrusive_ptr<ServiceAccess> access;
};

TEST_F(ManagerClients, LogOnAnswersTicketAndTokenOrTheAgentsRefusal) {
    QXLSessionMAgent session(QXLEID::EID_INVALID, access);
    std::string ticket = "old";
    QXLToken token;
    QXLSessionValues values;
    values["lang"].setText("en");
    ASSERT_EQ(0, session.login(&ticket, &token, QXLAuthName("admin"), "s3cret-admin", &values));
    EXPECT_EQ(32u, ticket.size());
    EXPECT_EQ(1u, token.roles.count("administrator"));

    std::string refused = "unchanged";
    EXPECT_EQ(401, session.login(&refused, &token, QXLAuthName("admin"), "wrong", nullptr));
    // A refused log-on must not touch the caller's ticket, and the error data must carry the same
    // code as the return value.
    EXPECT_EQ("unchanged", refused);
    EXPECT_EQ(401, getLastErrorData().code);

    // The values given at log-on are in the session.
    QXLSessionValues read;
    ASSERT_EQ(0, session.getValues(ticket, {"lang"}, &read));
    std::string text;
    ASSERT_EQ(1u, read.count("lang"));
    read["lang"].getText(text);
    EXPECT_EQ("en", text);
}

TEST_F(ManagerClients, SessionValuesRoundTripAndDuplicatesAndLogOut) {
    const std::string ticket = login("admin", "s3cret-admin");
    ASSERT_FALSE(ticket.empty());
    QXLSessionMAgent session(QXLEID::EID_INVALID, access);

    QXLSessionValues values;
    values["a"].setText("one");
    QXLToken record;
    // The record has both raw bytes and a role, so the comparison after the round trip covers both
    // parts.
    record.setBytes({1, 5, 0, 0, 7});
    record.roles.insert("viewer");
    ASSERT_EQ(0, values["b"].putObj(record));
    ASSERT_EQ(0, session.setValues(ticket, values));
    QXLSessionValues read;
    ASSERT_EQ(0, session.getValues(ticket, {"a", "b"}, &read));
    ASSERT_EQ(2u, read.size());
    std::string text;
    read["a"].getText(text);
    EXPECT_EQ("one", text);
    QXLToken back;
    ASSERT_EQ(0, read["b"].getObj(back));
    EXPECT_EQ(record, back);

    std::string second;
    QXLToken token;
    // The duplicate has a ticket of its own but the same role as the session it came from.
    ASSERT_EQ(0, session.duplicateSession(&second, &token, ticket, 0));
    EXPECT_FALSE(second.empty());
    EXPECT_NE(ticket, second);
    EXPECT_EQ(1u, token.roles.count("administrator"));
    EXPECT_EQ(0, session.registerClient("QXWD", second));

    EXPECT_EQ(0, session.logout(ticket));
    // Logging out ends the original session only: its ticket now gives 414, while the duplicate
    // made from it still verifies.
    EXPECT_EQ(414, session.verify(ticket));
    EXPECT_EQ(0, session.verify(second));
}

TEST_F(ManagerClients, SettingsChainIntoTheRequestThatFollows) {
    const std::string ticket = login("admin", "s3cret-admin");
    QXLSessionMAgent session(QXLEID::EID_INVALID, access);
    QXLSessionValues values;
    values["k"].setText("v");
    // No ticket element: the session setting names the session.
    QXLSessionM& same = session.timeout(30, true).session(ticket);
    // The settings return the client itself, not a copy, so a chained call changes the object that
    // sends the next request. The cast is needed because the chain returns the base type.
    EXPECT_EQ(&same, static_cast<QXLSessionM*>(&session));
    auto context = session.getContext();
    EXPECT_EQ(30, context->timeout);
    EXPECT_TRUE(context->timeoutFlag);
    EXPECT_EQ(ticket, context->session);
    // The ticket argument is empty, so the session setting alone says where the value goes.
    // Reading it back with the explicit ticket proves that it reached that session.
    ASSERT_EQ(0, same.setValues("", values));
    QXLSessionValues read;
    ASSERT_EQ(0, session.getValues(ticket, {"k"}, &read));
    EXPECT_EQ(1u, read.count("k"));
    // The timeout must reach the connection too, not just the client's context.
    EXPECT_EQ(access->last->getTimeout(), 30);
}

TEST_F(ManagerClients, AuthenticateAnswersTheTokenOrRefuses) {
    QXLAuthMAgent auth(QXLEID::EID_INVALID, access);
    QXLToken token;
    ASSERT_EQ(0, auth.authenticate(&token, QXLAuthName("admin"), "s3cret-admin"));
    EXPECT_EQ(1u, token.roles.count("administrator"));
    // A wrong password gives the same code here as at log-on, although no session is involved.
    EXPECT_EQ(401, auth.authenticate(&token, QXLAuthName("admin"), "nope"));
}

TEST_F(ManagerClients, SystemAnswersVocabulariesAndPings) {
    QXLSystemAgent system(QXLEID::EID_INVALID, access);
    EXPECT_EQ(0, system.ping());
    boost::shared_ptr<const QXLMessage> vocabulary;
    ASSERT_EQ(0, system.getVocabulary("States", &vocabulary));
    ASSERT_TRUE(vocabulary);
    EXPECT_EQ("States", valueAt(vocabulary.get(), "/vocabulary/name")) << textOf(vocabulary.get());
}

TEST_F(ManagerClients, SystemFillsAVocabularyMapWithTheNodesVocabularies) {
    QXLSystemAgent system(QXLEID::EID_INVALID, access);
    QXLVocMap map(nullptr, QXLVocMap::IDSet());
    const std::vector<std::string> none;
    // Three empty lists mean no narrowing, so all the node's vocabularies are loaded into the map.
    ASSERT_EQ(0, system.getVocabulary(&map, none, none, none));
    std::unique_ptr<QXLVocMapIterator> it(map.read());
    ASSERT_TRUE(it);
    std::vector<std::string> ids;
    // The iterator returns 0 while it stands on an entry and another value once there are no more,
    // which ends the loop.
    for (int rc = it->firstVocabulary(); rc == 0; rc = it->nextVocabulary())
        ids.push_back(std::string(it->getVocID().getName().c_str()) + " " + it->getVocID().getVersion().c_str());
    EXPECT_EQ((std::vector<std::string>{"QXABasicFunctionality 4.0.0", "States 1.0"}), ids);

    // Narrowed to one category: the other vocabulary keeps only its version.
    ASSERT_EQ(0, system.getVocabulary(&map, none, {"state"}, none));
    std::unique_ptr<QXLVocIterator> settings(map.readCategory("settings"));
    // The category still yields an iterator, but one without a first parameter: the second load
    // replaced what the first had put in the map instead of adding to it.
    EXPECT_NE(0, settings->firstParameter());
    std::unique_ptr<QXLVocIterator> states(map.readCategory("state"));
    ASSERT_EQ(0, states->firstParameter());

    // A refused request leaves the map as it was.
    QXLSystemAgent unknown(QXLEID::EID_INVALID, access);
    // The rule applies to one request, so the next call gets 503 and later ones are served
    // normally.
    ASSERT_EQ(0, agent.faults.add("once error system/get_vocabulary 503 busy", nullptr));
    EXPECT_EQ(503, unknown.getVocabulary(&map, none, none, none));
    std::unique_ptr<QXLVocIterator> kept(map.readCategory("state"));
    // The "state" parameters loaded before the refusal must still be there.
    EXPECT_EQ(0, kept->firstParameter());
}

TEST_F(ManagerClients, PrivateValuesComeBackDecodedAndVtCommandsLeaveEmptyRecords) {
    QXA::QXAEnvMAgent env(QXLEID::EID_INVALID, access);
    QXLEID container;
    ASSERT_EQ(0, container.fromString(kContainer));
    std::string value;
    ASSERT_EQ(0, env.getPrivate(container, "qxcp-profile", &value));
    EXPECT_EQ("<profile/>", value);

    std::string kept = "kept";
    EXPECT_NE(0, env.getPrivate(container, "no-such-value", &kept));
    // A value that does not exist must leave the caller's string alone, so the return code is the
    // only sign of failure.
    EXPECT_EQ("kept", kept);

    // A refused settings query leaves the caller a fresh record, not the
    // one it had.
    boost::shared_ptr<QXLVtSettings> settings(new QXA::QXAVtSettings());
    // Kept just to compare addresses: the refused query must put another object in the caller's
    // pointer.
    QXLVtSettings* before = settings.get();
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once error qxaenvm/get_vt_settings 501 unknown", &error));
    EXPECT_EQ(501, env.getVtSettings(&settings));
    ASSERT_TRUE(settings);
    EXPECT_NE(before, settings.get());
    // The fresh record must also be blank, with neither a settings tree nor redirect services.
    EXPECT_FALSE(dynamic_cast<QXA::QXAVtSettings&>(*settings).data.isTree());
    EXPECT_FALSE(dynamic_cast<QXA::QXAVtSettings&>(*settings).redirectServices.isSpecified());
    boost::shared_ptr<QXLVtInfo> info;
    ASSERT_EQ(0, env.getVtInfo(&info));
    // The pointer was null before the call, so the client itself creates the record, and it must
    // be of the derived type that carries the node's EID.
    ASSERT_TRUE(dynamic_cast<QXA::QXAVtInfo*>(info.get()));
    EXPECT_EQ(kNode, dynamic_cast<QXA::QXAVtInfo&>(*info).eid.toString());
    QXLVtInfo* known = info.get();
    ASSERT_EQ(0, agent.faults.add("once error qxaenvm/get_vt_info 501 unknown", &error));
    EXPECT_EQ(501, env.getVtInfo(&info));
    ASSERT_TRUE(dynamic_cast<QXA::QXAVtInfo*>(info.get()));
    EXPECT_NE(known, info.get());
    // The earlier answer held the node's EID; the invalid one here shows that nothing was carried
    // over into the new record.
    EXPECT_EQ(QXLEID::EID_INVALID, dynamic_cast<QXA::QXAVtInfo&>(*info).eid);
}

TEST_F(ManagerClients, StaleOperationsAreSelectedThroughThePagerAndClosedInTheLog) {
    QXLOpLogAgent log(QXLEID::EID_INVALID, access);
    std::vector<QXLRequestProgressData> ops(3);
    const char* ids[] = {"op-1", "op-2", "op-3"};
    const char* names[] = {"xslt.backup", "xslt.restore", "migrate"};
    // Together with the names these statuses let one operation through the filter below: op-1 has
    // the prefix and status 2. op-2 has the prefix but status 4, and op-3 has status 1 but is
    // called "migrate".
    const int status[] = {2, 4, 1};
    for (int i = 0; i < 3; ++i) {
        ops[i].id = ids[i];
        ops[i].operation = names[i];
        ops[i].status = status[i];
    }
    ASSERT_EQ(0, log.putOps(ops));

    const std::string stale = "pager.op_log.op like 'xslt.%' and pager.op_log.latest = true and "
                              "(pager.op_log.status = 1 or pager.op_log.status = 2)";
    QXLPagerAgent pager(QXLEID::EID_INVALID, access);
    QXLPagerResult result;
    ASSERT_EQ(0, pager.select(result, {"pager.op_log.id"}, stale, nullptr, QXLPagerLimit()));
    ASSERT_EQ(1u, result.columns.size());
    EXPECT_EQ("pager.op_log.id", result.columns[0].value);
    ASSERT_EQ(1u, result.rows.size());
    ASSERT_EQ(1u, result.rows[0].size());
    EXPECT_EQ("op-1", result.rows[0][0].value);

    // The new entry is tied to the old one by its id alone. With status 4 op-1 no longer matches
    // the filter, so the same select then finds nothing.
    QXLRequestProgressData done(result.rows[0][0].value);
    done.status = 4;
    done.progress = 100;
    ASSERT_EQ(0, log.putOps({done}));
    QXLPagerResult none;
    // Three columns are put in beforehand to show that a successful select replaces the result:
    // one column is left, even though no row matched.
    none.columns.resize(3);
    ASSERT_EQ(0, pager.select(none, {"pager.op_log.id"}, stale, nullptr, QXLPagerLimit()));
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(1u, none.columns.size());

    // A clause the agent rejects leaves the result as it was.
    QXLPagerResult untouched = result;
    EXPECT_NE(0, pager.select(untouched, {"pager.op_log.id"}, "pager.op_log.id = ", nullptr, QXLPagerLimit()));
    EXPECT_EQ(1u, untouched.rows.size());
}

}  // namespace

namespace {

// A node of a cluster whose master is another node: each has a vocabulary
// of its own.
const char kCluster[] =
    "<agent><setting name='master_node' value='2b3c4d5e-6f70-4a1b-8c2d-3e4f5a6b7c02'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='n1'><vocabulary name='Own' version='1'/></node>"
    "<node eid='2b3c4d5e-6f70-4a1b-8c2d-3e4f5a6b7c02' name='n2'><vocabulary name='Master' version='2'/></node>"
    "</agent>";

TEST(ServerGroupClient, AsksTheNodeItsRemoteTargetNames) {
    // This test does not use the fixture above, so it has to set the default protocol itself
    // before any message is made.
    QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
    Agent agent(kCluster);
    boost::intrusive_ptr<ServiceAccess> access(new ServiceAccess(*agent.service));
    // "master" is resolved through the master_node setting to n2, whose vocabulary is "Master"; an
    // EID picks its node directly, and no target means n1. A well-formed EID that no node has and
    // a text that is no EID both give 404.
    const struct {
        std::string target;
        int rc;
        std::string vocabulary;
    } cases[] = {
        {"master", 0, "Master"},
        {"2b3c4d5e-6f70-4a1b-8c2d-3e4f5a6b7c02", 0, "Master"},
        {"0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b", 0, "Own"},
        {"", 0, "Own"},
        {"1a2b3c4d-0000-4a1b-8c2d-3e4f5a6b7c09", 404, ""},
        {"not-a-node", 404, ""},
    };
    for (const auto& c : cases) {
        // Client and map are new for each case, so neither a target nor a vocabulary carries over
        // from the one before.
        QXLServerGroupAgent client(QXLEID(), access);
        QXLVocMap map(nullptr, QXLVocMap::IDSet());
        // For an empty target remote() is not called at all, which tests the client's default
        // rather than an empty name.
        if (!c.target.empty()) client.remote(c.target, false);
        ASSERT_EQ(c.rc, client.getVocabulary(&map, QXLVocMap::IDSet())) << c.target;
        // A refused request has no vocabularies to compare.
        if (c.rc != 0) continue;
        std::unique_ptr<QXLVocMapIterator> it(map.read());
        ASSERT_TRUE(it);
        std::vector<std::string> names;
        for (int rc = it->firstVocabulary(); rc == 0; rc = it->nextVocabulary())
            names.push_back(it->getVocID().getName().c_str());
        // The whole list is compared, so an answer mixing the vocabularies of both nodes would
        // fail.
        EXPECT_EQ(std::vector<std::string>{c.vocabulary}, names) << c.target;
    }
}

}  // namespace
