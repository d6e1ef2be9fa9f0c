// The demo's password-restore and single-sign-on log-ons through Apache,
// the daemon and the stand-in agent: a restore through container ct101's
// profile document and through the directory's profiles, each refused with
// the log-on page's reason when the pair does not match; a response of
// ct101's identity provider (made at test time) logging its user on, and
// the responses the agent refuses.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "agent/saml_test_idp.h"
#include "e2e/demo_panel.h"
#include "qxl/base64.h"

namespace {

using namespace demo_test;
using namespace saml_test;

const char kRestoreRefused[] =
    "The password restore was refused (1): no restore profile holds that user name and mail address.";

class OtherLogOns : public DemoPanel {
protected:
    HttpResult restore(const std::string& host, const std::string& user, const std::string& mail) {
        return apache->curl("/cp/", {"--data-urlencode", "LoginUser=" + user, "--data-urlencode",
                                     "LoginEmail=" + mail, "--data-urlencode", "doRestore=Restore"},
                            host);
    }
    HttpResult get(const std::string& path, const std::string& ticket, const std::string& host) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket}, host);
    }
};

// The profiles of the demo data: webmaster's in ct101's profile document
// (its name compared without regard to case, its mail exactly), jdoe's in
// the directory. A logged-on restore keeps its session for the next
// request; a refused one sets no cookie and says why. Text that is special
// in a directory filter matches nobody.
TEST_F(OtherLogOns, APasswordRestoreLogsOnThroughTheContainersOrTheDirectorysProfile) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    struct Case {
        const char* what;
        const char* host;
        const char* user;
        const char* mail;
        bool logsOn;
    } cases[] = {
        {"container profile", kContainerHost, "webmaster", "webmaster@ct101.example.com", true},
        {"container profile, name in capitals", kContainerHost, "WEBMASTER", "webmaster@ct101.example.com", true},
        {"container profile, wrong mail", kContainerHost, "webmaster", "jdoe@example.com", false},
        {"container profile, mail in capitals", kContainerHost, "webmaster", "WEBMASTER@ct101.example.com", false},
        {"container profile on the node's panel", kNodeHost, "webmaster", "webmaster@ct101.example.com", false},
        {"directory profile", kNodeHost, "jdoe", "jdoe@example.com", true},
        {"directory profile, wrong mail", kNodeHost, "jdoe", "webmaster@ct101.example.com", false},
        {"directory profile on the container's panel", kContainerHost, "jdoe", "jdoe@example.com", false},
        {"filter wildcards", kNodeHost, "*", "*", false},
        {"filter parentheses", kNodeHost, "jdoe)(mail=*", "*)(userLogin=jdoe", false},
        {"filter escape", kNodeHost, "\\", "\\2a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult r = restore(c.host, c.user, c.mail);
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        const std::string ticket = cookieValue(r, "qxcpSession");
        if (c.logsOn) {
            ASSERT_FALSE(ticket.empty()) << textOf(r) << diagnostics();
            EXPECT_TRUE(has(r.body, std::string("Logged on as ") + c.user)) << textOf(r);
            // Each panel's own first page: the container's, or the node's.
            EXPECT_EQ(c.host == std::string(kContainerHost), has(r.body, "<h1 id=\"container\">Container ct101</h1>"))
                << textOf(r);
            EXPECT_EQ(c.host == std::string(kNodeHost), has(r.body, "href=\"/cp/containers\"")) << textOf(r);
            HttpResult next = get("/cp/settings", ticket, c.host);
            EXPECT_EQ(200, next.status) << textOf(next) << diagnostics();
            EXPECT_TRUE(has(next.body, std::string("Logged on as ") + c.user)) << textOf(next);
        } else {
            EXPECT_TRUE(ticket.empty()) << textOf(r);
            EXPECT_TRUE(has(r.body, kRestoreRefused)) << textOf(r);
            EXPECT_TRUE(has(r.body, "name=\"LoginEmail\"")) << textOf(r);
        }
    }
}

// A wrong password says so too; a first visit says nothing.
TEST_F(OtherLogOns, TheLogOnPageSaysWhyAPasswordLogOnWasRefused) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    HttpResult wrong = logOnAt(kNodeHost, "admin", "not-the-password");
    EXPECT_TRUE(has(wrong.body, "The log-on was refused (1): the user name or the password is wrong.")) << textOf(wrong);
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
    std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
    const size_t begin = fixture.find("-----BEGIN CERTIFICATE-----");
    const std::string endMark = "-----END CERTIFICATE-----";
    const size_t end = fixture.find(endMark, begin);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    fixture.replace(begin, end + endMark.size() - begin, idp.key().certificate);
    const std::string path = root.path() + "/fixture.xml";
    std::ofstream(path) << fixture;
    agentArgs = {"--fixture", path};
    ASSERT_NO_FATAL_FAILURE(startDemo());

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
