// The "webcp" operator answering request packets: who gets which page
// (login, authentication-only answers, the error pages), the requested
// pages with their input stylesheets and agent exchange, the layouter, and
// the parameters the stylesheets get.
#include <cstdlib>
#include <functional>

#include "ticket_handover.h"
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
        {"a ticket by query: handed over to the cookie", [&](Packet& p) { p.hasGet = true; p.get = {{"LoginTicket", session}}; },
         {200}, "<a href=\"/cp/\">"},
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
// ticket in the query of anything but a page opened as a whole) is refused
// before its log-on when the browser says another origin's page made it;
// the panel's origin is the scheme and Host the request came to, the
// scheme's port when Host names none. A page opened as a whole with a
// ticket in its query comes from any site: its ticket becomes the session
// cookie and the browser goes on to the address without it.
TEST_F(WebCPOperatorTest, ARequestThatChangesSomethingFromAnotherOriginIsRefused) {
    const std::string session = ticket();
    enum Outcome { PAGE, REFUSED, HANDED_OVER };
    const struct {
        const char* method;
        bool queryTicket;    // the ticket in the query, else in the cookie
        const char* host;    // HTTP_HOST; the request came by https
        const char* origin;  // null: no header
        const char* site;    // Sec-Fetch-Site; null: no header
        const char* mode;    // Sec-Fetch-Mode; null: no header
        const char* dest;    // Sec-Fetch-Dest; null: no header
        Outcome outcome;
    } cases[] = {
        {"POST", false, "panel.example", nullptr, nullptr, nullptr, nullptr, PAGE},
        {"POST", false, "panel.example", "https://panel.example", nullptr, nullptr, nullptr, PAGE},
        {"POST", false, "panel.example", "https://panel.example:443", nullptr, nullptr, nullptr, PAGE},
        {"POST", false, "Panel.Example:443", "https://panel.example", "same-origin", nullptr, nullptr, PAGE},
        {"POST", false, "[::1]:8443", "https://[::1]:8443", nullptr, nullptr, nullptr, PAGE},
        {"POST", false, "panel.example", nullptr, "same-origin", nullptr, nullptr, PAGE},
        {"POST", false, "panel.example", nullptr, "none", nullptr, nullptr, PAGE},
        {"POST", false, "panel.example", "https://evil.example", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "http://panel.example", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "https://panel.example:8443", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "https://ct.panel.example", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "null", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "https://panel.example, https://evil.example", nullptr, nullptr, nullptr,
         REFUSED},
        {"POST", false, "", "https://panel.example", nullptr, nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", nullptr, "cross-site", nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", nullptr, "same-site", nullptr, nullptr, REFUSED},
        {"POST", false, "panel.example", "https://panel.example", "cross-site", nullptr, nullptr, REFUSED},
        {"PUT", false, "panel.example", nullptr, "cross-site", nullptr, nullptr, REFUSED},
        {"GET", false, "panel.example", "https://evil.example", "cross-site", nullptr, nullptr, PAGE},
        {"GET", false, "panel.example", nullptr, "cross-site", "navigate", "document", PAGE},
        // A ticket in the query: handed over when the browser opens the
        // page as a whole (or says nothing of how), from wherever.
        {"GET", true, "panel.example", nullptr, "cross-site", "navigate", "document", HANDED_OVER},
        {"GET", true, "panel.example", nullptr, "same-site", "navigate", "document", HANDED_OVER},
        {"GET", true, "panel.example", nullptr, "none", "navigate", "document", HANDED_OVER},
        {"GET", true, "panel.example", nullptr, "same-origin", "Navigate", "Document", HANDED_OVER},
        {"GET", true, "panel.example", nullptr, nullptr, nullptr, nullptr, HANDED_OVER},
        // ... and refused from elsewhere when it is a frame, an image, a
        // script's fetch (which alone sends Origin with a GET), a post or a
        // HEAD.
        {"GET", true, "panel.example", nullptr, "cross-site", "navigate", "iframe", REFUSED},
        {"GET", true, "panel.example", nullptr, "cross-site", "no-cors", "image", REFUSED},
        {"GET", true, "panel.example", "https://evil.example", "cross-site", "cors", "empty", REFUSED},
        {"GET", true, "panel.example", nullptr, "cross-site", nullptr, "document", REFUSED},
        {"GET", true, "panel.example", nullptr, "cross-site", nullptr, nullptr, REFUSED},
        {"GET", true, "panel.example", nullptr, "same-site", nullptr, nullptr, REFUSED},
        {"GET", true, "panel.example", "https://evil.example", nullptr, nullptr, nullptr, REFUSED},
        {"POST", true, "panel.example", nullptr, "cross-site", "navigate", "document", REFUSED},
        {"POST", true, "panel.example", nullptr, nullptr, nullptr, nullptr, PAGE},
        {"HEAD", true, "panel.example", nullptr, "cross-site", "navigate", "document", REFUSED},
        // ... and the page itself, as before, from the panel's own pages.
        {"GET", true, "panel.example", nullptr, "none", nullptr, nullptr, PAGE},
        {"GET", true, "panel.example", "https://panel.example", nullptr, nullptr, nullptr, PAGE},
        {"GET", true, "panel.example", "https://panel.example", "same-origin", "cors", "empty", PAGE},
    };
    const int verbosity = mainLog.level(-1);
    mainLog.level(7);
    for (const auto& c : cases) {
        auto shown = [](const char* header) { return std::string(header ? header : "-"); };
        const std::string what = std::string(c.method) + (c.queryTicket ? " ?LoginTicket" : "") + " to " + c.host +
                                 " from " + shown(c.origin) + " / " + shown(c.site) + " / " + shown(c.mode) + " / " +
                                 shown(c.dest);
        Packet p;
        p.set(p.env, "REQUEST_METHOD", c.method);
        p.set(p.env, "HTTP_HOST", c.host);
        if (c.origin) p.set(p.env, "HTTP_ORIGIN", c.origin);
        if (c.site) p.set(p.env, "HTTP_SEC_FETCH_SITE", c.site);
        if (c.mode) p.set(p.env, "HTTP_SEC_FETCH_MODE", c.mode);
        if (c.dest) p.set(p.env, "HTTP_SEC_FETCH_DEST", c.dest);
        if (c.queryTicket) {
            p.hasGet = true;
            p.get = {{"x", "1"}, {"LoginTicket", session}};
            p.set(p.env, "QUERY_STRING", "x=1&LoginTicket=" + session);
        } else {
            p.cookies = {{"qxcpSession", session}};
        }
        const size_t logged = log.text().size();
        std::vector<Response> rs = answer(p);
        const std::string line = log.text().substr(logged);
        switch (c.outcome) {
        case REFUSED:
            expectAnswers(what, rs, {403}, "<p id=\"refusal\">foreign-origin</p>");
            EXPECT_NE(line.find("refused, sent by another origin's page: "), std::string::npos) << what << line;
            EXPECT_EQ(line.find("heckAuth"), std::string::npos) << what << ": refused before the log-on\n" << line;
            break;
        case PAGE:
            expectAnswers(what, rs, {200}, "<p id=\"page\">index</p>");
            break;
        case HANDED_OVER:
            expectAnswers(what, rs, {200}, "<a href=\"/cp/?x=1\">");
            ASSERT_EQ(1u, rs.size());
            EXPECT_EQ((Items{{"Content-Type", "text/html; charset=UTF-8"},
                             {"Cache-Control", "no-store"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Set-Cookie", "qxcpSession=" + session + "; Path=/cp; HttpOnly; SameSite=Strict; Secure"},
                             {"Refresh", "0; url=/cp/?x=1"}}),
                      rs[0].headers)
                << what;
            EXPECT_FALSE(rs[0].bodyHas(session)) << what;
            EXPECT_NE(line.find("handed over by the query"), std::string::npos) << what << line;
            EXPECT_EQ(line.find(session), std::string::npos) << what << line;
            break;
        }
    }
    mainLog.level(verbosity);
}

// A ticket in a page's query that restores no session is no hand-over: the
// login page answers, as it does for any request without a session, and no
// cookie is set. An authentication-only check by a query's ticket answers
// only its status.
TEST_F(WebCPOperatorTest, OnlyATicketThatRestoresItsSessionIsHandedOver) {
    const std::string session = ticket();
    for (const std::string& ticket : {std::string("gone"), std::string("a;b"), std::string("a b")}) {
        Packet p = anonymous();
        p.hasGet = true;
        p.get = {{"LoginTicket", ticket}};
        p.set(p.env, "QUERY_STRING", "LoginTicket=" + ticket);
        std::vector<Response> rs = answer(p);
        expectAnswers(ticket, rs, {200}, "<p id=\"page\">login</p>");
        for (const auto& header : rs.empty() ? Items() : rs[0].headers) EXPECT_NE("Set-Cookie", header.first) << ticket;
    }
    Packet p;
    p.mode = "authonly";
    p.hasGet = true;
    p.get = {{"LoginTicket", session}};
    p.set(p.env, "QUERY_STRING", "LoginTicket=" + session);
    std::vector<Response> rs = answer(p);
    ASSERT_EQ(1u, rs.size());
    EXPECT_EQ(299, rs[0].code);
    EXPECT_TRUE(rs[0].headers.empty());
}

// The address the browser goes on to: the request's own, without the
// ticket however its name was encoded, each other parameter as the client
// encoded it, and nothing that could leave the panel's host or break out of
// the header and the link that carry it.
TEST(TicketHandover, TheAddressWithoutTheTicket) {
    const struct {
        const char* path;  // decoded, as the web-server module sends it
        const char* query;
        const char* address;
    } cases[] = {
        {"/cp/", "LoginTicket=T", "/cp/"},
        {"/cp", "", "/cp"},
        {"/cp/containers", "q=ct%2010&LoginTicket=T&page=2", "/cp/containers?q=ct%2010&page=2"},
        {"/cp/", "Login%54icket=T&LoginTicket=U&x&&y=", "/cp/?x&y="},
        {"/cp/", "LoginTicketX=1&xLoginTicket=2&LoginTicket", "/cp/?LoginTicketX=1&xLoginTicket=2"},
        {"//evil.example/cp", "LoginTicket=T", "/evil.example/cp"},
        {"/\\evil.example", "", "/%5Cevil.example"},
        {"/cp/a b?#%\"'<>", "x=<\"'>#\r\n&LoginTicket=T", "/cp/a%20b%3F%23%25%22%27%3C%3E?x=%3C%22%27%3E%23%0D%0A"},
        {"/cp/\xc3\xbc", "n=\xc3\xbc", "/cp/%C3%BC?n=%C3%BC"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.requestUri = c.path;
        request.queryString = c.query;
        EXPECT_EQ(c.address, address_without_ticket(request)) << c.path << " ? " << c.query;
    }

    HttpRequest request;
    request.scheme = "http";
    for (const char* script : {"/cp", "/cp/", ""}) {
        request.scriptName = script;
        EXPECT_EQ(std::string("qxcpSession=T; Path=") + (*script ? "/cp" : "/") + "; HttpOnly; SameSite=Strict",
                  session_cookie(request, "T"))
            << script;
    }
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
