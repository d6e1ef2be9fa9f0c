// The single-sign-on log-on method against the stand-in agent served in
// process, with an identity provider made at test time: what logs on, what
// is refused with which log line, and that a refusal leaves no agent
// session behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "auth_method.h"
#include "auth_method_registry.h"
#include "http_request.h"
#include "logon_fixture.h"
#include "saml_test_idp.h"
#include "session.h"
#include "sso_ve_user_auth.h"
#include "protocol/xml_message.h"

namespace {

using namespace agent_test;
using namespace logon_test;
using namespace saml_test;

// Single-sign-on settings for ct101 with the provider's certificate; none
// for ct102.
std::string ssoSettings(const std::string& certificate) {
    // The values go in unescaped between apostrophes, so none of them may contain an apostrophe or
    // markup. An empty certificate still gives a well-formed element.
    return "<sso provider_id='" + std::string(kProviderId) + "' enabled='true' acs_url='" + kAcsUrl +
           "' idp_entity_id='" + kIdpEntityId + "'>" + certificate + "</sso>";
}

// Builds the declaration by parsing real XML. The checks are EXPECT because gtest's ASSERT macros
// need a function returning void. The iterator is declared after the message, so it is destroyed
// first.
QXCPAuthMethodConfig ssoDeclaration() {
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text = "<auth><type>sso</type></auth>";
    EXPECT_EQ(0, message->parse(&text[0]));
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    QXCPAuthMethodConfig config;
    EXPECT_EQ(0, config.parse(it.get()));
    return config;
}

// A test signs a response with signedFor, or alters one, and passes it to logOn. It then compares
// the result, the captured log and the agent's count of open sessions. The key pair is shared by
// the whole suite, while the agent-side state belongs to each test object.
class SsoLogonTest : public LogonTest {
protected:
    // The suite's provider exists before any test object is made.
    SsoLogonTest()
        : LogonTest(withinCt101(ssoSettings(s_idp->ok() ? s_idp->key().certificate : std::string()))),
          access(new QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype>(accesser))),
          op(new TestOperator(access)) {}
    static void SetUpTestSuite() { s_idp = new IdentityProvider; }
    static void TearDownTestSuite() {
        delete s_idp;
        s_idp = nullptr;
    }
    // A failed key does not stop the constructor, which then configures an empty certificate. The
    // fatal failure here keeps the test body from running with it.
    void SetUp() override { ASSERT_TRUE(s_idp->ok()) << "openssl could not make the identity provider's key"; }

    // The validity period is built around agent.now, the same base from which the expired case
    // counts back.
    std::string signedFor(const std::string& user, const char* signedId = "assertion-1") {
        return IdentityProvider::sign(responseXml(validFor(user, agent.now)), s_idp->key(), signedId);
    }

    // The method's log-on of a request carrying that (decoded) response.
    AuthResult logOn(const std::string& response, const char* container, std::unique_ptr<Session>* session) {
        const QXCPAuthMethodConfig config = ssoDeclaration();
        QXCPAuthMethodSP method = QXCPAuthMethodRegistry::instance().createMethod(&config);
        EXPECT_TRUE(method);
        // -100 is neither 1 nor 3, the results the tests expect, so the caller's check fails as
        // well and the null method is not called.
        if (!method) return -100;
        HttpRequest request;
        request.samlToken = response;
        // Starts as null so that a log-on which sets no session leaves the caller's pointer empty.
        // Otherwise the reset below takes ownership of what was returned.
        Session* out = nullptr;
        AuthResult result = method->log_on(op.get(), request, guid(kContainers), guid(container), &out);
        session->reset(out);
        return result;
    }

    static IdentityProvider* s_idp;
    // Must stay declared before op: members are initialised in declaration order, and op's
    // initialiser reads access.
    boost::intrusive_ptr<QXCPSyncAccess> access;
    boost::intrusive_ptr<TestOperator> op;
};

IdentityProvider* SsoLogonTest::s_idp = nullptr;

TEST_F(SsoLogonTest, AcceptedResponseLogsTheNamedUserOn) {
    std::unique_ptr<Session> session;
    // Fatal, as is the next check, because the lines below dereference the session.
    ASSERT_EQ(3, logOn(signedFor("owner"), kCt101, &session)) << log.text();
    ASSERT_TRUE(session);
    EXPECT_EQ(12, session->getAuthType());
    EXPECT_EQ("owner", session->value("login")->getString());
    EXPECT_EQ(kCt101, session->value("eid")->getString());
    EXPECT_FALSE(session->getToken().empty());
    EXPECT_EQ(1, openSessions());
    EXPECT_NE(std::string::npos,
              log.text().find("(SSO) Request contains SAML token and SSO is enabled - proceed with authentication"));
}

TEST_F(SsoLogonTest, RefusalsNameTheirCauseAndLeaveNoAgentSession) {
    const time_t now = agent.now;
    // Signed once and then altered as text for the tampered and wrapped cases. Unaltered, it is
    // sent only to the container without single sign-on, so this test never has it accepted.
    const std::string valid = signedFor("owner");
    std::string tampered = valid;
    // The name changes after signing while the signature stays, so the two no longer match and the
    // code is 2805, as for a foreign key. If the name were not found, replace would throw
    // std::out_of_range.
    tampered.replace(tampered.find(nameIdOf("owner")), nameIdOf("owner").size(), nameIdOf("guest"));
    ResponseFields expired = validFor("owner", now);
    // The window runs from 60 to 10 minutes before now, so it is clearly over rather than on its
    // boundary. It is set before signing, which leaves the time as the only fault.
    expired.notBefore = now - 3600;
    expired.notOnOrAfter = now - 600;
    ResponseFields twoAssertions = validFor("owner", now);
    twoAssertions.secondNameId = nameIdOf("guest");
    // A signed assertion and, before it, an unsigned one naming another
    // user: the name must come from the one the provider signed.
    std::string wrapped = valid;
    // Inserting after signing leaves the signed assertion's own text intact. The added one has a
    // different ID, "evil-1", and comes first in the document, where a reader taking the first
    // NameID would find "guest".
    wrapped.insert(wrapped.find("<saml:Assertion"), assertionXml(validFor("guest", now), "evil-1", nameIdOf("guest")));
    // A response the agent accepts whose NameID the panel cannot read.
    ResponseFields noUnderscore = validFor("owner", now);
    // Gives "b3duZXI=" with no "_" after it. The signature and times are good, so the refusal
    // comes only when the user name is taken from the NameID.
    noUnderscore.nameId = QXL::Base64::encode("owner");

    const IdpKey& key = s_idp->key();
    const struct {
        const char* what;
        std::string response;
        const char* container;
        const char* line;
    } cases[] = {
        {"no response", "", kCt101, "(SSO) No SAML token in request - user is not authenticated"},
        {"container without single sign-on", valid, kCt102, "(SSO) SSO is not enabled in current environment"},
        {"unsigned", responseXml(validFor("owner", now)), kCt101, "(SSO) Authentication failed with agent code 2804"},
        {"signed by another key", IdentityProvider::sign(responseXml(validFor("owner", now)), s_idp->otherKey()),
         kCt101, "(SSO) Authentication failed with agent code 2805"},
        {"tampered assertion", tampered, kCt101, "(SSO) Authentication failed with agent code 2805"},
        {"two assertions", IdentityProvider::sign(responseXml(twoAssertions), key), kCt101,
         "(SSO) Authentication failed with agent code 2803"},
        {"signature wrapping", wrapped, kCt101, "(SSO) Authentication failed with agent code 2803"},
        {"expired", IdentityProvider::sign(responseXml(expired), key), kCt101,
         "(SSO) Authentication failed with agent code 2806"},
        {"DTD with an entity",
         "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
         "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol'>&x;</samlp:Response>",
         kCt101, "(SSO) Authentication failed with agent code 2802"},
        {"not XML", "\x01\xff<samlp:Response", kCt101, "(SSO) Authentication failed with agent code 2802"},
        {"NameID without \"_\"", IdentityProvider::sign(responseXml(noUnderscore), key), kCt101,
         "(SSO) Authentication failed with agent code 401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases expect the same code, such as 2805 twice, so a line left from an earlier
        // case could otherwise satisfy this one.
        log.clear();
        std::unique_ptr<Session> session;
        // Each refusal returns the same 1, so only the log line tells the causes apart.
        EXPECT_EQ(1, logOn(c.response, c.container, &session));
        EXPECT_FALSE(session);
        EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        // Matters most for the NameID without "_", which the agent has already accepted by the
        // time it is refused. A session left open would also fail the cases after it.
        EXPECT_EQ(0, openSessions());
    }
}

TEST_F(SsoLogonTest, AReplayedResponseIsRefused) {
    const std::string valid = signedFor("owner");
    std::unique_ptr<Session> first, second;
    ASSERT_EQ(3, logOn(valid, kCt101, &first)) << log.text();
    log.clear();
    // The identical text is sent again while still within its validity period, yet it gets 2806,
    // the code an expired response gets.
    EXPECT_EQ(1, logOn(valid, kCt101, &second));
    EXPECT_FALSE(second);
    EXPECT_NE(std::string::npos, log.text().find("(SSO) Authentication failed with agent code 2806")) << log.text();
    // The one open session is that of the first log-on; the replay neither adds one nor closes it.
    EXPECT_EQ(1, openSessions());
}

// For example, "own" twice gives "ownown"; a count of zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

TEST(SamlNameId, ReadsTheUserNameOfTheSubject) {
    // Declared before the log capture, which is built on it, and so destroyed after it.
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
    // Ends just inside the open NameID element, so whatever a case puts between head and tail is
    // the NameID's text.
    const std::string head =
        "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol' "
        "xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion'><saml:Assertion><saml:Subject><saml:NameID>";
    const std::string tail = "</saml:NameID></saml:Subject></saml:Assertion></samlp:Response>";
    const std::string malformed = "(SSO) Malformed XML in SAML token";
    const std::string noNameId = "(SSO) No valid saml:NameID in SAML token";
    const std::string format = "(SSO) NameID is in unexpected format";
    const struct {
        std::string response;
        const char* user;  // nullptr: refused with `line`
        std::string line;
    } cases[] = {
        {head + "b3duZXI=_idp_more" + tail, "owner", ""},  // only the text before the first "_"
        {head + "b3duZXI=_" + tail, "owner", ""},
        {head + "b3duZXI=" + tail, nullptr, format},
        {head + "!!notbase64_x" + tail, nullptr, format},
        {"<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol'/>", nullptr, noNameId},
        {"<Response><Assertion><Subject><NameID>b3duZXI=_x</NameID></Subject></Assertion></Response>", nullptr,
         noNameId},
        {"<samlp:Response", nullptr, malformed},
        {"", nullptr, malformed},
        {head + repeated("b3du", 1 << 18) + "_x" + tail, nullptr, ""},  // 1 MiB of Base64
    };
    for (const auto& c : cases) {
        // Cut to 200 characters because one response is over 1 MiB.
        SCOPED_TRACE(c.response.substr(0, 200));
        log.clear();
        std::string nameId, user;
        // Both steps must return 0. If the first fails, the second is skipped and user stays
        // empty.
        const bool read = saml_name_id(c.response, nameId) == 0 && sso_login_from_name_id(nameId, user) == 0;
        // Picks out the large case by size: 4 * 262144 characters of Base64 are exactly 1 MiB, and
        // head and tail take it over. Each "b3du" decodes to "own", giving 786432 characters. Its
        // row has a null user, so it must leave the loop before the check below, which would
        // expect a refusal.
        if (c.response.size() > (1 << 20)) {
            EXPECT_TRUE(read);
            EXPECT_EQ(repeated("own", 1 << 18), user);
            continue;
        }
        EXPECT_EQ(c.user != nullptr, read) << log.text();
        if (c.user) {
            EXPECT_EQ(c.user, user);
        }
        if (!c.line.empty()) {
            EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
        }
    }
}

}  // namespace
