// The panel module inside a real Apache, driven with curl, against a fake
// daemon on the panel socket that answers canned response packets: status
// lines and headers, cookies, redirects, authentication-only locations,
// forms and uploads, downloads in chunks, and a daemon that restarts, is
// down or stays silent.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/apache_process.h"
#include "module/fake_daemon.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/message_factory.h"

using module_test::FakeDaemon;
using module_test::Msg;
using module_test::replyTo;

namespace {

// These ids are compile-time constants, so elementId has to stay constexpr. The iterator calls
// below take either such an id or a plain string name; both forms address elements by their tag,
// and several less frequent tags, such as headers and local_path, are passed as strings.
constexpr int kItem = QXL::elementId("item");
constexpr int kValue = QXL::elementId("value");
constexpr int kName = QXL::elementId("name");
constexpr int kPath = QXL::elementId("path");
constexpr int kCwd = QXL::elementId("cwd");
constexpr int kFile = QXL::elementId("file");
constexpr int kDownload = QXL::elementId("download");
constexpr int kStatus = QXL::elementId("status");
constexpr int kMessage = QXL::elementId("message");
constexpr int kBody = QXL::elementId("body");
constexpr int kCode = QXL::elementId("code");
constexpr int kEid = QXL::elementId("eid");
constexpr int kSize = QXL::elementId("size");

// The tests depend on details of this text. The limit 2000000 reappears in the log messages
// expected by the form-limit test, /srv/xsl is looked up in the first page test, and /other
// carries a handler name that only begins like the real one, to show that the module matches the
// whole name. The two QXCPConAuthType lines of /cp must keep their order, because a test reads
// veuser back by path.
const char kLocations[] =
    "QXCPConXSLPath /srv/xsl\n"
    "QXCPConFormLimit 2000000\n"
    "<Location /cp>\n  SetHandler qxcp-handler\n  QXCPConAuthType veuser\n  QXCPConAuthType sso\n</Location>\n"
    "<Location /auth>\n  SetHandler qxcp-handler\n  QXCPConActionType AuthOnly\n  QXCPConAuthType veuser\n"
    "</Location>\n"
    "<Location /other>\n  SetHandler qxcp-handler-x\n</Location>\n"
    // Bodies of any size reach the module here.
    "<Location /big>\n  SetHandler qxcp-handler\n  LimitRequestBody 0\n</Location>\n";

using Headers = std::vector<std::pair<std::string, std::string> >;

// The daemon's answer with a page: status (code < 0: none), headers and a
// body (null: none); `extra` may add to http_response.
Msg page(const QXL::QXLMessage& request, int code, const std::string& line, const Headers& headers,
         const std::string* body, const std::function<void(QXL::QXLMessageIterator&)>& extra = nullptr) {
    // The reply starts with an empty http_response, and the cursor is moved onto it. Everything
    // added below, by `extra` too, becomes a child of that element, so each block must leave the
    // cursor where it found it.
    Msg m = replyTo(request, "<webcp><http_response/></webcp>");
    std::unique_ptr<QXL::QXLMessageIterator> at(m->newIterator());
    at->seek(std::string("/data/webcp/http_response"));
    if (code >= 0) {
        at->newChild(kStatus);
        at->putValue(code, kCode);
        if (!line.empty()) at->putValue(line, kMessage);
        // Without this step back the headers and the body would be nested inside the status
        // element.
        at->seekParent();
    }
    // An empty list leaves the headers element out altogether. The list is a vector of pairs, not
    // a map, so order and repeated names survive: two Set-Cookie entries become two items.
    if (!headers.empty()) {
        at->newChild(std::string("headers"));
        for (const auto& h : headers) {
            at->newChild(kItem);
            at->putValue(h.first, kName);
            at->putValue(h.second, kValue);
            at->seekParent();
        }
        at->seekParent();
    }
    if (extra) extra(*at);
    // A null pointer and an empty string differ here: null adds no body element at all, while an
    // empty string adds an empty one. The length is passed explicitly, so a body may contain NUL
    // bytes.
    if (body) at->putValue(body->data(), static_cast<int>(body->size()), kBody);
    return m;
}

std::string itemsOf(const QXL::QXLMessage& m, const std::string& section) {
    std::unique_ptr<const QXL::QXLMessageIterator> at(m.newIterator());
    if (at->seek("/data/webcp/http_request/" + section) != 0) return "<none>";
    std::string out;
    for (int rc = at->firstChild(kItem); rc == 0; rc = at->nextSibling(kItem)) {
        std::string name, value;
        at->getValue(name, kName);
        at->getValue(value, kValue);
        out += name + "=" + value + ";";
    }
    return out;
}

std::string itemOf(const QXL::QXLMessage& m, const std::string& section, const std::string& name) {
    std::unique_ptr<const QXL::QXLMessageIterator> at(m.newIterator());
    if (at->seek("/data/webcp/http_request/" + section) != 0) return "<none>";
    for (int rc = at->firstChild(kItem); rc == 0; rc = at->nextSibling(kItem)) {
        std::string n, value;
        at->getValue(n, kName);
        if (n != name) continue;
        at->getValue(value, kValue);
        return value;
    }
    return "<none>";
}

std::string valueAt(const QXL::QXLMessage& m, const std::string& path) {
    std::unique_ptr<const QXL::QXLMessageIterator> at(m.newIterator());
    std::string v;
    if (at->getValue(v, path) != 0) return "<none>";
    return v;
}

// The module's lines in Apache's error log.
std::vector<std::string> moduleLines(const std::string& log) {
    // Works on physical lines and keeps those that carry the module's tag. If a logged value broke
    // an entry in two, the second half would lack the tag and be missing here, which is why the
    // forging test also searches the raw log text.
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("[qxcp:") != std::string::npos) out.push_back(line);
    return out;
}

// Counts lines, not occurrences: the comparison adds 0 or 1 per line, so a line that contains the
// text twice still counts once.
size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
}

// The largest peak resident size (VmHWM, kB) among the children of the
// Apache whose pid file is given: the memory a request made them take.
long childrenPeakKb(const std::string& pidFile) {
    // Converting the pid to a number and back drops the newline at the end of the pid file, so the
    // result can be compared as text with the PPid field below.
    const std::string parent = std::to_string(std::atol(qxcp_test::read_file(pidFile).c_str()));
    long peak = 0;
    // The result is -1 when /proc cannot be opened and 0 when no child was found; the caller
    // therefore asserts that its baseline is above 0 before using it.
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (struct dirent* e = readdir(proc)) {
        // Only entries that begin with a digit are processes; the rest of /proc is skipped.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        // A process may exit between the directory read and this open. The stream then yields no
        // lines, ppid stays empty and the entry is passed over.
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line, ppid;
        long hwm = 0;
        while (std::getline(status, line)) {
            if (line.compare(0, 5, "PPid:") == 0) ppid = line.substr(line.find_first_not_of(" \t", 5));
            // atol skips the blanks after the colon and stops at the unit, so "VmHWM:   5120 kB"
            // gives 5120.
            if (line.compare(0, 6, "VmHWM:") == 0) hwm = std::atol(line.c_str() + 6);
        }
        if (ppid == parent && hwm > peak) peak = hwm;
    }
    closedir(proc);
    return peak;
}

// Polls a condition every 20 ms until it holds or the time is up. The condition is tested before
// the clock, so it runs at least once, and once more after the last sleep. It is meant for effects
// that may come shortly after the client already has its response, such as the removal of an
// upload file.
template <class F>
bool eventually(F done, int ms = 5000) {
    long long end = e2e::monotonicMs() + ms;
    while (!done()) {
        if (e2e::monotonicMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs one Apache and one fake daemon per test inside a shared temporary directory. A test
// installs a handler with answerPage or answerPages, sends requests with curl and then examines
// the recorded packets through requestCount and request. The handler runs on the fake daemon's
// thread, so what it shares with the test body is guarded by `mutex`.
class ModuleApacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The protocol is chosen before the fake daemon and any packet of the test exist, so that
        // all of them are built with the binary protocol as the default.
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        // Apache is started before anything listens on the panel socket, so its start must succeed
        // without a daemon. If it is not running, the fatal assertion ends the set-up and the test
        // body is skipped; the logs are printed because the temporary directory goes away with the
        // fixture.
        apache.reset(new e2e::ApacheProcess(root, kLocations));
        ASSERT_TRUE(apache->running()) << qxcp_test::read_file(root.path() + "/apache/logs/stderr.log")
                                       << qxcp_test::read_file(root.path() + "/apache/logs/error.log");
        daemon.reset(new FakeDaemon(root.path() + "/var/qxcp/ipc/qxcpipe.sock"));
    }
    void TearDown() override {
        // Apache goes first, so that no server process still uses the socket when the fake
        // disappears. Both are released here rather than by the member destructors: `mutex` and
        // `requests` are declared after `daemon` and would be destroyed before it, while its
        // handler could still be using them.
        apache.reset();
        daemon.reset();
    }

    // Megabytes through a sanitised build on a busy machine can take longer
    // than the fixture's 3 s time-out, which bounds the daemon's answer too.
    void allowLargeBodies() {
        // The old server has to be gone before the new one starts in the same directory. A single
        // reset(new ...) would construct the second server while the first was still running.
        apache.reset();
        apache.reset(new e2e::ApacheProcess(root, std::string(kLocations) + "Timeout 30\n"));
        // This assertion only leaves the helper, not the test that called it; callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE so that a failed restart ends the test too.
        ASSERT_TRUE(apache->running()) << qxcp_test::read_file(root.path() + "/apache/logs/error.log");
    }

    // Answers every webcp request with `respond`; the requests are kept.
    void answerPages(std::function<std::vector<Msg>(const QXL::QXLMessage&, int)> respond) {
        daemon->setHandler([this, respond](const QXL::QXLMessage& request, int connection) {
            {
                // The lock covers only the recording and is released before `respond` runs.
                // Several handlers, such as those of the download tests and the silent daemon,
                // lock the same mutex themselves, and std::mutex must not be locked twice by one
                // thread.
                std::lock_guard<std::mutex> lock(mutex);
                // A copy is stored because the test reads it after the handler has returned.
                // Requests to other targets, such as filer, still reach `respond` but are not
                // recorded, so requestCount counts page requests only.
                if (request.getTarget() == "webcp") requests.emplace_back(request.copy(false));
            }
            return respond(request, connection);
        });
    }
    void answerPage(int code, const std::string& line, const Headers& headers, const std::string& body) {
        // Everything is captured by value because the handler outlives this call; &body below
        // points at the closure's own copy, not at the caller's string.
        answerPages([=](const QXL::QXLMessage& r, int) {
            std::vector<Msg> out;
            out.push_back(page(r, code, line, headers, &body));
            return out;
        });
    }
    size_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    // The reference stays valid after the lock is released, because the vector holds pointers:
    // when it grows, the pointers move and the messages stay where they are. An index out of range
    // throws, so tests assert requestCount first.
    const QXL::QXLMessage& request(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return *requests.at(i);
    }

    // Declared first and therefore destroyed last, after the server and the daemon that keep their
    // files and socket in it.
    qxcp_test::TempDir root;
    std::unique_ptr<e2e::ApacheProcess> apache;
    std::unique_ptr<FakeDaemon> daemon;
    std::mutex mutex;
    // The recorded page requests in order of arrival, across handler changes: installing a new
    // handler does not clear them. Guarded by `mutex`.
    std::vector<Msg> requests;
};

TEST_F(ModuleApacheTest, PageWithStatusLineHeadersAndTwoCookies) {
    const std::string body = "<html><body>caf\xc3\xa9</body></html>";
    // The odd spelling of the headers is deliberate. The media type has to come out in lower case
    // with its trailing blanks gone but the charset value untouched, and the two X-Panel values
    // trimmed and joined with a comma. The Set-Cookie lines must stay separate, since cookies
    // cannot be merged into one comma-separated header.
    answerPage(201, "201 Made Here",
               {{"Content-Type", "Text/HTML; charset=UTF-8  "},
                {"X-Panel", "  one"},
                {"X-Panel", "two"},
                {"Set-Cookie", "qxcpSession=t1; path=/"},
                {"Set-Cookie", "qxcpVEID=101; path=/"}},
               body);
    e2e::HttpResult r = apache->curl("/cp/ve/list?id=5&x=a+b", {"-H", "Cookie: qxcpSession=abc; qxcpVEID=101"});
    ASSERT_EQ(0, r.exitCode);
    EXPECT_EQ("201 Made Here", r.statusLine);
    EXPECT_EQ("text/html; charset=UTF-8", r.header("Content-Type"));
    EXPECT_EQ("one, two", r.header("X-Panel"));
    EXPECT_EQ((std::vector<std::string>{"qxcpSession=t1; path=/", "qxcpVEID=101; path=/"}), r.all("Set-Cookie"));
    EXPECT_EQ(body, r.body);  // byte for byte, nothing appended
    EXPECT_EQ(std::to_string(body.size()), r.header("Content-Length"));

    ASSERT_EQ(1u, requestCount());
    const QXL::QXLMessage& q = request(0);
    EXPECT_EQ("webcp", q.getTarget());
    EXPECT_EQ("webclient1", q.getOrigin());
    int type = 0;
    q.getType(type);
    // Only this one bit of the type is checked; the others are free to change.
    EXPECT_EQ(2, type & 2);
    // Here REQUEST_URI is the path without the query, unlike the usual CGI variable of that name;
    // the full form is in ORIG_REQUEST_URI.
    EXPECT_EQ("/cp/ve/list", itemOf(q, "env", "REQUEST_URI"));
    EXPECT_EQ("/cp/ve/list?id=5&x=a+b", itemOf(q, "env", "ORIG_REQUEST_URI"));
    EXPECT_EQ("GET", itemOf(q, "env", "REQUEST_METHOD"));
    EXPECT_EQ("127.0.0.1", itemOf(q, "env", "REMOTE_ADDR"));
    EXPECT_NE("<none>", itemOf(q, "env", "SCRIPT_URI"));
    // PATH belongs to the server's own environment and must not be handed on with the request's
    // variables.
    EXPECT_EQ("<none>", itemOf(q, "env", "PATH"));
    // Query values arrive decoded: the plus sign in x=a+b has become a space.
    EXPECT_EQ("id=5;x=a b;", itemsOf(q, "get"));
    EXPECT_EQ("", itemsOf(q, "post"));
    EXPECT_EQ("qxcpSession=abc;qxcpVEID=101;", itemsOf(q, "cookies"));
    EXPECT_EQ("/srv/xsl", valueAt(q, "/data/webcp/http_request/config/paths/item/value"));
    EXPECT_EQ("veuser", valueAt(q, "/data/webcp/http_request/config/access/auth/type"));
    // The mode element is absent for an ordinary page; the authentication-only test expects
    // "authonly" there.
    EXPECT_EQ("<none>", valueAt(q, "/data/webcp/http_request/mode"));
}

TEST_F(ModuleApacheTest, PagePathsAndQueries) {
    answerPage(200, "200 OK", {{"Content-Type", "text/plain"}}, "page");
    struct Case {
        std::string path, uri, get;
    };
    // The get section depends on the question mark, not on the parameters: /cp has no section,
    // /cp? has an empty one. A parameter without '=' is kept with an empty value, so a=1&b&d=3
    // becomes "a=1;b=;d=3;".
    const std::vector<Case> cases = {
        {"/cp", "/cp", "<none>"},
        {"/cp/", "/cp/", "<none>"},
        {"/cp?x=1", "/cp", "x=1;"},
        {"/cp?", "/cp", ""},
        {"/cp/ve/list?id=5", "/cp/ve/list", "id=5;"},
        {"/cp?a=1&b&d=3", "/cp", "a=1;b=;d=3;"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        e2e::HttpResult r = apache->curl(cases[i].path);
        EXPECT_EQ(200, r.status) << cases[i].path;
        EXPECT_EQ("page", r.body) << cases[i].path;
        // Fatal on purpose, as request(i) below would throw if the packet had not been recorded.
        ASSERT_EQ(i + 1, requestCount());
        EXPECT_EQ(cases[i].uri, itemOf(request(i), "env", "REQUEST_URI")) << cases[i].path;
        EXPECT_EQ(cases[i].get, itemsOf(request(i), "get")) << cases[i].path;
    }
    // Every request of the process went over the one connection.
    EXPECT_EQ(1, daemon->connections());

    // OPTIONS is answered by the web server; another handler name is not ours.
    e2e::HttpResult options = apache->curl("/cp", {"-X", "OPTIONS"});
    EXPECT_EQ(200, options.status);
    EXPECT_NE(std::string::npos, options.header("Allow").find("POST")) << options.header("Allow");
    EXPECT_NE(200, apache->curl("/other").status);
    // The count has not moved since the loop, so neither the OPTIONS request nor the one to /other
    // was passed to the daemon.
    EXPECT_EQ(cases.size(), requestCount());
}

TEST_F(ModuleApacheTest, RedirectsInternalAndExternal) {
    qxcp_test::write_file(apache->docs() + "/static.txt", "static file");
    // Three kinds of Location are answered. With status 200 and a local path, the server delivers
    // the target itself and the daemon's body is dropped. With status 200 and an absolute URL, the
    // client gets a 302. With an explicit 302, the header and the daemon's body go out as they
    // are, even though the path is local.
    answerPages([](const QXL::QXLMessage& r, int) {
        std::string uri = itemOf(r, "env", "REQUEST_URI");
        std::string body = "body of " + uri;
        std::vector<Msg> out;
        if (uri == "/cp/inside")
            out.push_back(page(r, 200, "200 OK", {{"Location", "/static.txt"}}, &body));
        else if (uri == "/cp/outside")
            out.push_back(page(r, 200, "200 OK", {{"Location", "http://example.invalid/x"}}, &body));
        else
            out.push_back(page(r, 302, "302 Found", {{"Location", "/elsewhere"}}, &body));
        return out;
    });
    // Sent as a POST, so the internal redirect must still end in the static file when the original
    // request had a body.
    e2e::HttpResult inside = apache->curl("/cp/inside", {"--data", "a=1"});
    EXPECT_EQ(200, inside.status);
    EXPECT_EQ("static file", inside.body);
    e2e::HttpResult outside = apache->curl("/cp/outside");
    EXPECT_EQ(302, outside.status);
    EXPECT_EQ("http://example.invalid/x", outside.header("Location"));
    e2e::HttpResult found = apache->curl("/cp/found");
    EXPECT_EQ(302, found.status);
    EXPECT_EQ("/elsewhere", found.header("Location"));
    EXPECT_EQ("body of /cp/found", found.body);
}

TEST_F(ModuleApacheTest, UnusableAnswersGive500) {
    // One unusable answer: `answer` builds it from the request, and `logged` is the text that must
    // then appear in Apache's error log. The client only ever sees a 500.
    struct Case {
        const char* what;
        std::function<Msg(const QXL::QXLMessage&)> answer;
        const char* logged;
    };
    const std::string body = "b";
    // 99 and 600 sit just outside the range of valid HTTP status codes, 100 to 599, and a code of
    // -1 makes page() leave the status element out. The lambdas hold `body` by reference, so it
    // has to be declared before this table and outlive it.
    const std::vector<Case> cases = {
        {"no status", [&](const QXL::QXLMessage& r) { return page(r, -1, "", {}, &body); },
         "cannot get response status"},
        {"status 0", [&](const QXL::QXLMessage& r) { return page(r, 0, "0 Zero", {}, &body); },
         "cannot get response status"},
        {"status 99", [&](const QXL::QXLMessage& r) { return page(r, 99, "", {}, &body); },
         "cannot get response status"},
        {"status 600", [&](const QXL::QXLMessage& r) { return page(r, 600, "600 Big", {}, &body); },
         "cannot get response status"},
        {"header value with a line break",
         [&](const QXL::QXLMessage& r) { return page(r, 200, "", {{"X-Evil", "a\r\nInjected: yes"}}, &body); },
         "invalid response header"},
        {"status line with a control character",
         [&](const QXL::QXLMessage& r) { return page(r, 200, "200 O\x01K", {}, &body); },
         "invalid response status line"},
        {"empty header value", [&](const QXL::QXLMessage& r) { return page(r, 200, "", {{"X-E", ""}}, &body); },
         "cannot get response header value"},
        {"neither body nor download", [&](const QXL::QXLMessage& r) { return page(r, 200, "", {}, nullptr); },
         "cannot find neither body nor download"},
        {"error reply",
         [&](const QXL::QXLMessage& r) {
             // An error reply has no webcp element, so the module must recognise it before it
             // looks for a page and log it with a text of its own.
             return replyTo(r, "<error><code>307</code><message>message processing was timeouted</message></error>");
         },
         "an error occured during the processing of the request"},
        {"no http_response", [&](const QXL::QXLMessage& r) { return replyTo(r, "<webcp/>"); },
         "cannot seek \"/data/webcp/http_response\": the daemon made no page"},
        {"no webcp", [&](const QXL::QXLMessage& r) { return replyTo(r, "<other/>"); },
         "cannot seek \"/data/webcp\""},
    };
    for (const Case& c : cases) {
        // The function is copied so that the handler owns it, rather than a reference into the
        // loop. Each answerPages call replaces the handler of the previous case.
        auto answer = c.answer;
        answerPages([answer](const QXL::QXLMessage& r, int) {
            std::vector<Msg> out;
            out.push_back(answer(r));
            return out;
        });
        e2e::HttpResult r = apache->curl("/cp");
        EXPECT_EQ(500, r.status) << c.what;
        // The text after the line break must show up neither as a header of its own nor in the
        // body, where it would land if the header block had been split.
        EXPECT_EQ(std::string::npos, r.body.find("Injected")) << c.what;
        EXPECT_EQ("", r.header("Injected")) << c.what;
        EXPECT_NE(std::string::npos, apache->errorLog().find(c.logged)) << c.what;
    }
    // Each failure closed the connection; the next request connects anew.
    answerPage(200, "200 OK", {}, "fine again");
    EXPECT_EQ("fine again", apache->curl("/cp").body);
}

TEST_F(ModuleApacheTest, AuthenticationOnlyLocation) {
    mkdir((apache->docs() + "/auth").c_str(), 0755);
    // The file has to exist, because in this location the daemon only decides on access and Apache
    // then delivers the content.
    qxcp_test::write_file(apache->docs() + "/auth/secret.txt", "the protected file");
    answerPages([](const QXL::QXLMessage& r, int) {
        std::vector<Msg> out;
        const std::string denied = "denied page";
        if (itemOf(r, "cookies", "qxcpSession") == "good")
            out.push_back(page(r, 299, "299 TicketAuthOK", {}, nullptr));
        else
            out.push_back(page(r, 403, "403 Forbidden", {{"Content-Type", "text/plain"}}, &denied));
        return out;
    });
    e2e::HttpResult granted = apache->curl("/auth/secret.txt", {"-H", "Cookie: qxcpSession=good"});
    EXPECT_EQ("the protected file", granted.body);
    // The daemon's status line is sent even though the body comes from Apache's own file: 299
    // here, not 200.
    EXPECT_EQ("299 TicketAuthOK", granted.statusLine);
    e2e::HttpResult refused = apache->curl("/auth/secret.txt");
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ("denied page", refused.body);
    ASSERT_EQ(2u, requestCount());
    EXPECT_EQ("authonly", valueAt(request(0), "/data/webcp/http_request/mode"));
}

TEST_F(ModuleApacheTest, UrlEncodedFormsAndBodyLimits) {
    ASSERT_NO_FATAL_FAILURE(allowLargeBodies());
    answerPage(200, "200 OK", {}, "ok");
    // The body covers the decoding rules: %41 becomes "A", '+' a space, %40 "@", and "c" without
    // '=' an empty value. Parsing ends at the name that starts with a digit, so 1bad is dropped
    // and so is the well-formed "after" behind it.
    e2e::HttpResult r = apache->curl("/cp", {"--data-binary", "a=%41+b&c&d=3&LoginUser=u%40d&1bad=x&after=lost"});
    EXPECT_EQ(200, r.status);
    ASSERT_EQ(1u, requestCount());
    EXPECT_EQ("a=A b;c=;d=3;LoginUser=u@d;", itemsOf(request(0), "post"));
    EXPECT_EQ("POST", itemOf(request(0), "env", "REQUEST_METHOD"));

    std::string large, expected;
    // Builds the encoded body and the expected flattened form side by side: f0=0&f1=7&f2=14 and so
    // on becomes "f0=0;f1=7;f2=14;". It ends just past 150000 bytes, which is still accepted here,
    // while 250000 bytes below are refused.
    for (int i = 0; large.size() < 150000; ++i) {
        large += (large.empty() ? "" : "&") + ("f" + std::to_string(i) + "=" + std::to_string(i * 7));
        expected += "f" + std::to_string(i) + "=" + std::to_string(i * 7) + ";";
    }
    qxcp_test::write_file(root.path() + "/large.txt", large);
    // The body goes through a file because Linux limits a single command-line argument to 128 KiB,
    // less than this one needs.
    EXPECT_EQ(200, apache->curl("/cp", {"--data-binary", "@" + root.path() + "/large.txt"}).status);
    ASSERT_EQ(2u, requestCount());
    EXPECT_EQ(expected, itemsOf(request(1), "post"));

    // Over LimitRequestBody, and chunked: refused before the daemon hears of it.
    qxcp_test::write_file(root.path() + "/huge.txt", std::string(250000, 'a'));
    // (Expect: the refusal comes before the body is sent, so the client
    // reads it rather than meeting a connection closed under its upload.)
    e2e::HttpResult over = apache->curl(
        "/cp", {"-H", "Expect: 100-continue", "--data-binary", "@" + root.path() + "/huge.txt"});
    EXPECT_EQ(413, over.status) << "curl " << over.exitCode << "\n" << apache->errorLog();
    // A url-encoded body needs a declared length, so a chunked one is refused with 411 however
    // short it is. Multipart bodies differ: the upload test sends one chunked, and there it is
    // read until the limit is met.
    e2e::HttpResult chunked =
        apache->curl("/cp", {"-H", "Transfer-Encoding: chunked", "--data-binary", "a=1"});
    EXPECT_EQ(411, chunked.status) << "curl " << chunked.exitCode << "\n" << apache->errorLog();
    EXPECT_EQ(2u, requestCount());
    EXPECT_NE(std::string::npos, apache->errorLog().find("Can't create XML packet"));
}

TEST_F(ModuleApacheTest, MultipartUploadsLiveOnlyDuringTheRequest) {
    struct Seen {
        std::string localPath, content;
        unsigned mode = 0;
    };
    std::vector<Seen> seen;
    std::mutex seenMutex;
    // The upload has to be examined here, while the request is being answered, because the module
    // removes the file afterwards. Path, mode and content are therefore copied into `seen` for the
    // test body to check.
    answerPages([&](const QXL::QXLMessage& r, int) {
        std::unique_ptr<const QXL::QXLMessageIterator> at(r.newIterator());
        if (at->seek(std::string("/data/webcp/http_request/files")) == 0) {
            for (int rc = at->firstChild(kFile); rc == 0; rc = at->nextSibling(kFile)) {
                Seen s;
                at->getValue(s.localPath, std::string("local_path"));
                struct stat st;
                // The mask keeps the permission bits together with setuid, setgid and sticky, so
                // the comparison with 0600 rules those out as well. If stat fails, the mode stays
                // 0 and the comparison fails.
                if (stat(s.localPath.c_str(), &st) == 0) s.mode = st.st_mode & 07777;
                s.content = qxcp_test::read_file(s.localPath);
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.push_back(s);
            }
        }
        std::vector<Msg> out;
        const std::string ok = "stored";
        out.push_back(page(r, 200, "200 OK", {}, &ok));
        return out;
    });
    std::string content;
    // Since 13 is odd, i * 13 runs through all 256 byte values before it repeats. The file thus
    // contains NUL, CR and LF, which a parser that handled the part as text would damage.
    for (int i = 0; i < 50000; ++i) content += static_cast<char>((i * 13) & 0xff);
    qxcp_test::write_file(root.path() + "/upload.bin", content);
    // The client sends a full Windows path as the file name; only the last component, data.bin,
    // may reach the daemon.
    e2e::HttpResult r = apache->curl(
        "/cp", {"-F", "note=hello world", "-F", "file=@" + root.path() + "/upload.bin;filename=C:\\x\\data.bin"});
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("stored", r.body);
    ASSERT_EQ(1u, requestCount());
    EXPECT_EQ("note=hello world;", itemsOf(request(0), "post"));
    EXPECT_EQ("data.bin", valueAt(request(0), "/data/webcp/http_request/files/file/remote_path"));
    ASSERT_EQ(1u, seen.size());
    // Position 0 makes this a prefix check: the file must lie directly under the upload directory
    // with a name that begins with "qxcp.". The start-up clean-up test expects left-over files of
    // that same pattern to be removed.
    EXPECT_EQ(0u, seen[0].localPath.find(apache->uploadDir() + "/qxcp.")) << seen[0].localPath;
    EXPECT_EQ(0600u, seen[0].mode);
    // A plain comparison inside EXPECT_TRUE keeps 50000 bytes of binary data out of the output
    // when it fails.
    EXPECT_TRUE(seen[0].content == content);
    struct stat st;
    // The client may have the whole response before the server has finished its clean-up, so the
    // removal is waited for rather than checked once.
    EXPECT_TRUE(eventually([&] { return stat(seen[0].localPath.c_str(), &st) != 0; })) << "upload file left behind";

    // Malformed bodies and refused parts are the client's error (400):
    // nothing reaches the daemon, nothing stays behind.
    struct Bad {
        const char* what;
        std::string type, body;
        int status;
    };
    const std::string kMultipartB = "multipart/form-data; boundary=B";
    // Each body is written out by hand, since curl would not produce such forms itself. The last
    // row breaks off after 10000 bytes of a file part, when an upload file may already have been
    // started; the check of the empty directory at the end of the test covers that case too.
    const std::vector<Bad> bad = {
        {"a part without a name", kMultipartB,
         "--B\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nv\r\n--B--\r\n", 400},
        {"the file name \"..\"", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"..\"\r\n\r\nv\r\n--B--\r\n", 400},
        {"no boundary", "multipart/form-data", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--\r\n",
         400},
        {"no boundary among other parameters", "multipart/form-data; charset=utf-8",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--\r\n", 400},
        {"a NUL in a file name", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a" + std::string(1, '\0') +
             "b\"\r\n\r\nv\r\n--B--\r\n",
         400},
        {"a part header over the limit", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"f\"\r\nX-Long: " + std::string(9000, 'h') +
             "\r\n\r\nv\r\n--B--\r\n",
         400},
        {"a control character in a part header", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"ok\"\r\nX-Bad: a\x01\r\n\r\nv\r\n--B--\r\n",
         400},
        {"a boundary line followed by garbage", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--Bxx\r\n", 400},
        {"the body ends inside a file", kMultipartB,
         "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"ok\"\r\n\r\n" + std::string(10000, 'x'), 400},
    };
    for (const Bad& b : bad) {
        // One of the bodies contains a NUL byte, which a command-line argument cannot carry.
        // --data-binary is needed as well, because plain --data would strip the line breaks that
        // separate the parts.
        qxcp_test::write_file(root.path() + "/bad.txt", b.body);
        e2e::HttpResult r = apache->curl(
            "/cp", {"-H", "Content-Type: " + b.type, "--data-binary", "@" + root.path() + "/bad.txt"});
        EXPECT_EQ(b.status, r.status) << b.what << "\n" << apache->errorLog();
    }
    qxcp_test::write_file(root.path() + "/huge.txt", std::string(250000, 'a'));
    EXPECT_EQ(413, apache->curl("/cp", {"-H", "Expect: 100-continue", "-F", "file=@" + root.path() + "/huge.txt"})
                       .status);
    // Chunked, the limit is met while the body is read.
    EXPECT_EQ(413, apache->curl("/cp", {"-H", "Transfer-Encoding: chunked", "-F", "file=@" + root.path() + "/huge.txt"})
                       .status);
    // Still the single request of the good upload: none of the refused bodies was passed on.
    EXPECT_EQ(1u, requestCount());
    // Names that begin with a dot are left out of the count, which takes care of "." and "..".
    // Waiting is needed for the same reason as for the single file above.
    EXPECT_TRUE(eventually([&] {
        DIR* d = opendir(apache->uploadDir().c_str());
        int n = 0;
        while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
        return n == 0;
    })) << "upload directory not empty";
}

// Form data is held in memory until the packet is sent: over the limit
// (QXCPConFormLimit, 2000000 bytes here) it is refused before it is held,
// and the web server's process stays small whatever the client sends. The
// content of file parts goes to disk and is not limited by it.
TEST_F(ModuleApacheTest, FormDataOverTheLimitIsRefusedFilesStreamToDisk) {
    ASSERT_NO_FATAL_FAILURE(allowLargeBodies());
    // What the daemon found for one request: the bytes of the posted values, without their names,
    // and the size of each upload file at the moment the request was answered.
    struct Seen {
        size_t postBytes = 0;
        std::vector<long long> fileSizes;
    };
    // Shared with the fake daemon's thread, which may still answer a
    // request the web server gave up on after the test has ended.
    struct Log {
        std::vector<Seen> seen;
        std::mutex mutex;
    };
    const std::shared_ptr<Log> log = std::make_shared<Log>();
    std::vector<Seen>& seen = log->seen;
    std::mutex& seenMutex = log->mutex;
    // The shared pointer is captured by value, so the log lives as long as the handler does.
    // `seen` and `seenMutex` above are only shorthand for the test body and must not be captured
    // here.
    answerPages([log](const QXL::QXLMessage& r, int) {
        Seen s;
        std::unique_ptr<const QXL::QXLMessageIterator> at(r.newIterator());
        if (at->seek(std::string("/data/webcp/http_request/post")) == 0) {
            for (int rc = at->firstChild(kItem); rc == 0; rc = at->nextSibling(kItem)) {
                std::string value;
                at->getValue(value, kValue);
                s.postBytes += value.size();
            }
        }
        std::unique_ptr<const QXL::QXLMessageIterator> files(r.newIterator());
        if (files->seek(std::string("/data/webcp/http_request/files")) == 0) {
            for (int rc = files->firstChild(kFile); rc == 0; rc = files->nextSibling(kFile)) {
                std::string path;
                files->getValue(path, std::string("local_path"));
                struct stat st;
                // A missing file is recorded as -1, which matches no expected size, so its absence
                // shows up as a failed comparison.
                s.fileSizes.push_back(stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1);
            }
        }
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->seen.push_back(s);
        }
        std::vector<Msg> out;
        const std::string ok = "ok";
        out.push_back(page(r, 200, "200 OK", {}, &ok));
        return out;
    });
    const long long kMB = 1024 * 1024;
    // Writes a one-field form whose total length is exactly `size`: two bytes for "a=" and the
    // rest for the value. The size must therefore be at least 2.
    auto bodyFile = [&](const std::string& name, long long size) {
        const std::string path = root.path() + "/" + name;
        std::string text = "a=" + std::string(static_cast<size_t>(size - 2), 'v');
        qxcp_test::write_file(path, text);
        return path;
    };
    const std::string small = bodyFile("small.txt", 1500000), over = bodyFile("over.txt", 3 * kMB),
                      huge = bodyFile("huge.txt", 64 * kMB);
    // A small request first, so that the baseline below already includes what a child takes for
    // its first request and its connection to the daemon.
    ASSERT_EQ(200, apache->curl("/big", {"--data-binary", "a=1"}).status);
    const std::string pidFile = root.path() + "/apache/run/httpd.pid";
    const long baseKb = childrenPeakKb(pidFile);
    ASSERT_GT(baseKb, 0);

    // (Expect: a refused body is answered before it is sent, so the client
    // reads the answer rather than meeting a connection closed under it.)
    const std::vector<std::string> expect = {"-H", "Expect: 100-continue"};
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
        size_t postBytes;                  // for 200: what the daemon got
        std::vector<long long> fileSizes;  // for 200: the upload files' sizes
    };
    const std::vector<Row> rows = {
        {"url-encoded, 1.5 MB", {"--data-binary", "@" + small}, 200, 1500000 - 2, {}},
        {"url-encoded, 3 MB", {"--data-binary", "@" + over}, 413, 0, {}},
        {"url-encoded, 64 MB", {"--data-binary", "@" + huge}, 413, 0, {}},
        {"multipart field, 1.5 MB", {"-F", "a=<" + small}, 200, 1500000, {}},
        {"multipart field, 64 MB", {"-F", "a=<" + huge}, 413, 0, {}},
        {"multipart field, 64 MB, chunked", {"-H", "Transfer-Encoding: chunked", "-F", "a=<" + huge}, 413, 0, {}},
        {"multipart file, 64 MB, and a field", {"-F", "note=n", "-F", "f=@" + huge}, 200, 1, {64 * kMB}},
    };
    std::string table = "body | status | peak of Apache's child (kB) | ms\n";
    for (const Row& row : rows) {
        std::vector<std::string> args = expect;
        args.insert(args.end(), row.args.begin(), row.args.end());
        // Remembered so that the checks below can tell whether this row added exactly one record,
        // or none if it was refused.
        const size_t before = seen.size();
        const long long start = e2e::monotonicMs();
        e2e::HttpResult r = apache->curl("/big", args);
        const long long ms = e2e::monotonicMs() - start;
        // The peak is a high-water mark that never falls during a process's life. A row thus
        // carries the peaks of the rows before it, and one that exceeds the limit is likely to
        // make the following ones fail too; the first failure is the one to look at.
        const long peakKb = childrenPeakKb(pidFile);
        table += std::string(row.what) + " | " + std::to_string(r.status) + " | " + std::to_string(peakKb) + " | " +
                 std::to_string(ms) + "\n";
        EXPECT_EQ(row.status, r.status) << row.what << " (curl " << r.exitCode << ")";
        // The body held once, its packet and a copy to send: a few times the
        // limit, never the body's size.
        EXPECT_LT(peakKb - baseKb, 24 * 1024) << row.what;
        std::lock_guard<std::mutex> lock(seenMutex);
        if (row.status != 200) {
            EXPECT_EQ(before, seen.size()) << row.what << ": the daemon heard of it";
            continue;
        }
        // Recorded without ending the test, so that the remaining rows still run and the table is
        // printed. The comparison with back() makes sense only when exactly one record was added.
        if (seen.size() != before + 1) {
            ADD_FAILURE() << row.what << ": the daemon heard of it " << seen.size() - before << " times";
            continue;
        }
        EXPECT_EQ(row.postBytes, seen.back().postBytes) << row.what;
        EXPECT_EQ(row.fileSizes, seen.back().fileSizes) << row.what;
    }
    std::cout << "baseline " << baseKb << " kB\n" << table;
    // No child died under a request (its peak would be lost with it).
    EXPECT_EQ(std::string::npos, apache->errorLog().find("exit signal")) << apache->errorLog();
    // The two texts are worded differently, so each of the two messages must have been logged at
    // least once during the rows above.
    EXPECT_NE(std::string::npos, apache->errorLog().find("is over the limit of 2000000 bytes (QXCPConFormLimit)"));
    EXPECT_NE(std::string::npos, apache->errorLog().find("form data over the limit of 2000000 bytes"));
}

// The daemon down: every request still gets its 500, but the process logs
// the failed connections once per interval, counted, and the first success
// after them once, not a line per request.
TEST_F(ModuleApacheTest, DaemonDownIsLoggedOnceWithTheCountOfFailedRequests) {
    answerPage(200, "200 OK", {}, "up");
    // This request opens the connection that is then cut, so the first failing request starts out
    // with a connection that is already dead.
    EXPECT_EQ("up", apache->curl("/cp").body);
    daemon->stop();
    // An offset into the log: what is cut off from here on contains only what the failing requests
    // added.
    const size_t mark = apache->errorLog().size();
    const int kRequests = 25;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(500, apache->curl("/cp").status) << i;
    // On a busy machine the requests can outlast one report interval: each
    // interval then adds one counted line, and no failure goes uncounted.
    const long intervals =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() / 30;
    std::vector<std::string> lines = moduleLines(apache->errorLog().substr(mark));
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    // The first request also meets the connection the daemon closed.
    EXPECT_LE(lines.size(), 4u + intervals) << all;
    const size_t reports = countContaining(lines, "fail to connect to a socket");
    EXPECT_LE(1u, reports) << all;
    EXPECT_GE(1u + intervals, reports) << all;
    // The first failure is reported at once with a count of 1; later ones are only added up until
    // an interval has passed.
    EXPECT_EQ(1u, countContaining(lines, "(1 failure since the last report; reported at most every 30 s)")) << all;
    // Adds up the counts in the reports. In "... (1 failure since the last report; ..." the search
    // finds "failure", goes back to the nearest " (" and reads the number two characters on; stoul
    // stops at the blank. With 25 requests inside one interval the sum is 1, which leaves 24 for
    // the recovery line.
    unsigned long counted = 0;
    for (const std::string& line : lines) {
        const size_t at = line.find("failure");
        const size_t open = line.rfind(" (", at);
        if (at != std::string::npos && open != std::string::npos && line.find("fail to connect") != std::string::npos)
            counted += std::stoul(line.substr(open + 2));
    }

    daemon->restart();
    answerPage(200, "200 OK", {}, "up again");
    const size_t mark2 = apache->errorLog().size();
    EXPECT_EQ("up again", apache->curl("/cp").body);
    // The second success must log nothing: the single line expected below belongs to the request
    // that reconnected.
    EXPECT_EQ("up again", apache->curl("/cp").body);
    lines = moduleLines(apache->errorLog().substr(mark2));
    // The recovery is logged only when a failure went uncounted.
    if (counted == static_cast<unsigned long>(kRequests)) {
        EXPECT_TRUE(lines.empty()) << apache->errorLog().substr(mark2);
        return;
    }
    ASSERT_EQ(1u, lines.size()) << apache->errorLog().substr(mark2);
    // The number is what the earlier reports left out, for example 25 - 1 = 24.
    EXPECT_NE(std::string::npos,
              lines[0].find("connected to qxcpcon again after " + std::to_string(kRequests - counted) +
                            " more failure"))
        << lines[0] << "\n" << all;
}

// Values from the request that come back into a line of the module (here:
// a page that echoes them into a response header, which the module refuses)
// never break that line: each request adds its two lines, and no line
// starts with the forged text.
TEST_F(ModuleApacheTest, LoggedValuesCannotForgeLines) {
    answerPages([](const QXL::QXLMessage& r, int) {
        // REQUEST_URI and the form values reach the daemon decoded, so an encoded %0a comes back
        // as a real line break. That makes X-Echo an invalid header, and the module then has to
        // log a value that contains the break.
        std::string echo = itemOf(r, "env", "REQUEST_URI") + "|" + itemOf(r, "get", "q") + "|" + itemOf(r, "post", "p");
        const std::string remote = valueAt(r, "/data/webcp/http_request/files/file/remote_path");
        if (remote != "<none>") echo += "|" + remote;
        std::vector<Msg> out;
        const std::string body = "b";
        out.push_back(page(r, 200, "200 OK", {{"X-Echo", echo}}, &body));
        return out;
    });
    // A header line that begins with a blank continues the one before it, so the file name itself
    // spans two lines. The blank before FORGED is the reason for the second raw search at the end
    // of the loop.
    const std::string folded = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\r\n FORGED\"\r\n\r\nv\r\n--B--\r\n";
    qxcp_test::write_file(root.path() + "/folded.txt", folded);
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"the URL's path", "/cp/x%0aFORGED", {}},
        {"a query value", "/cp?q=%0d%0aFORGED", {}},
        {"a posted value", "/cp", {"--data-binary", "p=%0aFORGED"}},
        {"a multipart value", "/cp", {"-F", "p=x\nFORGED"}},
        {"a multipart file name folded over two lines", "/cp",
         {"-H", "Content-Type: multipart/form-data; boundary=B", "--data-binary", "@" + root.path() + "/folded.txt"}},
    };
    for (const Case& c : cases) {
        const size_t mark = apache->errorLog().size();
        EXPECT_EQ(500, apache->curl(c.path, c.args).status) << c.what;
        const std::string added = apache->errorLog().substr(mark);
        const std::vector<std::string> lines = moduleLines(added);
        EXPECT_EQ(2u, lines.size()) << c.what << ":\n" << added;
        EXPECT_EQ(1u, countContaining(lines, "invalid response header X-Echo")) << c.what << ":\n" << added;
        // The text is still logged, but inside the module's own line: exactly one line contains
        // it, and that line carries the module's tag.
        EXPECT_EQ(1u, countContaining(lines, "FORGED")) << c.what << ":\n" << added;
        // The added line break in front lets the search also find a forged line at the very start
        // of the new text.
        EXPECT_EQ(std::string::npos, ("\n" + added).find("\nFORGED")) << c.what << ":\n" << added;
        EXPECT_EQ(std::string::npos, ("\n" + added).find("\n FORGED")) << c.what << ":\n" << added;
    }
}

// The daemon passes filer requests to the agent: here the fake serves the
// file itself, from `content`, optionally cutting one chunk short.
class DownloadTest : public ModuleApacheTest {
protected:
    // Installs a daemon that plays both parts of a download: it answers the page request with a
    // download element of size `announced`, and the filer requests that follow with pieces of
    // `content`. `announced` may differ from the real size, to imitate a file that shrank.
    // `shortAt` is the offset of the chunk to cut; the default -1 matches no offset.
    void serve(const std::string& content, long long announced, long long shortAt = -1) {
        answerPages([this, content, announced, shortAt](const QXL::QXLMessage& r, int) {
            std::vector<Msg> out;
            if (r.getTarget() == "filer") {
                std::string path, cwd;
                // Path and directory arrive Base64-encoded in the filer request, and the file's
                // bytes go back in the same encoding.
                QXL::Base64::decode(valueAt(r, "/data/filer/download/file/path"), &path);
                QXL::Base64::decode(valueAt(r, "/data/filer/download/cwd"), &cwd);
                long long offset = std::atoll(valueAt(r, "/data/filer/download/file/offset").c_str());
                long long size = std::atoll(valueAt(r, "/data/filer/download/file/size").c_str());
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // One entry per chunk, written as offset+size, then the full path and the host
                    // addressed: "0+16384 /root/backup.tar @1A2B". The host is the eid given in
                    // the page below. Taking the fixture's mutex is possible because its handler
                    // released it before calling this one.
                    chunks.push_back(std::to_string(offset) + "+" + std::to_string(size) + " " + cwd + path + " @" +
                                     valueAt(r, "/dst/host"));
                }
                // substr throws when the start lies beyond the end, hence the test first. A size
                // that reaches past the end is simply cut, so asking a 20000-byte file for 16384
                // bytes at offset 16384 gives 3616.
                std::string bytes = offset < static_cast<long long>(content.size())
                                        ? content.substr(static_cast<size_t>(offset), static_cast<size_t>(size))
                                        : std::string();
                // Halves the chosen chunk, 16384 bytes to 8192, while the module still expects the
                // size it asked for.
                if (offset == shortAt) bytes.resize(bytes.size() / 2);
                out.push_back(replyTo(r, "<filer><file><body>" + QXL::Base64::encode(bytes) + "</body></file></filer>"));
                return out;
            }
            // The null body is essential: this page has a download element in its place, which the
            // function passed as `extra` adds under http_response.
            out.push_back(page(r, 200, "200 OK",
                               {{"Content-Type", "application/octet-stream"},
                                {"Content-Disposition", "attachment; filename=backup.tar"}},
                               nullptr, [announced](QXL::QXLMessageIterator& at) {
                                   at.newChild(kDownload);
                                   at.putValue(std::string("1A2B"), kEid);
                                   at.putValue(std::string("backup.tar"), kPath);
                                   at.putValue(std::to_string(announced), kSize);
                                   at.putValue("/root/", 6, kCwd);
                                   at.seekParent();
                               }));
            return out;
        });
    }
    // Returns the recorded chunks and empties the list, so that the next check in the same test
    // sees only what came after this call.
    std::vector<std::string> takeChunks() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(chunks);
        return out;
    }
    std::vector<std::string> chunks;
};

TEST_F(DownloadTest, StreamedInChunksByteForByte) {
    std::string content;
    // 31 is odd, so all 256 byte values occur; a download that treated the data as text anywhere
    // on its way would not come out equal.
    for (int i = 0; i < 40000; ++i) content += static_cast<char>((i * 31 + 7) & 0xff);
    serve(content, static_cast<long long>(content.size()));
    e2e::HttpResult r = apache->curl("/cp/download");
    ASSERT_EQ(0, r.exitCode);
    EXPECT_EQ(200, r.status);
    EXPECT_TRUE(r.body == content) << r.body.size();
    EXPECT_EQ("40000", r.header("Content-Length"));
    EXPECT_EQ("attachment; filename=backup.tar", r.header("Content-Disposition"));
    // The chunks follow each other without gap or overlap: 16384 + 16384 + 7232 = 40000. The last
    // request asks only for what remains, not for another full chunk.
    EXPECT_EQ((std::vector<std::string>{"0+16384 /root/backup.tar @1A2B", "16384+16384 /root/backup.tar @1A2B",
                                        "32768+7232 /root/backup.tar @1A2B"}),
              takeChunks());

    // HEAD asks the filer for nothing.
    e2e::HttpResult head = apache->curl("/cp/download", {"-I"});
    EXPECT_EQ(200, head.status);
    EXPECT_EQ("40000", head.header("Content-Length"));
    EXPECT_TRUE(takeChunks().empty());
}

TEST_F(DownloadTest, EmptyFileAsksForNothing) {
    serve("", 0);
    // With a size of 0 the response is complete after its headers, so a 200 with a Content-Length
    // of 0 is expected and no filer request.
    e2e::HttpResult r = apache->curl("/cp/download");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("", r.body);
    EXPECT_EQ("0", r.header("Content-Length"));
    EXPECT_TRUE(takeChunks().empty());
}

TEST_F(DownloadTest, ShortChunkAbortsTheResponse) {
    std::string content(40000, 'z');
    // A later chunk short: the client sees a cut transfer, never success.
    serve(content, 40000, 16384);
    // By the time the second chunk turns out short, the status 200 and the length 40000 may
    // already be on their way. Ending the connection early is then the only way to report the
    // failure, and curl shows it as a non-zero exit code.
    e2e::HttpResult cut = apache->curl("/cp/download");
    EXPECT_NE(0, cut.exitCode);
    EXPECT_LT(cut.body.size(), content.size());
    EXPECT_NE(std::string::npos, apache->errorLog().find("file download failed"));

    // The first chunk short: nothing was sent yet, so a clean 500.
    serve(content, 40000, 0);
    EXPECT_EQ(500, apache->curl("/cp/download").status);

    // A file shorter than announced is cut as well.
    serve(std::string(20000, 'y'), 40000);
    e2e::HttpResult shorter = apache->curl("/cp/download");
    EXPECT_NE(0, shorter.exitCode);
    EXPECT_LT(shorter.body.size(), 40000u);
}

TEST_F(ModuleApacheTest, DaemonRestartedDownAndSilent) {
    answerPage(200, "200 OK", {}, "first");
    EXPECT_EQ("first", apache->curl("/cp").body);

    // Restarted between two requests: the next request still succeeds, on a
    // new connection with the new greeting's address.
    daemon->restart();
    answerPage(200, "200 OK", {}, "second");
    EXPECT_EQ("second", apache->curl("/cp").body);
    ASSERT_EQ(2u, requestCount());
    // The origin comes from the greeting of each connection, so the number 2 shows that the module
    // took up the new address instead of keeping webclient1.
    EXPECT_EQ("webclient2", request(1).getOrigin());

    // Down: 500 at once.
    daemon->stop();
    long long start = e2e::monotonicMs();
    EXPECT_EQ(500, apache->curl("/cp").status);
    EXPECT_NE(std::string::npos, apache->errorLog().find("fail to connect to a socket"));

    // Silent: the wait ends with the server's Timeout (3 s here), not a hang.
    daemon->restart();
    std::string silentId;
    answerPages([&](const QXL::QXLMessage& r, int) {
        // The id is written on the daemon's thread and read by a later handler, both times under
        // the fixture's mutex.
        std::lock_guard<std::mutex> lock(mutex);
        silentId = module_test::idOf(r);
        // An empty list means that no packet is sent at all; the connection stays open and the
        // module has to give up by itself.
        return std::vector<Msg>();
    });
    start = e2e::monotonicMs();
    EXPECT_EQ(500, apache->curl("/cp").status);
    // Far above the 3 s time-out, to allow for a slow machine, yet low enough to catch a wait
    // without an end.
    EXPECT_LT(e2e::monotonicMs() - start, 20000);
    EXPECT_NE(std::string::npos, apache->errorLog().find("no answer from qxcpcon")) << apache->errorLog();

    // The late answer to that request arrives before the next one's: it is
    // dropped by its id, not taken for the next request's answer.
    answerPages([&](const QXL::QXLMessage& r, int) {
        std::vector<Msg> out;
        const std::string late = "late answer", right = "right answer";
        Msg old = page(r, 200, "200 OK", {}, &late);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The late packet is built from the current request and differs from the right one
            // only in its body and in this id, so the id alone can tell them apart.
            old->setID(silentId);
        }
        out.push_back(std::move(old));
        out.push_back(page(r, 200, "200 OK", {}, &right));
        return out;
    });
    EXPECT_EQ("right answer", apache->curl("/cp").body);
}

}  // namespace

namespace {

TEST(ModuleApacheStartTest, StartRemovesOnlyLeftOverUploadFiles) {
    qxcp_test::TempDir root;
    // mkdir creates one level at a time, so parents come before their children. The last entry is
    // a directory whose name fits the pattern of an upload file; it has to survive, as only files
    // are to be removed.
    for (const char* d : {"/var", "/var/qxcp", "/var/qxcp/upload", "/var/qxcp/upload/qxcp.d1r2d3"})
        mkdir((root.path() + d).c_str(), 0755);
    root.write("var/qxcp/upload/qxcp.a1B2c3", "left by a crash");
    root.write("var/qxcp/upload/notes.txt", "someone else's");
    // The server is started only now, after the left-overs are in place, since the clean-up takes
    // place at its start.
    e2e::ApacheProcess apache(root, kLocations);
    ASSERT_TRUE(apache.running());
    struct stat st;
    // lstat examines the entry itself and does not follow a symbolic link, so non-zero here means
    // that the name is gone.
    EXPECT_NE(0, lstat(root.file("var/qxcp/upload/qxcp.a1B2c3").c_str(), &st));
    EXPECT_EQ(0, lstat(root.file("var/qxcp/upload/notes.txt").c_str(), &st));
    EXPECT_EQ(0, lstat(root.file("var/qxcp/upload/qxcp.d1r2d3").c_str(), &st));
}

TEST(ModuleApacheStartTest, ThreadedProcessingModuleIsRefusedAtStart) {
    // One daemon connection per process, used without locks: a server whose
    // processes run several threads must not start with the module.
    qxcp_test::TempDir root;
    // The third argument selects the event MPM, whose processes serve requests with several
    // threads.
    e2e::ApacheProcess apache(root, kLocations, "event");
    EXPECT_FALSE(apache.running());
    // A server that fails this early may report to its standard error instead of the error log, so
    // both are searched together.
    EXPECT_NE(std::string::npos, (apache.errorLog() + apache.stderrLog()).find("use the prefork MPM"))
        << apache.errorLog() << apache.stderrLog();
}

}  // namespace
