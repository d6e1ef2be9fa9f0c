// The demo's password restore through Apache, the daemon and the stand-in
// agent: a restore request logs nobody on and is answered alike whether or
// not its pair matched a profile; a match mails a link (the demo's mail
// command drops it into the run's mailbox) whose token works once, only on
// its own panel and only until it expires, and opens a session whose only
// page sets the user's password, which ends the user's other sessions and
// links; restore requests are throttled per user name, per address and per
// client address. The link leads to the address and port the request
// reached, and the mail leaves apart from the answer, within its own
// time-out.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kRestoreSent[] =
    "If the name and address belong to an account, a link to set a new password is on its way.";
const char kWebmasterMail[] = "webmaster@ct101.example.com";
// The client address of a request unless a case chooses another; the
// loopback network routes every 127.x address to the test's Apache.
const char kClient[] = "127.0.0.1";

// Whether a process has ended (or ended and waits to be reaped).
bool ended(pid_t pid) {
    const std::string stat = qxcp_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// The live processes of process group `group`.
int processesInGroup(pid_t group) {
    int live = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (dirent* entry = proc ? readdir(proc.get()) : nullptr) {
        const std::string stat = qxcp_test::read_file(std::string("/proc/") + entry->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
            state != 'Z')
            ++live;
    }
    return live;
}

struct Link {
    std::string host;  // the panel the link leads to
    std::string port;  // its port ("80" when the link names none)
    std::string path;  // "/cp/set-password?RestoreToken=..."
    std::string token;
};

class PasswordRestore : public DemoPanel {
protected:
    HttpResult restore(const std::string& host, const std::string& user, const std::string& mail,
                       const std::string& client = kClient) {
        return apache->curl("/cp/", {"--interface", client, "--data-urlencode", "LoginUser=" + user,
                                     "--data-urlencode", "LoginEmail=" + mail, "--data-urlencode", "doRestore=1"},
                            host);
    }
    HttpResult get(const std::string& path, const std::string& ticket, const std::string& host) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket}, host);
    }
    HttpResult setPassword(const std::string& ticket, const std::string& host, const std::string& password,
                           const std::string& again) {
        return apache->curl("/cp/set-password", {"-b", "qxcpSession=" + ticket, "--data-urlencode",
                                                 "NewPassword=" + password, "--data-urlencode",
                                                 "NewPasswordAgain=" + again},
                            host);
    }

    std::string mailbox() const { return qxcp_test::read_file(root.path() + "/var/mail/panel.mbox"); }
    size_t mails() const {
        const std::string box = mailbox();
        size_t n = 0;
        for (size_t at = 0; (at = box.find("From qxcp-panel ", at)) != std::string::npos; at += 5)
            if (at == 0 || box[at - 1] == '\n') ++n;
        return n;
    }
    // Whether the mailbox holds `count` mails within a few seconds: the
    // mail leaves apart from the answer.
    bool waitForMails(size_t count) const {
        for (int i = 0; i < 200 && mails() < count; ++i) usleep(50000);
        return mails() == count;
    }
    // The link of the newest mail; empty fields when there is none.
    Link newestLink() const {
        const std::string box = mailbox();
        const std::regex link("http://([0-9.]+)(:([0-9]+))?(/cp/set-password\\?RestoreToken=([0-9a-f]+))");
        Link found;
        for (std::sregex_iterator it(box.begin(), box.end(), link), end; it != end; ++it)
            found = Link{(*it)[1], (*it)[3].matched ? (*it)[3].str() : "80", (*it)[4], (*it)[5]};
        return found;
    }

    // The log-on page, and nobody logged on.
    static void expectLogOnPage(const HttpResult& r) {
        EXPECT_EQ(200, r.status) << textOf(r);
        EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << textOf(r);
        EXPECT_FALSE(has(r.body, "Logged on as")) << textOf(r);
        EXPECT_TRUE(cookieValue(r, "qxcpSession").empty()) << textOf(r);
    }
};

// The probe: ct101's webmaster's name and address, neither a secret, once
// gave the node's system account, whose ticket listed every container.
// Now the answer logs nobody on, says the same for a pair that matches
// nothing, and only the matching pair mails a link, to the profile's
// address.
TEST_F(PasswordRestore, ARestoreRequestLogsNobodyOnAndAnswersAlike) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    HttpResult matching = restore(kContainerHost, "webmaster", kWebmasterMail);
    expectLogOnPage(matching);
    EXPECT_TRUE(has(matching.body, kRestoreSent)) << textOf(matching) << diagnostics();
    // Whatever the answer carried, it opens nothing: not the container
    // list, not ct103's details, on neither panel.
    const std::string ticket = cookieValue(matching, "qxcpSession");
    for (const char* host : {kContainerHost, kNodeHost}) {
        for (const std::string path : {"/cp/containers", "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03"}) {
            SCOPED_TRACE(std::string(host) + path);
            HttpResult r = get(path, ticket, host);
            expectLogOnPage(r);
            EXPECT_FALSE(has(r.body, "ct102") || has(r.body, "ct103")) << textOf(r);
        }
    }
    ASSERT_TRUE(waitForMails(1)) << mailbox() << diagnostics();
    EXPECT_TRUE(has(mailbox(), std::string("\nTo: ") + kWebmasterMail + "\n")) << mailbox();
    EXPECT_EQ(kContainerHost, newestLink().host) << mailbox();

    struct Case {
        const char* what;
        const char* host;
        const char* user;
        const char* mail;
    } others[] = {
        {"wrong mail", kContainerHost, "webmaster", "jdoe@example.com"},
        {"no such user", kContainerHost, "nobody", kWebmasterMail},
        {"the node's panel", kNodeHost, "webmaster", kWebmasterMail},
        {"directory wildcards", kNodeHost, "*", "*"},
        {"directory filter syntax", kNodeHost, "jdoe)(mail=*", "*)(userLogin=jdoe"},
    };
    int client = 10;
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        HttpResult r = restore(c.host, c.user, c.mail, "127.0.0." + std::to_string(++client));
        expectLogOnPage(r);
        // Word for word the matching pair's answer.
        EXPECT_EQ(matching.status, r.status);
        EXPECT_EQ(matching.body, r.body);
    }
    EXPECT_EQ(1u, mails()) << mailbox();

    // The directory's profile of the node's user: a link to the node's panel.
    expectLogOnPage(restore(kNodeHost, "jdoe", "jdoe@example.com", "127.0.0.30"));
    ASSERT_TRUE(waitForMails(2)) << mailbox() << diagnostics();
    EXPECT_TRUE(has(mailbox(), "\nTo: jdoe@example.com\n")) << mailbox();
    EXPECT_EQ(kNodeHost, newestLink().host) << mailbox();
}

// The link: another panel refuses it (and leaves it for its own), its own
// panel opens the set-password page, once. That session sees the log-on
// page anywhere else; two different passwords change nothing; the new
// password ends the session and logs on, the old one no longer does. A
// link past its lifetime opens nothing.
TEST_F(PasswordRestore, TheLinkSetsTheUsersPasswordOnceOnItsOwnPanel) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(1)) << mailbox() << diagnostics();
    const Link link = newestLink();
    ASSERT_FALSE(link.token.empty()) << mailbox() << diagnostics();

    expectLogOnPage(get(link.path, "", kNodeHost));
    HttpResult opened = get(link.path, "", kContainerHost);
    EXPECT_EQ(200, opened.status) << textOf(opened) << diagnostics();
    EXPECT_TRUE(has(opened.body, "id=\"set-password-form\"")) << textOf(opened);
    // The token in the address goes to no other site; the form still posts
    // with the panel's own origin.
    EXPECT_EQ("same-origin", opened.header("Referrer-Policy"));
    const std::string ticket = cookieValue(opened, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(opened);
    expectLogOnPage(get(link.path, "", kContainerHost));

    // Nothing but its own page, on either panel.
    for (const char* host : {kContainerHost, kNodeHost}) {
        for (const char* path : {"/cp/", "/cp/containers", "/cp/settings", "/cp/events",
                                 "/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01"}) {
            SCOPED_TRACE(std::string(host) + path);
            HttpResult r = get(path, ticket, host);
            EXPECT_TRUE(has(r.body, "name=\"LoginPass\"")) << textOf(r);
            EXPECT_FALSE(has(r.body, "Logged on as")) << textOf(r);
        }
    }
    HttpResult form = get("/cp/set-password", ticket, kContainerHost);
    EXPECT_TRUE(has(form.body, "id=\"set-password-form\"")) << textOf(form);

    HttpResult differ = setPassword(ticket, kContainerHost, "new-secret-1", "new-secret-2");
    EXPECT_TRUE(has(differ.body, "The two passwords differ")) << textOf(differ);
    HttpResult set = setPassword(ticket, kContainerHost, "new-secret-1", "new-secret-1");
    EXPECT_TRUE(has(set.body, "id=\"password-set\"")) << textOf(set) << diagnostics();
    // The session ended with it.
    EXPECT_TRUE(has(get("/cp/set-password", ticket, kContainerHost).body, "name=\"LoginPass\""));

    HttpResult logged = logOnAt(kContainerHost, "webmaster", "new-secret-1");
    EXPECT_TRUE(has(logged.body, "Logged on as webmaster")) << textOf(logged) << diagnostics();
    expectLogOnPage(logOnAt(kContainerHost, "webmaster", "demo-webmaster"));

    // A second link, not used within its 30 minutes.
    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(2)) << mailbox() << diagnostics();
    const Link late = newestLink();
    ASSERT_FALSE(late.token.empty() || late.token == link.token) << mailbox();
    e2e::Client control = e2e::Client::local(agent);
    agent_test::Msg answer(control.ask(
        agent_test::request("<agent_control><advance_clock>1801</advance_clock></agent_control>", "c1", "test")));
    ASSERT_EQ("ok", e2e::codeOf(answer.get()));
    expectLogOnPage(get(late.path, "", kContainerHost));
}

// The set-password page's language links show the restore session's form
// in the other language: they carry no token (the link's is used up once
// its page is open, and would go wherever the page's links go), and the
// session's cookie opens the form again. Back in the first language, the
// form is still there and takes the new password.
TEST_F(PasswordRestore, TheSetPasswordPagesLanguageLinksKeepTheFormWithoutTheToken) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(1)) << mailbox() << diagnostics();
    const Link link = newestLink();
    ASSERT_FALSE(link.token.empty()) << mailbox() << diagnostics();

    HttpResult page = get(link.path, "", kContainerHost);
    const std::string ticket = cookieValue(page, "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << textOf(page) << diagnostics();
    // The page's address, then each language's link from the page before.
    std::string address = link.path;
    const struct {
        const char* lang;
        const char* title;
    } steps[] = {{"de", "Neues Passwort setzen"}, {"en", "Set a new password"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.lang);
        EXPECT_TRUE(has(page.body, "id=\"set-password-form\"")) << textOf(page);
        EXPECT_FALSE(has(page.body, link.token)) << textOf(page);
        std::smatch found;
        const std::regex anchor(std::string("<a href=\"(\\?[^\"]*)\" hreflang=\"") + step.lang + "\"");
        ASSERT_TRUE(std::regex_search(page.body, found, anchor)) << textOf(page);
        std::string query = found[1];
        for (size_t at; (at = query.find("&amp;")) != std::string::npos;) query.replace(at, 5, "&");
        address = address.substr(0, address.find('?')) + query;
        page = get(address, ticket, kContainerHost);
        EXPECT_EQ(200, page.status) << address << ": " << textOf(page) << diagnostics();
        EXPECT_TRUE(has(page.body, std::string("<html lang=\"") + step.lang + "\">")) << textOf(page);
        EXPECT_TRUE(has(page.body, std::string("<h1 id=\"set-password-title\">") + step.title + "</h1>"))
            << address << ": " << textOf(page);
    }
    EXPECT_TRUE(has(page.body, "id=\"set-password-form\"")) << textOf(page);
    EXPECT_FALSE(has(page.body, link.token)) << textOf(page);
    HttpResult set = setPassword(ticket, kContainerHost, "new-secret-1", "new-secret-1");
    EXPECT_TRUE(has(set.body, "id=\"password-set\"")) << textOf(set) << diagnostics();
}

// A new password set through a link ends what the old password and any
// other link opened: the user's session logged on elsewhere lands on the
// log-on page, a second link mailed before no longer opens. Another
// user's session stays.
TEST_F(PasswordRestore, ANewPasswordEndsTheUsersOtherSessionsAndLinks) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string own = cookieValue(logOnAt(kContainerHost, "webmaster", "demo-webmaster"), "qxcpSession");
    const std::string other = cookieValue(logOnAt(kNodeHost, "admin", "demo-admin"), "qxcpSession");
    ASSERT_FALSE(own.empty() || other.empty()) << diagnostics();
    ASSERT_TRUE(has(get("/cp/", own, kContainerHost).body, "Logged on as webmaster")) << diagnostics();

    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(1)) << mailbox() << diagnostics();
    const Link first = newestLink();
    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(2)) << mailbox() << diagnostics();
    const Link second = newestLink();
    ASSERT_FALSE(first.token.empty() || second.token.empty() || first.token == second.token) << mailbox();

    const std::string ticket = cookieValue(get(first.path, "", kContainerHost), "qxcpSession");
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    HttpResult set = setPassword(ticket, kContainerHost, "new-secret-1", "new-secret-1");
    ASSERT_TRUE(has(set.body, "id=\"password-set\"")) << textOf(set) << diagnostics();

    expectLogOnPage(get("/cp/", own, kContainerHost));
    expectLogOnPage(get(second.path, "", kContainerHost));
    EXPECT_TRUE(has(get("/cp/", other, kNodeHost).body, "Logged on as admin")) << diagnostics();
    HttpResult logged = logOnAt(kContainerHost, "webmaster", "new-secret-1");
    EXPECT_TRUE(has(logged.body, "Logged on as webmaster")) << textOf(logged) << diagnostics();
}

// SIGHUP applies a new restore section in the panel's running processes: a
// link mailed after it lives the new lifetime. A value above its most is
// taken as the most, and the log names the setting and its range.
TEST_F(PasswordRestore, ReloadAppliesTheRestoreSection) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    e2e::Client control = e2e::Client::local(agent);
    int controls = 0;
    auto minutePasses = [&] {
        agent_test::Msg answer(control.ask(agent_test::request(
            "<agent_control><advance_clock>61</advance_clock></agent_control>", "c" + std::to_string(++controls),
            "test")));
        ASSERT_EQ("ok", e2e::codeOf(answer.get()));
    };
    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(1)) << mailbox() << diagnostics();
    const Link before = newestLink();
    ASSERT_FALSE(before.token.empty()) << mailbox() << diagnostics();
    ASSERT_NO_FATAL_FAILURE(minutePasses());
    EXPECT_TRUE(has(get(before.path, "", kContainerHost).body, "id=\"set-password-form\"")) << diagnostics();

    std::string config = qxcp_test::read_file(daemon.configPath());
    const std::string lifetime = "<link_lifetime>1800</link_lifetime>";
    const std::string period = "<period>900</period>";
    ASSERT_NE(std::string::npos, config.find(lifetime)) << config;
    ASSERT_NE(std::string::npos, config.find(period)) << config;
    config.replace(config.find(lifetime), lifetime.size(), "<link_lifetime>60</link_lifetime>");
    config.replace(config.find(period), period.size(), "<period>100000</period>");
    daemon.writeConfig(config);
    daemon.signal(SIGHUP);
    // Each panel process says it once it has the new section.
    EXPECT_TRUE(daemon.waitLog("restore/throttle/period \"100000\" is out of its range 1 to 86400: 86400 applies"))
        << daemon.mainLog();

    restore(kContainerHost, "webmaster", kWebmasterMail);
    ASSERT_TRUE(waitForMails(2)) << mailbox() << diagnostics();
    const Link after = newestLink();
    ASSERT_FALSE(after.token.empty() || after.token == before.token) << mailbox() << diagnostics();
    ASSERT_NO_FATAL_FAILURE(minutePasses());
    expectLogOnPage(get(after.path, "", kContainerHost));
}

// Five restore requests in 15 minutes per user name, per mail address and
// per client address: the sixth, even with the matching pair, is answered
// alike and mails nothing. Once the period has passed a request mails
// again.
TEST_F(PasswordRestore, RestoreRequestsAreThrottledPerNameAddressAndClient) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    e2e::Client control = e2e::Client::local(agent);
    int controls = 0;
    auto periodPasses = [&] {
        agent_test::Msg answer(control.ask(agent_test::request(
            "<agent_control><advance_clock>901</advance_clock></agent_control>", "c" + std::to_string(++controls),
            "test")));
        ASSERT_EQ("ok", e2e::codeOf(answer.get()));
    };
    const std::string expected = restore(kContainerHost, "nobody", "nobody@example.com", "127.0.0.9").body;
    ASSERT_TRUE(has(expected, kRestoreSent)) << expected << diagnostics();

    struct Case {
        const char* what;
        bool sameUser, sameMail, sameClient;
    } cases[] = {
        {"per user name", true, false, false},
        {"per mail address", false, true, false},
        {"per client address", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(periodPasses());
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            HttpResult r = restore(kContainerHost, c.sameUser ? "webmaster" : "other" + n,
                                   c.sameMail ? kWebmasterMail : "other" + n + "@example.com",
                                   c.sameClient ? "127.0.0.40" : "127.0.0." + std::to_string(50 + i));
            ASSERT_EQ(expected, r.body) << textOf(r);
        }
        const size_t before = mails();
        HttpResult sixth =
            restore(kContainerHost, "webmaster", kWebmasterMail, c.sameClient ? "127.0.0.40" : "127.0.0.60");
        EXPECT_EQ(expected, sixth.body) << textOf(sixth);
        EXPECT_EQ(before, mails()) << mailbox() << diagnostics();
    }
    ASSERT_NO_FATAL_FAILURE(periodPasses());
    const size_t before = mails();
    expectLogOnPage(restore(kContainerHost, "webmaster", kWebmasterMail, "127.0.0.40"));
    EXPECT_TRUE(waitForMails(before + 1)) << mailbox() << diagnostics();
}

// The link leads to the address and port the request reached, whatever
// port or name the client's Host header gives: a link must never lead
// where a client chose.
TEST_F(PasswordRestore, TheLinkLeadsWhereTheRequestCameNotWhereItsHostHeaderSays) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string port = std::to_string(apache->port());
    size_t sent = 0;
    for (const char* host : {"evil.example:4444", "evil.example", "127.0.0.101:1"}) {
        SCOPED_TRACE(host);
        expectLogOnPage(apache->curl("/cp/", {"-H", std::string("Host: ") + host, "--data-urlencode",
                                              "LoginUser=webmaster", "--data-urlencode",
                                              std::string("LoginEmail=") + kWebmasterMail, "--data-urlencode",
                                              "doRestore=1"},
                                     kContainerHost));
        ASSERT_TRUE(waitForMails(++sent)) << mailbox() << diagnostics();
        const Link link = newestLink();
        EXPECT_EQ(kContainerHost, link.host) << mailbox();
        EXPECT_EQ(port, link.port) << mailbox();
    }
}

// A mail command that hangs, waiting for a child of its own: the matching
// pair is answered as soon as a pair that matches nothing, both after the
// answer time and long before the mail command's time-out; at the
// time-out the command's whole process group ends, its child too.
TEST_F(PasswordRestore, AHangingMailCommandNeitherDelaysTheAnswerNorOutlivesItsTimeOut) {
    const std::string dir = root.path();
    const std::string script = dir + "/hanging-mail.sh";
    std::ofstream(script) << "#!/bin/sh\ncat > /dev/null\necho $$ > '" << dir << "/mail.pid'\nsleep 600 &\necho $! > '"
                          << dir << "/sleep.pid'\nwait\n";
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    const int mailTimeout = 8;
    configEdits = {{"<mail_command>" QXCP_SOURCE_DIR "/demo/mail-drop.sh</mail_command>",
                    "<mail_command>" + script + "</mail_command><mail_timeout>" + std::to_string(mailTimeout) +
                        "</mail_timeout>"}};
    ASSERT_NO_FATAL_FAILURE(startDemo());

    auto timed = [&](const char* user, const char* mail, const char* client) {
        const long long start = e2e::monotonicMs();
        HttpResult r = restore(kContainerHost, user, mail, client);
        return std::make_pair(r, e2e::monotonicMs() - start);
    };
    const auto unmatched = timed("nobody", "nobody@example.com", "127.0.0.21");
    const long long asked = e2e::monotonicMs();
    const auto matched = timed("webmaster", kWebmasterMail, "127.0.0.22");
    expectLogOnPage(matched.first);
    EXPECT_EQ(unmatched.first.body, matched.first.body);
    for (const auto& answer : {unmatched, matched}) {
        EXPECT_GE(answer.second, 500) << "the demo's answer time is 500 ms";
        EXPECT_LT(answer.second, mailTimeout * 1000 / 2) << diagnostics();
    }

    // The command ran and hangs, its child with it.
    pid_t command = 0, child = 0;
    for (int i = 0; i < 100 && child <= 0; ++i) {
        usleep(50000);
        command = std::atoi(qxcp_test::read_file(dir + "/mail.pid").c_str());
        child = std::atoi(qxcp_test::read_file(dir + "/sleep.pid").c_str());
    }
    ASSERT_GT(command, 0) << diagnostics();
    ASSERT_GT(child, 0) << diagnostics();
    // Long after its time-out, nothing of it is left.
    while ((!ended(command) || !ended(child) || processesInGroup(command) > 0) &&
           e2e::monotonicMs() < asked + (mailTimeout + 15) * 1000)
        usleep(100000);
    EXPECT_TRUE(ended(command));
    EXPECT_TRUE(ended(child)) << "the mail command's child outlived its time-out";
    EXPECT_EQ(0, processesInGroup(command));
    EXPECT_TRUE(daemon.waitLog("did not end within")) << diagnostics();
    if (!ended(child)) kill(child, SIGKILL);
}

}  // namespace
