// The demo's page frame and log-on (demo_panel.h), driven with curl: every
// page is a standards-mode document for any screen width, the language a
// browser weighs highest, the language switch that keeps the page, the
// log-on that lands on the page asked for and only on a page of the panel,
// the refusal in words, and a page the user may not see that is no error
// of the daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kCt103[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";

class DemoFrame : public DemoPanel {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startDemo());
        HttpResult logged = logOnAt(kNodeHost, "admin", "demo-admin");
        ASSERT_EQ(200, logged.status) << textOf(logged) << diagnostics();
        cookie = {"-b", "qxcpSession=" + cookieValue(logged, "qxcpSession")};
    }

    // A logged-on administrator's page.
    HttpResult get(const std::string& path, std::vector<std::string> args = {}) {
        args.insert(args.end(), cookie.begin(), cookie.end());
        return apache->curl(path, args, kNodeHost);
    }

    // The log-on form posted to `path` with a page to return to.
    HttpResult postLogOn(const std::string& user, const std::string& password, const std::string& next,
                         const std::string& path = "/cp/logged-on") {
        return apache->curl(path, {"--data-urlencode", "LoginUser=" + user, "--data-urlencode", "LoginPass=" + password,
                                   "--data-urlencode", "next=" + next},
                            kNodeHost);
    }

    std::vector<std::string> cookie;
};

// The href of the link with id `id`, as sent; "&amp;" read as "&".
std::string hrefOf(const std::string& body, const std::string& id) {
    const size_t at = body.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "(no #" + id + ")";
    const size_t href = body.find(" href=", body.rfind("<a ", at));
    if (href == std::string::npos || href > at) return "(no href)";
    const char quote = body[href + 6];
    std::string value = body.substr(href + 7, body.find(quote, href + 7) - href - 7);
    for (size_t amp; (amp = value.find("&amp;")) != std::string::npos;) value.replace(amp, 5, "&");
    return value;
}

// Every kind of page the demo answers with starts as a standards-mode
// document and fits its layout to the device's width.
TEST_F(DemoFrame, EveryPageIsAStandardsDocumentWithAViewport) {
    struct Case {
        const char* what;
        std::string path;
        bool withTicket;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"log-on page", "/cp/", false, {}, 200},
        {"refused log-on", "/cp/logged-on", false, {"--data-urlencode", "LoginUser=admin", "--data-urlencode", "LoginPass=x"}, 200},
        {"first page", "/cp/", true, {}, 200},
        {"list", "/cp/containers", true, {}, 200},
        {"container", "/cp/container?eid=" + std::string(kCt103), true, {}, 200},
        {"settings", "/cp/settings", true, {}, 200},
        {"log-out page", "/cp/logout", true, {}, 200},
        {"no access", "/cp/container?eid=none", true, {}, 403},
        {"another site's post", "/cp/settings", true, {"-H", "Origin: http://elsewhere.example", "-d", "rows-per-page=10"}, 403},
        {"no such page", "/cp/nosuchpage", true, {}, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult r = c.withTicket ? get(c.path, c.args) : apache->curl(c.path, c.args, kNodeHost);
        EXPECT_EQ(c.status, r.status) << textOf(r) << diagnostics();
        EXPECT_EQ(0u, r.body.find("<!DOCTYPE html>\n")) << textOf(r);
        EXPECT_TRUE(has(r.body, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")) << textOf(r);
    }
}

// A browser's languages by weight: the highest weight of English and
// German wins, the earlier of equal weights, a region counts as its
// language, weight 0 refuses a language; English when neither is wanted.
TEST_F(DemoFrame, TheLanguageTheBrowserWeighsHighestIsSpoken) {
    struct Case {
        const char* accepted;
        const char* spoken;
    } cases[] = {
        {"en;q=0.1,de;q=0.9", "de"},
        {"fr, de-AT;q=0.7, en;q=0.3", "de"},
        {"de-CH", "de"},
        {"DE ; Q=0.8 , en ; q=0.5", "de"},
        {"de;q=0.5, en;q=0.5", "de"},
        {"en;q=0.5, de;q=0.5", "en"},
        {"de;q=0.4, en-GB;q=0.6", "en"},
        {"de;q=0", "en"},
        {"de;q=0, fr", "en"},
        {"de;q=zwei, en;q=0.1", "en"},
        {"fr, *;q=0.5", "en"},
        {"", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted);
        std::vector<std::string> args;
        if (*c.accepted) args = {"-H", std::string("Accept-Language: ") + c.accepted};
        HttpResult r = apache->curl("/cp/", args, kNodeHost);
        ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, std::string("<html lang=\"") + c.spoken + "\">")) << textOf(r);
    }
}

// The language links stay on the page with its query, their own "lang"
// replaced, every name and value escaped; following one shows the same
// page in the other language.
TEST_F(DemoFrame, TheLanguageSwitchKeepsThePageAndItsQuery) {
    struct Case {
        std::string path;
        std::string german;  // the link's href as sent
    } cases[] = {
        {"/cp/", "?lang=de"},
        {"/cp/container?eid=" + std::string(kCt103), "?eid=" + std::string(kCt103) + "&lang=de"},
        {"/cp/containers?q=ct10&page=1&lang=en", "?q=ct10&page=1&lang=de"},
        {"/cp/containers?q=a%20%26%3D%C3%BC", "?q=a%20%26%3D%C3%BC&lang=de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpResult r = get(c.path);
        ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_EQ(c.german, hrefOf(r.body, "lang-de")) << textOf(r);
    }
    const std::string page = "/cp/container?eid=" + std::string(kCt103);
    HttpResult german = get("/cp/container" + hrefOf(get(page).body, "lang-de"));
    EXPECT_EQ(200, german.status) << textOf(german);
    EXPECT_TRUE(has(german.body, "<html lang=\"de\">")) << textOf(german);
    EXPECT_TRUE(has(german.body, "<h1 id=\"container\">Container ct103</h1>")) << textOf(german);
}

// A page asked for without a session gets the log-on page, whose form
// carries that page on; the log-on lands there, with the new session. Only
// a page of the panel is landed on: any other target lands on the first
// page.
TEST_F(DemoFrame, TheLogOnLandsOnThePageAskedForAndOnlyOnThePanel) {
    for (const std::string& page : {"/cp/container?eid=" + std::string(kCt103), std::string("/cp/containers?q=ct10&page=1"),
                                   std::string("/cp/settings"), std::string("/cp/")}) {
        SCOPED_TRACE(page);
        HttpResult asked = apache->curl(page, {}, kNodeHost);
        ASSERT_EQ(200, asked.status) << textOf(asked) << diagnostics();
        ASSERT_TRUE(has(asked.body, "name=\"LoginPass\"")) << textOf(asked);
        std::string next = page;
        for (size_t amp = 0; (amp = next.find('&', amp)) != std::string::npos; amp += 5) next.replace(amp, 1, "&amp;");
        EXPECT_TRUE(has(asked.body, "<input type=\"hidden\" name=\"next\" id=\"next\" value=\"" + next + "\">"))
            << textOf(asked);

        HttpResult landed = postLogOn("admin", "demo-admin", page);
        EXPECT_EQ(303, landed.status) << textOf(landed) << diagnostics();
        EXPECT_EQ(page, landed.header("Location"));
        const std::string ticket = cookieValue(landed, "qxcpSession");
        ASSERT_FALSE(ticket.empty()) << textOf(landed);
        HttpResult shown = apache->curl(page, {"-b", "qxcpSession=" + ticket}, kNodeHost);
        EXPECT_EQ(200, shown.status) << textOf(shown);
        EXPECT_TRUE(has(shown.body, "Logged on as admin")) << textOf(shown);
    }

    // A refused log-on keeps the page in its form.
    HttpResult refused = postLogOn("admin", "wrong", "/cp/settings");
    EXPECT_EQ(200, refused.status) << textOf(refused);
    EXPECT_TRUE(has(refused.body, "name=\"next\" id=\"next\" value=\"/cp/settings\"")) << textOf(refused);
    EXPECT_TRUE(cookieValue(refused, "qxcpSession").empty()) << textOf(refused);

    for (const char* target : {"https://elsewhere.example/cp/", "//elsewhere.example/cp/", "///elsewhere.example/",
                               "/\\elsewhere.example/", "/cp/\\elsewhere.example", "/cp//elsewhere.example",
                               "/cp/../", "/cp/%2e%2e/", "/cp/./x", "javascript:alert(1)", "cp/settings", "/cpx",
                               "/cp/settings\r\nSet-Cookie: x=1", "/cp/\"><b>", "/cp/logged-on",
                               "/cp/settings?LoginTicket=old", ""}) {
        SCOPED_TRACE(target);
        HttpResult landed = postLogOn("admin", "demo-admin", target);
        EXPECT_EQ(303, landed.status) << textOf(landed) << diagnostics();
        EXPECT_EQ("/cp/", landed.header("Location"));
        EXPECT_TRUE(landed.all("Set-Cookie").size() == 1) << textOf(landed);
        HttpResult asked = apache->curl("/cp/", {"--data-urlencode", std::string("next=") + target}, kNodeHost);
        EXPECT_TRUE(has(asked.body, "name=\"next\" id=\"next\" value=\"/cp/\"")) << textOf(asked);
    }
}

// A refused log-on says why in words, keeps the name typed (escaped) but
// never the password, and the fields tell the browser what they hold.
TEST_F(DemoFrame, ARefusedLogOnSaysWhyAndKeepsTheName) {
    for (const char* name : {"admin", "ad\"min<b>"}) {
        SCOPED_TRACE(name);
        HttpResult r = postLogOn(name, "not-the-password", "/cp/");
        ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "<p id=\"auth-result\" class=\"notice\">The log-on was refused: the user name or the "
                                "password is wrong.</p>")) << textOf(r);
        EXPECT_FALSE(has(r.body, "(1)")) << textOf(r);
        EXPECT_FALSE(has(r.body, "not-the-password")) << textOf(r);
        EXPECT_FALSE(has(r.body, "<b>")) << textOf(r);
    }
    HttpResult r = postLogOn("admin", "not-the-password", "/cp/", "/cp/?lang=de");
    EXPECT_TRUE(has(r.body, "id=\"LoginUser\" autocomplete=\"username\" value=\"admin\">")) << textOf(r);
    EXPECT_TRUE(has(r.body, "Die Anmeldung wurde abgelehnt: ")) << textOf(r);
    for (const char* field : {"id=\"LoginPass\" autocomplete=\"current-password\">",
                              "id=\"RestoreUser\" autocomplete=\"username\">",
                              "id=\"LoginEmail\" autocomplete=\"email\">"})
        EXPECT_TRUE(has(r.body, field)) << field << "\n" << textOf(r);
}

// A page the user may not see answers "No access", another site's post
// "403 Forbidden", and neither is a failure of the daemon: its log has no
// error of the stylesheet that stopped the page.
TEST_F(DemoFrame, APageTheUserMayNotSeeLogsNoError) {
    for (const char* page : {"/cp/container", "/cp/container?eid=none"}) {
        SCOPED_TRACE(page);
        HttpResult r = get(page);
        EXPECT_EQ(403, r.status) << textOf(r) << diagnostics();
        EXPECT_TRUE(has(r.body, "<h1 id=\"no-access\">No access</h1>")) << textOf(r);
    }
    HttpResult foreign = get("/cp/settings", {"-H", "Origin: http://elsewhere.example", "-d", "rows-per-page=10"});
    EXPECT_EQ(403, foreign.status) << textOf(foreign);
    EXPECT_FALSE(has(daemon.mainLog(), "XSLT processor error")) << daemon.mainLog();
}

}  // namespace
