// The demo's log-on page and single-sign-on log-on through Apache, the
// daemon and the stand-in agent: the page's reason for a refused password;
// a response of ct101's identity provider (made at test time) logging its
// user on, and the responses the agent refuses. The password restore has
// tests of its own (panel_restore_test.cpp).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "agent/saml_test_idp.h"
#include "e2e/demo_panel.h"
#include "protocol/base64.h"

namespace {

using namespace demo_test;
using namespace saml_test;

class OtherLogOns : public DemoPanel {
protected:
    HttpResult get(const std::string& path, const std::string& ticket, const std::string& host) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket}, host);
    }
};

// A wrong password gets the page's reason; a first visit says nothing.
TEST_F(OtherLogOns, TheLogOnPageSaysWhyAPasswordLogOnWasRefused) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    HttpResult wrong = logOnAt(kNodeHost, "admin", "not-the-password");
    EXPECT_TRUE(has(wrong.body, "The log-on was refused: the user name or the password is wrong.")) << textOf(wrong);
    HttpResult first = apache->curl("/cp/");
    EXPECT_FALSE(has(first.body, "id=\"auth-result\"")) << textOf(first);
}

// ct101's single sign-on with the certificate of a provider made at test
// time in place of the demo's: its signed response (Base64 in the form
// field SAMLResponse) logs the user it names on at ct101's panel; one
// signed with another key, the same response again and a response that is
// not XML get the log-on page and no cookie.
TEST_F(OtherLogOns, AResponseOfTheContainersIdentityProviderLogsItsUserOn) {
    IdentityProvider idp;
    ASSERT_TRUE(idp.ok()) << "openssl could not make the identity provider's key";
    ASSERT_NO_FATAL_FAILURE(startDemoTrusting(idp.key().certificate));

    // What the demo data's settings of ct101 name.
    ResponseFields fields = validFor("webmaster", std::time(nullptr));
    fields.issuer = "https://idp.demo.example/saml";
    fields.audience = "https://ct101.demo.example/sso";
    fields.recipient = "https://ct101.demo.example/login_up.php?sso=1";
    const std::string valid = IdentityProvider::sign(responseXml(fields), idp.key());
    const std::string otherKey = IdentityProvider::sign(responseXml(fields), idp.otherKey());
    ASSERT_FALSE(valid.empty() || otherKey.empty());
    auto post = [&](const std::string& encoded) {
        return apache->curl("/cp/", {"--data-urlencode", "SAMLResponse=" + encoded}, kContainerHost);
    };

    HttpResult logged = post(QXL::Base64::encode(valid));
    EXPECT_EQ(200, logged.status) << textOf(logged) << diagnostics();
    const std::string ticket = cookieValue(logged, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(logged) << diagnostics();
    EXPECT_TRUE(has(logged.body, "Logged on as webmaster")) << textOf(logged);
    EXPECT_TRUE(has(logged.body, "<h1 id=\"container\">Container ct101</h1>")) << textOf(logged);
    EXPECT_FALSE(has(logged.body, "href=\"/cp/containers\"")) << textOf(logged);
    HttpResult next = get("/cp/settings", ticket, kContainerHost);
    EXPECT_TRUE(has(next.body, "Logged on as webmaster")) << textOf(next);

    struct Case {
        const char* what;
        std::string field;
    } refused[] = {
        {"signed by another key", QXL::Base64::encode(otherKey)},
        {"the same response again", QXL::Base64::encode(valid)},
        {"not XML", QXL::Base64::encode("\x01<samlp:Response")},
        {"not Base64", "%%%not base64%%%"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        HttpResult r = post(c.field);
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(cookieValue(r, "qxcpSession").empty()) << textOf(r);
        EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << textOf(r);
    }
}

}  // namespace
