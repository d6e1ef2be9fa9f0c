// Pages of the web request operator in the user's language: a page chooses
// it from ?lang= or the browser's Accept-Language and keeps a choice in the
// web session, and every later page of that session is translated in it.
#include <sys/stat.h>

#include <memory>

#include "support/test_locales.h"
#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

const char kHead[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
    " xmlns:kp='" QXCP_XSL_NAMESPACE "' xmlns:http='http://qxcp.local/xsl/cp/http'"
    " extension-element-prefixes='kp' exclude-result-prefixes='kp http'>"
    "<xsl:output method='html' omit-xml-declaration='yes'/>";

// The language choice a page makes before it writes anything: ?lang=de or
// ?lang=en chooses and the session keeps the choice; without one the
// session's choice, else the browser's first language.
const char kLanguageChoice[] =
    "<xsl:variable name='request' select='kp:getreq()/http_request'/>"
    "<xsl:variable name='asked' select=\"string($request/get/item[name = 'lang']/value)\"/>"
    "<xsl:variable name='locale'><xsl:choose>"
    "<xsl:when test=\"$asked = 'de'\">de_DE.UTF-8</xsl:when>"
    "<xsl:when test=\"$asked = 'en'\">en_US.UTF-8</xsl:when>"
    "<xsl:when test=\"kp:sesgetstr('active_locale') != ''\"><xsl:value-of select=\"kp:sesgetstr('active_locale')\"/></xsl:when>"
    "<xsl:when test=\"starts-with($request/env/item[name = 'HTTP_ACCEPT_LANGUAGE']/value, 'de')\">de_DE.UTF-8</xsl:when>"
    "<xsl:otherwise>en_US.UTF-8</xsl:otherwise></xsl:choose></xsl:variable>"
    "<xsl:if test=\"$asked = 'de' or $asked = 'en'\"><xsl:value-of select=\"kp:sesputstr('active_locale', string($locale))\"/></xsl:if>"
    "<xsl:value-of select='kp:setlocale(string($locale))'/>";

// An output page answered 200 whose body is `body`, after `before`.
std::string screen(const std::string& before, const std::string& body) {
    return std::string(kHead) + "<xsl:template match='/'>" + before +
           "<http:header><name>status</name><value>200 OK</value></http:header>"
           "<html><body>" + body + "</body></html></xsl:template></xsl:stylesheet>";
}

const char kTexts[] =
    "<p id='t'><kp:text>Log out</kp:text> | <kp:text-plural><kp:text-single>one file</kp:text-single>"
    "<kp:text-multiple>%num files</kp:text-multiple><xsl:with-param name='num' select='3'/></kp:text-plural></p>";

std::string shown(const Response& r) {
    const std::string open = "<p id=\"t\">";
    const size_t at = r.body.find(open);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + open.size();
    return r.body.substr(from, r.body.find("</p>", from) - from);
}

class TranslatedPagesTest : public WebCPTest {
protected:
    void SetUp() override {
        locales.reset(new qxcp_test::TestLocales());
        ASSERT_TRUE(locales->ok) << locales->why;
        // The catalogues' default place under the run-time root.
        ASSERT_TRUE(qxcp_test::compileCatalogues(dir.path() + "/usr/share/qxcp/locale"));
        for (const char* sub : {"/req", "/screens"}) ::mkdir((dir.path() + sub).c_str(), 0755);
        for (const char* name : {"http404.xsl", "http500.xsl", "login.xsl"})
            dir.write(name, qxcp_test::read_file(std::string(kFixtureDir) + "/" + name));
        dir.write("screens/choose.xsl", screen(kLanguageChoice, kTexts));
        dir.write("screens/plain.xsl", screen("", kTexts));
        configure(std::string(kXslSection) + "<access><auth><type>none</type></auth></access>", dir.path());
    }
    void TearDown() override { locales.reset(); }

    Response page(const std::string& uri, const std::string& ticket, const std::string& lang,
                  const std::string& accepted) {
        Packet p;
        p.xslRoot.clear();
        p.uri(uri);
        if (!lang.empty()) {
            p.hasGet = true;
            p.get = {{"lang", lang}};
        }
        if (!accepted.empty()) p.set(p.env, "HTTP_ACCEPT_LANGUAGE", accepted);
        p.cookies = {{"qxcpSession", ticket}};
        std::vector<Response> rs = answer(p);
        EXPECT_EQ(1u, rs.size()) << uri << "\n" << log.text();
        return rs.empty() ? Response() : rs[0];
    }

    std::unique_ptr<qxcp_test::TestLocales> locales;
};

TEST_F(TranslatedPagesTest, TheLanguageComesFromTheChoiceTheSessionOrTheBrowser) {
    const std::string session = ticket();
    const std::string german = "Abmelden | 3 Dateien", english = "Sign out | 3 files";
    // One session's requests in order: page, ?lang=, Accept-Language, and
    // what the page shows.
    const struct {
        const char* page;
        const char* lang;
        const char* accepted;
        std::string shown;
    } steps[] = {
        {"/cp/choose", "", "", english},
        {"/cp/choose", "", "de-DE,de;q=0.9,en;q=0.5", german},
        {"/cp/plain", "", "de-DE", "Log out | 3 files"},  // no choice yet: the page is untranslated
        {"/cp/choose", "de", "en-US", german},
        {"/cp/plain", "", "en-US", german},
        {"/cp/choose", "", "en-US", german},
        {"/cp/choose", "en", "de-DE", english},
        {"/cp/plain", "", "de-DE", english},
        {"/cp/choose", "fr", "", english},
    };
    for (const auto& s : steps) {
        Response r = page(s.page, session, s.lang, s.accepted);
        ASSERT_EQ(200, r.code) << log.text();
        EXPECT_EQ(s.shown, shown(r)) << s.page << "?lang=" << s.lang << " Accept-Language: " << s.accepted;
    }
    // Another session has not chosen.
    EXPECT_EQ("Log out | 3 files", shown(page("/cp/plain", ticket(), "", "de-DE")));
}

}  // namespace
