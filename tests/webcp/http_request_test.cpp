// The request record read from request packets, the request message the
// stylesheets get, and the page path derived from the request's URL.
#include <functional>

#include "protocol/element_ids.h"
#include "webcp_test_support.h"

namespace {

// Packets are built from editable fields, turned into messages and read with an iterator placed at
// /data/webcp/http_request. The field tests go through parse(), which runs HttpRequest::init and
// hands back its result; the tests of makeRequestMessage and WebCPRequestContext place the
// iterator themselves. Reasons for a refusal are read from the captured log, since init itself
// returns only a number.
constexpr int kValue = QXL::elementId("value");

using namespace webcp_test;

class HttpRequestTest : public ::testing::Test {
protected:
    // Set in the constructor so that the protocol is in force before a test body builds its
    // packet.
    HttpRequestTest() { QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary)); }

    // init over the packet, the iterator at its http_request element.
    int parse(const Packet& packet, HttpRequest& request) {
        // Message and iterator are gone when this returns, yet callers go on to read the request,
        // so the record has to hold its own copies of what it read.
        Msg m(packet.build());
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        EXPECT_EQ(0, it->seek(std::string("/data/webcp/http_request")));
        return request.init(it.get());
    }

    qxcp_test::TempDir dir;
    // Declared after dir because it is built from it; it is therefore also destroyed first.
    qxcp_test::MainLogCapture log{dir};
};

TEST_F(HttpRequestTest, ReadsTheFieldsOfEachSection) {
    Packet p;
    // The mixed case is deliberate: the posted fields below are read only if "Post" counts as
    // POST.
    p.set(p.env, "REQUEST_METHOD", "Post");
    // Only the leading digits count, so this gives 8443.
    p.set(p.env, "SERVER_PORT", "8443abc");
    p.set(p.env, "PATH_INFO", "/x");
    p.hasGet = true;
    p.get = {{"LoginTicket", "A"}};
    // Of two LoginUser fields the first is kept. Its value splits at the backslash, giving domain
    // D and user U@H.
    p.post = {{"LoginTicket", "B"}, {"LoginUser", "D\\U@H"}, {"LoginUser", "second"}, {"LoginPass", "p&'\""},
              {"LoginEmail", "u@example"}, {"doRestore", "1"}, {"SAMLResponse", agent_test::b64("<saml/>")}};
    p.cookies = {{"qxcpVEID", "101"}, {"qxcpSession", "C"}};
    // An unknown name is logged and skipped, and the types beside it still count: "veuser" allows
    // 11 and "none" allows 0.
    p.access = {"VEUSER", "none", "nosuchtype"};
    p.mode = "authonly";
    HttpRequest r;
    ASSERT_EQ(0, parse(p, r));
    EXPECT_EQ("B", r.ticket) << "the posted ticket replaces the query's; the cookie is not read";
    EXPECT_EQ("U@H", r.login.name().get());
    EXPECT_EQ("D", r.login.domain().get());
    EXPECT_EQ("p&'\"", r.password);
    EXPECT_EQ("u@example", r.email);
    EXPECT_FALSE(r.noRestore);
    EXPECT_EQ("<saml/>", r.samlToken);
    EXPECT_EQ(101, r.veid);
    EXPECT_EQ(8443, r.serverPort);
    // The remote port, the https scheme and the stylesheet root are not set in this test; they are
    // the packet's defaults.
    EXPECT_EQ(50123, r.remotePort);
    EXPECT_EQ("https", r.scheme);
    EXPECT_EQ("/x", r.pathInfo);
    EXPECT_EQ(kFixtureDir, r.xslRoot);
    EXPECT_TRUE(r.authOnly);
    EXPECT_TRUE(r.isAuthTypeAllowed(11)) << "access names are looked up in lower case";
    EXPECT_TRUE(r.isAuthTypeAllowed(0));
    EXPECT_FALSE(r.isAuthTypeAllowed(4));
    EXPECT_FALSE(r.isAuthTypeAllowed(40));
    EXPECT_NE(log.text().find("unknown auth type \"nosuchtype\""), std::string::npos) << log.text();
}

// Each source of the ticket absent, empty or set: a non-empty posted ticket
// wins over a non-empty query ticket, and the cookie counts only when
// neither gave one (an empty field does not wipe a ticket).
TEST_F(HttpRequestTest, TheTicketIsTheFirstNonEmptyOfPostQueryAndCookie) {
    // The values double as indexes into names, so both must keep the same order.
    enum Source { ABSENT, EMPTY, SET };
    const char* const names[] = {"absent", "empty", "set"};
    for (int query = ABSENT; query <= SET; ++query) {
        for (int post = ABSENT; post <= SET; ++post) {
            for (int cookie = ABSENT; cookie <= SET; ++cookie) {
                Packet p;
                p.set(p.env, "REQUEST_METHOD", "POST");
                p.hasGet = true;
                // Each section gets an unrelated field, so it exists even when its ticket is
                // absent and the cases differ in nothing but the ticket.
                p.get = {{"x", "1"}};
                p.post = {{"LoginUser", "admin"}};
                p.cookies = {{"qxcpVEID", "7"}};
                if (query != ABSENT) p.get.push_back({"LoginTicket", query == SET ? "Q" : ""});
                if (post != ABSENT) p.post.push_back({"LoginTicket", post == SET ? "P" : ""});
                if (cookie != ABSENT) p.cookies.push_back({"qxcpSession", cookie == SET ? "C" : ""});
                // Written as the order of preference: with a query ticket, an empty posted one and
                // a cookie, the result is "Q".
                const std::string expected = post == SET ? "P" : query == SET ? "Q" : cookie == SET ? "C" : "";
                HttpRequest r;
                ASSERT_EQ(0, parse(p, r));
                EXPECT_EQ(expected, r.ticket) << "query " << names[query] << ", post " << names[post] << ", cookie "
                                              << names[cookie];
                // The cookies are still read for the environment number when the ticket came from
                // elsewhere.
                EXPECT_EQ(7, r.veid);
            }
        }
    }
}

// Whichever separator comes first decides the form: a backslash puts the domain in front, an at
// sign puts it behind. So "U@D\X" is user U in domain D\X, the later backslash staying in the
// domain. "@D" gives a user name that is empty.
TEST_F(HttpRequestTest, LogOnNameSplitsAtTheFirstSeparator) {
    const struct {
        const char* text;
        const char* user;
        const char* domain;  // null: unset
    } cases[] = {{"D\\U@H", "U@H", "D"}, {"U@D\\X", "U", "D\\X"}, {"plain", "plain", nullptr}, {"@D", "", "D"}};
    for (const auto& c : cases) {
        Packet p;
        p.set(p.env, "REQUEST_METHOD", "POST");
        p.post = {{"LoginUser", c.text}};
        HttpRequest r;
        ASSERT_EQ(0, parse(p, r)) << c.text;
        EXPECT_EQ(c.user, r.login.name().get()) << c.text;
        // An unset domain is told apart from an empty one, and get() is called only where a domain
        // is expected.
        EXPECT_EQ(c.domain != nullptr, r.login.domain().isSpecified()) << c.text;
        if (c.domain) {
            EXPECT_EQ(c.domain, r.login.domain().get()) << c.text;
        }
    }
}

// No method is set here, so the packet's default applies and the posted ticket and user are passed
// over. Without a qxcpVEID cookie the environment number stays -1.
TEST_F(HttpRequestTest, GetRequestsIgnorePostFieldsAndTakeTheCookieTicket) {
    Packet p;
    p.post = {{"LoginTicket", "B"}, {"LoginUser", "admin"}};
    p.cookies = {{"qxcpSession", "C"}};
    p.set(p.env, "HTTPS", "ON");
    p.mode = "other";
    HttpRequest r;
    ASSERT_EQ(0, parse(p, r));
    EXPECT_EQ("C", r.ticket);
    EXPECT_FALSE(r.login.name().isSpecified());
    EXPECT_EQ("http", r.scheme) << "only \"on\" means https";
    EXPECT_FALSE(r.authOnly);
    EXPECT_EQ(-1, r.veid);
}

// Each case spoils one thing in an otherwise complete packet. An empty REQUEST_URI counts as a
// missing one. A SAML token that cannot be decoded is milder than the rest: it is logged and left
// empty, and init still returns 0.
TEST_F(HttpRequestTest, BadPacketsFailWithTheirReason) {
    const struct {
        const char* what;
        std::function<void(Packet&)> change;
        const char* logged;
    } cases[] = {
        {"no env", [](Packet& p) { p.env.clear(); p.hasPost = false; }, "some mandatory parameters were missed"},
        {"no REQUEST_URI", [](Packet& p) { p.set(p.env, "REQUEST_URI", ""); }, "some mandatory parameters were missed"},
        {"no config", [](Packet& p) { p.hasConfig = false; }, "there is no config section inside http request packet"},
        {"bad SAML",
         [](Packet& p) {
             // Posted fields are read only for POST, so without this the bad token would go
             // unnoticed.
             p.set(p.env, "REQUEST_METHOD", "POST");
             p.post = {{"SAMLResponse", "%%%"}};
         },
         "http request packet contains wrongly encoded SAML token"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that a message left by an earlier one cannot satisfy the
        // check.
        log.clear();
        Packet p;
        c.change(p);
        HttpRequest r;
        const int rc = parse(p, r);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << ": " << log.text();
        if (std::string(c.what) == "bad SAML") {
            EXPECT_EQ(0, rc);
            EXPECT_EQ("", r.samlToken);
        } else {
            EXPECT_EQ(-1, rc) << c.what;
        }
    }

    // A packet that is no web request at all.
    Msg other(agent_test::parseXml("<packet><data><xslt/></data></packet>"));
    std::unique_ptr<QXL::QXLMessageIterator> it(other->newIterator());
    HttpRequest r;
    // init checks for itself that it was given a web request, and refuses with -1 otherwise.
    EXPECT_EQ(-1, r.init(it.get()));
    EXPECT_NE(log.text().find("Invalid request message"), std::string::npos);
}

// Reading a packet replaces the record's initial permission for type 0. An empty access section
// and a missing one therefore both refuse it, while a record that never read a packet allows it.
TEST_F(HttpRequestTest, AnAccessSectionWithoutTypesAllowsNoLogOnAtAll) {
    Packet p;
    p.access.clear();
    HttpRequest r;
    ASSERT_EQ(0, parse(p, r));
    EXPECT_FALSE(r.isAuthTypeAllowed(0));
    p.hasAccess = false;
    HttpRequest without;
    ASSERT_EQ(0, parse(p, without));
    EXPECT_FALSE(without.isAuthTypeAllowed(0));
    EXPECT_TRUE(HttpRequest().isAuthTypeAllowed(0)) << "a record made by hand allows \"none\"";
}

TEST_F(HttpRequestTest, RequestMessageRewritesPostAndStopsAtABadSection) {
    Packet p;
    p.set(p.env, "REQUEST_METHOD", "POST");
    // What was typed, references included: the page gets it unchanged.
    p.post = {{"field", "a <b> & c &amp; &#65; &lt;"}, {"other", ""}};
    p.cookies = {{"qxcpVEID", "7"}};
    Msg packet(p.build());
    std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
    ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request")));
    // In the copy the sections sit at the top level, and each post item becomes a "parameter" with
    // a name and a value. Cookies and env keep their "item" elements.
    Msg copy(makeRequestMessage(at.get()));
    ASSERT_TRUE(copy.get());
    EXPECT_STREQ("QXAXML", copy->getProtocolName());
    const std::string text = agent_test::textOf(copy.get());
    EXPECT_EQ("a <b> & c &amp; &#65; &lt;", agent_test::valueAt(copy.get(), "/post/parameter/value")) << text;
    EXPECT_EQ("field", agent_test::valueAt(copy.get(), "/post/parameter/name")) << text;
    EXPECT_EQ("qxcpVEID", agent_test::valueAt(copy.get(), "/cookies/item/name")) << text;
    EXPECT_EQ("POST", agent_test::valueAt(copy.get(), "/env/item/value")) << text;

    // A post item without value: no "post" and nothing after it.
    std::unique_ptr<QXL::QXLMessageIterator> post(packet->newIterator());
    ASSERT_EQ(0, post->seek(std::string("/data/webcp/http_request/post/item")));
    ASSERT_EQ(0, post->seek(kValue));
    // This changes the packet itself, and "at" still stands at the http_request element of that
    // same packet, so the next call sees the shortened item.
    post->remove();
    Msg cut(makeRequestMessage(at.get()));
    ASSERT_TRUE(cut.get());
    // The copy is not thrown away when a section is bad: env, which comes before post, stays,
    // while post and the cookies after it are missing.
    EXPECT_TRUE(agent_test::has(cut.get(), "/env"));
    EXPECT_FALSE(agent_test::has(cut.get(), "/post")) << agent_test::textOf(cut.get());
    EXPECT_FALSE(agent_test::has(cut.get(), "/cookies"));

    // A packet in the panel's XML protocol is copied whole.
    const std::string xml = "<packet id='x1'><data><webcp><http_request><env/></http_request></webcp></data></packet>";
    QXAXML* own = new QXAXML();
    ASSERT_EQ(0, own->parse(xml.data(), static_cast<int>(xml.size()), 0));
    Msg ownHeld(own);
    std::unique_ptr<QXL::QXLMessageIterator> ownAt(own->newIterator());
    ASSERT_EQ(0, ownAt->seek(std::string("/data/webcp/http_request")));
    // Here the whole packet is copied, so paths in the result start at /data and not at the
    // sections.
    Msg whole(makeRequestMessage(ownAt.get()));
    ASSERT_TRUE(whole.get());
    EXPECT_TRUE(agent_test::has(whole.get(), "/data/webcp/http_request/env"));

    // Not at an http_request element: no request message.
    std::unique_ptr<QXL::QXLMessageIterator> root(packet->newIterator());
    EXPECT_EQ(nullptr, makeRequestMessage(root.get()));
}

// The script name is cut from the front of the URL, the rest ends at the first "?" or "&", and
// trailing slashes are dropped. "/cp/ve/list?id=5" thus leaves "ve/list" and becomes
// req/ve/list.xsl; when nothing is left the page is index. An empty result means no page: for a
// path with a dot, a second slash right after the script, a URL that does not begin with the
// script, or an empty script name.
TEST_F(HttpRequestTest, PagePathFromTheUrlBelowTheScript) {
    const struct {
        const char* script;
        const char* uri;
        const char* path;
    } cases[] = {
        {"/cp", "/cp", "req/index.xsl"},
        {"/cp", "/cp/", "req/index.xsl"},
        {"/cp", "/cp?x=1", "req/index.xsl"},
        {"/cp", "/cp/ve/list?id=5", "req/ve/list.xsl"},
        {"/cp", "/cp/ve/list&a,b", "req/ve/list.xsl"},
        {"/cp/", "/cp/ve//", "req/ve.xsl"},
        {"/", "/", "req/index.xsl"},
        {"/", "/ve/list", "req/ve/list.xsl"},
        {"/cp", "/cpx", "req/x.xsl"},
        {"/cp", "/cp/a.b", ""},
        {"/cp", "/cp/../etc/passwd", ""},
        {"/cp", "/cp/ve/..", ""},
        {"/cp", "/cp//etc/passwd", ""},
        {"/cp", "/other", ""},
        {"", "/cp", ""},
    };
    for (const auto& c : cases) {
        Packet p;
        p.set(p.env, "SCRIPT_NAME", c.script);
        p.uri(c.uri);
        Msg packet(p.build());
        std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
        ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request")));
        // The context is built on the iterator, so packet and iterator are declared first and
        // outlive it.
        WebCPRequestContext context(at.get(), nullptr);
        EXPECT_EQ(c.path, context.xslName("req")) << c.script << " " << c.uri;
    }
}

TEST_F(HttpRequestTest, SiteUrlNeedsASchemeInScriptUri) {
    const struct {
        const char* host;
        const char* scriptUri;
        const char* site;
    } cases[] = {{"panel.example", "https://panel.example/cp/", "https://panel.example"},
                 {"other:8443", "https://x/cp", "https://other:8443"},
                 {"panel.example", "/cp/", ""},
                 {"", "https://panel.example/cp/", ""}};
    for (const auto& c : cases) {
        Packet p;
        p.set(p.env, "HTTP_HOST", c.host);
        p.set(p.env, "SCRIPT_URI", c.scriptUri);
        Msg packet(p.build());
        std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
        ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request")));
        WebCPRequestContext context(at.get(), nullptr);
        EXPECT_EQ(c.site, context.getSiteUrl()) << c.scriptUri;
        // With an empty site the base and request URLs shrink to the bare paths /cp and /cp/,
        // which come from the packet's defaults.
        EXPECT_EQ(std::string(c.site) + "/cp", context.getBaseUrl());
        EXPECT_EQ(std::string(c.site) + "/cp/", context.getRequestUrl());
        // No log-on has been tried on this context, so it still reports its initial result.
        EXPECT_EQ(1, context.getAuthResult());
        EXPECT_STREQ("need login", context.getAuthResultName());
    }
}

}  // namespace
