// The demo as ./run.sh configures it (demo_panel.h) in headless Chromium
// (Debian's chromium and chromium-driver), driven over the WebDriver
// protocol with curl: the demo administrator logs on through the login form
// and sees the node's containers, the container's owner logs on at its
// container's address and sees its container, a link from another site
// with a ticket opens the panel logged on, a user who lost the password
// logs on through the restore form, keeps a setting and logs out, and no
// page breaks the demo's content security policy. Skipped when
// chromedriver is not installed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"
#include "protocol/base64.h"

namespace {

using namespace demo_test;

const char kChromeDriver[] = "/usr/bin/chromedriver";
const char kChromium[] = "/usr/bin/chromium";

const char kElementKey[] = "\"element-6066-11e4-a52e-4f735466cecf\"";

// The string after `key` and its colon in JSON text `json`, from `from` on;
// `end` gets the position after it. Escapes are undone for \" \\ and \n.
std::string stringAfter(const std::string& json, const std::string& key, size_t from = 0, size_t* end = nullptr) {
    size_t at = json.find(key, from);
    if (at == std::string::npos) return std::string();
    at = json.find(':', at + key.size());
    if (at == std::string::npos) return std::string();
    at = json.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || json[at] != '"') return std::string();
    std::string out;
    size_t i = at + 1;
    for (; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size()) {
            ++i;
            out += json[i] == 'n' ? '\n' : json[i];
        } else {
            out += json[i];
        }
    }
    if (end) *end = i + 1;
    return out;
}

// JSON text as a string literal.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// chromedriver on a free port of its own, one browser session, every call
// through curl with a time-out.
class Browser {
public:
    // `options`: more members of goog:chromeOptions (e.g. a phone's
    // screen), each followed by a comma.
    explicit Browser(const std::string& root, const std::string& options = "") : m_root(root) {
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = e2e::freePort();
            pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                const std::string log = m_root + "/chromedriver.log";
                freopen("/dev/null", "r", stdin);
                freopen(log.c_str(), "a", stdout);
                freopen(log.c_str(), "a", stderr);
                const std::string port = "--port=" + std::to_string(m_port);
                execl(kChromeDriver, "chromedriver", port.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) return;
            if (e2e::waitFor([&] { return e2e::portAccepts(m_port); }, 15000)) {
                m_pid = pid;
            } else {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (m_pid <= 0) return;
        // Root runs Chromium only without its sandbox.
        const std::string caps = "{\"capabilities\":{\"alwaysMatch\":{\"goog:chromeOptions\":{" + options + "\"binary\":" +
                                 jsonString(kChromium) +
                                 ",\"args\":[\"--headless=new\",\"--no-sandbox\",\"--disable-gpu\","
                                 "\"--disable-dev-shm-usage\",\"--user-data-dir=" + m_root + "/chromium\"]},"
                                 // The console, where the browser reports what a
                                 // policy refused.
                                 "\"goog:loggingPrefs\":{\"browser\":\"ALL\"}}}}";
        std::string answer = call("POST", "/session", caps);
        m_session = stringAfter(answer, "\"sessionId\"");
        m_lastError = answer;
    }
    ~Browser() {
        if (!m_session.empty()) call("DELETE", "/session/" + m_session, "");
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            if (!e2e::waitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 10000)) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }

    bool ready() const { return !m_session.empty(); }
    const std::string& lastError() const { return m_lastError; }
    std::string log() const { return qxcp_test::read_file(m_root + "/chromedriver.log"); }

    void go(const std::string& url) { command("POST", "/url", "{\"url\":" + jsonString(url) + "}"); }
    std::string title() { return value(command("GET", "/title", "")); }
    std::string source() { return value(command("GET", "/source", "")); }
    // The element of a CSS selector; empty when there is none.
    std::string find(const std::string& css) {
        std::string answer =
            command("POST", "/element", "{\"using\":\"css selector\",\"value\":" + jsonString(css) + "}");
        return stringAfter(answer, kElementKey);
    }
    void type(const std::string& element, const std::string& text) {
        command("POST", "/element/" + element + "/value", "{\"text\":" + jsonString(text) + "}");
    }
    // A cookie for the current page's site.
    void setCookie(const std::string& name, const std::string& value, const std::string& path) {
        command("POST", "/cookie",
                "{\"cookie\":{\"name\":" + jsonString(name) + ",\"value\":" + jsonString(value) +
                    ",\"path\":" + jsonString(path) + "}}");
    }
    // The value of the current page's cookie of that name; empty when the
    // browser has none.
    std::string cookie(const std::string& name) {
        const std::string answer = command("GET", "/cookie/" + name, "");
        const size_t named = answer.find("\"name\"");
        return named == std::string::npos ? std::string() : stringAfter(answer, "\"value\"", named);
    }
    void click(const std::string& element) { command("POST", "/element/" + element + "/click", "{}"); }
    // A picture of the page as PNG, written to `file` when the environment
    // names a directory for them (QXCP_SCREENSHOTS), to look at by eye.
    void screenshot(const std::string& file) {
        const char* dir = std::getenv("QXCP_SCREENSHOTS");
        if (!dir || !*dir) return;
        std::string png;
        if (QXL::Base64::decode(value(command("GET", "/screenshot", "")), &png) == 0)
            std::ofstream(std::string(dir) + "/" + file, std::ios::binary) << png;
    }
    // Runs a script in the current page.
    void run(const std::string& script) {
        command("POST", "/execute/sync", "{\"script\":" + jsonString(script) + ",\"args\":[]}");
    }
    // What a script run in the current page returns, as a string.
    std::string evaluate(const std::string& script) {
        return value(command("POST", "/execute/sync", "{\"script\":" + jsonString(script) + ",\"args\":[]}"));
    }
    // The console's messages since the last call that speak of the
    // content security policy (the browser's report of what it refused).
    std::vector<std::string> policyReports() {
        std::string answer = command("POST", "/se/log", "{\"type\":\"browser\"}");
        std::vector<std::string> out;
        size_t at = 0;
        for (std::string message; !(message = stringAfter(answer, "\"message\"", at, &at)).empty();)
            if (message.find("Content Security Policy") != std::string::npos) out.push_back(message);
        return out;
    }
    // The texts of every element of a CSS selector.
    std::vector<std::string> texts(const std::string& css) {
        std::string answer =
            command("POST", "/elements", "{\"using\":\"css selector\",\"value\":" + jsonString(css) + "}");
        std::vector<std::string> out;
        size_t at = 0;
        for (std::string id; !(id = stringAfter(answer, kElementKey, at, &at)).empty();)
            out.push_back(value(command("GET", "/element/" + id + "/text", "")));
        return out;
    }

private:
    std::string command(const std::string& method, const std::string& path, const std::string& body) {
        return call(method, "/session/" + m_session + path, body);
    }
    // The string "value" of an answer.
    static std::string value(const std::string& answer) { return stringAfter(answer, "\"value\""); }
    std::string call(const std::string& method, const std::string& path, const std::string& body) {
        const std::string dir = m_root + "/";
        std::vector<std::string> args = {"curl", "-s", "--max-time", "60", "-X", method, "-H",
                                         "Content-Type: application/json", "-o", dir + "wd-answer"};
        if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
        args.push_back("http://127.0.0.1:" + std::to_string(m_port) + path);
        unlink((dir + "wd-answer").c_str());
        e2e::runProgram(args, dir + "wd-out", dir + "wd-err");
        return qxcp_test::read_file(dir + "wd-answer");
    }

    std::string m_root;
    int m_port = -1;
    pid_t m_pid = -1;
    std::string m_session;
    std::string m_lastError;
};

bool browserInstalled() { return access(kChromeDriver, X_OK) == 0 && access(kChromium, X_OK) == 0; }

// Follows the link to the container list and checks it.
void expectContainerList(Browser& browser, const std::string& diagnostics) {
    browser.click(browser.find("#containers"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("table#containers").empty(); }, 20000))
        << browser.source() << diagnostics;
    EXPECT_EQ((std::vector<std::string>{"ct101", "ct102", "ct103"}), browser.texts("td.name")) << browser.source();
    EXPECT_EQ((std::vector<std::string>{"running", "running", "stopped alert"}), browser.texts("td.status"))
        << browser.source();
    EXPECT_EQ("Containers", browser.title());
    // The page's own time, formatted by the time functions.
    const std::vector<std::string> shown = browser.texts("p#generated time");
    ASSERT_EQ(1u, shown.size()) << browser.source();
    // "YYYY-MM-DD hh:mm:ss" and the zone's name.
    const std::string pattern = "0000-00-00 00:00:00 ";
    bool formatted = shown[0].size() > pattern.size();
    for (size_t i = 0; formatted && i < pattern.size(); ++i)
        formatted = pattern[i] == '0' ? std::isdigit(static_cast<unsigned char>(shown[0][i])) != 0 : shown[0][i] == pattern[i];
    EXPECT_TRUE(formatted) << shown[0];
}

// Fills in the login form of the current page and sends it.
void logOnInTheForm(Browser& browser, const std::string& name, const std::string& password) {
    const std::string user = browser.find("#LoginUser");
    const std::string pass = browser.find("#LoginPass");
    ASSERT_FALSE(user.empty() || pass.empty()) << browser.source();
    browser.type(user, name);
    browser.type(pass, password);
    browser.click(browser.find("#submit"));
}

// Logs the demo administrator on through the form of `url` and waits for
// the page that has `shown`.
void logOnAsTheAdministrator(Browser& browser, const std::string& url, const std::string& shown,
                             const std::function<std::string()>& diagnostics) {
    browser.go(url);
    ASSERT_NO_FATAL_FAILURE(logOnInTheForm(browser, "admin", "demo-admin"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find(shown).empty(); }, 20000))
        << browser.source() << diagnostics();
}

// The pages shown since the last check broke no rule of the policy.
void expectNothingRefused(Browser& browser) {
    EXPECT_EQ(std::vector<std::string>(), browser.policyReports()) << browser.source();
}

// The browser shows the login form; with the administrator's session
// cookie it shows the first page and, through its link, the containers.
// The policy is in force: a script written into a page does not run.
TEST_F(DemoPanel, TheBrowserShowsTheLoginFormAndWithTheSessionCookieTheContainers) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    browser.go(apache->url("/cp/"));
    EXPECT_FALSE(browser.find("#LoginUser").empty() || browser.find("#LoginPass").empty()) << browser.source();
    expectNothingRefused(browser);

    const std::string ticket = agentTicket();
    ASSERT_FALSE(ticket.empty());
    browser.setCookie("qxcpSession", ticket, "/cp");
    browser.go(apache->url("/cp/"));
    ASSERT_FALSE(browser.find("#containers").empty()) << browser.source() << diagnostics();
    expectContainerList(browser, diagnostics());
    expectNothingRefused(browser);

    browser.run("var s = document.createElement('script'); s.textContent = 'document.title = \"ran\"';"
                " document.body.appendChild(s);");
    EXPECT_EQ("Containers", browser.title());
    EXPECT_FALSE(browser.policyReports().empty()) << browser.log();
}

// The form's log-on sets the cookie that carries the browser on to the
// list; a page that does not exist shows the panel's error page.
TEST_F(DemoPanel, TheDemoAdministratorLogsOnInABrowserAndSeesTheContainers) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#containers", [&] { return diagnostics(); }));
    expectContainerList(browser, diagnostics());
    expectNothingRefused(browser);

    // From the list to a container's own page, styled like the list.
    browser.click(browser.find("td.name a[href*='7c02']"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("h1#container").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Container ct102"}), browser.texts("h1#container"));
    EXPECT_EQ((std::vector<std::string>{"102"}), browser.texts("td.veid"));
    EXPECT_FALSE(browser.find("#actions input[type=submit]").empty()) << browser.source();
    EXPECT_FALSE(browser.find("link[rel=stylesheet][href='/static/panel.css']").empty()) << browser.source();
    expectNothingRefused(browser);

    browser.go(apache->url("/cp/nosuchpage"));
    EXPECT_EQ((std::vector<std::string>{"404 Not Found"}), browser.texts("h1#error")) << browser.source();
    expectNothingRefused(browser);
}

// The administrator switches the panel to German on the first page, whose
// chart image loads under the policy, and the next page stays German.
TEST_F(DemoPanel, TheAdministratorSwitchesToGermanAndSeesTheChart) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#containers", [&] { return diagnostics(); }));
    browser.click(browser.find("#lang-de"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("html[lang=de] #containers").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ("Das Panel", browser.title());
    const std::string loaded = "var i = document.getElementById('status-chart');"
                               " return i && i.complete ? String(i.naturalWidth) + 'x' + String(i.naturalHeight) : '';";
    EXPECT_TRUE(e2e::waitFor([&] { return !browser.evaluate(loaded).empty(); }, 20000)) << browser.source();
    EXPECT_EQ("400x200", browser.evaluate(loaded)) << browser.source();
    browser.screenshot("german-first-page.png");
    expectNothingRefused(browser);

    browser.click(browser.find("#containers"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("table#containers").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ("Container", browser.title());
    EXPECT_EQ((std::vector<std::string>{"Angemeldet als admin"}), browser.texts("#user"));
    expectNothingRefused(browser);
}

// Another console, a site of its own, links to the panel with its user's
// ticket in the query. The panel opens logged on, at the address without
// the ticket, which is in neither the address bar nor the history; its
// chart image loads and the next click stays logged on.
TEST_F(DemoPanel, ALinkFromAnotherSiteOpensThePanelLoggedOn) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    // The console's page is served at ct101's address: another site than
    // the node's panel at 127.0.0.1.
    const std::string console = root.path() + "/console";
    httpdExtra = "Alias /console " + console + "\n<Directory " + console + ">\n  Require all granted\n</Directory>\n";
    e2e::makeDirs(root.path(), {"/console"});
    ASSERT_NO_FATAL_FAILURE(startDemo());
    // The console's user logged on there: here, through the panel's form.
    const std::string ticket = cookieValue(logOnAt(kNodeHost, "admin", "demo-admin"), "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    std::ofstream(console + "/index.html")
        << "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Another console</title></head><body>"
        << "<a id=\"panel\" href=\"" << apache->url("/cp/?LoginTicket=" + ticket) << "\">The panel</a></body></html>";
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    browser.go(apache->url("/console/index.html", kContainerHost));
    ASSERT_EQ("Another console", browser.title()) << browser.source();
    browser.click(browser.find("#panel"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#containers").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ(apache->url("/cp/"), browser.evaluate("return location.href;"));
    EXPECT_EQ(ticket, browser.cookie("qxcpSession"));
    const std::string loaded = "var i = document.getElementById('status-chart');"
                               " return i && i.complete ? String(i.naturalWidth) + 'x' + String(i.naturalHeight) : '';";
    EXPECT_TRUE(e2e::waitFor([&] { return !browser.evaluate(loaded).empty(); }, 20000)) << browser.source();
    EXPECT_EQ("400x200", browser.evaluate(loaded)) << browser.source();
    expectNothingRefused(browser);

    browser.click(browser.find("#containers"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("table#containers").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Logged on as admin"}), browser.texts("#user"));

    // Back from the list is the panel's first page, and back from there
    // the console's.
    const std::string where = "return location.href;";
    browser.run("history.back();");
    EXPECT_TRUE(e2e::waitFor([&] { return browser.evaluate(where) != apache->url("/cp/containers"); }, 20000));
    EXPECT_EQ(apache->url("/cp/"), browser.evaluate(where));
    browser.run("history.back();");
    EXPECT_TRUE(e2e::waitFor([&] { return browser.evaluate(where) != apache->url("/cp/"); }, 20000));
    EXPECT_EQ(apache->url("/console/index.html", kContainerHost), browser.evaluate(where));
}

// The container's owner logs on at the container's own address and gets
// that container's panel, not the node's; another container's page is
// closed to it.
TEST_F(DemoPanel, TheContainerOwnerLogsOnAtItsContainersAddressAndSeesItsContainer) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    browser.go(apache->url("/cp/", kContainerHost));
    ASSERT_NO_FATAL_FAILURE(logOnInTheForm(browser, "webmaster", "demo-webmaster"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("h1#container").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Container ct101"}), browser.texts("h1#container"));
    EXPECT_EQ("Container ct101", browser.title());
    EXPECT_EQ((std::vector<std::string>{"Logged on as webmaster"}), browser.texts("#user"));
    EXPECT_EQ((std::vector<std::string>{"ct101"}), browser.texts("td.name"));
    EXPECT_TRUE(browser.find("#containers").empty()) << browser.source();
    expectNothingRefused(browser);

    browser.go(apache->url("/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02", kContainerHost));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("h1#no-access").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ(std::string::npos, browser.source().find("ct102")) << browser.source();

    // Its cookie belongs to the container's address: the node's panel
    // still asks for a log-on.
    browser.go(apache->url("/cp/"));
    EXPECT_FALSE(browser.find("#LoginPass").empty()) << browser.source();
}

// jdoe restores through the login page's form: a wrong address and the
// right one get the same words, and only the right one a mail; its link
// opens the page of the new password, which then logs jdoe on. jdoe then
// chooses 10 rows per page on the settings page and sees the choice on the
// next request, then logs out: the cookie is gone, and the old ticket given
// back to the browser gets the login page.
TEST_F(DemoPanel, AUserRestoresThePasswordKeepsASettingAndLogsOutInABrowser) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();
    const std::string mailbox = root.path() + "/var/mail/panel.mbox";
    const std::string sent = "If the name and address belong to an account, a link to set a new password is on its way.";

    browser.go(apache->url("/cp/"));
    browser.click(browser.find("#restore summary"));
    const std::string user = browser.find("#RestoreUser");
    const std::string mail = browser.find("#LoginEmail");
    ASSERT_FALSE(user.empty() || mail.empty()) << browser.source();
    browser.screenshot("restore-form.png");
    browser.type(user, "jdoe");
    browser.type(mail, "wrong@example.com");
    browser.click(browser.find("#doRestore"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#restore-sent").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{sent}), browser.texts("#restore-sent"));
    EXPECT_EQ("", qxcp_test::read_file(mailbox));
    // The form stays open for another try.
    browser.type(browser.find("#RestoreUser"), "jdoe");
    browser.type(browser.find("#LoginEmail"), "jdoe@example.com");
    browser.click(browser.find("#doRestore"));
    std::string link;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            const std::string box = qxcp_test::read_file(mailbox);
            const size_t at = box.find("http://");
            if (at == std::string::npos) return false;
            link = box.substr(at, box.find('\n', at) - at);
            return true;
        },
        20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{sent}), browser.texts("#restore-sent"));
    EXPECT_TRUE(browser.find("#user").empty()) << browser.source();
    EXPECT_EQ("", browser.cookie("qxcpSession"));

    browser.go(link);
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#set-password-form").empty(); }, 20000))
        << browser.source() << diagnostics();
    browser.screenshot("set-password.png");
    browser.type(browser.find("#NewPassword"), "jdoe-new-password");
    browser.type(browser.find("#NewPasswordAgain"), "jdoe-new-password");
    browser.click(browser.find("#set-password"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#password-set").empty(); }, 20000))
        << browser.source() << diagnostics();
    browser.click(browser.find("#log-on-again"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#LoginPass").empty(); }, 20000))
        << browser.source() << diagnostics();
    browser.type(browser.find("#LoginUser"), "jdoe");
    browser.type(browser.find("#LoginPass"), "jdoe-new-password");
    browser.click(browser.find("#submit"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#user").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Logged on as jdoe"}), browser.texts("#user"));
    expectNothingRefused(browser);

    browser.click(browser.find("nav a[href='/cp/settings']"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("form#settings").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"20"}), browser.texts("#rows-per-page"));
    browser.click(browser.find("#rows-choice option[value='10']"));
    browser.click(browser.find("#save"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#settings-result").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Your settings were saved."}), browser.texts("#settings-result"));
    EXPECT_EQ((std::vector<std::string>{"10"}), browser.texts("#rows-per-page"));
    EXPECT_FALSE(browser.find("#rows-choice option[value='10'][selected]").empty()) << browser.source();
    browser.screenshot("settings.png");
    expectNothingRefused(browser);

    const std::string ticket = browser.cookie("qxcpSession");
    ASSERT_FALSE(ticket.empty());
    browser.click(browser.find("#logout"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("h1#logged-out").empty(); }, 20000))
        << browser.source() << diagnostics();
    browser.screenshot("logged-out.png");
    EXPECT_TRUE(browser.find("#user").empty()) << browser.source();
    EXPECT_EQ("", browser.cookie("qxcpSession"));
    expectNothingRefused(browser);

    browser.setCookie("qxcpSession", ticket, "/cp");
    browser.go(apache->url("/cp/settings"));
    EXPECT_FALSE(browser.find("#LoginPass").empty()) << browser.source();
    EXPECT_TRUE(browser.find("#user").empty()) << browser.source();
}

// The first page's summary as the browser renders it: its labels read as
// words, not as column headings in capitals (which the markup alone does
// not show).
TEST_F(DemoPanel, TheFirstPagesSummaryReadsInWords) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#summary", [&] { return diagnostics(); }));
    const std::vector<std::string> labels = browser.texts("#summary th");
    ASSERT_GE(labels.size(), 4u) << browser.source();
    EXPECT_EQ((std::vector<std::string>{"Nodes", "Running", "Linux", "Hosting containers"}),
              std::vector<std::string>(labels.begin(), labels.begin() + 4));
    for (const std::string& label : labels) {
        bool lower = false;
        for (char c : label) lower = lower || std::islower(static_cast<unsigned char>(c));
        EXPECT_TRUE(lower) << label;
    }
    browser.screenshot("first-page-summary.png");
    expectNothingRefused(browser);
}

// The pane's lines (what each list item shows), newest first.
std::vector<std::string> paneLines(Browser& browser) { return browser.texts("#event-list li"); }

// The administrator stops ct102 with its button in the list and the
// confirmation that follows: the container's page says so, and now offers
// to start it, and the events pane of every page
// shows the status change once, newest first, in words; starting it again
// adds its own line above. The agent answers the stop late, its event at
// once: the page being left asks the pane's source nothing meanwhile, since
// a line handed to it would be lost with it.
TEST_F(DemoPanel, StoppingAndStartingAContainerWithItsButtonsShowsInTheEventsPane) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#containers", [&] { return diagnostics(); }));
    browser.click(browser.find("#containers"));
    // The pane has asked once: from here on the session's events are kept.
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#events[data-polled]").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_TRUE(paneLines(browser).empty()) << browser.source();

    const std::string stop = "form.env-action.stop[data-eid$='7c02'] input[type=submit]";
    const std::string start = "form.env-action.start[data-eid$='7c02'] input[type=submit]";
    ASSERT_FALSE(browser.find(stop).empty()) << browser.source();
    // Stopping asks first, on the container's page.
    browser.click(browser.find(stop));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#confirm-stop-yes").empty(); }, 20000))
        << browser.source() << diagnostics();
    ASSERT_NO_FATAL_FAILURE(agentFault("once delay qxaenvm/stop_env 5000"));
    // Notes in the tab's storage any question the pane asks once the page
    // is being left.
    browser.run(
        "var asking = window.fetch, leaving = false;"
        "window.addEventListener('beforeunload', function () { leaving = true; });"
        "window.fetch = function (url) {"
        "  if (leaving) sessionStorage.setItem('asked-while-leaving', String(url));"
        "  return asking.apply(this, arguments);"
        "};");
    browser.click(browser.find("#confirm-stop-yes"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#action-result").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ("null", browser.evaluate("return String(sessionStorage.getItem('asked-while-leaving'));"));
    EXPECT_EQ((std::vector<std::string>{"Container ct102 was stopped."}), browser.texts("#action-result"));
    EXPECT_FALSE(browser.find(start).empty()) << browser.source();
    ASSERT_TRUE(e2e::waitFor([&] { return paneLines(browser).size() == 1; }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"ct102"}), browser.texts("#event-list li .env"));
    EXPECT_EQ((std::vector<std::string>{"Status: stopped"}), browser.texts("#event-list li .what"));
    expectNothingRefused(browser);

    browser.click(browser.find(start));
    ASSERT_TRUE(e2e::waitFor([&] { return paneLines(browser).size() == 2; }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Status: running", "Status: stopped"}),
              browser.texts("#event-list li .what"));
    browser.screenshot("events-pane.png");

    // Another page of the session shows the same lines, and no more.
    browser.click(browser.find("nav a[href='/cp/settings']"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("form#settings").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Status: running", "Status: stopped"}),
              browser.texts("#event-list li .what"));
    expectNothingRefused(browser);
}

// Stopping ct101 from its page: the stop button is red where the start
// button is the panel's blue, and leads to the question "Stop container
// ct101?"; Cancel goes back with nothing done; confirming stops it and
// the browser lands on the container's page (a GET), so that reloading it
// does not stop the container again once it was started meanwhile.
TEST_F(DemoPanel, StoppingAContainerAsksFirstAndAReloadDoesNotStopItAgain) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();
    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#containers", [&] { return diagnostics(); }));

    const std::string page = "/cp/container?eid=" + std::string(kContainerEid);
    const std::string colour = "return getComputedStyle(document.querySelector('#actions input[type=submit]'))"
                               ".backgroundColor;";
    browser.go(apache->url("/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03"));
    ASSERT_FALSE(browser.find("form.env-action.start").empty()) << browser.source();
    const std::string startColour = browser.evaluate(colour);
    browser.go(apache->url(page));
    ASSERT_FALSE(browser.find("form.env-action.stop").empty()) << browser.source();
    EXPECT_EQ("rgb(179, 38, 30)", browser.evaluate(colour));
    EXPECT_NE(startColour, browser.evaluate(colour));

    auto ask = [&] {
        browser.click(browser.find("form.env-action.stop input[type=submit]"));
        return e2e::waitFor([&] { return !browser.find("#confirm-stop").empty(); }, 20000);
    };
    ASSERT_TRUE(ask()) << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Stop container ct101?"}), browser.texts("#confirm-stop p.question"));
    EXPECT_EQ((std::vector<std::string>{"running"}), browser.texts("td.status"));
    browser.screenshot("confirm-stop.png");
    browser.click(browser.find("#confirm-stop-no"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("form.env-action.stop").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_TRUE(browser.find("#confirm-stop").empty()) << browser.source();
    EXPECT_EQ((std::vector<std::string>{"running"}), browser.texts("td.status"));

    ASSERT_TRUE(ask()) << browser.source() << diagnostics();
    browser.click(browser.find("#confirm-stop-yes"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#action-result").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"Container ct101 was stopped."}), browser.texts("#action-result"));
    EXPECT_EQ((std::vector<std::string>{"stopped"}), browser.texts("td.status"));
    EXPECT_EQ(page + "&done=stopped", browser.evaluate("return location.pathname + location.search;"));
    browser.screenshot("container-stopped.png");
    expectNothingRefused(browser);

    // Started again elsewhere; the reload of the page only reads it.
    HttpResult started = apache->curl("/cp/containers", {"-b", "qxcpSession=" + browser.cookie("qxcpSession"),
                                                         "--data-urlencode", "action=start", "--data-urlencode",
                                                         "eid=" + std::string(kContainerEid)});
    ASSERT_EQ(303, started.status) << textOf(started);
    browser.run("window.beforeReload = true; location.reload();");
    ASSERT_TRUE(e2e::waitFor([&] { return browser.evaluate("return String(window.beforeReload);") == "undefined" &&
                                          !browser.find("td.status").empty(); },
                             20000))
        << browser.source() << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"running"}), browser.texts("td.status")) << browser.source();
    expectNothingRefused(browser);
}

// The events pane of a page that lists no container, in a German session:
// a check of ct102 that an English session started and the agent's status
// event of ct102 show ct102 by its name (its EID on hovering), the task in
// German words (its operation's name on hovering) with its German reports,
// and the status in German with no English sentence beside it.
TEST_F(DemoPanel, TheEventsPaneNamesContainersAndTasksInThePagesLanguage) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    const char ct102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path());
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();

    ASSERT_NO_FATAL_FAILURE(logOnAsTheAdministrator(browser, apache->url("/cp/"), "#containers", [&] { return diagnostics(); }));
    browser.go(apache->url("/cp/settings?lang=de"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("#events[data-polled]").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_TRUE(browser.find("[data-env-eid]").empty()) << "the page lists containers: " << browser.source();

    const std::string english = cookieValue(
        apache->curl("/cp/", {"--data-urlencode", "LoginUser=admin", "--data-urlencode", "LoginPass=demo-admin"}),
        "qxcpSession");
    ASSERT_FALSE(english.empty()) << diagnostics();
    HttpResult checked = apache->curl(std::string("/cp/container?eid=") + ct102,
                                      {"-b", "qxcpSession=" + english, "--data-urlencode", "action=check"});
    ASSERT_EQ(303, checked.status) << textOf(checked) << diagnostics();
    e2e::Client control = e2e::Client::local(agent);
    agent_test::Msg pushed(control.ask(agent_test::request(
        std::string("<agent_control><push_event><category>1</category><eid>") + ct102 +
        "</eid><name>status</name><message>ct102 stopped</message><data><state>7</state></data>"
        "</push_event></agent_control>")));
    ASSERT_EQ("ok", e2e::codeOf(pushed.get()));

    ASSERT_TRUE(e2e::waitFor([&] { return paneLines(browser).size() == 4; }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ(std::vector<std::string>(4, "ct102"), browser.texts("#event-list li .env"));
    EXPECT_EQ(std::string(ct102), browser.evaluate("return document.querySelector('#event-list li .env').title;"));
    std::vector<std::string> what = browser.texts("#event-list li .what");
    std::sort(what.begin(), what.end());
    EXPECT_EQ((std::vector<std::string>{"Prüfung des Containers", "Prüfung des Containers", "Prüfung des Containers",
                                        "Status: gestoppt"}),
              what);
    EXPECT_EQ("xslt.check",
              browser.evaluate("return document.querySelector('#event-list li.kind-progress .what').title;"));
    std::vector<std::string> said = browser.texts("#event-list li .text");
    std::sort(said.begin(), said.end());
    EXPECT_EQ((std::vector<std::string>{"Prüfe ct102", "Prüfe die Konfiguration von ct102", "ct102 wurde geprüft"}),
              said);
    browser.screenshot("events-pane-de.png");
    expectNothingRefused(browser);
}

// On a phone's screen, 400 pixels wide, every page is laid out in
// standards mode at the screen's width (not a desktop's 980 pixels) and
// nothing widens the page past it: a wide table scrolls in its own box. A
// page asked for before the log-on is the page the log-on lands on.
TEST_F(DemoPanel, OnAPhonesScreenEveryPageFitsItsWidthAndTheLogOnLandsOnThePageAskedFor) {
    if (!browserInstalled()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
    ASSERT_NO_FATAL_FAILURE(startDemo());
    Browser browser(root.path(),
                    "\"mobileEmulation\":{\"deviceMetrics\":{\"width\":400,\"height\":800,\"pixelRatio\":1}},");
    ASSERT_TRUE(browser.ready()) << browser.lastError() << browser.log();
    const std::string layout = "return document.compatMode + ' ' + document.documentElement.clientWidth + ' ' +"
                               " Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);";
    auto expectFits = [&](const std::string& page) {
        SCOPED_TRACE(page);
        EXPECT_EQ("CSS1Compat 400 400", browser.evaluate(layout)) << browser.source();
    };

    const std::string list = "/cp/containers?q=ct10&page=1";
    browser.go(apache->url(list));
    ASSERT_FALSE(browser.find("#LoginPass").empty()) << browser.source();
    expectFits("log-on page");
    ASSERT_NO_FATAL_FAILURE(logOnInTheForm(browser, "admin", "demo-admin"));
    ASSERT_TRUE(e2e::waitFor([&] { return !browser.find("table#containers").empty(); }, 20000))
        << browser.source() << diagnostics();
    EXPECT_EQ(apache->url(list), browser.evaluate("return location.href;"));
    EXPECT_EQ((std::vector<std::string>{"ct101", "ct102", "ct103"}), browser.texts("td.name")) << browser.source();
    expectFits("list");
    browser.screenshot("phone-list.png");

    for (const char* page : {"/cp/", "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03", "/cp/settings",
                             "/cp/container?eid=none", "/cp/nosuchpage"}) {
        browser.go(apache->url(page));
        ASSERT_FALSE(browser.find("#user").empty()) << page << browser.source();
        expectFits(page);
    }
    expectNothingRefused(browser);
}

}  // namespace
