// The "webcp" operator answering request packets: who gets which page
// (login, authentication-only answers, the error pages), the requested
// pages with their input stylesheets and agent exchange, the layouter, and
// the parameters the stylesheets get.
#include <cstdlib>
#include <functional>

#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

class WebCPOperatorTest : public WebCPTest {
protected:
    void SetUp() override { configure(std::string(kXslSection) + "<defines><brand>Kelvora's</brand></defines>"); }

    // A request that no log-on method may log on.
    static Packet anonymous(const std::string& uri = "/cp/") {
        Packet p;
        p.access.clear();
        p.uri(uri);
        return p;
    }
    // The statuses of the reply's answers in order, and a text of the
    // first one's body.
    void expectAnswers(const std::string& what, const std::vector<Response>& rs, const std::vector<int>& codes,
                       const std::string& body) {
        ASSERT_EQ(codes.size(), rs.size()) << what << "\n" << log.text();
        for (size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(codes[i], rs[i].code) << what;
        if (!rs.empty()) {
            EXPECT_TRUE(rs[0].bodyHas(body)) << what << ": " << rs[0].body;
        }
    }
    Packet loggedOn(const std::string& uri = "/cp/") {
        Packet p;
        p.uri(uri);
        p.cookies = {{"qxcpSession", ticket()}};
        return p;
    }
};

TEST_F(WebCPOperatorTest, WhoGetsWhichAnswer) {
    const std::string session = ticket();
    const struct {
        const char* what;
        std::function<void(Packet&)> request;
        std::vector<int> codes;  // of each http_response, in order
        const char* body;        // in the first one's body
    } cases[] = {
        {"not logged on: the login page", [](Packet& p) { p.access.clear(); }, {200}, "<p id=\"auth-result\">1</p>"},
        {"a ticket: the page", [&](Packet& p) { p.cookies = {{"qxcpSession", session}}; }, {200}, "<p id=\"page\">index</p>"},
        {"a ticket by query", [&](Packet& p) { p.hasGet = true; p.get = {{"LoginTicket", session}}; }, {200}, "index"},
        {"an unknown ticket: the login page", [](Packet& p) { p.access.clear(); p.cookies = {{"qxcpSession", "gone"}}; }, {200},
         "<p id=\"page\">login</p>"},
        {"authentication only, not logged on", [](Packet& p) { p.access.clear(); p.mode = "authonly"; }, {403}, "403"},
        {"authentication only, a ticket", [&](Packet& p) { p.mode = "authonly"; p.cookies = {{"qxcpSession", session}}; },
         {299}, ""},
        {"agent unreachable with a ticket",
         [&](Packet& p) {
             p.type |= QXL::QXL_TYPE_AGENT_DOWN;
             p.cookies = {{"qxcpSession", session}};
         },
         {500}, "<p id=\"error\">500</p>"},
        // No request message to render the login page over: nothing is
        // written (the web-server module answers 500 itself).
        {"a packet without configuration section", [](Packet& p) { p.hasConfig = false; p.access.clear(); }, {}, ""},
    };
    for (const auto& c : cases) {
        Packet p;
        c.request(p);
        std::vector<Response> rs = answer(p);
        expectAnswers(c.what, rs, c.codes, c.body);
    }
}

// A request that changes something (any method but GET and HEAD, or a
// ticket in the query) is refused before its log-on when the browser says
// another origin's page made it; the panel's origin is the scheme and Host
// the request came to, the scheme's port when Host names none.
TEST_F(WebCPOperatorTest, ARequestThatChangesSomethingFromAnotherOriginIsRefused) {
    const std::string session = ticket();
    const struct {
        const char* method;
        bool queryTicket;   // the ticket in the query, else in the cookie
        const char* host;   // HTTP_HOST; the request came by https
        const char* origin;  // null: no header
        const char* site;    // Sec-Fetch-Site; null: no header
        bool refused;
    } cases[] = {
        {"POST", false, "panel.example", nullptr, nullptr, false},
        {"POST", false, "panel.example", "https://panel.example", nullptr, false},
        {"POST", false, "panel.example", "https://panel.example:443", nullptr, false},
        {"POST", false, "Panel.Example:443", "https://panel.example", "same-origin", false},
        {"POST", false, "[::1]:8443", "https://[::1]:8443", nullptr, false},
        {"POST", false, "panel.example", nullptr, "same-origin", false},
        {"POST", false, "panel.example", nullptr, "none", false},
        {"POST", false, "panel.example", "https://evil.example", nullptr, true},
        {"POST", false, "panel.example", "http://panel.example", nullptr, true},
        {"POST", false, "panel.example", "https://panel.example:8443", nullptr, true},
        {"POST", false, "panel.example", "https://ct.panel.example", nullptr, true},
        {"POST", false, "panel.example", "null", nullptr, true},
        {"POST", false, "panel.example", "https://panel.example, https://evil.example", nullptr, true},
        {"POST", false, "", "https://panel.example", nullptr, true},
        {"POST", false, "panel.example", nullptr, "cross-site", true},
        {"POST", false, "panel.example", nullptr, "same-site", true},
        {"POST", false, "panel.example", "https://panel.example", "cross-site", true},
        {"PUT", false, "panel.example", nullptr, "cross-site", true},
        {"GET", false, "panel.example", "https://evil.example", "cross-site", false},
        {"GET", true, "panel.example", nullptr, "cross-site", true},
        {"GET", true, "panel.example", nullptr, "same-site", true},
        {"GET", true, "panel.example", nullptr, "none", false},
        {"GET", true, "panel.example", "https://panel.example", "same-origin", false},
    };
    const int verbosity = mainLog.level(-1);
    mainLog.level(7);
    for (const auto& c : cases) {
        const std::string what = std::string(c.method) + (c.queryTicket ? " ?LoginTicket" : "") + " to " + c.host +
                                 " from " + (c.origin ? c.origin : "-") + " / " + (c.site ? c.site : "-");
        Packet p;
        p.set(p.env, "REQUEST_METHOD", c.method);
        p.set(p.env, "HTTP_HOST", c.host);
        if (c.origin) p.set(p.env, "HTTP_ORIGIN", c.origin);
        if (c.site) p.set(p.env, "HTTP_SEC_FETCH_SITE", c.site);
        if (c.queryTicket) {
            p.hasGet = true;
            p.get = {{"LoginTicket", session}};
        } else {
            p.cookies = {{"qxcpSession", session}};
        }
        const size_t logged = log.text().size();
        std::vector<Response> rs = answer(p);
        if (c.refused) {
            expectAnswers(what, rs, {403}, "<p id=\"refusal\">foreign-origin</p>");
            const std::string line = log.text().substr(logged);
            EXPECT_NE(line.find("refused, sent by another origin's page: "), std::string::npos) << what << line;
            EXPECT_EQ(line.find("heckAuth"), std::string::npos) << what << ": refused before the log-on\n" << line;
        } else {
            expectAnswers(what, rs, {200}, "<p id=\"page\">index</p>");
        }
    }
    mainLog.level(verbosity);
}

TEST_F(WebCPOperatorTest, AuthenticationOnlySuccessCarriesNothingButItsStatus) {
    Packet p = loggedOn();
    p.mode = "authonly";
    std::vector<Response> rs = answer(p);
    ASSERT_EQ(1u, rs.size());
    EXPECT_EQ(299, rs[0].code);
    EXPECT_EQ("299 TicketAuthOK", rs[0].message);
    EXPECT_TRUE(rs[0].headers.empty());
    EXPECT_FALSE(rs[0].hasBody);
    EXPECT_FALSE(rs[0].hasDownload);
}

TEST_F(WebCPOperatorTest, TicketsDoNotReachTheLog) {
    const int verbosity = mainLog.level(-1);
    mainLog.level(7);
    const std::string session = ticket();
    Packet p;
    p.cookies = {{"qxcpSession", session}};
    std::vector<Response> rs = answer(p);
    mainLog.level(verbosity);
    ASSERT_EQ(1u, rs.size());
    EXPECT_EQ(200, rs[0].code);
    const std::string text = log.text();
    EXPECT_NE(text.find("ticket ***" + session.substr(session.size() - 4) + " is ok"), std::string::npos) << text;
    EXPECT_EQ(text.find(session), std::string::npos) << text;
}

TEST_F(WebCPOperatorTest, PagesByTheirPath) {
    const struct {
        const char* uri;
        std::vector<int> codes;
        const char* body;  // in the first answer
    } cases[] = {
        {"/cp", {200}, "<p id=\"uri\">/cp</p>"},
        {"/cp/ve/list?id=5", {200}, "ve/list"},
        {"/cp/plain", {200}, "<body class=\"layout\"><doc>plain</doc></body>"},
        {"/cp/realms", {200}, "<p id=\"realms\">2</p>"},
        {"/cp/local", {200}, "<p id=\"from\">local</p>"},
        {"/cp/chain", {200}, "<p id=\"steps\">2</p>"},
        {"/cp/async", {200}, "<p id=\"sent\">authm</p>"},
        {"/cp/override", {200}, "<p id=\"page\">other</p>"},
        {"/cp/missingnext", {404, 500}, "404"},
        {"/cp/fail", {500}, "500"},
        {"/cp/noscreen", {404}, "404"},
        {"/cp/nosuchpage", {404}, "404"},
        {"/cp/a.b", {404}, "404"},
        {"/cp/../login", {404}, "404"},
        {"/other/place", {404}, "404"},
    };
    for (const auto& c : cases) {
        expectAnswers(c.uri, answer(loggedOn(c.uri)), c.codes, c.body);
    }
}

// An input stylesheet that finds the page closed to its user stops on
// purpose and the access-denied screen answers: no error in the log. One
// that stops on its own (xsl:message terminate) has failed and says so.
TEST_F(WebCPOperatorTest, OnlyAFailedStylesheetLogsAnError) {
    const struct {
        const char* uri;
        int code;
        const char* body;
        bool error;
    } cases[] = {
        {"/cp/denied", 403, "<p id=\"page\">access-denied</p>", false},
        {"/cp/fail", 500, "500", true},
    };
    for (const auto& c : cases) {
        const size_t before = log.text().size();
        expectAnswers(c.uri, answer(loggedOn(c.uri)), {c.code}, c.body);
        const std::string logged = log.text().substr(before);
        EXPECT_EQ(c.error, logged.find("XSLT processor error state") != std::string::npos) << c.uri << "\n" << logged;
    }
}

TEST_F(WebCPOperatorTest, ANextStylesheetOutsideTheDirectoryIsNotLoaded) {
    std::vector<Response> rs = answer(loggedOn("/cp/outside"));
    ASSERT_EQ(2u, rs.size()) << log.text();
    EXPECT_NE(200, rs[0].code);
    EXPECT_EQ(500, rs[1].code);
    for (const Response& r : rs) EXPECT_FALSE(r.bodyHas("login")) << r.body;
    EXPECT_NE(log.text().find("leaves the directory"), std::string::npos) << log.text();
}

TEST_F(WebCPOperatorTest, AnInputStylesheetWaitsForTheReplyItNames) {
    // Replies of earlier requests: only the awaited one is taken.
    for (const char* id : {"something-else", "earlier-request"}) {
        QXL::QXLMessage* m = agent_test::parseXml(std::string("<packet id='") + id +
                                                  "'><data><authm><mark>" + id + "</mark></authm></data></packet>");
        m->setID(id);
        accesser->inbox.push_back(m);
    }
    std::vector<Response> rs = answer(loggedOn("/cp/waitfor"));
    ASSERT_EQ(1u, rs.size()) << log.text();
    EXPECT_TRUE(rs[0].bodyHas("<p id=\"reply\">earlier-request</p>")) << rs[0].body;
}

TEST_F(WebCPOperatorTest, StylesheetParametersOfTheRequest) {
    const std::string session = ticket();
    Packet p;
    p.uri("/cp/params?x=1");
    p.cookies = {{"qxcpSession", session}};
    std::vector<Response> rs = answer(p);
    ASSERT_EQ(1u, rs.size()) << log.text();
    const Response& r = rs[0];
    EXPECT_TRUE(r.bodyHas("<p id=\"siteurl\">https://panel.example</p>")) << r.body;
    EXPECT_TRUE(r.bodyHas("<p id=\"baseurl\">https://panel.example/cp</p>")) << r.body;
    EXPECT_TRUE(r.bodyHas("<p id=\"requesturl\">https://panel.example/cp/params?x=1</p>")) << r.body;
    EXPECT_TRUE(r.bodyHas("<p id=\"auth-result\">4</p>")) << r.body;
    EXPECT_TRUE(r.bodyHas("<p id=\"brand\">Kelvora's</p>")) << r.body;
    EXPECT_TRUE(r.bodyHas("<p id=\"ticket\">" + session + "</p>")) << r.body;
    const char* tz = std::getenv("TZ");
    EXPECT_STREQ("UTC", tz ? tz : "<unset>") << "the session's time zone stays set";
}

TEST_F(WebCPOperatorTest, RequestsOfOneInstanceDoNotShareTheirAsynchronousState) {
    ASSERT_EQ(1u, answer(loggedOn("/cp/override")).size());
    std::vector<Response> rs = answer(loggedOn("/cp/local"));
    ASSERT_EQ(1u, rs.size());
    EXPECT_TRUE(rs[0].bodyHas("<p id=\"from\">local</p>")) << rs[0].body;
    EXPECT_EQ(nullptr, op->getCurrentRequest());
    EXPECT_EQ(nullptr, op->getRequestMessage());
}

// What follows the log-on, for each AuthResult (the context built from the
// packet, as the request handler builds it).
TEST_F(WebCPOperatorTest, EachLogOnResultLeadsToItsScreen) {
    const struct {
        const char* what;
        const char* sections;  // the "xsl" section and more
        int result;
        std::vector<int> codes;
        const char* body;
    } cases[] = {
        {"just logged on: post-login, then the page", kXslSection, 3, {200}, "<p id=\"page\">index</p>"},
        {"post-login fails: 500",
         "<xsl><login>login.xsl</login><postlogin>req/fail.xsl</postlogin><http500>http500.xsl</http500></xsl>", 3,
         {500}, "500"},
        {"no post-login stylesheet: the page", "<xsl><layouter>layouter.xsl</layouter></xsl>", 3, {200}, "index"},
        {"fatal: 500", kXslSection, -1, {500}, "500"},
        {"saving the session failed: the login page", kXslSection, 2, {200}, "<p id=\"auth-result\">2</p>"},
        {"refused: the login page", kXslSection, -5, {200}, "<p id=\"auth-result\">-5</p>"},
        {"no login stylesheet: 500", "<xsl><http500>http500.xsl</http500></xsl>", 1, {500}, "500"},
        {"no login and no error page: nothing", "<xsl/>", 1, {}, ""},
    };
    for (const auto& c : cases) {
        configure(c.sections);
        Packet p;
        Msg packet(p.build());
        Msg reply(packet->genReply("webcp"));
        std::unique_ptr<QXL::QXLMessageIterator> at(packet->newIterator());
        std::unique_ptr<QXL::QXLMessageIterator> to(reply->newIterator());
        ASSERT_EQ(0, at->seek(std::string("/data/webcp/http_request")));
        ASSERT_EQ(0, to->newChild(std::string("data/webcp")));
        WebCPRequestContext context(at.get(), to.get());
        context.setAuthResult(c.result);
        op->answerRequest(context);
        std::vector<Response> rs = responsesOf(reply.get());
        expectAnswers(c.what, rs, c.codes, c.body);
    }
}

TEST_F(WebCPOperatorTest, LogOnDeclarationsAreSortedByPanel) {
    configure(std::string(kXslSection) +
              "<access><auth><type>VEUSER</type></auth><auth><type>clusteruser</type><user>a</user></auth>"
              "<auth><type>none</type></auth><auth><type>sso</type><disabled/></auth>"
              "<auth><type>nosuch</type></auth><auth/></access>");
    std::vector<std::string> admin, ve;
    for (const auto& d : op->adminMethods) admin.push_back(d.getTypeName());
    for (const auto& d : op->veMethods) ve.push_back(d.getTypeName());
    EXPECT_EQ((std::vector<std::string>{"none", "clusteruser", "none"}), admin);
    EXPECT_EQ((std::vector<std::string>{"none", "veuser", "none"}), ve);
}

}  // namespace
