// The whole panel (panel_fixture.h) driven with curl over pages of its own
// (tests/e2e/pages/http): what a page's http: elements make of the HTTP
// response (status lines, headers, cookies, redirects, a missing or bad
// status), authentication-only locations, form data and upload files as the
// page sees them, and downloads streamed from the agent's filer.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/panel_fixture.h"

namespace {

using namespace panel_test;

const std::string kPages = QXCP_SOURCE_DIR "/tests/e2e/pages/http";
// The demo container ct101.
const char kDemoContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// `text` for a query string or a url-encoded body: every byte but letters
// and digits as %XX.
std::string urlEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// What a log gained since a point: logs only grow during a test.
struct LogMark {
    explicit LogMark(const std::string& text) : size(text.size()) {}
    std::string since(const std::string& text) const { return size <= text.size() ? text.substr(size) : text; }
    size_t size;
};

// The text between the first `open` of `text` and the next `close`.
std::string textBetween(const std::string& text, const std::string& open, const std::string& close) {
    size_t start = text.find(open);
    if (start == std::string::npos) return "<none>";
    start += open.size();
    return text.substr(start, text.find(close, start) - start);
}

// The parts of `text` between the separators.
std::vector<std::string> fieldsOf(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t end; (end = text.find(separator, pos)) != std::string::npos; pos = end + 1)
        out.push_back(text.substr(pos, end - pos));
    out.push_back(text.substr(pos));
    return out;
}

// The module's name of an upload file: "qxcp." and six letters or digits.
bool isUploadName(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 5, "qxcp.") != 0) return false;
    for (size_t i = 5; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The upload directory's entries (no "." and "..").
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

class PanelHttp : public Panel {
protected:
    // The test pages, and a ticket of the demo administrator for the
    // requests that are to reach a page rather than the log-on page.
    void startPages(const std::string& server = "") {
        ASSERT_NO_FATAL_FAILURE(start(kPages, server));
        ticket = agentTicket();
        ASSERT_FALSE(ticket.empty()) << diagnostics();
    }

    HttpResult loggedOn(const std::string& path, std::vector<std::string> args = {}) {
        args.insert(args.end(), {"-b", "qxcpSession=" + ticket});
        return apache->curl(path, args);
    }

    std::string ticket;
};

TEST_F(PanelHttp, ThePageSetsStatusLineHeadersCookiesAndRedirects) {
    ASSERT_NO_FATAL_FAILURE(startPages());
    qxcp_test::write_file(apache->docs() + "/static.txt", "static file");

    using Headers = std::vector<std::pair<std::string, std::string> >;
    const char kRespondPage[] = "<p id=\"page\">respond</p>";
    struct Case {
        const char* what;
        std::vector<std::string> query;  // "status" and "h" (NAME:VALUE) items of the page respond
        std::vector<std::string> curlArgs;
        int status;
        std::string statusLine;  // "": not looked at
        Headers headers;         // each one's whole value
        std::vector<std::string> cookies;
        std::string body;           // a part of it
        std::string daemonLogged;   // "": not looked at
        std::string moduleLogged;   // "": no line of the module's expected
    } cases[] = {
        {"status line, headers and two cookies",
         {"status=201 Made Here", "h=Content-Type:Text/Plain; charset=UTF-8", "h=X-Panel:one", "h=X-Panel:two",
          "h=Set-Cookie:qxcpSession=t1; Path=/cp", "h=Set-Cookie:qxcpVEID=101; Path=/cp"},
         {}, 201, "201 Made Here", {{"Content-Type", "text/plain; charset=UTF-8"}, {"X-Panel", "one, two"}},
         {"qxcpSession=t1; Path=/cp", "qxcpVEID=101; Path=/cp"}, kRespondPage, "", ""},
        {"a reason phrase of the page's own", {"status=404 Not Here"}, {}, 404, "404 Not Here", {}, {}, kRespondPage,
         "", ""},
        {"a second status is an ordinary header", {"status=200 OK", "h=Status:201 Created"}, {}, 200, "200 OK",
         {{"Status", "201 Created"}}, {}, kRespondPage, "", ""},
        {"status 200 with a Location of the site: the target served in place, as GET",
         {"status=200 OK", "h=Location:/static.txt"}, {"--data", "a=1"}, 200, "", {}, {}, "static file", "", ""},
        {"... also when the target is a page",
         {"status=200 OK", "h=Location:/cp/respond?status=202%20Inner&h=X-Inner:yes"}, {"--data", "a=1"}, 202,
         "202 Inner", {{"X-Inner", "yes"}}, {}, kRespondPage, "", ""},
        {"status 200 with a Location elsewhere: 302", {"status=200 OK", "h=Location:http://example.invalid/x"}, {},
         302, "", {{"Location", "http://example.invalid/x"}}, {}, "", "", ""},
        {"a 302 of the page with its body", {"status=302 Found", "h=Location:/cp/elsewhere"}, {}, 302, "302 Found",
         {{"Location", "/cp/elsewhere"}}, {}, kRespondPage, "", ""},
        {"no status", {"h=Content-Type:text/html"}, {}, 500, "", {}, {}, "", "", "cannot get response status"},
        {"a status without a number", {"status=OK then"}, {}, 500, "", {}, {}, "",
         "invalid HTTP response status in XSLT transformation result", "cannot get response status"},
        {"a header without a value", {"status=200 OK", "h=X-Empty:"}, {}, 500, "", {}, {}, "",
         "invalid http:header node", "cannot find neither body nor download"},
    };
    for (const Case& c : cases) {
        std::string query;
        for (const std::string& item : c.query) {
            size_t eq = item.find('=');
            query += (query.empty() ? "?" : "&") + item.substr(0, eq + 1) + urlEncoded(item.substr(eq + 1));
        }
        LogMark daemonMark(daemon.mainLog()), moduleMark(apache->errorLog());
        HttpResult r = loggedOn("/cp/respond" + query, c.curlArgs);
        const std::string moduleLog = moduleMark.since(apache->errorLog());
        EXPECT_EQ(c.status, r.status) << c.what << ": " << textOf(r) << moduleLog;
        if (!c.statusLine.empty()) {
            EXPECT_EQ(c.statusLine, r.statusLine) << c.what;
        }
        for (const auto& h : c.headers) EXPECT_EQ(h.second, r.header(h.first)) << c.what << ": " << h.first;
        EXPECT_EQ(c.cookies, r.all("Set-Cookie")) << c.what;
        EXPECT_TRUE(has(r.body, c.body)) << c.what << ": " << textOf(r);
        if (!c.daemonLogged.empty()) {
            EXPECT_TRUE(has(daemonMark.since(daemon.mainLog()), c.daemonLogged)) << c.what << ": " << daemon.mainLog();
        }
        if (!c.moduleLogged.empty()) {
            EXPECT_TRUE(has(moduleLog, c.moduleLogged)) << c.what << ": " << moduleLog;
        } else {
            // Apache's own lines (a busy machine makes it log its worker limit) are not the module's.
            std::string moduleLines;
            std::istringstream lines(moduleLog);
            for (std::string line; std::getline(lines, line);)
                if (has(line, "[qxcp:")) moduleLines += line + "\n";
            EXPECT_EQ("", moduleLines) << c.what;
        }
    }
}

TEST_F(PanelHttp, AnAuthenticationOnlyLocationLetsTheFileThroughOnlyWithASession) {
    ASSERT_NO_FATAL_FAILURE(startPages("<Location /auth>\n  SetHandler qxcp-handler\n  QXCPConActionType AuthOnly\n"
                                       "  QXCPConAuthType clusteruser\n</Location>\n"));
    mkdir((apache->docs() + "/auth").c_str(), 0755);
    qxcp_test::write_file(apache->docs() + "/auth/secret.txt", "the protected file");
    const std::string stranger = "0123456789abcdef0123456789abcdef";

    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> curlArgs;
        int status;
        std::string statusLine;
        std::string body;  // a part of it
    } cases[] = {
        {"the session's cookie", "/auth/secret.txt", {"-b", "qxcpSession=" + ticket}, 299, "299 TicketAuthOK",
         "the protected file"},
        {"the ticket in the query", "/auth/secret.txt?LoginTicket=" + ticket, {}, 299, "299 TicketAuthOK",
         "the protected file"},
        {"granted, but nothing there: the web server's own answer", "/auth/none.txt", {"-b", "qxcpSession=" + ticket},
         404, "", ""},
        {"no session", "/auth/secret.txt", {}, 403, "403 Forbidden", "<p id=\"error\">403</p>"},
        {"a ticket nobody issued", "/auth/secret.txt", {"-b", "qxcpSession=" + stranger}, 403, "403 Forbidden",
         "<p id=\"error\">403</p>"},
    };
    for (const Case& c : cases) {
        HttpResult r = apache->curl(c.path, c.curlArgs);
        EXPECT_EQ(c.status, r.status) << c.what << ": " << textOf(r) << diagnostics();
        if (!c.statusLine.empty()) {
            EXPECT_EQ(c.statusLine, r.statusLine) << c.what;
        }
        EXPECT_TRUE(has(r.body, c.body)) << c.what << ": " << textOf(r);
        if (c.status != 299) {
            EXPECT_FALSE(has(r.body, "the protected file")) << c.what;
        }
    }
}

TEST_F(PanelHttp, FormDataReachesThePageDecoded) {
    ASSERT_NO_FATAL_FAILURE(startPages());
    std::string large, largeLines;
    for (int i = 0; large.size() < 150000; ++i) {
        const std::string name = "f" + std::to_string(i), value = std::to_string(i * 7) + " & " + std::to_string(i);
        large += (large.empty() ? "" : "&") + name + "=" + urlEncoded(value);
        largeLines += "post " + name + "=" + value + "\n";
    }
    qxcp_test::write_file(root.path() + "/large.txt", large);

    struct Case {
        const char* what;
        std::string query;
        std::vector<std::string> curlArgs;
        std::string lines;  // the page's whole text
    } cases[] = {
        {"url-encoded: percent and plus, a pair without '=' is a name with an empty value, a name that is no XML "
         "name ends the pairs; the page gets what was typed, kp:param resolves references once",
         "?q=1+2&r=%3F%26&s=%26lt%3B",
         {"--data-binary",
          "a=%41+b&c&d=3&x=%20%20a+%26amp%3Blt%3B+b%20%20&u=caf%C3%A9+%2B%26%3D&v=%3Cb%3E%26&1bad=x&after=lost"},
         "post a=A b\npost c=\npost d=3\npost x=  a &amp;lt; b  \npost u=caf\xc3\xa9 +&=\npost v=<b>&\nget q=1 2\n"
         "get r=?&\nget s=&lt;\nparam post=a &lt; b\n"},
        {"multipart: the values as they stand", "",
         {"--form-string", "x= a &amp;lt; b ", "--form-string", "plus=a+b%41", "--form-string", "u=caf\xc3\xa9"},
         "post x= a &amp;lt; b \npost plus=a+b%41\npost u=caf\xc3\xa9\nparam post=a &lt; b\n"},
        {"a large url-encoded body, every pair", "", {"--data-binary", "@" + root.path() + "/large.txt"},
         largeLines},
        {"the query alone: kp:param looks for posted parameters", "?x=1", {}, "get x=1\n"},
    };
    for (const Case& c : cases) {
        HttpResult r = loggedOn("/cp/form" + c.query, c.curlArgs);
        EXPECT_EQ(200, r.status) << c.what << ": " << textOf(r) << diagnostics();
        EXPECT_TRUE(r.body == c.lines) << c.what << ":\n" << r.body.substr(0, 2000);
    }

    // A chunked url-encoded body has no length the module can read ahead.
    LogMark moduleMark(apache->errorLog());
    HttpResult chunked = loggedOn("/cp/form", {"-H", "Transfer-Encoding: chunked", "--data-binary", "a=1"});
    EXPECT_EQ(411, chunked.status) << textOf(chunked);
    EXPECT_TRUE(has(moduleMark.since(apache->errorLog()), "Can't create XML packet")) << apache->errorLog();
}

TEST_F(PanelHttp, UploadFilesAreThereForThePageAndGoneAfterIt) {
    ASSERT_NO_FATAL_FAILURE(startPages());
    std::string binary;
    for (int i = 0; i < 40000; ++i) binary += static_cast<char>((i * 31 + i / 256) & 0xff);
    qxcp_test::write_file(root.path() + "/data.bin", binary);
    qxcp_test::write_file(root.path() + "/notes.txt", "two\nlines\n");

    // The page's input stylesheet asks the agent, which answers late: the
    // request is in progress meanwhile, and so are its upload files.
    ASSERT_NO_FATAL_FAILURE(agentFault("once delay system/ping 700"));
    struct Seen {
        unsigned mode;
        std::string content;
    };
    std::map<std::string, Seen> seen;
    std::atomic<bool> done(false);
    std::thread watcher([&] {
        while (!done) {
            for (const std::string& name : entriesOf(apache->uploadDir())) {
                const std::string path = apache->uploadDir() + "/" + name;
                struct stat st;
                std::string content = qxcp_test::read_file(path);
                // Seen whole: the module has written it before it asked the daemon.
                if (stat(path.c_str(), &st) == 0 && static_cast<off_t>(content.size()) == st.st_size)
                    seen[path] = Seen{static_cast<unsigned>(st.st_mode & 07777), content};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    HttpResult r = loggedOn("/cp/slowform", {"-F", "note=hello", "-F",
                                             "file=@" + root.path() + "/data.bin;filename=C:\\x\\data.bin",
                                             "-F", "notes=@" + root.path() + "/notes.txt;type=text/plain"});
    done = true;
    watcher.join();
    ASSERT_EQ(200, r.status) << textOf(r) << diagnostics();

    // The page's lines: the field, then one record per file.
    const std::vector<std::string> lines = fieldsOf(r.body, '\n');
    ASSERT_EQ(4u, lines.size()) << r.body;  // the last one empty
    EXPECT_EQ("post note=hello", lines[0]);
    struct Expected {
        const char* input;
        const char* remote;
        const char* type;
        const std::string* content;
    };
    const std::string notes = "two\nlines\n";
    const Expected expected[] = {{"file", "data.bin", "application/octet-stream", &binary},
                                 {"notes", "notes.txt", "text/plain", &notes}};
    std::set<std::string> paths;
    for (size_t i = 0; i < 2; ++i) {
        // file INPUT|LOCAL|REMOTE|TYPE
        const std::vector<std::string> f = fieldsOf(lines[i + 1], '|');
        ASSERT_EQ(4u, f.size()) << lines[i + 1];
        EXPECT_EQ(std::string("file ") + expected[i].input, f[0]);
        EXPECT_EQ(expected[i].remote, f[2]);
        EXPECT_EQ(expected[i].type, f[3].substr(std::min(f[3].size(), f[3].find_first_not_of(' '))));
        const std::string path = f[1];
        const std::string dir = apache->uploadDir() + "/";
        EXPECT_TRUE(path.compare(0, dir.size(), dir) == 0 && isUploadName(path.substr(dir.size()))) << path;
        paths.insert(path);
        ASSERT_TRUE(seen.count(path)) << path << " was not there during the request";
        EXPECT_EQ(0600u, seen[path].mode) << path;
        EXPECT_TRUE(seen[path].content == *expected[i].content) << path;
    }
    EXPECT_EQ(2u, paths.size());
    EXPECT_TRUE(e2e::waitFor([&] { return entriesOf(apache->uploadDir()).empty(); }, 5000))
        << "left in the upload directory: " << entriesOf(apache->uploadDir()).size();
}

TEST_F(PanelHttp, DownloadsComeFromTheAgentsFilerInChunks) {
    const std::string agentLog = root.path() + "/agent-messages.log";
    agentArgs.insert(agentArgs.end(), {"--log", agentLog});
    ASSERT_NO_FATAL_FAILURE(startPages());
    // The container's files in the agent's directory.
    const std::string files = e2e::agentDir(root.path()) + "/env/" + kDemoContainer;
    ASSERT_EQ(0, mkdir((e2e::agentDir(root.path()) + "/env").c_str(), 0700));
    ASSERT_EQ(0, mkdir(files.c_str(), 0700));
    std::string content;
    for (size_t i = 0; content.size() < 3 * 16384 + 1000; ++i) content += static_cast<char>((i * 7 + i / 256) & 0xff);
    qxcp_test::write_file(files + "/backup.bin", content);
    qxcp_test::write_file(files + "/empty.bin", "");
    const std::string size = std::to_string(content.size());

    // The chunks the filer was asked for since a point of its log, as
    // "offset+size".
    auto chunksSince = [&](const LogMark& mark) {
        std::vector<std::string> out;
        for (const std::string& line : fieldsOf(mark.since(qxcp_test::read_file(agentLog)), '\n')) {
            if (!has(line, "<filer>")) continue;
            const std::string file = textBetween(line, "<file>", "</file>");
            out.push_back(textBetween(file, "<offset>", "</offset>") + "+" + textBetween(file, "<size>", "</size>"));
        }
        return out;
    };

    struct Case {
        const char* what;
        std::string query;
        bool head;
        int status;
        std::string length;  // Content-Length
        const std::string* body;
        std::vector<std::string> chunks;
    } cases[] = {
        {"chunks of 16384 bytes and the remainder", "path=/backup.bin&size=" + size, false, 200, size, &content,
         {"0+16384", "16384+16384", "32768+16384", "49152+1000"}},
        {"HEAD asks for no chunk", "path=/backup.bin&size=" + size, true, 200, size, nullptr, {}},
        {"an empty file asks for no chunk", "path=/empty.bin&size=0", false, 200, "0", nullptr, {}},
        {"a file the agent does not have", "path=/missing.bin&size=10", false, 500, "", nullptr, {"0+10"}},
    };
    for (const Case& c : cases) {
        LogMark mark(qxcp_test::read_file(agentLog)), moduleMark(apache->errorLog());
        std::vector<std::string> args;
        if (c.head) args.push_back("-I");
        HttpResult r = loggedOn("/cp/download?" + c.query + "&eid=" + kDemoContainer, args);
        EXPECT_EQ(c.status, r.status) << c.what << ": " << textOf(r).substr(0, 300) << diagnostics();
        if (c.status == 200) {
            EXPECT_EQ(0, r.exitCode) << c.what;
            EXPECT_EQ(c.length, r.header("Content-Length")) << c.what;
            EXPECT_EQ("attachment; filename=backup.bin", r.header("Content-Disposition")) << c.what;
            // (curl writes the head of a HEAD request where the body goes.)
            if (!c.head) {
                EXPECT_TRUE(r.body == (c.body ? *c.body : std::string())) << c.what << ": " << r.body.size();
            }
        }
        EXPECT_EQ(c.chunks, chunksSince(mark)) << c.what;
        if (c.status == 500) {
            EXPECT_TRUE(has(moduleMark.since(apache->errorLog()), "file download failed")) << apache->errorLog();
        }
    }
}

// A web-server process keeps its connection to the daemon between
// requests; the daemon closes it after a while without traffic, and the
// process connects again for its next request.
TEST_F(PanelHttp, ConnectionsTheDaemonClosedWhileIdleAreOpenedAgain) {
    daemonSections = "  <panel_socket><idle_timeout>1</idle_timeout></panel_socket>\n";
    ASSERT_NO_FATAL_FAILURE(startPages());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            HttpResult r = loggedOn("/cp/respond?status=200%20OK");
            EXPECT_EQ(200, r.status) << round << " " << textOf(r) << diagnostics();
        }
        // Idle past the daemon's time-out (and its check once a second).
        usleep(3 * 1000 * 1000);
    }
    // A connection the daemon closed is replaced before the request is
    // written, so nothing failed on the way.
    const std::string moduleLog = apache->errorLog();
    EXPECT_FALSE(has(moduleLog, "fail to write")) << moduleLog;
    EXPECT_FALSE(has(moduleLog, "qxcpcon")) << moduleLog;
}

// A root whose log-on page and error page 500 both fail: a request without
// a session gets no page at all from the daemon.
TEST_F(PanelHttp, WhenTheErrorPageFailsTooTheModuleAnswers500AndSaysWhy) {
    const std::string pages = root.path() + "/broken";
    ASSERT_EQ(0, mkdir(pages.c_str(), 0755));
    const std::string failing =
        "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "  <xsl:template match=\"/\"><xsl:message terminate=\"yes\">broken page</xsl:message></xsl:template>\n"
        "</xsl:stylesheet>\n";
    qxcp_test::write_file(pages + "/login.xsl", failing);
    qxcp_test::write_file(pages + "/http500.xsl", failing);
    ASSERT_NO_FATAL_FAILURE(start(pages));

    HttpResult r = apache->curl("/cp/");
    EXPECT_EQ(500, r.status) << textOf(r);
    // The daemon tells how its pages failed; the module, that the daemon's
    // answer held no page (and not that it lost its connection).
    EXPECT_TRUE(has(daemon.mainLog(), "Can't process output XSL transformation for login.xsl")) << daemon.mainLog();
    EXPECT_TRUE(has(daemon.mainLog(), "Can't process output XSL transformation for http500.xsl")) << daemon.mainLog();
    const std::string moduleLog = apache->errorLog();
    EXPECT_TRUE(has(moduleLog, "invalid response packet: cannot seek \"/data/webcp/http_response\": the daemon made "
                               "no page for the request, not even an error page"))
        << moduleLog;
    EXPECT_FALSE(has(moduleLog, "not connected")) << moduleLog;

    // The connection was dropped with the unusable answer; the next request
    // connects anew, and an error page that works again answers it.
    qxcp_test::write_file(pages + "/http500.xsl", qxcp_test::read_file(kPages + "/http500.xsl"));
    HttpResult next = apache->curl("/cp/");
    EXPECT_EQ(500, next.status) << textOf(next);
    EXPECT_TRUE(has(next.body, "<p id=\"error\">500</p>")) << textOf(next) << diagnostics();
}

}  // namespace
