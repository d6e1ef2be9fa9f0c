// The agent calls over an operator's synchronous access, answered in process
// by the stand-in agent's service: what QXACall sends meets what the agent
// serves, and its results, logs and error codes are those callers rely on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QXACall.h"
#include "agent_test_support.h"
#include "env_cache.h"
#include "qxl/env_cache.h"
#include "qxl/manager_clients.h"
#include "qxl/root_path.h"
#include "sync_access.h"
#include "support/request_endpoints_stub.h"
#include "support/test_support.h"

namespace {

using namespace agent_test;
using qxcp_test::MainLogCapture;
using qxcp_test::Endpoints;
using qxcp_test::TempDir;

// These ids repeat the ones in the fixture below and must change together with it: the first is
// ct101, which has a profile and sign-on settings, and the second is ct102, which has a broken
// profile and no sign-on settings.
const char kOwnerContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kOtherContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kDirectoryRealm[] = "3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24";
const char kContainerRealm[] = "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13";

const char kFixture[] =
    "<agent>"
    "<setting name='session_timeout' value='600'/>"
    "<permission operation='Log in to Kelvora Fleetdesk' role='container-user'/>"
    "<redirect name='qxjn' port='0'/><redirect name='qxjn' port='4643'/>"
    "<redirect name='qxjn-tolvar' port='8443'/><redirect name='qxjn' port='9999'/>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='Corporate' type='1' base_dn='dc=example'/>"
    "<realm guid='6a0c1e2b-4d3f-4a5b-9c8d-7e6f5a4b3c2d' name='Other' type='2'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'>"
    "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
    "<param category='settings' id='tolvaradmin'>webmaster</param></vocabulary>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6' addresses='10.0.0.101 10.0.1.101'>"
    "<private name='qxcp-profile'>&lt;profile&gt;&lt;skin&gt;blue&lt;/skin&gt;&lt;/profile&gt;</private>"
    "<sso provider_id='panel-sp' enabled='true' name='ct101 panel' acs_url='https://ct101/acs'"
    " idp_entity_id='https://idp.example'>CERT</sso></node>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' status='6'>"
    "<private name='qxcp-profile'>not &lt;xml</private></node>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='administrator'/>"
    "<user name='webmaster' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-webmaster' roles='container-user' owner='true'/>"
    "<user name='helper' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-helper' roles='container-user' owner='true'/>"
    "<user name='guest' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-guest' roles='viewer'/>"
    "<user name='jdoe' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-jdoe'>"
    "<attribute name='objectClass'>top</attribute><attribute name='objectClass'>person</attribute></user>"
    "<user name='jroe' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-jroe'>"
    "<attribute name='objectClass'>person</attribute><attribute name='objectClass'>QXCPUser</attribute></user>"
    "<user name='other' realm='6a0c1e2b-4d3f-4a5b-9c8d-7e6f5a4b3c2d' password='pw-other'>"
    "<attribute name='objectClass'>person</attribute></user>"
    "</agent>";

// A malformed id is reported with its text, but the test goes on with whatever EID results.
QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    EXPECT_EQ(0, eid.fromString(text)) << text;
    return eid;
}

// A session held in memory, whose id and modified flag the test sets directly. Loading replaces
// the whole value map, so a value put in beforehand survives only if the load delivered nothing.
class TestSession : public QXCPAgentSession {
public:
    const std::string& getId() const override { return id; }
    bool isModified() const override { return modified; }
    QXCPAgentValues toAgentValues() override { return id.empty() ? QXCPAgentValues() : values; }
    void fromAgentValues(const QXCPAgentValues& v) override { values = v; }
    std::string text(const std::string& name) const {
        auto it = values.find(name);
        std::string t = "<none>";
        if (it != values.end()) it->second.getText(t);
        return t;
    }
    std::string id;
    bool modified = false;
    QXCPAgentValues values;
};

// With a null domain the name's domain is not touched at all, which differs from setting it to an
// empty text or to the invalid EID.
QXCPLogOnRecord record(const std::string& user, const std::string& password, const char* domain = nullptr) {
    QXCPLogOnRecord r;
    r.name.name() = user;
    if (domain) r.name.domain() = domain;
    r.password = password;
    return r;
}

class QXACallTest : public ::testing::Test {
protected:
    QXACallTest()
        : agent(kFixture),
          accesser(new ServiceAccesser(*agent.service)),
          access(new QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype>(accesser))),
          op(new TestOperator(access)) {
        // Set through a static call and not on an object, so it holds for the messages that the
        // code under test creates by itself.
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        // Vocabularies are read through the cache file of the run-time root.
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        // mkdir makes one level at a time, so parents must come before their children. The results
        // are ignored.
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((dir.path() + sub).c_str(), 0755);
    }
    // The variable belongs to the whole process and would otherwise still name this test's
    // directory when later tests run.
    ~QXACallTest() override { unsetenv("QXCP_ROOT"); }

    // Logs on without a domain, through a call object of its own. The scratch token serves callers
    // that do not ask for one. A refused log-on is reported here, and the test continues with the
    // ticket it got.
    std::string login(const std::string& user, const std::string& password, QXL::QXLToken* token = nullptr) {
        QXACall call(op);
        std::string ticket;
        QXL::QXLToken scratch;
        EXPECT_EQ(0, call.login(record(user, password), &ticket, token ? token : &scratch));
        return ticket;
    }

    // Members are built in this order and destroyed in reverse, and each needs earlier ones: the
    // log capture uses the directory, the accesser the agent's service, the access the accesser,
    // and the operator the access. Reordering them would hand a constructor something not yet
    // built.
    TempDir dir;
    MainLogCapture log{dir};
    Agent agent;
    boost::intrusive_ptr<ServiceAccesser> accesser;
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<TestOperator> op;
};

// The caller owns the message. Without an argument the packet has no id, while a given id lets a
// test see whether sending replaced it.
QXL::QXLMessage* ping(const std::string& id = std::string()) {
    QXL::QXLMessage* m = parseXml("<packet><target>system</target><data><system><ping/></system></data></packet>");
    if (!id.empty()) m->setID(id);
    return m;
}

// Sends one message object twice. Each send writes a new id into it, so the ids must be read
// between the sends.
TEST_F(QXACallTest, SendGivesEachSendANewIdAndKeepsTheCallersMessage) {
    QXACall call(op);
    Msg msg(ping());
    ASSERT_EQ(0, call.send(msg.get(), ""));
    std::string first, second;
    msg->getID(first);
    int version = 0;
    msg->getVersion(version);
    EXPECT_EQ(40000, version);
    ASSERT_EQ(0, call.send(msg.get(), ""));
    msg->getID(second);
    // An id is 32 characters long, and the second send does not reuse the first one's.
    EXPECT_EQ(32u, first.size());
    EXPECT_NE(first, second);
    EXPECT_EQ(2, accesser->sent);

    // Both answers wait; each is taken by its own id.
    QXL::QXLMessage* answer = nullptr;
    // Asks for the later answer although the earlier one is still waiting, so the choice must go
    // by id and not by arrival.
    ASSERT_EQ(0, call.sendAndWait(&answer, second, 0));
    Msg taken(answer);
    std::string id;
    answer->getID(id);
    EXPECT_EQ(second, id);
    EXPECT_TRUE(has(answer, "/data/ok")) << textOf(answer);
}

TEST_F(QXACallTest, NothingIsSentWhileTheAgentIsUnavailable) {
    access->setAgentAvailable(false);
    QXACall call(op);
    Msg msg(ping("kept-id"));
    EXPECT_EQ(-1, call.send(msg.get(), ""));
    std::string id;
    msg->getID(id);
    // A refused send leaves the caller's id in place, so the check for the agent comes before the
    // new id is written.
    EXPECT_EQ("kept-id", id);
    QXL::QXLMessage* received = nullptr;
    EXPECT_EQ(-1, call.receive(&received));
    EXPECT_EQ(nullptr, received);
    // The failure is decided on this side; nothing reached the accesser.
    EXPECT_EQ(0, accesser->sent);
    EXPECT_NE(std::string::npos, log.text().find("Connection to QXAgent is not established")) << log.text();
}

TEST_F(QXACallTest, SendAndWaitTakesOnlyItsAnswerOrAnErrorWithoutId) {
    struct Case {
        const char* what;
        std::vector<std::string> arriving;  // packets, in order
        const char* awaited;
        const char* taken;  // target of the message taken; "" when the read fails
    };
    // In the third case the first packet has no id but is no error either, so it is passed over;
    // the second has no id and holds an error, and is taken although "w" was awaited. In the last
    // case just the foreign id "x" arrives and the read fails.
    const Case cases[] = {
        {"no id: the first message", {"<packet id='x'><target>first</target></packet>"}, "", "first"},
        {"other ids passed over",
         {"<packet id='x'><target>other</target></packet>", "<packet id='w'><target>mine</target></packet>"},
         "w",
         "mine"},
        {"an error without id ends the wait",
         {"<packet><target>plain</target></packet>",
          "<packet><target>err</target><data><error><code>5</code></error></data></packet>"},
         "w",
         "err"},
        {"the wait ends when nothing more comes", {"<packet id='x'><target>other</target></packet>"}, "w", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& xml : c.arriving) accesser->inbox.push_back(parseXml(xml));
        QXACall call(op);
        QXL::QXLMessage* answer = nullptr;
        // Nothing is sent here. The packets were placed in the inbox beforehand, and the call just
        // reads until one fits.
        const int rc = call.sendAndWait(&answer, c.awaited, 5);
        Msg taken(answer);
        // An empty target marks the case in which the read has to fail and leave the answer null.
        if (*c.taken) {
            ASSERT_EQ(0, rc);
            ASSERT_TRUE(answer);
            EXPECT_EQ(c.taken, answer->getTarget());
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(nullptr, answer);
        }
        // Messages that were passed over have been read from the inbox as well, not left in it.
        EXPECT_TRUE(accesser->inbox.empty());
        // Passed-over messages are kept for a later receive. The cases reuse the ids "x" and "w",
        // so leftovers of one case could answer the next.
        access->dropQueuedMessages();
    }
    EXPECT_NE(std::string::npos, log.text().find("Failed to read message from QXAgent pipe")) << log.text();
}

// A page that asked two questions at once collects both answers whatever
// their order: the one read while the other was awaited waits for its own
// receive instead of being lost (its receive would wait for nothing).
TEST_F(QXACallTest, AnAnswerReadWhileAnotherIsAwaitedWaitsForItsOwnReceive) {
    // The answers arrive in the opposite order to the one in which they are awaited. Waiting for
    // "first" reads "second" on the way and keeps it; the next pass finds the inbox empty and must
    // be served from what was kept.
    accesser->inbox.push_back(parseXml("<packet id='second'><target>2</target></packet>"));
    accesser->inbox.push_back(parseXml("<packet id='first'><target>1</target></packet>"));
    for (const char* id : {"first", "second"}) {
        SCOPED_TRACE(id);
        QXACall call(op);
        QXL::QXLMessage* answer = nullptr;
        ASSERT_EQ(0, call.sendAndWait(&answer, id, 5));
        Msg taken(answer);
        ASSERT_TRUE(answer);
        EXPECT_EQ(id == std::string("first") ? "1" : "2", answer->getTarget());
    }
    EXPECT_TRUE(accesser->inbox.empty());
    // Taking a kept answer also removes it, so none is left behind.
    EXPECT_EQ(0u, access->keptCount(QXL::QXLEID()));
}

TEST_F(QXACallTest, LogOnRefusalCarriesTheAgentsCodeAndText) {
    QXACall call(op);
    std::string ticket = "unchanged";
    QXL::QXLToken token;
    // The agent's own code is returned, not a general -1, and it can also be read from the last
    // error data together with the text.
    EXPECT_EQ(401, call.login(record("admin", "wrong"), &ticket, &token));
    // A refused log-on does not touch the caller's ticket.
    EXPECT_EQ("unchanged", ticket);
    EXPECT_EQ(401, QXL::getLastErrorData().code);
    EXPECT_EQ("authentication failed", QXL::getLastErrorData().message);

    ticket = login("admin", "pw-admin", &token);
    EXPECT_EQ(32u, ticket.size());
    EXPECT_EQ(1u, token.roles.count("administrator"));
    QXL::QXLAuthName name;
    // The name is recovered from the token alone. As admin logged on without a domain, none must
    // appear here.
    ASSERT_EQ(0, call.getAuthName(&name, token));
    EXPECT_EQ("admin", name.name().get());
    EXPECT_FALSE(name.domain().isSpecified());
}

TEST_F(QXACallTest, SessionsSaveLoadDuplicateAndEnd) {
    const std::string ticket = login("admin", "pw-admin");
    QXACall call(op);
    TestSession session;
    session.id = ticket;
    session.values["login"].setText("admin");
    session.values["of:theme"].setText("dark");

    // Unchanged sessions and sessions without a ticket send nothing.
    const int before = accesser->sent;
    // The session is unmodified, so this counts as success without a request, whereas a missing
    // ticket or a null session gives -1.
    EXPECT_EQ(0, call.saveSession(&session));
    TestSession anonymous;
    anonymous.modified = true;
    // Marked as modified, so that the empty id is the reason for the refusal.
    EXPECT_EQ(-1, call.saveSession(&anonymous));
    EXPECT_EQ(-1, call.saveSession(nullptr));
    EXPECT_EQ(before, accesser->sent);

    session.modified = true;
    ASSERT_EQ(0, call.saveSession(&session));
    TestSession loaded;
    loaded.id = ticket;
    ASSERT_EQ(0, call.loadSession(&loaded));
    EXPECT_EQ("admin", loaded.text("login"));
    EXPECT_EQ("dark", loaded.text("of:theme"));

    std::string second;
    QXL::QXLToken token;
    // The duplicate gets a ticket of its own and can be used apart from the first: a client is
    // registered on it, and it outlives the logout of the original below.
    ASSERT_EQ(0, call.duplicateSession(ticket, &second, &token));
    EXPECT_NE(ticket, second);
    EXPECT_EQ(0, call.registerClient("QXWD", second));
    ASSERT_EQ(1u, agent.store->sessionClients(second).size());

    EXPECT_EQ(0, call.logout(ticket));
    TestSession gone;
    gone.id = ticket;
    gone.values["kept"].setText("yes");
    // The result 1 stands for a session that is gone. The values already in the object stay,
    // because nothing was loaded into it.
    EXPECT_EQ(1, call.loadSession(&gone));
    EXPECT_EQ("yes", gone.text("kept"));

    // An expired session is gone too (the agent's 2702, then 2701).
    agent.now += 601;
    // The fixture's session timeout is 600, so moving the agent's clock on by 601 ends the second
    // session, which the logout of the first had left alive.
    TestSession expired;
    expired.id = second;
    EXPECT_EQ(1, call.loadSession(&expired));
    EXPECT_EQ(1, call.loadSession(&expired));
}

TEST_F(QXACallTest, LoadSessionTellsAGoneSessionFromOtherFailures) {
    const std::string ticket = login("admin", "pw-admin");
    // Just 414, 2701 and 2702 mean a gone session. Their neighbours 413, 415 and 2703 are there to
    // catch a comparison by range instead of by exact code.
    const struct {
        int code;
        int result;
    } cases[] = {{414, 1}, {2701, 1}, {2702, 1}, {413, -1}, {415, -1}, {2703, -1}, {500, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string error;
        // The fault is used up by one call, so each case adds its own. The ticket is valid, and
        // without the fault the load would succeed.
        ASSERT_EQ(0, agent.faults.add("once error sessionm/get_values " + std::to_string(c.code) + " no", &error));
        QXACall call(op);
        TestSession session;
        session.id = ticket;
        session.values["untouched"].setText("1");
        EXPECT_EQ(c.result, call.loadSession(&session));
        EXPECT_EQ("1", session.text("untouched"));
    }
}

TEST_F(QXACallTest, AuthenticationGradesContainerUsers) {
    const std::string invalid = QXL::QXLEID::EID_INVALID.toString();
    // The users helper and webmaster have the same role and are both owners of the container, but
    // the node's tolvaradmin parameter names webmaster, and that one gets grade 3 instead of 2.
    // The guest is no owner and stays at 1.
    const struct {
        const char* what;
        QXCPLogOnRecord record;
        int result;
        int grade;
    } cases[] = {
        {"no domain", record("webmaster", "pw-webmaster"), -1, 1},
        {"the invalid EID", record("webmaster", "pw-webmaster", invalid.c_str()), -1, 1},
        {"wrong password", record("webmaster", "nope", kOwnerContainer), 401, 1},
        {"plain user", record("guest", "pw-guest", kOwnerContainer), 0, 1},
        {"container administrator", record("helper", "pw-helper", kOwnerContainer), 0, 2},
        {"hosting administrator", record("webmaster", "pw-webmaster", kOwnerContainer), 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = accesser->sent;
        QXACall call(op);
        // Starts at a value that no case expects, so the grade 1 of the failing cases shows that
        // it is written on failure too.
        int grade = 0;
        EXPECT_EQ(c.result, call.authenticate(c.record, &grade));
        EXPECT_EQ(c.grade, grade);
        // Without a usable domain the answer is given on this side, before any request. A wrong
        // password, in contrast, is refused by the agent with 401.
        if (c.result == -1) {
            EXPECT_EQ(before, accesser->sent) << "the agent was asked";
        }
    }
}

TEST_F(QXACallTest, ClusterAccessCheckAllowsOnlyPermittedUsers) {
    // The fixture grants the log-in operation to the role container-user, which webmaster has and
    // guest, a viewer, has not. The guest can therefore log on and still be refused with -5.
    const struct {
        const char* user;
        const char* password;
        const char* domain;
        int result;
    } cases[] = {{"admin", "pw-admin", nullptr, 0},
                 {"webmaster", "pw-webmaster", kOwnerContainer, 0},
                 {"guest", "pw-guest", kOwnerContainer, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        QXACall call(op);
        QXL::QXLToken token;
        std::string ticket;
        ASSERT_EQ(0, call.login(record(c.user, c.password, c.domain), &ticket, &token));
        EXPECT_EQ(c.result, call.clusterAccessCheck(&token));
    }
    QXACall call(op);
    QXL::QXLToken nobody;
    // Bytes that no log-on produced. Such a token and a null one are refused with the same code as
    // a user without permission.
    nobody.setBytes({1, 2, 3});
    EXPECT_EQ(-5, call.clusterAccessCheck(&nobody));
    EXPECT_EQ(-5, call.clusterAccessCheck(nullptr));
}

TEST_F(QXACallTest, DirectoryUsersGetThePanelClassOnce) {
    // The user jdoe lacks the class and gets it appended behind the existing ones, jroe has it
    // already, and other belongs to a realm of type 2, whose users are left as they are.
    const struct {
        const char* user;
        const char* realm;
        std::vector<std::string> classes;
        int writes;
    } cases[] = {{"jdoe", kDirectoryRealm, {"top", "person", "QXCPUser"}, 1},
                 {"jroe", kDirectoryRealm, {"person", "QXCPUser"}, 0},
                 {"other", "6a0c1e2b-4d3f-4a5b-9c8d-7e6f5a4b3c2d", {"person"}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        QXL::QXLAuthName user(c.user);
        user.realm().fromString(c.realm);
        const int before = accesser->sent;
        QXACall call(op);
        EXPECT_EQ(0, call.ensureUserClass(user));
        // Two requests are made in every case, and a third just when the class is written: three
        // for jdoe, two for jroe and other.
        EXPECT_EQ(2 + c.writes, accesser->sent - before);
        // Reads the agent's store directly, so the check does not rely on the call under test.
        qxagent::UserRecord stored;
        ASSERT_TRUE(agent.store->findUser(c.user, "", c.realm, &stored));
        std::vector<std::string> classes;
        ASSERT_TRUE(agent.store->userAttribute(stored.id, "objectClass", &classes));
        EXPECT_EQ(c.classes, classes);
    }
    QXACall call(op);
    QXL::QXLAuthName unknown("nobody");
    // An unknown user gives the agent's 404, not a silent success.
    EXPECT_EQ(404, call.ensureUserClass(unknown));
}

TEST_F(QXACallTest, RedirectPortsComeFromTheFirstServicesWithAPort) {
    QXACall call(op);
    std::string ports;
    ASSERT_EQ(0, call.getVtSettings(&ports));
    // For qxjn the fixture lists the ports 0, 4643 and 9999 in this order: 0 is skipped, 4643 is
    // taken and 9999 comes too late. The service qxjn-tolvar has the single port 8443.
    EXPECT_EQ("controlpanel_port=\"4643\";tolvar_port=\"8443\";", ports);

    std::string error;
    ASSERT_EQ(0, agent.faults.add("once error qxaenvm/get_vt_settings 3000 settings unavailable", &error));
    // The agent's code is passed through as the result, while its text goes to the log.
    EXPECT_EQ(3000, call.getVtSettings(&ports));
    EXPECT_NE(std::string::npos, log.text().find("QXAEnvMAgent::getVtSettings failed: settings unavailable"));
}

TEST_F(QXACallTest, PrivateProfileIsParsedIntoTheMessage) {
    QXACall call(op);
    Msg profile(new QXL::QXLBinary());
    ASSERT_EQ(0, call.getPrivate(eidOf(kOwnerContainer), profile.get()));
    // The profile is stored as escaped text, and once parsed its root becomes the message's root,
    // so the path starts directly at skin.
    EXPECT_EQ("blue", valueAt(profile.get(), "/skin"));

    Msg untouched(new QXL::QXLBinary());
    // The node has no private entry, which is the agent's 404. The entry of ct102 is found but is
    // not well-formed XML, which gives -1 and a log line naming the container.
    EXPECT_EQ(404, call.getPrivate(eidOf(agent_test::kNode), untouched.get()));
    EXPECT_NE(std::string::npos, log.text().find("QXA::QXAEnvMAgent.getPrivate failed without an error code.")) << log.text();
    EXPECT_EQ(-1, call.getPrivate(eidOf(kOtherContainer), untouched.get()));
    EXPECT_NE(std::string::npos,
              log.text().find(std::string("fail to parse private data file for VE ") + kOtherContainer));
}


TEST_F(QXACallTest, RequestsAreAddressedToTheContainerOfTheirAddressOrTheNode) {
    const struct {
        const char* server;
        int result;
        std::string env;
    } cases[] = {{"10.0.1.101", 0, kOwnerContainer},
                 {"10.9.9.9", 0, QXL::QXLEID::EID_INVALID.toString()},
                 {"", 400, kOtherContainer}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        QXACall call(op);
        // Preset to a container that no successful case expects, so the 400 case shows that a
        // failure leaves the output alone.
        QXL::QXLEID env = eidOf(kOtherContainer);
        EXPECT_EQ(c.result, call.determineEnv(Endpoints(c.server), &env));
        EXPECT_EQ(c.env, env.toString());
    }
}

TEST_F(QXACallTest, SingleSignOnSettingsOfARegisteredContainer) {
    QXACall call(op);
    QXL::QXLSSOServiceProviderConfig settings;
    // These settings come from the sso element of ct101, with the certificate taken from the
    // element's text.
    ASSERT_EQ(0, call.getSSORegistered(eidOf(kOwnerContainer), &settings));
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ("panel-sp", settings.providerID);
    EXPECT_EQ("https://ct101/acs", settings.assertionConsumerURL);
    EXPECT_EQ("CERT", settings.idpCertificate);

    QXL::QXLSSOServiceProviderConfig kept;
    kept.name = "kept";
    // The container ct102 has no sso element. The 404 must leave the caller's settings as they
    // were.
    EXPECT_EQ(404, call.getSSORegistered(eidOf(kOtherContainer), &kept));
    EXPECT_EQ("kept", kept.name);
}

TEST_F(QXACallTest, EnvironmentStatusFromTheCache) {
    setenv("QXCP_ROOT", dir.path().c_str(), 1);
    // The attached cache is static state, so the first part has to begin without one.
    QXCPEnvCache::detach();
    QXACall call(op);
    std::string state = "x", transition = "y";
    // Without a cache the call fails and also empties both outputs, which is why they start with
    // other texts.
    EXPECT_EQ(-1, call.getEnvStatus(eidOf(kOwnerContainer), state, transition));
    EXPECT_EQ("", state);
    EXPECT_EQ("", transition);

    const std::string agentDir = QXL::getAgentInstallPath("", true);
    // One level at a time, as the agent directory's parents do not all exist yet.
    mkdir((dir.path() + "/var").c_str(), 0755);
    mkdir((dir.path() + "/var/lib").c_str(), 0755);
    mkdir(agentDir.c_str(), 0755);
    QXL::QXLEnv ct(eidOf(kOwnerContainer), QXL::QXLEnvConfig(), QXL::QXLEnvStatus(6, 2));
    ct.setName("ct101");
    // The file must be in place before attach, which would otherwise find no cache to open. It
    // lists ct101 alone.
    ASSERT_EQ(0, QXL::writeEnvCacheFile(QXL::getAgentInstallPathHard("qxagent.cache", true), {ct}));
    ASSERT_EQ(0, QXCPEnvCache::attach());
    // The container ct102 is not in the cache file, yet the call succeeds and reports state 1 with
    // transition 0 instead of failing.
    const struct {
        const char* eid;
        const char* state;
        const char* transition;
    } cases[] = {{kOwnerContainer, "6", "2"}, {kOtherContainer, "1", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eid);
        EXPECT_EQ(0, call.getEnvStatus(eidOf(c.eid), state, transition));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.transition, transition);
    }
    // Keeps the cache of this test's directory from staying attached for later tests.
    QXCPEnvCache::detach();
    unsetenv("QXCP_ROOT");
}

TEST_F(QXACallTest, UploadDirectoryOfTheCurrentSession) {
    setenv("QXCP_ROOT", dir.path().c_str(), 1);
    mkdir((dir.path() + "/var").c_str(), 0755);
    mkdir((dir.path() + "/var/lib").c_str(), 0755);
    mkdir(QXL::getAgentInstallPath("", true).c_str(), 0755);
    std::string out = "unchanged";
    {
        // The operator has no session yet, so there is nothing to name a directory after, and the
        // output stays unchanged.
        QXACall call(op);
        EXPECT_EQ(-1, call.getUploadDir(&out));
    }
    TestSession session;
    // A plain pointer to a local variable. It has to be cleared before the test returns, because
    // the operator belongs to the fixture and lives longer.
    op->session = &session;
    // The session id becomes the last part of the path, so "../escape" would lead out of the
    // upload directory and is refused, as is an empty id.
    const struct {
        const char* id;
        int result;
    } cases[] = {{"0123abcd", 0}, {"../escape", -1}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        session.id = c.id;
        out = "unchanged";
        QXACall call(op);
        EXPECT_EQ(c.result, call.getUploadDir(&out));
        if (c.result == 0) {
            EXPECT_EQ(QXL::getAgentInstallPath(std::string("upload/") + c.id, true), out);
            // The test made just the agent directory, so both the upload directory and the
            // session's own one below it come from the call.
            struct stat st;
            ASSERT_EQ(0, stat(out.c_str(), &st));
            // Full access for the owner and none for group or others.
            EXPECT_EQ(0700u, st.st_mode & 0777);
        } else {
            EXPECT_EQ("unchanged", out);
        }
    }
    op->session = nullptr;
    unsetenv("QXCP_ROOT");
}

}  // namespace
