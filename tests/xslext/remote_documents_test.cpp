// Remote documents in real transformations of the "xslt" operator, against
// a small HTTP server started by the test on 127.0.0.1: what is sent as the
// page prepared it, what is refused before anything is sent, which answers
// fail, the limits (size cap, time-out), an answer's DTD and entities left
// unexpanded, and a TLS peer whose certificate nobody trusts.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "family_fixture.h"
#include "http_test_server.h"
#include "remote_documents/remote_limits.h"

namespace {

using qxcp_test::httpAnswer;
using qxcp_test::ReceivedRequest;

// Header trees a page could build: two good lines, and one whose text holds
// a line break of its own.
const char kHeaderTrees[] =
    "<xsl:variable name='h'><h>X-A: 1</h><h>X-B: 2</h></xsl:variable>"
    "<xsl:variable name='split'><h>X-A: 1&#13;&#10;X-Evil: 2</h></xsl:variable>"
    "<xsl:variable name='body'><q a='1'>x &amp; y</q></xsl:variable>";

// Fixture for the tests below: call() runs one XPath expression in a stylesheet, and the member
// server records what reached it, so a test can compare both ends. GoogleTest builds a new fixture
// object for each test, so the list of requests starts empty.
class RemoteDocumentsTest : public qxcp_test::FamilyTest {
protected:
    // The limits are set through a free function and outlive the fixture object. Putting default
    // ones back keeps a cap of 4096 bytes or a time-out of one second from carrying over into the
    // next test.
    void TearDown() override {
        setRemoteDocumentLimits(RemoteDocumentLimits());
        FamilyTest::TearDown();
    }

    // The string value of an expression that may use the trees above.
    Result call(const std::string& expression) {
        // The trees stand before the instruction so that $h, $split and $body are in scope. The
        // expression lands in a double-quoted attribute: its strings need single quotes, and a
        // reference such as &#13; is already a real carriage return when XPath sees it.
        return run(std::string(kHeaderTrees) + "<xsl:value-of select=\"" + expression + "\"/>",
                   "xmlns:str='http://exslt.org/strings'");
    }
    // kp:http-document over the server's URL of `path`.
    std::string fetch(const std::string& method, const std::string& path, const std::string& headers,
                      const std::string& body) {
        // Method and URL are quoted here, while headers and body go in as bare expressions.
        // Callers therefore write "''" for an empty string and may pass "$h", a number or a path
        // to nodes.
        return "kp:http-document('" + method + "', '" + server.url(path) + "', " + headers + ", " + body + ")";
    }
    std::string failedOpen(const std::string& url) {
        return "failed to open connection to URL " + url + " inside soapOpen";
    }

    // Request lists are compared by count and position, so a test that makes several runs has to
    // allow for what earlier runs sent.
    qxcp_test::HttpTestServer server;
};

// Compares the whole line, name, colon and value together, so "X-A: 1" does not match "X-A: 12".
bool holdsLine(const ReceivedRequest& request, const std::string& line) {
    for (const std::string& h : request.headers)
        if (h == line) return true;
    return false;
}

// Follows one request through to its answer: the query stays in the target, the header nodes
// become one line apiece, and the body tree is sent as markup. The value 42 is then picked from
// the answer by an ordinary path step.
TEST_F(RemoteDocumentsTest, SendsTheRequestAsPreparedAndAnswersTheDocument) {
    server.answer(httpAnswer(200, "<answer><v>42</v></answer>"));
    Result r = call(fetch("POST", "/svc?x=1", "$h", "$body") + "/answer/v");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("42", r.text);
    const std::vector<ReceivedRequest> got = server.requests();
    // A fatal check, because got[0] below would not exist if nothing had arrived.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("/svc?x=1", got[0].target);
    EXPECT_EQ("text/xml; charset=utf-8", got[0].header("Content-Type"));
    // The tree is serialized anew: the attribute comes out in double quotes, the ampersand is
    // escaped again and no XML declaration goes in front.
    EXPECT_EQ("<q a=\"1\">x &amp; y</q>", got[0].body);
    // The length must count the bytes as sent, after escaping: 22 for this body.
    EXPECT_EQ(std::to_string(got[0].body.size()), got[0].header("Content-Length"));
    EXPECT_TRUE(holdsLine(got[0], "X-A: 1") && holdsLine(got[0], "X-B: 2")) << r.errors;
}

// Runs over the forms the arguments may take. No answer is set, so the server's own default one
// serves, and only the success of the run is checked, not its text.
TEST_F(RemoteDocumentsTest, MethodHeadersAndBodyInEveryForm) {
    struct Case {
        std::string method, headers, body;
        std::string sentMethod, sentBody;
        std::vector<std::string> lines;
    };
    // Over a MiB, of pieces of 100000 characters (str:padding's most).
    const std::string large(1100000, 'a');
    // One piece here and ten from the loop make 11 * 100000 = 1100000 characters, the size of
    // large. Ten pieces would stay below a MiB, which is 1048576.
    std::string pieces = "concat(str:padding(100000, 'a')";
    for (int i = 1; i < 11; ++i) pieces += ", str:padding(100000, 'a')";
    pieces += ")";
    // Headers come as a string, whose CR LF pairs separate lines and may also end it, or as nodes
    // with one line each. A body that is no tree is sent as its string value: the number 12 as
    // "12", the attribute a as "1".
    const std::vector<Case> cases = {
        // No method: GET, still with the length of its empty body.
        {"", "''", "''", "GET", "", {"Content-Length: 0"}},
        {"PUT", "'X-C: 3&#13;&#10;X-D: 4&#13;&#10;'", "'text'", "PUT", "text", {"X-C: 3", "X-D: 4"}},
        {"DELETE", "'X-E: 5'", "12", "DELETE", "12", {"X-E: 5"}},
        {"POST", "exsl:node-set($h)/h", "exsl:node-set($body)/q/@a", "POST", "1", {"X-A: 1", "X-B: 2"}},
        // A large body goes at once, without waiting for the server's
        // consent.
        {"POST", "''", pieces, "POST", large, {"Content-Length: 1100000"}},
    };
    for (const Case& c : cases) {
        // The server keeps the requests of earlier cases, so the new one is recognized by growth
        // of exactly one.
        const size_t before = server.requests().size();
        Result r = call(fetch(c.method, "/", c.headers, c.body) + "/r");
        EXPECT_TRUE(r.ok) << c.method << c.headers << ": " << r.errors;
        const std::vector<ReceivedRequest> got = server.requests();
        ASSERT_EQ(before + 1, got.size()) << c.method << c.headers;
        const ReceivedRequest& sent = got.back();
        EXPECT_EQ(c.sentMethod, sent.method);
        // The sizes give a readable failure message. The contents are compared as a plain truth
        // value, since EXPECT_EQ would print both bodies, over a MiB in the last case.
        EXPECT_EQ(c.sentBody.size(), sent.body.size()) << c.method << c.headers;
        EXPECT_TRUE(c.sentBody == sent.body) << c.method << c.headers;
        // An Expect field is how an HTTP client asks for consent before it sends a body.
        EXPECT_EQ("", sent.header("Expect")) << c.method << c.headers;
        for (const std::string& line : c.lines) EXPECT_TRUE(holdsLine(sent, line)) << line;
    }
}

// Both calls name the same URL within one transformation. Were the answer kept by URL, as
// document() does with its documents, the second call would send nothing and the count of two
// would fail.
TEST_F(RemoteDocumentsTest, EachCallSendsItsOwnRequest) {
    server.answer(httpAnswer(200, "<r>ok</r>"));
    Result r = call("concat(" + fetch("PUT", "/same", "$h", "'one'") + "/r, '|', " +
                    fetch("", "/same", "''", "''") + "/r)");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("ok|ok", r.text);
    const std::vector<ReceivedRequest> got = server.requests();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("PUT", got[0].method);
    EXPECT_EQ("one", got[0].body);
    EXPECT_TRUE(holdsLine(got[0], "X-A: 1"));
    // The second call's fields replace the first's.
    EXPECT_EQ("GET", got[1].method);
    // The first call's body "one" must not stay behind for the second.
    EXPECT_EQ("", got[1].body);
    EXPECT_FALSE(holdsLine(got[1], "X-A: 1"));
}

// Each expression must fail with its own report. The URLs that name the test's server would show
// up in its list if a check came only after sending.
TEST_F(RemoteDocumentsTest, RefusedBeforeAnythingIsSent) {
    const std::string host = "127.0.0.1:" + server.url().substr(std::string("http://127.0.0.1:").size());
    const std::string good = server.url("/");
    // The reported texts are searched for as substrings, so some stop before the changing part of
    // the URL. The first rows have no scheme, no host or a blank in the URL; the next ones have a
    // scheme that is not accepted.
    const struct {
        std::string expression, reported;
    } cases[] = {
        {"kp:http-document('GET', 'svc/x', '', '')", "xmlParseURIReference failed: unsupported URL format svc/x"},
        {"kp:http-document('GET', '//" + host + "x', '', '')",
         "xmlParseURIReference failed: unsupported URL format //" + host + "x"},
        {"kp:http-document('GET', '', '', '')", "xmlParseURIReference failed: unsupported URL format "},
        {"kp:http-document('GET', 'http:///x', '', '')",
         "xmlParseURIReference failed: unsupported URL format http:///x"},
        {"kp:http-document('GET', 'http://" + host + "a b', '', '')", "unsupported URL format http://"},
        {"kp:http-document('GET', 'file:///etc/passwd', '', '')",
         "unsupported URL scheme file in file:///etc/passwd"},
        {"kp:http-document('GET', 'ftp://" + host + "', '', '')", "unsupported URL scheme ftp in ftp://"},
        {"kp:http-document('GET', 'gopher://" + host + "', '', '')", "unsupported URL scheme gopher in"},
        {"kp:http-document('GET', 'soap://" + host + "', '', '')", "unsupported URL scheme soap in"},
        {"kp:http-document('GET', 'javascript:alert(1)', '', '')", "unsupported URL scheme javascript in"},
        // Line breaks inside a header line or the method.
        {"kp:http-document('GET', '" + good + "', $split, '')", "header line with CR or LF refused"},
        {"kp:http-document('GET', '" + good + "', 'X-A: 1&#10;X-B: 2', '')", "header line with CR or LF refused"},
        {"kp:http-document('GET', '" + good + "', 'X-A: 1&#13;X-B: 2', '')", "header line with CR or LF refused"},
        {"kp:http-document('GET', '" + good + "', 'X-A: 1&#13;&#10;&#13;&#10;body', '')",
         "header line with CR or LF refused"},
        {"kp:http-document('GET / HTTP/1.1&#13;&#10;X: y', '" + good + "', '', '')", "invalid HTTP method GET"},
        {"kp:http-document('GET /x', '" + good + "', '', '')", "invalid HTTP method GET /x"},
        {"kp:http-document('GET', '" + good + "')", "kp:http-document() : invalid number of args 2"},
        {"kp:http-document('GET', '" + good + "', '', '', '')", "kp:http-document() : invalid number of args 5"},
    };
    for (const auto& c : cases) {
        Result r = call(c.expression);
        EXPECT_FALSE(r.ok) << c.expression << " gave " << r.text;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.expression << ": " << r.errors;
        // A refusal takes all its arguments and leaves one value.
        EXPECT_EQ(std::string::npos, r.errors.find("Stack usage error")) << c.expression << ": " << r.errors;
    }
    // Checked once after the loop, for the whole table.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RemoteDocumentsTest, ASoapUrlOpenedByTheStylesheetSendsNothing) {
    const std::string soap = "soap" + server.url("/other").substr(4);
    Result r = call("count(document('" + soap + "'))");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.errors.find("unsupported kind of call with " + soap + " inside soapOpen"))
        << r.errors;
    EXPECT_TRUE(server.requests().empty());

    // A request is spent once sent: opening a soap URL afterwards sends
    // nothing more.
    r = call("concat(" + fetch("GET", "/", "''", "''") + "/r, count(document('" + soap + "')))");
    EXPECT_NE(std::string::npos, r.errors.find("unsupported kind of call with " + soap)) << r.errors;
    // The one request is the GET of the first argument of concat().
    EXPECT_EQ(1u, server.requests().size());
}

// A status outside 2xx fails while the URL is opened or with a report of the status, whereas 200
// and 204 get as far as the parser and fail there when the body is empty or malformed.
TEST_F(RemoteDocumentsTest, AnswersThatAreNoDocumentFail) {
    const std::string url = server.url("/");
    const std::string notXml = "the answer of URL " + url + " is not a well-formed XML document";
    const struct {
        std::string answer, reported;
    } cases[] = {
        {httpAnswer(404, "<r/>"), failedOpen(url)},
        {httpAnswer(500, "<r/>"), "the answer's status is 500"},
        {httpAnswer(199, "<r/>"), failedOpen(url)},
        // Redirects are not followed: the answer is a 3xx, not a document.
        {"HTTP/1.1 302 Found\r\nLocation: " + server.url("/elsewhere") + "\r\nContent-Length: 0\r\n\r\n",
         failedOpen(url)},
        {"no HTTP at all\r\n\r\n<r/>", failedOpen(url)},
        {httpAnswer(200, "<a><b></a>"), notXml},
        {httpAnswer(200, ""), notXml},
        {httpAnswer(200, std::string("\x01\x02\xff\xfe garbage", 13)), notXml},
        {httpAnswer(204, ""), notXml},
    };
    for (const auto& c : cases) {
        server.answer(c.answer);
        Result r = call(fetch("GET", "/", "''", "''") + "/r");
        EXPECT_FALSE(r.ok) << c.answer;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.answer << ": " << r.errors;
    }
    // A followed redirect would have left a request for /elsewhere in the list.
    for (const ReceivedRequest& sent : server.requests()) EXPECT_EQ("/", sent.target);
}

TEST_F(RemoteDocumentsTest, AnswersOverTheSizeCapAreRefused) {
    RemoteDocumentLimits limits;
    limits.maxAnswerBytes = 4096;
    setRemoteDocumentLimits(limits);
    // The tags take 3 + 4 = 7 bytes, so 4089 letters make a document of exactly 4096 bytes. It
    // must pass: the cap itself is still allowed.
    const std::string atCap = "<r>" + std::string(4096 - 7, 'a') + "</r>";
    const std::string overCap = "<r>" + std::string(5000, 'a') + "</r>";
    // Without a Content-Length the end is marked by closing the connection, so the size shows only
    // while the bytes arrive.
    const std::string unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + overCap;
    // Chunk sizes are hexadecimal: 1000 is 4096 bytes. The first chunk just fills the cap and the
    // second goes beyond it, 8192 in all.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                                overCap.substr(0, 4096) + "\r\n1000\r\n" + overCap.substr(0, 4096) + "\r\n0\r\n\r\n";
    const std::string url = server.url("/");

    server.answer(httpAnswer(200, atCap));
    Result r = call("string-length(" + fetch("GET", "/", "''", "''") + "/r)");
    EXPECT_TRUE(r.ok) << r.errors;
    // The full 4089 letters arrived; nothing was cut off at the cap.
    EXPECT_EQ(std::to_string(4096 - 7), r.text);

    for (const std::string& answer : {httpAnswer(200, overCap), unannounced, chunked}) {
        server.answer(answer);
        r = call(fetch("GET", "/", "''", "''") + "/r");
        EXPECT_FALSE(r.ok) << answer.substr(0, 60);
        EXPECT_NE(std::string::npos, r.errors.find(failedOpen(url))) << r.errors;
        // Tells the refusal for size apart from a parse error, which a truncated answer would also
        // cause.
        EXPECT_NE(std::string::npos, r.errors.find("larger than 4096 bytes")) << r.errors;
    }
}

TEST_F(RemoteDocumentsTest, AServerThatNeverAnswersEndsAtTheTimeOut) {
    RemoteDocumentLimits limits;
    limits.totalTimeoutMs = 1000;
    setRemoteDocumentLimits(limits);
    server.keepSilent();
    // A steady clock is not moved by changes of the system time during the wait.
    const auto start = std::chrono::steady_clock::now();
    Result r = call(fetch("GET", "/", "''", "''") + "/r");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.errors.find(failedOpen(server.url("/")))) << r.errors;
    // The request did arrive, so the failure comes from waiting for the answer and not from
    // connecting.
    EXPECT_EQ(1u, server.requests().size());
    // Far below the default time-out: the set one ended the wait.
    EXPECT_LT(waited, std::chrono::seconds(15));
}

// Nothing in an answer reaches beyond it: its DTD is not loaded (no default
// attributes), its entities are not substituted (no file read), and none of
// its references is fetched (the server gets the one request only).
TEST_F(RemoteDocumentsTest, AnAnswersDtdAndEntitiesAreNotExpanded) {
    // In the stylesheet directory, where the engine's loader would find
    // them.
    dir.write("xsl/secret.txt", "secret-text");
    // If this DTD were loaded, r would gain the attribute a with the value from-dtd, and the text
    // after the bar in the result would not be empty.
    dir.write("xsl/defaults.dtd", "<!ATTLIST r a CDATA 'from-dtd'>");
    const std::string answer =
        "<?xml version='1.0'?>\n"
        "<!DOCTYPE r SYSTEM 'file://" +
        dir.file("xsl/defaults.dtd") +
        "' [\n"
        "<!ENTITY file SYSTEM 'file://" +
        dir.file("xsl/secret.txt") +
        "'>\n"
        "<!ENTITY web SYSTEM '" +
        server.url("/entity") +
        "'>\n"
        "<!ENTITY % pe SYSTEM '" +
        server.url("/pe") +
        "'>\n"
        "%pe;\n"
        "]>\n"
        "<r>[&file;][&web;]</r>";
    server.answer(httpAnswer(200, answer));
    // The two fetches stand in one expression, the first for the text of r and the second for its
    // attribute a.
    Result r = call("concat(" + fetch("GET", "/", "''", "''") + "/r, '|', " + fetch("GET", "/", "''", "''") +
                    "/r/@a)");
    EXPECT_TRUE(r.ok) << r.errors;
    // The brackets are the answer's own text. Between them an expanded entity would show, such as
    // secret-text in the first pair.
    EXPECT_EQ("[][]|", r.text);
    const std::vector<ReceivedRequest> got = server.requests();
    // Two calls, two requests: a fetch of /entity or /pe would raise the count.
    ASSERT_EQ(2u, got.size());
    for (const ReceivedRequest& sent : got) EXPECT_EQ("/", sent.target);
}

TEST_F(RemoteDocumentsTest, ATlsPeerWithASelfSignedCertificateIsRefused) {
    qxcp_test::SelfSignedTls tls;
    ASSERT_TRUE(tls.ready());
    // A second server with its own TLS context; the URL is written out below because fetch()
    // builds on the fixture's plain server.
    qxcp_test::HttpTestServer secure(tls.context());
    const std::string url = secure.url("/");
    Result r = call("kp:http-document('GET', '" + url + "', '', '')/r");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.errors.find(failedOpen(url))) << r.errors;
    // The client itself broke off the handshake over the certificate.
    for (int i = 0; i < 100 && secure.handshakeFailures().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The server notes a failed handshake in its own time, so the loop above polls for up to 100 *
    // 50 ms = 5 seconds.
    const std::vector<std::string> failures = secure.handshakeFailures();
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::string::npos, failures[0].find("unknown ca")) << failures[0];
    // The handshake ended before any HTTP request was sent.
    EXPECT_TRUE(secure.requests().empty());
}

}  // namespace
