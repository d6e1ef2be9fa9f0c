// The stand-in agent's single-sign-on log-on: a response signed by the
// environment's identity provider opens a session of the container user
// its NameID names; every response that is not exactly that is refused
// with its own error, and opens nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_test_support.h"
#include "saml_test_idp.h"

namespace {

using namespace agent_test;
using namespace saml_test;

// The eid of ct102 in the fixture below, so the two must change together. That container has
// single-sign-on settings, only switched off, which is why a log-on there gets 2801 and not the
// 404 of an environment without settings.
const char kDisabledContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

// A node with two containers, each with single-sign-on settings (the
// second switched off), and two users of the first.
std::string fixtureWith(const std::string& certificate) {
    // The ids tie the entries together: both users carry the guid of the Containers realm and, as
    // their domain, the eid of ct101. The certificate goes in as the content of each sso element,
    // so the agent checks signatures against the key this run's identity provider made.
    return "<agent>"
           "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true'/>"
           "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
           "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'>"
           "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' status='6'>"
           "<sso provider_id='" + std::string(kProviderId) + "' enabled='true' acs_url='" + kAcsUrl +
           "' idp_entity_id='" + kIdpEntityId + "'>" + certificate + "</sso></node>"
           "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' status='6'>"
           "<sso provider_id='ct102-panel' enabled='false'>" + certificate + "</sso></node>"
           "</node>"
           "<user name='web' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
           " password='pw-web'/>"
           "<user name='boss' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
           " password='pw-boss' owner='true'/>"
           "</agent>";
}

// The identity provider is made once and shared by the tests of the suite, while each test gets an
// agent of its own. That matters because a test may use up an assertion or move the agent's clock,
// and neither may reach the next test.
class SsoLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_idp = new IdentityProvider; }
    static void TearDownTestSuite() {
        delete s_idp;
        s_idp = nullptr;
    }
    // A fatal failure here keeps the test body from running, so no test goes on without a key or
    // an agent.
    void SetUp() override {
        ASSERT_TRUE(s_idp->ok()) << "openssl could not make the identity provider's key";
        agent.reset(new Agent(fixtureWith(s_idp->key().certificate)));
    }

    // The panel's single-sign-on log-on with this response text.
    QXL::QXLMessage* logOn(const std::string& response, const std::string& eid = kContainer,
                           const std::string& provider = kProviderId) {
        // The request is parsed without the response, which is put in afterwards through the
        // iterator. The response is itself XML: joined into the request text, its markup would be
        // parsed as part of the request, and the malformed cases would break the request instead
        // of reaching the log-on.
        QXL::QXLMessage* m = parseXml(request("<sso><login><eid>" + eid + "</eid><provider_id>" + provider +
                                              "</provider_id></login></sso>"));
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        EXPECT_EQ(0, it->seek(std::string("/data/sso/login")));
        EXPECT_EQ(0, it->putValue(response, std::string("saml_response")));
        std::vector<QXL::QXLMessage*> replies = agent->service->handle(m, "conn1");
        // One reply is expected. Further ones are destroyed here, since only the first is handed
        // to the caller, who has to release it; with no reply the result is null, so callers check
        // it before reading.
        EXPECT_EQ(1u, replies.size());
        for (size_t i = 1; i < replies.size(); ++i) replies[i]->destroy();
        return replies.empty() ? nullptr : replies[0];
    }

    // The validity is counted from the agent's clock at the time of the call, so a response made
    // before a test moves that clock keeps its old window.
    std::string signedFor(const std::string& user) {
        return IdentityProvider::sign(responseXml(validFor(user, agent->now)), s_idp->key());
    }

    static IdentityProvider* s_idp;
    std::unique_ptr<Agent> agent;
};

// Null until SetUpTestSuite runs, and null again after the suite.
IdentityProvider* SsoLogin::s_idp = nullptr;

// The signature may cover the assertion alone or the whole response, and either must do. The user
// differs between the cases, so an agent that opened every session for one fixed user would fail.
TEST_F(SsoLogin, SignedResponseOpensASessionOfTheNamedContainerUser) {
    const struct {
        const char* what;
        const char* signedId;
        const char* user;
    } cases[] = {{"signed assertion", "assertion-1", "web"}, {"signed response", "response-1", "boss"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string response =
            IdentityProvider::sign(responseXml(validFor(c.user, agent->now)), s_idp->key(), c.signedId);
        ASSERT_FALSE(response.empty());
        Msg reply(logOn(response));
        ASSERT_TRUE(reply.get());
        ASSERT_FALSE(has(reply.get(), "/data/error")) << textOf(reply.get());
        const std::string ticket = valueAt(reply.get(), "/data/ticket");
        ASSERT_NE("<missing>", ticket);

        // The sid in the token is compared with the stored user's, which shows whose session it
        // is; verifying the ticket then shows that the session really exists.
        qxagent::UserRecord user;
        ASSERT_TRUE(agent->store->findUser(c.user, kContainer, "", &user));
        EXPECT_EQ(user.sid, base64At(reply.get(), "/data/token/sid"));
        Msg verified(agent->ask(request("<sessionm><verify><ticket>" + ticket + "</ticket></verify></sessionm>")));
        EXPECT_TRUE(has(verified.get(), "/data/ok")) << textOf(verified.get());
    }
}

// Most cases start from fields that would log on and spoil one thing, so the code tells which
// check refused.
TEST_F(SsoLogin, ResponsesThatAreNotExactlyASignedOneOfTheProviderAreRefused) {
    const time_t now = agent->now;
    const std::string valid = signedFor("web");
    std::string tampered = valid;
    const std::string nameId = nameIdOf("web");
    // The new name is that of an existing user. Were the signature not checked, this would log on
    // as boss rather than fail with 401 for an unknown name.
    tampered.replace(tampered.find(nameId), nameId.size(), nameIdOf("boss"));

    ResponseFields expired = validFor("web", now);
    // The window itself is well formed, fifty minutes long, but ended ten minutes before the
    // agent's now.
    expired.notBefore = now - 3600;
    expired.notOnOrAfter = now - 600;
    ResponseFields early = validFor("web", now);
    early.notBefore = now + 3600;
    ResponseFields twoAssertions = validFor("web", now);
    twoAssertions.secondNameId = nameIdOf("boss");
    ResponseFields otherAudience = validFor("web", now);
    otherAudience.audience = "another-panel";
    ResponseFields otherIssuer = validFor("web", now);
    otherIssuer.issuer = "https://idp.elsewhere.test";
    ResponseFields otherRecipient = validFor("web", now);
    otherRecipient.recipient = "https://elsewhere.test/acs";
    // Everything but the user is in order, so this one passes the checks of the response and fails
    // only at the user lookup, with 401.
    ResponseFields stranger = validFor("nobody", now);

    // A second, unsigned assertion put beside the signed one: the log-on
    // must not take the name from the one nobody signed.
    std::string wrapped = valid;
    // It goes in ahead of the signed assertion, where code that takes the first one would read
    // boss. Its ID is its own, so the signature's reference is not made ambiguous and the refusal
    // is 2803, for the number of assertions.
    wrapped.insert(wrapped.find("<saml:Assertion"), assertionXml(validFor("boss", now), "evil-1", nameIdOf("boss")));

    const IdpKey& key = s_idp->key();
    // The codes follow the stage that refuses: 400 for no text, 2802 for text that is no
    // acceptable response document, 2803 for more than one assertion, 2804 for a missing
    // signature, 2805 for one that does not hold, 2806 for validity, audience, issuer or
    // recipient.
    const struct {
        const char* what;
        std::string response;
        const char* code;
    } cases[] = {
        {"NameID changed after signing", tampered, "2805"},
        {"unsigned", responseXml(validFor("web", now)), "2804"},
        {"signed by another key", IdentityProvider::sign(responseXml(validFor("web", now)), s_idp->otherKey()),
         "2805"},
        {"two assertions", IdentityProvider::sign(responseXml(twoAssertions), key), "2803"},
        {"unsigned assertion beside the signed one", wrapped, "2803"},
        {"assertion's signature references the response",
         IdentityProvider::sign(responseXml(validFor("web", now)), key, "assertion-1", "response-1"), "2805"},
        {"expired", IdentityProvider::sign(responseXml(expired), key), "2806"},
        {"not valid yet", IdentityProvider::sign(responseXml(early), key), "2806"},
        {"for another service provider", IdentityProvider::sign(responseXml(otherAudience), key), "2806"},
        {"from another issuer", IdentityProvider::sign(responseXml(otherIssuer), key), "2806"},
        {"for another recipient", IdentityProvider::sign(responseXml(otherRecipient), key), "2806"},
        {"NameID of no user", IdentityProvider::sign(responseXml(stranger), key), "401"},
        {"not XML", "<samlp:Response", "2802"},
        {"DOCTYPE with an entity",
         "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
         "<samlp:Response xmlns:samlp='urn:oasis:names:tc:SAML:2.0:protocol'>&x;</samlp:Response>",
         "2802"},
        {"no response", "<saml:Assertion xmlns:saml='urn:oasis:names:tc:SAML:2.0:assertion'/>", "2802"},
        {"empty", "", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty text here would mean that signing failed, and the agent would answer 400; this
        // check names the real cause. The 2802 and 400 cases are written by hand, one of them
        // empty on purpose.
        if (std::string(c.code) != "2802" && std::string(c.code) != "400") {
            ASSERT_FALSE(c.response.empty()) << "the identity provider could not sign";
        }
        Msg reply(logOn(c.response));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ(c.code, valueAt(reply.get(), "/data/error/code")) << textOf(reply.get());
        EXPECT_FALSE(has(reply.get(), "/data/ticket"));
    }
}

TEST_F(SsoLogin, AResponseLogsOnOnceOnly) {
    const std::string valid = signedFor("web");
    Msg first(logOn(valid));
    ASSERT_TRUE(first.get());
    ASSERT_FALSE(has(first.get(), "/data/error")) << textOf(first.get());

    // The response's own ID is not signed when only the assertion is: a
    // replay that changes it is the same assertion.
    std::string renamed = valid;
    const std::string::size_type responseId = renamed.find("response-1");
    ASSERT_NE(std::string::npos, responseId);
    // Ten is the length of "response-1", and only its first occurrence is changed.
    renamed.replace(responseId, 10, "response-9");
    const struct {
        const char* what;
        std::string response;
        time_t later;
    } cases[] = {
        {"the same response again", valid, 0},
        {"with another response ID", renamed, 0},
        {"after the assertion's end of validity", valid, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is moved on and never set back. In the last case the assertion has also
        // expired, so it must be refused whether or not the agent still remembers its use.
        agent->now += c.later;
        Msg reply(logOn(c.response));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ("2806", valueAt(reply.get(), "/data/error/code")) << textOf(reply.get());
        EXPECT_FALSE(has(reply.get(), "/data/ticket"));
    }
    // Another response of the same provider, signed over the response,
    // still logs on.
    Msg fresh(logOn(IdentityProvider::sign(responseXml(validFor("web", agent->now)), s_idp->key(), "response-1")));
    ASSERT_TRUE(fresh.get());
    EXPECT_FALSE(has(fresh.get(), "/data/error")) << textOf(fresh.get());
}

TEST_F(SsoLogin, EnvironmentMustHaveSingleSignOnSwitchedOnForTheProvider) {
    // The same good response serves all the cases, so each refusal comes from the environment and
    // provider asked for. The last pairs the enabled container with the provider id of the other
    // one.
    const std::string valid = signedFor("web");
    const struct {
        const char* what;
        std::string eid;
        std::string provider;
        const char* code;
    } cases[] = {
        {"switched off", kDisabledContainer, "ct102-panel", "2801"},
        {"no settings", "99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09", kProviderId, "404"},
        {"another provider", kContainer, "ct102-panel", "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Msg reply(logOn(valid, c.eid, c.provider));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ(c.code, valueAt(reply.get(), "/data/error/code")) << textOf(reply.get());
    }
}

}  // namespace
