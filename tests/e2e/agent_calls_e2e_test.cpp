// The panel's agent calls against the real stand-in agent over its local
// socket: sessions kept in the agent between calls, their expiry, refused
// log-ons with the agent's code and text, the system account's one-time
// log-on, realms, directory entries and access checks, the environment of
// an address and of the panel, the redirect ports, environment status from
// the cache the agent writes, the private profile, the agent's errors for
// what it lacks, the single-sign-on log-on with a response of a test
// identity provider, and the demo data.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QXACall.h"
#include "qxl/env_manager.h"
#include "qxl/manager_clients.h"
#include "sdk/realm_records.h"
#include "agent/saml_test_idp.h"
#include "agent_process.h"
#include "application.h"
#include "env_cache.h"
#include "protocol/binary.h"
#include "qxl/operator.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/request.h"
#include "support/request_endpoints_stub.h"
#include "support/test_support.h"
#include "sync_access.h"

namespace {

using e2e::AgentProcess;
using qxcp_test::MainLogCapture;
using qxcp_test::Endpoints;
using qxcp_test::TempDir;

// These ids repeat the literals inside kFixture and must be changed together with them. kContainer
// is ct101, kStopped is ct102, and kUnknown appears nowhere in the fixture.
const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kStopped[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kUnknown[] = "99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09";

// Small details here decide expected results further down. The redirect qxjn is listed twice, with
// 4643 and then 9999, and the first one counts. The profile is escaped XML stored as text. Every
// password starts with "pw-", which is what the log check searches for.
const char kFixture[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<realm guid='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='Corp' type='1' marked='true' base_dn='dc=c'/>"
    "<permission operation='Log in to Kelvora Fleetdesk' role='operator'/>"
    "<redirect name='other' port='1'/><redirect name='qxjn' port='4643'/><redirect name='qxjn-tolvar' port='8443'/>"
    "<redirect name='qxjn' port='9999'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6' addresses='10.0.0.1'>"
    "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
    "<param category='settings' id='tolvaradmin'>webmaster</param></vocabulary>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6' addresses='10.0.0.101'>"
    "<private name='qxcp-profile'>&lt;profile&gt;&lt;language&gt;en&lt;/language&gt;&lt;/profile&gt;</private>"
    "</node>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' status='3' transition='5'/>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='administrator'/>"
    "<user name='webmaster' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-webmaster' owner='true' hosting_admin='true'/>"
    "<user name='visitor' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-visitor' well_known=''/>"
    "<user name='jdoe' realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw-jdoe' roles='operator'>"
    "<attribute name='objectClass'>top</attribute><attribute name='objectClass'>person</attribute></user>"
    "<user name='guest' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-guest' roles='viewer'/>"
    "</agent>";
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCorpRealm[] = "3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24";

// A malformed id marks the test as failed but does not stop it, since a function that returns a
// value cannot use ASSERT.
QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    EXPECT_EQ(0, eid.fromString(text)) << text;
    return eid;
}

// The least a QXACall needs from its operator: the shared access to the agent. There is no session
// behind it, so getSession answers null.
class ConnectedOperator : public QXCPCallOperator {
public:
    explicit ConnectedOperator(const boost::intrusive_ptr<QXCPSyncAccess>& access) : m_access(access) {}
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getAccess() override { return m_access; }
    QXCPAgentSession* getSession() override { return nullptr; }

private:
    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};

// Keeps the values in a plain map, so a test can fill it before saving and read it after loading.
// Values coming from the agent replace the whole map and are not merged into it.
class Session : public QXCPAgentSession {
public:
    const std::string& getId() const override { return id; }
    bool isModified() const override { return modified; }
    QXCPAgentValues toAgentValues() override { return values; }
    void fromAgentValues(const QXCPAgentValues& v) override { values = v; }
    std::string id;
    bool modified = true;
    QXCPAgentValues values;
};

QXCPLogOnRecord logOn(const std::string& user, const std::string& password, const char* domain = nullptr,
                      const char* realm = nullptr) {
    QXCPLogOnRecord r;
    r.name.name() = user;
    // Domain and realm are set only when given, so a log-on without a container leaves these parts
    // unspecified instead of filling them with empty text.
    if (domain) r.name.domain() = domain;
    if (realm) r.name.realm().fromString(realm);
    r.password = password;
    return r;
}


// A test control of the agent (agent_control/<what> with a text); 0 when
// the agent took it.
int agentControl(QXACall& call, const std::string& what, const std::string& text) {
    // sendAndWait takes the pointer's address and leaves the answer in it, so msg is the request
    // before the call and the answer after it. That is why auto_destroy takes it over only
    // afterwards.
    QXL::QXLMessage* msg = new QXL::QXLBinary();
    msg->create("packet");
    msg->setTarget("agent_control");
    {
        // The inner block ends the iterator before the message is sent and replaced, so no
        // iterator is left pointing into the old message.
        std::unique_ptr<QXL::QXLMessageIterator> it(msg->newIterator());
        it->newChild("data/agent_control/" + what);
        it->putValue(text, 0);
    }
    if (call.sendAndWait(&msg, "", 0) != 0) return -1;
    QXL::auto_destroy<QXL::QXLMessage> answer(msg);
    std::unique_ptr<QXL::QXLMessageIterator> it(answer->newIterator());
    // seekPresence returns 0 when the path exists, which makes 0 the result for a request the
    // agent accepted.
    return it->seekPresence(std::string("/data/ok"));
}

// Gives each test its own directory, agent process and connection. Derived classes change the
// agent's data by overriding fixture() or its command line by overriding agentArguments(), and the
// rest of the set-up stays the same.
class AgentCallsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the agent starts and before the panel connects, so that both work under the
        // same temporary root.
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        // The vocabulary cache file (read by the grading) lives here.
        for (const char* dir : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((root.path() + dir).c_str(), 0755);
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        agent.reset(new AgentProcess(root.path()));
        ASSERT_TRUE(agent->start(agentArguments()))
            << agent->errors();
        QXCPConfiguration conf;
        // The configuration names the local connection, so connect() below reaches the agent just
        // started and needs no network address.
        ASSERT_EQ(0, QXCPConfiguration::parse(
                         root.write("panel.conf", "<config><connection><local/></connection></config>"), conf));
        QXCPApplication::instance().setConfiguration(conf);
        op = new QXL::QXLOperatorPrototype();
        ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
        // One access object is shared by the operator and by the agent classes that some tests
        // create directly, so they all use the same connection.
        access = new QXCPSyncAccess(op->getAccesser());
        caller = new ConnectedOperator(access);
    }
    void TearDown() override {
        // Releases the users of the connection before the connection itself, and stops the agent
        // last. The checks on op matter because GoogleTest runs TearDown even after a failed
        // ASSERT in SetUp, when op may still be null.
        caller.reset();
        access.reset();
        if (op && op->getAccesser()) op->getAccesser()->terminate();
        if (op) op->initAccesser(nullptr);
        op.reset();
        // The cache is written by the agent, so the panel lets go of it before the agent process
        // ends.
        QXCPEnvCache::detach();
        agent.reset();
        unsetenv("QXCP_ROOT");
    }
    virtual std::string fixture() const { return kFixture; }
    virtual std::vector<std::string> agentArguments() {
        return {"--fixture", root.write("fixture.xml", fixture()), "--log", messageLog()};
    }
    std::string messageLog() const { return root.file("messages.log"); }

    // Declared first because log is built from it. Members are destroyed in reverse order, so the
    // directory also outlasts everything that uses it.
    TempDir root;
    MainLogCapture log{root};
    std::unique_ptr<AgentProcess> agent;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> op;
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<ConnectedOperator> caller;
};

// Stores a value through one call object and reads it through another, which shows that the
// session is kept in the agent and not in the caller.
TEST_F(AgentCallsE2E, SessionLivesInTheAgentFromLogOnToLogOut) {
    std::string ticket;
    QXL::QXLToken token;
    {
        QXACall call(caller);
        ASSERT_EQ(0, call.login(logOn("admin", "pw-admin"), &ticket, &token)) << log.text();
        Session session;
        session.id = ticket;
        session.values["login"].setText("admin");
        session.values["of:theme"].setText("dark");
        ASSERT_EQ(0, call.saveSession(&session));
    }
    // A later call object finds what the earlier one stored.
    QXACall call(caller);
    Session loaded;
    loaded.id = ticket;
    ASSERT_EQ(0, call.loadSession(&loaded));
    std::string theme;
    // Checked before the lookup below, because operator[] on a map would quietly create an empty
    // entry.
    ASSERT_EQ(1u, loaded.values.count("of:theme"));
    loaded.values["of:theme"].getText(theme);
    EXPECT_EQ("dark", theme);

    EXPECT_EQ(0, call.logout(ticket));
    // Loading a session that has been logged out answers 1, and not one of the agent's error
    // codes.
    EXPECT_EQ(1, call.loadSession(&loaded));
}

TEST_F(AgentCallsE2E, AuthenticationGrantedGradedOrRefusedWithTheAgentsError) {
    QXACall call(caller);
    int grade = 0;
    // webmaster is marked as owner of this container in the fixture, and the expected grade for
    // that log-on is 3.
    EXPECT_EQ(0, call.authenticate(logOn("webmaster", "pw-webmaster", kContainer), &grade));
    EXPECT_EQ(3, grade);
    EXPECT_EQ(401, call.authenticate(logOn("webmaster", "wrong", kContainer), &grade));
    // The refusal is reported twice, as the return value and in the last error data, where the
    // agent's text can be found too.
    EXPECT_EQ(401, QXL::getLastErrorData().code);
    EXPECT_EQ("authentication failed", QXL::getLastErrorData().message);
}

TEST_F(AgentCallsE2E, EnvironmentStatusProfileAndUnknownEnvironments) {
    // Attached after SetUp has started the agent, because the status calls below read the cache
    // the agent writes. TearDown detaches it again.
    ASSERT_EQ(0, QXCPEnvCache::attach()) << log.text();
    QXACall call(caller);
    const struct {
        const char* eid;
        const char* state;
        const char* transition;
    } cases[] = {{kContainer, "6", "0"}, {kStopped, "3", "5"}, {kUnknown, "1", "0"}};
    // The second case takes 3 and 5 straight from ct102's status and transition attributes. An
    // unknown environment is no error here: the call returns 0 with state 1 and transition 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eid);
        std::string state, transition;
        EXPECT_EQ(0, call.getEnvStatus(eidOf(c.eid), state, transition));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.transition, transition);
    }

    // The caller supplies an empty message and getPrivate fills it. The profile is stored as
    // escaped text in the fixture but arrives parsed, so its language can be read by path.
    QXL::auto_destroy<QXL::QXLMessage> profile(new QXL::QXLBinary());
    ASSERT_EQ(0, call.getPrivate(eidOf(kContainer), profile.get())) << log.text();
    std::unique_ptr<QXL::QXLMessageIterator> it(profile->newIterator());
    std::string language;
    ASSERT_EQ(0, it->getValue(language, std::string("language")));
    EXPECT_EQ("en", language);

    QXL::auto_destroy<QXL::QXLMessage> none(new QXL::QXLBinary());
    // Unlike the status call above, asking for the private data of an unknown environment is an
    // error.
    EXPECT_EQ(404, call.getPrivate(eidOf(kUnknown), none.get()));
    EXPECT_EQ(404, QXL::getLastErrorData().code);
    // The failed call is logged with errno's text, or without one when the
    // call set none.
    EXPECT_NE(std::string::npos, log.text().find("QXA::QXAEnvMAgent.getPrivate ")) << log.text();
}

// Sends a hand-built message without any of the QXACall wrappers, to check the exchange they could
// be compared with: the request goes out and the same pointer comes back holding its answer.
TEST_F(AgentCallsE2E, RawExchangeAnswersThePingItSent) {
    QXACall call(caller);
    QXL::QXLMessage* msg = new QXL::QXLBinary();
    msg->create("packet");
    msg->setTarget("system");
    {
        std::unique_ptr<QXL::QXLMessageIterator> it(msg->newIterator());
        it->newChild("data/system/ping");
    }
    ASSERT_EQ(0, call.sendAndWait(&msg, "", 0)) << log.text();
    QXL::auto_destroy<QXL::QXLMessage> answer(msg);
    std::unique_ptr<QXL::QXLMessageIterator> it(answer->newIterator());
    EXPECT_EQ(0, it->seekPresence(std::string("/data/ok")));
}

// Tries one account after another on a single call object, so a refused log-on must also leave the
// connection usable for the next one.
TEST_F(AgentCallsE2E, LogOnsSucceedOrAnswerTheAgentsRefusal) {
    const struct {
        const char* what;
        QXCPLogOnRecord record;
        int result;
    } cases[] = {
        {"administrator", logOn("admin", "pw-admin"), 0},
        {"container user with its container", logOn("webmaster", "pw-webmaster", kContainer), 0},
        {"container user in the container users' realm", logOn("webmaster", "pw-webmaster", kContainer,
                                                               "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13"), 0},
        {"directory user in its realm", logOn("jdoe", "pw-jdoe", nullptr, kCorpRealm), 0},
        {"wrong password", logOn("admin", "pw-webmaster"), 401},
        {"unknown user", logOn("nobody", "pw-admin"), 401},
        {"empty password", logOn("admin", ""), 401},
        {"container user without its container", logOn("webmaster", "pw-webmaster"), 401},
        {"container user of another container", logOn("webmaster", "pw-webmaster", kStopped), 401},
        {"password with quotes and ampersand", logOn("admin", "pw-admin' & \"x\""), 401},
    };
    QXACall call(caller);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ticket;
        QXL::QXLToken token;
        EXPECT_EQ(c.result, call.login(c.record, &ticket, &token));
        // A ticket is handed out exactly when the log-on succeeds, so a refusal must leave the
        // string empty.
        EXPECT_EQ(c.result == 0, !ticket.empty());
        if (c.result != 0) {
            // The text is the same for every refusal, so an unknown user cannot be told from a
            // wrong password.
            EXPECT_EQ("authentication failed", QXL::getLastErrorData().message);
        }
    }
    // The message log never shows a password.
    const std::string logged = qxl_test::readFile(messageLog());
    EXPECT_EQ(std::string::npos, logged.find("pw-")) << logged;
}

// Runs the same five calls on sessions in four states and compares the whole row of answers, so a
// call that treats a dead session differently from the others stands out.
TEST_F(AgentCallsE2E, SessionCallsAnswerForLiveUnknownLoggedOutAndExpiredSessions) {
    QXACall call(caller);
    auto open = [&]() {
        std::string ticket;
        QXL::QXLToken token;
        EXPECT_EQ(0, call.login(logOn("admin", "pw-admin"), &ticket, &token)) << log.text();
        return ticket;
    };
    // The answers of the calls, in this order, on a session in a given
    // state: duplicate, register a client, save, load, log out.
    auto run = [&](const std::string& ticket) {
        std::string copy;
        QXL::QXLToken token;
        Session session;
        session.id = ticket;
        session.values["login"].setText("admin");
        std::vector<int> got;
        got.push_back(call.duplicateSession(ticket, &copy, &token));
        got.push_back(call.registerClient("QXWD", ticket));
        got.push_back(call.saveSession(&session));
        got.push_back(call.loadSession(&session));
        got.push_back(call.logout(ticket));
        return got;
    };

    // Each state gets a session of its own, since run() logs out the one it is given. The third is
    // opened now so that it exists before the clock is moved.
    const std::string live = open(), loggedOut = open(), expired = open();
    ASSERT_EQ(0, call.logout(loggedOut));
    // Loading answers 1 for every session that is gone, whatever the reason, while the other calls
    // give the agent's code, such as 414.
    const struct {
        const char* what;
        std::string ticket;
        std::vector<int> answers;
    } cases[] = {
        {"live", live, {0, 0, 0, 0, 0}},
        {"unknown", "0123456789abcdef0123456789abcdef", {414, 414, 414, 1, 414}},
        {"logged out", loggedOut, {414, 414, 414, 1, 414}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answers, run(c.ticket)) << c.what;

    // Past its lifetime (the agent's default, 1800 s) a session is gone for
    // good: told expired once, then expired earlier.
    ASSERT_EQ(0, agentControl(call, "advance_clock", "1801"));
    // Only the first call in the row, the duplication, gets 2702. From then on the session is
    // reported as 2701, so the order of calls inside run() decides where each code appears.
    EXPECT_EQ((std::vector<int>{2702, 2701, 2701, 1, 2701}), run(expired));
}

// Logs on with a generated name in place of a password and checks that the name works a single
// time, although the session it opened lives on.
TEST_F(AgentCallsE2E, GeneratedSystemPassLogsOnOnceWithAnEmptyPassword) {
    QXL::QXLSystemAgent system(QXL::QXLEID(), access);
    QXL::QXLAuthName generated;
    ASSERT_EQ(0, system.generatePass(QXL::QXLEID(), &generated)) << log.text();
    ASSERT_TRUE(generated.name().isSpecified());
    QXCPLogOnRecord record;
    // Only the name is filled in. The password stays empty, because the generated name alone is
    // the proof.
    record.name = generated;
    QXACall call(caller);
    std::string ticket, again;
    QXL::QXLToken token;
    ASSERT_EQ(0, call.login(record, &ticket, &token));
    EXPECT_EQ(1u, token.roles.count("system"));
    std::string duplicate;
    // Duplicating still works after the name is used up, so the session does not depend on it. The
    // log-on with the same record right after is refused with 401.
    EXPECT_EQ(0, call.duplicateSession(ticket, &duplicate, &token));
    EXPECT_EQ(401, call.login(record, &again, &token));

    // The message log shows that a one-time name came, never the name.
    const std::string logged = qxl_test::readFile(messageLog());
    EXPECT_EQ(std::string::npos, logged.find(generated.name().get())) << logged;

    // The name is preset so that the failed call can be seen to leave the caller's value alone.
    QXL::QXLAuthName kept("kept");
    EXPECT_EQ(404, system.generatePass(eidOf(kContainer), &kept));
    EXPECT_EQ("kept", kept.name().get());
}

TEST_F(AgentCallsE2E, RealmsDirectoryEntriesAndAccessChecks) {
    QXL::QXLAuthMAgent auth(QXL::QXLEID(), access);
    QXL::QXLRealmList realms;
    ASSERT_EQ(0, auth.getRealm(realms)) << log.text();
    std::vector<std::string> seen;
    for (const QXL::QXLRealmSP& r : realms)
        seen.push_back(r->getName() + " " + std::to_string(r->getType()) + (r->isMarked() ? " marked" : ""));
    // The fixture lists Containers second, yet it is expected last, behind the realms of type 0
    // and 1. A change of this order would break the test even if the realms were the same.
    EXPECT_EQ((std::vector<std::string>{"System 0", "Corp 1 marked", "Containers 1000"}), seen);

    // The panel's user class is added to a directory user once.
    QXACall call(caller);
    const QXCPLogOnRecord jdoe = logOn("jdoe", "pw-jdoe", nullptr, kCorpRealm);
    // The first round adds QXCPUser to top and person. The second must find it there and leave the
    // list at three values.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, call.ensureUserClass(jdoe.name)) << log.text();
        std::set<QXL::QXLSecurityPrincipalSP> entries;
        ASSERT_EQ(0, auth.getUser(entries, {"objectClass"}, jdoe.name));
        ASSERT_EQ(1u, entries.size());
        QXL::QXLNamedOpStrListPropertySP classes = (*entries.begin())->findProperty("objectClass");
        // Stops the test if the property is missing, because the next line dereferences it.
        ASSERT_TRUE(classes);
        EXPECT_EQ((std::vector<std::string>{"top", "person", "QXCPUser"}), classes->values().get());
    }
    // The realm exists but the user does not, and the agent answers 404 instead of creating an
    // entry.
    EXPECT_EQ(404, call.ensureUserClass(logOn("nobody", "", nullptr, kCorpRealm).name));

    // Every one of these users can log on; what differs is the access check. The permission in the
    // fixture is tied to the operator role, which jdoe has and guest, a viewer, has not.
    const struct {
        QXCPLogOnRecord user;
        int result;
    } checks[] = {
        {logOn("admin", "pw-admin"), 0},                       // every operation
        {jdoe, 0},                                             // its role may log in
        {logOn("guest", "pw-guest"), -5},                      // its role may not
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.user.name.name().get());
        std::string ticket;
        QXL::QXLToken token;
        ASSERT_EQ(0, call.login(c.user, &ticket, &token));
        EXPECT_EQ(c.result, call.clusterAccessCheck(&token));
    }
    // These bytes come from no log-on, and the check refuses them with the same -5 as a real user
    // without the permission.
    QXL::QXLToken nobody;
    nobody.setBytes({1, 2, 3});
    EXPECT_EQ(-5, call.clusterAccessCheck(&nobody));
}

// Compares two users of the same container. webmaster carries the owner and hosting_admin marks,
// visitor has neither and has an empty well_known, so all three properties are expected for the
// first and none for the second.
TEST_F(AgentCallsE2E, ContainerUserTokensShowMembershipAndTheHostingPanelAdministrator) {
    QXACall call(caller);
    const QXL::QXLEID container = eidOf(kContainer);
    // The group is tied to the container through its id, so the same role in another container
    // would give a different SID.
    const QXL::QXLSID administrators = QXL::QXLLocalSID(0, QXL::QXLLocalSID::ENV_ROLE, container).getSID();
    const QXL::QXLSID containerUsers = QXL::QXLSID::createWellKnownSID(9);
    const struct {
        const char* user;
        const char* password;
        bool administrator, user9, hostingAdmin;
    } cases[] = {{"webmaster", "pw-webmaster", true, true, true}, {"visitor", "pw-visitor", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        std::string ticket;
        QXL::QXLToken token;
        ASSERT_EQ(0, call.login(logOn(c.user, c.password, kContainer, "8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13"), &ticket,
                                &token));
        EXPECT_EQ(c.administrator, token.groups.count(administrators) == 1);
        EXPECT_EQ(c.user9, token.groups.count(containerUsers) == 1);
        QXL::QXLLocalSID own;
        // own is looked at only when the conversion succeeded. For visitor the expression is false
        // either way, whether the conversion fails or yields another kind of principal.
        const bool local = QXL::QXLLocalSID::fromSID(token, &own) == 0;
        EXPECT_EQ(c.hostingAdmin, local && own.getPrincipalType() == QXL::QXLLocalSID::HOSTING_ADMIN &&
                                      own.getEID() == container);
        // A duplicate carries the same token.
        std::string second;
        QXL::QXLToken copy;
        ASSERT_EQ(0, call.duplicateSession(ticket, &second, &copy));
        EXPECT_EQ(token, copy);
    }
    // The log-ons above spell out the realm's id as text, so this ties that text to the constant
    // in the QXA code.
    EXPECT_EQ("8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13", QXA::qxaVERealmID.toString());
}

TEST_F(AgentCallsE2E, EnvironmentOfAnAddressThePanelsOwnAndTheRedirectPorts) {
    QXACall call(caller);
    const struct {
        const char* server;
        QXL::QXLEID env;
    } cases[] = {
        {"10.0.0.101", eidOf(kContainer)},
        {"10.0.0.1", QXL::QXLEID::EID_INVALID},     // the hardware node (3804)
        {"203.0.113.9", QXL::QXLEID::EID_INVALID},  // nobody's (3804)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Preset to a real id, so that EID_INVALID afterwards proves the call wrote it. An address
        // that belongs to no container still returns 0.
        QXL::QXLEID env = eidOf(kStopped);
        EXPECT_EQ(0, call.determineEnv(Endpoints(c.server), &env));
        EXPECT_EQ(c.env, env);
    }
    QXL::QXLEID untouched = eidOf(kStopped);
    // An empty address is refused with 400, and unlike the cases above the output keeps its old
    // value.
    EXPECT_EQ(400, call.determineEnv(Endpoints(""), &untouched));
    EXPECT_EQ(eidOf(kStopped), untouched);

    QXA::QXAEnvMAgent env(QXL::QXLEID::EID_INVALID, access);
    boost::shared_ptr<QXL::QXLVtInfo> info;
    ASSERT_EQ(0, env.getVtInfo(&info)) << log.text();
    // The cast to a reference throws when the agent's answer has another type, so a wrong type
    // fails the test instead of being read as something else.
    EXPECT_EQ(eidOf(kNode), dynamic_cast<QXA::QXAVtInfo&>(*info).eid);

    std::string ports;
    ASSERT_EQ(0, call.getVtSettings(&ports)) << log.text();
    // The redirect qxjn becomes controlpanel_port and qxjn-tolvar becomes tolvar_port. The
    // redirect named other is left out, and 4643 shows that the first of the two qxjn entries is
    // used.
    EXPECT_EQ("controlpanel_port=\"4643\";tolvar_port=\"8443\";", ports);

    QXL::QXLSystemAgent system(QXL::QXLEID(), access);
    QXL::QXLConfiguration conf;
    ASSERT_EQ(0, system.getConfiguration(&conf));
    EXPECT_TRUE(conf.isMaster());
    QXL::QXLGUID builtin;
    EXPECT_EQ(0, conf.getBuiltinRealmID(builtin));
}

// The demo data, as ./run.sh starts the agent.
class DemoCallsE2E : public AgentCallsE2E {
protected:
    // Replaces --fixture with --demo, so kFixture is not used and the expected values come from
    // the agent's own demo data.
    std::vector<std::string> agentArguments() override { return {"--demo", "--log", messageLog()}; }
};

// Checks that the demo data offers the same container and realm ids as the fixture, with different
// passwords and addresses, since the constants above are reused here.
TEST_F(DemoCallsE2E, DemoUsersLogOnWithTheirFixturePasswords) {
    const struct {
        QXCPLogOnRecord record;
        int result;
    } cases[] = {
        {logOn("admin", "demo-admin"), 0},
        {logOn("webmaster", "demo-webmaster", kContainer), 0},
        {logOn("jdoe", "demo-jdoe", nullptr, kCorpRealm), 0},
        {logOn("admin", "demo-webmaster"), 401},
        {logOn("webmaster", "demo-webmaster"), 401},
    };
    QXACall call(caller);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.name.name().get());
        std::string ticket;
        QXL::QXLToken token;
        ASSERT_EQ(c.result, call.login(c.record, &ticket, &token));
        if (c.result == 0) {
            // Each demo user who can log on must also pass the access check, the container's user
            // included.
            EXPECT_EQ(0, call.clusterAccessCheck(&token));
        }
    }
    QXL::QXLEID env;
    EXPECT_EQ(0, call.determineEnv(Endpoints("192.0.2.101"), &env));
    EXPECT_EQ(eidOf(kContainer), env);
    // env still holds the container's id from the call before, so the invalid id shows that the
    // value was overwritten.
    EXPECT_EQ(0, call.determineEnv(Endpoints("192.0.2.10"), &env));
    EXPECT_EQ(QXL::QXLEID::EID_INVALID, env);
    std::string ports;
    ASSERT_EQ(0, call.getVtSettings(&ports));
    EXPECT_EQ("controlpanel_port=\"4643\";tolvar_port=\"8443\";", ports);
}

// Single sign-on into ct101, whose settings name the test identity
// provider.
class SsoCallsE2E : public AgentCallsE2E {
protected:
    // The identity provider is made once for all tests of the suite, so its key is generated a
    // single time. The agent is still started anew for each test.
    static void SetUpTestSuite() { s_idp = new saml_test::IdentityProvider; }
    static void TearDownTestSuite() {
        delete s_idp;
        s_idp = nullptr;
    }
    void SetUp() override {
        // Checked before the base set-up, because that calls fixture(), which puts the provider's
        // certificate into the agent's data. Without a key there would be nothing valid to write.
        ASSERT_TRUE(s_idp->ok()) << "openssl could not make the identity provider's key";
        AgentCallsE2E::SetUp();
    }
    std::string fixture() const override {
        std::string text = kFixture;
        const std::string sso = std::string("<sso provider_id='") + saml_test::kProviderId + "' enabled='true' acs_url='" +
                                saml_test::kAcsUrl + "' idp_entity_id='" + saml_test::kIdpEntityId + "'>" +
                                s_idp->key().certificate + "</sso>";
        // The only </private> in the fixture belongs to ct101, so inserting right behind it makes
        // the settings a child of that container. Another private entry placed earlier would move
        // them elsewhere.
        text.insert(text.find("</private>") + std::string("</private>").size(), sso);
        return text;
    }
    static saml_test::IdentityProvider* s_idp;
};

saml_test::IdentityProvider* SsoCallsE2E::s_idp = nullptr;

// Logs on with a signed response, then alters the same response and tries again, so the two
// attempts differ in nothing but the changed name.
TEST_F(SsoCallsE2E, SignedResponseLogsOnAndAChangedOneIsRefused) {
    QXACall call(caller);
    QXL::QXLSSOServiceProviderConfig settings;
    ASSERT_EQ(0, call.getSSORegistered(eidOf(kContainer), &settings)) << log.text();
    ASSERT_TRUE(settings.enabled);

    // The validity is counted from the current time, because the agent compares it with its clock.
    // A fixed time would make the response expire.
    const std::string response = saml_test::IdentityProvider::sign(
        saml_test::responseXml(saml_test::validFor("webmaster", std::time(nullptr))), s_idp->key());
    ASSERT_FALSE(response.empty());
    std::string ticket;
    QXL::QXLToken token;
    ASSERT_EQ(0, call.ssoLogin(eidOf(kContainer), response, settings.providerID, &ticket, &token)) << log.text();
    ASSERT_FALSE(ticket.empty());
    QXL::QXLAuthName name;
    // Reads the user back from the token, which shows that the log-on is for the person named in
    // the response.
    ASSERT_EQ(0, call.getAuthName(&name, token));
    EXPECT_EQ("webmaster", name.name().get());
    Session session;
    session.id = ticket;
    EXPECT_EQ(0, call.loadSession(&session));

    std::string changed = response;
    const std::string nameId = saml_test::nameIdOf("webmaster");
    // Swaps the user after signing and leaves the signature as it was. The signed content no
    // longer matches, so the agent answers 2805 and gives no ticket.
    changed.replace(changed.find(nameId), nameId.size(), saml_test::nameIdOf("admin"));
    std::string none;
    EXPECT_EQ(2805, call.ssoLogin(eidOf(kContainer), changed, settings.providerID, &none, &token));
    EXPECT_EQ("the SAML response's signature does not verify", QXL::getLastErrorData().message);
    EXPECT_TRUE(none.empty());

    // The message log shows that a response came, never what it said.
    const std::string logged = qxl_test::readFile(messageLog());
    // Finding the masked element first proves that the message was logged at all. Without that,
    // the missing name below would prove nothing.
    EXPECT_NE(std::string::npos, logged.find("<saml_response>***</saml_response>")) << logged;
    EXPECT_EQ(std::string::npos, logged.find(nameId)) << logged;
}

}  // namespace
