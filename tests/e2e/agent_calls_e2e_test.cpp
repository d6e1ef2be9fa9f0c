// The panel's agent calls against the real stand-in agent over its local
// socket: sessions kept in the agent between calls, a refused log-on with
// the agent's code and text, environment status from the cache the agent
// writes, the private profile, the agent's errors for what it lacks, and
// the single-sign-on log-on with a response of a test identity provider.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QXACall.h"
#include "agent/saml_test_idp.h"
#include "agent_process.h"
#include "application.h"
#include "env_cache.h"
#include "qxl/binary.h"
#include "qxl/operator.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/request.h"
#include "support/test_support.h"
#include "sync_access.h"

namespace {

using e2e::AgentProcess;
using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kStopped[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kUnknown[] = "99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09";

const char kFixture[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'>"
    "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
    "<param category='settings' id='tolvaradmin'>webmaster</param></vocabulary>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6' addresses='10.0.0.101'>"
    "<private name='qxcp-profile'>&lt;profile&gt;&lt;language&gt;en&lt;/language&gt;&lt;/profile&gt;</private>"
    "</node>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' status='3' transition='5'/>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='administrator'/>"
    "<user name='webmaster' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-webmaster' owner='true'/>"
    "</agent>";

QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    EXPECT_EQ(0, eid.fromString(text)) << text;
    return eid;
}

class ConnectedOperator : public QXCPCallOperator {
public:
    explicit ConnectedOperator(const boost::intrusive_ptr<QXCPSyncAccess>& access) : m_access(access) {}
    boost::intrusive_ptr<QXL::QXLAccessPrototype> getAccess() override { return m_access; }
    QXCPAgentSession* getSession() override { return nullptr; }

private:
    boost::intrusive_ptr<QXCPSyncAccess> m_access;
};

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

QXCPLogOnRecord logOn(const std::string& user, const std::string& password, const char* domain = nullptr) {
    QXCPLogOnRecord r;
    r.name.name() = user;
    if (domain) r.name.domain() = domain;
    r.password = password;
    return r;
}

class AgentCallsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        // The vocabulary cache file (read by the grading) lives here.
        for (const char* dir : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((root.path() + dir).c_str(), 0755);
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        agent.reset(new AgentProcess(root.path()));
        ASSERT_TRUE(agent->start({"--fixture", root.write("fixture.xml", fixture()), "--log", messageLog()}))
            << agent->errors();
        QXCPConfiguration conf;
        ASSERT_EQ(0, QXCPConfiguration::parse(
                         root.write("panel.conf", "<config><connection><local/></connection></config>"), conf));
        QXCPApplication::instance().setConfiguration(conf);
        op = new QXL::QXLOperatorPrototype();
        ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
        access = new QXCPSyncAccess(op->getAccesser());
        caller = new ConnectedOperator(access);
    }
    void TearDown() override {
        caller.reset();
        access.reset();
        if (op && op->getAccesser()) op->getAccesser()->terminate();
        if (op) op->initAccesser(nullptr);
        op.reset();
        QXCPEnvCache::detach();
        agent.reset();
        unsetenv("QXCP_ROOT");
    }
    virtual std::string fixture() const { return kFixture; }
    std::string messageLog() const { return root.file("messages.log"); }

    TempDir root;
    MainLogCapture log{root};
    std::unique_ptr<AgentProcess> agent;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> op;
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<ConnectedOperator> caller;
};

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
    ASSERT_EQ(1u, loaded.values.count("of:theme"));
    loaded.values["of:theme"].getText(theme);
    EXPECT_EQ("dark", theme);

    EXPECT_EQ(0, call.logout(ticket));
    EXPECT_EQ(1, call.loadSession(&loaded));
}

TEST_F(AgentCallsE2E, AuthenticationGrantedGradedOrRefusedWithTheAgentsError) {
    QXACall call(caller);
    int grade = 0;
    EXPECT_EQ(0, call.authenticate(logOn("webmaster", "pw-webmaster", kContainer), &grade));
    EXPECT_EQ(3, grade);
    EXPECT_EQ(401, call.authenticate(logOn("webmaster", "wrong", kContainer), &grade));
    EXPECT_EQ(401, QXL::getLastErrorData().code);
    EXPECT_EQ("authentication failed", QXL::getLastErrorData().message);
}

TEST_F(AgentCallsE2E, EnvironmentStatusProfileAndUnknownEnvironments) {
    ASSERT_EQ(0, QXCPEnvCache::attach()) << log.text();
    QXACall call(caller);
    const struct {
        const char* eid;
        const char* state;
        const char* transition;
    } cases[] = {{kContainer, "6", "0"}, {kStopped, "3", "5"}, {kUnknown, "1", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eid);
        std::string state, transition;
        EXPECT_EQ(0, call.getEnvStatus(eidOf(c.eid), state, transition));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.transition, transition);
    }

    QXL::auto_destroy<QXL::QXLMessage> profile(new QXL::QXLBinary());
    ASSERT_EQ(0, call.getPrivate(eidOf(kContainer), profile.get())) << log.text();
    std::unique_ptr<QXL::QXLMessageIterator> it(profile->newIterator());
    std::string language;
    ASSERT_EQ(0, it->getValue(language, std::string("language")));
    EXPECT_EQ("en", language);

    QXL::auto_destroy<QXL::QXLMessage> none(new QXL::QXLBinary());
    EXPECT_EQ(404, call.getPrivate(eidOf(kUnknown), none.get()));
    EXPECT_EQ(404, QXL::getLastErrorData().code);
    EXPECT_NE(std::string::npos, log.text().find("QXA::QXAEnvMAgent.getPrivate error is")) << log.text();
}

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

// Single sign-on into ct101, whose settings name the test identity
// provider.
class SsoCallsE2E : public AgentCallsE2E {
protected:
    static void SetUpTestSuite() { s_idp = new saml_test::IdentityProvider; }
    static void TearDownTestSuite() {
        delete s_idp;
        s_idp = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_idp->ok()) << "openssl could not make the identity provider's key";
        AgentCallsE2E::SetUp();
    }
    std::string fixture() const override {
        std::string text = kFixture;
        const std::string sso = std::string("<sso provider_id='") + saml_test::kProviderId + "' enabled='true' acs_url='" +
                                saml_test::kAcsUrl + "' idp_entity_id='" + saml_test::kIdpEntityId + "'>" +
                                s_idp->key().certificate + "</sso>";
        text.insert(text.find("</private>") + std::string("</private>").size(), sso);
        return text;
    }
    static saml_test::IdentityProvider* s_idp;
};

saml_test::IdentityProvider* SsoCallsE2E::s_idp = nullptr;

TEST_F(SsoCallsE2E, SignedResponseLogsOnAndAChangedOneIsRefused) {
    QXACall call(caller);
    QXL::QXLSSOServiceProviderConfig settings;
    ASSERT_EQ(0, call.getSSORegistered(eidOf(kContainer), &settings)) << log.text();
    ASSERT_TRUE(settings.enabled);

    const std::string response = saml_test::IdentityProvider::sign(
        saml_test::responseXml(saml_test::validFor("webmaster", std::time(nullptr))), s_idp->key());
    ASSERT_FALSE(response.empty());
    std::string ticket;
    QXL::QXLToken token;
    ASSERT_EQ(0, call.ssoLogin(eidOf(kContainer), response, settings.providerID, &ticket, &token)) << log.text();
    ASSERT_FALSE(ticket.empty());
    QXL::QXLAuthName name;
    ASSERT_EQ(0, call.getAuthName(&name, token));
    EXPECT_EQ("webmaster", name.name().get());
    Session session;
    session.id = ticket;
    EXPECT_EQ(0, call.loadSession(&session));

    std::string changed = response;
    const std::string nameId = saml_test::nameIdOf("webmaster");
    changed.replace(changed.find(nameId), nameId.size(), saml_test::nameIdOf("admin"));
    std::string none;
    EXPECT_EQ(2805, call.ssoLogin(eidOf(kContainer), changed, settings.providerID, &none, &token));
    EXPECT_EQ("the SAML response's signature does not verify", QXL::getLastErrorData().message);
    EXPECT_TRUE(none.empty());

    // The message log shows that a response came, never what it said.
    const std::string logged = qxl_test::readFile(messageLog());
    EXPECT_NE(std::string::npos, logged.find("<saml_response>***</saml_response>")) << logged;
    EXPECT_EQ(std::string::npos, logged.find(nameId)) << logged;
}

}  // namespace
