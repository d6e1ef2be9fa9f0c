// The demo's events through Apache, the daemon (with its watcher) and the
// stand-in agent: /cp/events hands each session the lines queued for it
// since its previous poll, once, and only those about what the session may
// see; stopping a container from the list and a task started from a
// container's page show up there, the container by its name and the task in
// words, in the language the session's pages speak.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

// One line of /cp/events:
// time,kind,scope,action,eid,progress,status,name,what,text.
struct Line {
    std::string raw;
    std::vector<std::string> fields;  // the first nine; the text apart
    std::string text;
    const std::string& kind() const { return fields[1]; }
    const std::string& action() const { return fields[3]; }
    const std::string& eid() const { return fields[4]; }
    int progress() const { return std::atoi(fields[5].c_str()); }
    const std::string& name() const { return fields[7]; }
    const std::string& what() const { return fields[8]; }
};

const int kFields = 9;

std::vector<Line> linesOf(const std::string& body) {
    std::vector<Line> out;
    size_t from = 0;
    for (size_t end; from < body.size(); from = end + 1) {
        end = body.find('\n', from);
        if (end == std::string::npos) end = body.size();
        Line line;
        line.raw = body.substr(from, end - from);
        // The answer of no line may still end in a line break.
        if (line.raw.empty()) continue;
        size_t at = 0;
        for (int i = 0; i < kFields && at != std::string::npos; ++i) {
            const size_t comma = line.raw.find(',', at);
            line.fields.push_back(line.raw.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        if (line.fields.size() != static_cast<size_t>(kFields) || at == std::string::npos) {
            ADD_FAILURE() << "not an event line: " << line.raw;
            continue;
        }
        line.text = line.raw.substr(at);
        out.push_back(line);
    }
    return out;
}

std::string shown(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) out += l.raw + "\n";
    return out;
}

class EventsPane : public DemoPanel {
protected:
    std::string ticketOf(const std::string& host, const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(host, user, password), "qxcpSession");
    }

    // One poll of the session's events, the browser's languages (when
    // given) as its header; a failed poll fails the test.
    std::vector<Line> poll(const std::string& ticket, const std::string& host = kNodeHost,
                           const std::string& languages = std::string()) {
        std::vector<std::string> args{"-b", "qxcpSession=" + ticket};
        if (!languages.empty()) args.insert(args.end(), {"-H", "Accept-Language: " + languages});
        HttpResult r = apache->curl("/cp/events", args, host);
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_EQ("text/plain; charset=UTF-8", r.header("Content-Type")) << textOf(r);
        return r.status == 200 ? linesOf(r.body) : std::vector<Line>();
    }

    // Polls until `enough` holds for all lines received so far (or 20
    // seconds passed); every line received, in order.
    template <class Enough>
    std::vector<Line> pollUntil(const std::string& ticket, Enough enough,
                                const std::string& languages = std::string()) {
        std::vector<Line> all;
        e2e::waitFor(
            [&] {
                for (const Line& l : poll(ticket, kNodeHost, languages)) all.push_back(l);
                return enough(all);
            },
            20000);
        return all;
    }

    HttpResult post(const std::string& path, const std::string& ticket, const std::vector<std::string>& fields,
                    const std::string& host = kNodeHost) {
        std::vector<std::string> args{"-b", "qxcpSession=" + ticket};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        return apache->curl(path, args, host);
    }

    // A control of the stand-in agent (pushing events, tasks' progress).
    void agentControl(const std::string& control) {
        e2e::Client client = e2e::Client::local(agent);
        agent_test::Msg answer(
            client.ask(agent_test::request("<agent_control>" + control + "</agent_control>")));
        ASSERT_EQ("ok", e2e::codeOf(answer.get())) << control;
    }

    // The agent's status event "stopped" of ct102, as stopping it pushes.
    void pushStopped() {
        agentControl(std::string("<push_event><category>1</category><eid>") + kCt102 +
                     "</eid><name>status</name><message>ct102 stopped</message><data><state>7</state></data>"
                     "</push_event>");
    }
};

std::vector<std::string> textsOf(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) out.push_back(l.text);
    return out;
}

// A session's first poll starts its place in the queue and gives nothing.
// Stopping ct102 through the list gives the administrator exactly one line
// about ct102, once; the container's owner, who may not see ct102, none.
TEST_F(EventsPane, StoppingAContainerShowsOneLineToWhoMaySeeIt) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    const std::string owner = ticketOf(kContainerHost, "webmaster", "demo-webmaster");
    ASSERT_FALSE(admin.empty() || owner.empty()) << diagnostics();
    EXPECT_EQ("", shown(poll(admin)));
    EXPECT_EQ("", shown(poll(owner, kContainerHost)));

    HttpResult stopped = post("/cp/containers", admin, {"action=stop", std::string("eid=") + kCt102});
    ASSERT_EQ(303, stopped.status) << textOf(stopped) << diagnostics();
    EXPECT_TRUE(has(stopped.header("Location"), "done=stopped")) << textOf(stopped);

    std::vector<Line> lines = pollUntil(admin, [](const std::vector<Line>& l) { return !l.empty(); });
    // Whatever else was late arrives now, and nothing twice.
    for (const Line& l : poll(admin)) lines.push_back(l);
    ASSERT_EQ(1u, lines.size()) << shown(lines) << diagnostics();
    EXPECT_EQ("status", lines[0].kind());
    EXPECT_EQ("env", lines[0].fields[2]);
    EXPECT_EQ("stopped", lines[0].action());
    EXPECT_EQ(kCt102, lines[0].eid());
    EXPECT_NE("0", lines[0].fields[0]);
    // Named for every page, whether or not it lists ct102; the pane says
    // the state in its own words, and the agent's English sentence for it
    // is not passed on.
    EXPECT_EQ("ct102", lines[0].name());
    EXPECT_EQ("", lines[0].what());
    EXPECT_EQ("", lines[0].text);
    EXPECT_EQ("", shown(poll(admin)));

    EXPECT_EQ("", shown(poll(owner, kContainerHost)));
}

// Without a session the pane's source is the log-on page, as every page.
TEST_F(EventsPane, WithoutASessionTheEventsAreTheLogOnPage) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    for (const char* cookie : {"", "qxcpSession=no.such.ticket"}) {
        SCOPED_TRACE(cookie);
        HttpResult r = apache->curl("/cp/events", *cookie ? std::vector<std::string>{"-b", cookie}
                                                          : std::vector<std::string>());
        EXPECT_EQ(200, r.status) << textOf(r);
        EXPECT_EQ(kHtml, r.header("Content-Type")) << textOf(r);
        EXPECT_TRUE(has(r.body, "LoginPass")) << textOf(r);
    }
}

// A check started from a container's page reports its progress: the
// administrator's pane gets the task's lines about ct102, the last at 100
// percent.
TEST_F(EventsPane, ATaskStartedFromAPageShowsItsProgress) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    EXPECT_EQ("", shown(poll(admin)));

    HttpResult checked = post(std::string("/cp/container?eid=") + kCt102, admin, {"action=check"});
    ASSERT_EQ(303, checked.status) << textOf(checked) << diagnostics();
    EXPECT_TRUE(has(checked.header("Location"), "done=checked")) << textOf(checked);

    std::vector<Line> lines = pollUntil(admin, [](const std::vector<Line>& l) {
        return !l.empty() && l.back().progress() == 100;
    });
    ASSERT_FALSE(lines.empty()) << diagnostics();
    std::vector<int> progress;
    for (const Line& l : lines) {
        EXPECT_EQ("progress", l.kind()) << l.raw;
        EXPECT_EQ("task", l.fields[2]) << l.raw;
        EXPECT_NE(std::string::npos, l.action().find("check")) << l.raw;
        EXPECT_EQ(kCt102, l.eid()) << l.raw;
        EXPECT_EQ("ct102", l.name()) << l.raw;
        EXPECT_EQ("Checking the container", l.what()) << l.raw;
        progress.push_back(l.progress());
    }
    EXPECT_EQ(0, progress.front()) << shown(lines);
    EXPECT_EQ(100, progress.back()) << shown(lines);
    EXPECT_EQ("4", lines.back().fields[6]) << shown(lines);
    EXPECT_EQ((std::vector<std::string>{"Checking ct102", "Checking the configuration of ct102", "ct102 was checked"}),
              textsOf(lines));
}

// Each session reads the lines in the language its pages speak: the one it
// chose (?lang=), else the browser's. A check started by an English session
// reaches a German one in German: the task's name and its reports; the
// agent's English sentence of a status change reaches nobody.
TEST_F(EventsPane, EachSessionReadsTheLinesInItsPagesLanguage) {
    struct Case {
        const char* what;
        const char* languages;  // the browser's
        const char* chosen;     // on a page of the session, or nothing
        bool german;
    };
    const Case cases[] = {
        {"a German browser", "de-DE,de;q=0.9,en;q=0.5", "", true},
        {"English chosen in a German browser", "de", "en", false},
        {"German chosen in an English browser", "en-US,en", "de", true},
    };
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    std::vector<std::string> tickets;
    for (const Case& c : cases) {
        const std::string ticket = ticketOf(kNodeHost, "jdoe", "demo-jdoe");
        ASSERT_FALSE(ticket.empty()) << c.what << diagnostics();
        if (*c.chosen) {
            HttpResult chosen = apache->curl(std::string("/cp/settings?lang=") + c.chosen,
                                             {"-b", "qxcpSession=" + ticket, "-H",
                                              std::string("Accept-Language: ") + c.languages});
            ASSERT_EQ(200, chosen.status) << c.what << textOf(chosen);
        }
        EXPECT_EQ("", shown(poll(ticket, kNodeHost, c.languages))) << c.what;
        tickets.push_back(ticket);
    }

    HttpResult checked = post(std::string("/cp/container?eid=") + kCt102, admin, {"action=check"});
    ASSERT_EQ(303, checked.status) << textOf(checked) << diagnostics();
    ASSERT_NO_FATAL_FAILURE(pushStopped());

    for (size_t i = 0; i < tickets.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The task's lines and the status line may come in either order.
        std::vector<Line> tasks, statuses;
        const std::vector<Line> lines = pollUntil(
            tickets[i],
            [&](const std::vector<Line>& all) {
                tasks.clear();
                statuses.clear();
                for (const Line& l : all) (l.kind() == "status" ? statuses : tasks).push_back(l);
                return !statuses.empty() && !tasks.empty() && tasks.back().progress() == 100;
            },
            c.languages);
        ASSERT_EQ(3u, tasks.size()) << shown(lines) << diagnostics();
        ASSERT_EQ(1u, statuses.size()) << shown(lines) << diagnostics();
        for (const Line& l : tasks) {
            EXPECT_EQ("ct102", l.name()) << l.raw;
            EXPECT_EQ(c.german ? "Prüfung des Containers" : "Checking the container", l.what()) << l.raw;
        }
        const std::vector<std::string> reports =
            c.german ? std::vector<std::string>{"Prüfe ct102", "Prüfe die Konfiguration von ct102", "ct102 wurde geprüft"}
                     : std::vector<std::string>{"Checking ct102", "Checking the configuration of ct102",
                                                "ct102 was checked"};
        EXPECT_EQ(reports, textsOf(tasks));
        EXPECT_EQ("ct102", statuses[0].name()) << statuses[0].raw;
        EXPECT_EQ("", statuses[0].text) << statuses[0].raw;
    }
}

// A task is named in words: the panel's own by what it does, another by
// its name without the dotted prefix, one of no name as such; the
// operation's name stays as it is for whoever looks it up. A report the
// panel has no words of its own for is shown as it came.
TEST_F(EventsPane, TasksAreNamedInWordsOfTheSessionsLanguage) {
    struct Case {
        const char* operation;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"xslt.check", "Checking the container", "Prüfung des Containers"},
        {"xslt.backup_files", "Task “backup files”", "Aufgabe „backup files“"},
        {"", "A task without a name", "Eine Aufgabe ohne Namen"},
    };
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string english = ticketOf(kNodeHost, "admin", "demo-admin");
    const std::string german = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(english.empty() || german.empty()) << diagnostics();
    EXPECT_EQ("", shown(poll(english, kNodeHost, "en")));
    EXPECT_EQ("", shown(poll(german, kNodeHost, "de")));

    std::string records;
    int n = 0;
    for (const Case& c : cases) {
        records += "<progress><id>task-" + std::to_string(++n) + "</id><operation>" + c.operation +
                   "</operation><info><message>Copying, 30%</message></info><progress>30</progress>"
                   "<status>2</status><eids><eid>" + kCt102 + "</eid></eids></progress>";
    }
    ASSERT_NO_FATAL_FAILURE(agentControl("<push_progress>" + records + "</push_progress>"));

    const size_t count = sizeof(cases) / sizeof(cases[0]);
    auto all = [&](const std::vector<Line>& l) { return l.size() >= count; };
    const std::vector<Line> inEnglish = pollUntil(english, all, "en");
    const std::vector<Line> inGerman = pollUntil(german, all, "de");
    ASSERT_EQ(count, inEnglish.size()) << shown(inEnglish) << diagnostics();
    ASSERT_EQ(count, inGerman.size()) << shown(inGerman) << diagnostics();
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].operation);
        EXPECT_EQ(cases[i].english, inEnglish[i].what()) << inEnglish[i].raw;
        EXPECT_EQ(cases[i].german, inGerman[i].what()) << inGerman[i].raw;
        EXPECT_EQ(cases[i].operation, inEnglish[i].action()) << inEnglish[i].raw;
        EXPECT_EQ("ct102", inGerman[i].name()) << inGerman[i].raw;
    }
    // The check's report at this stage is the panel's; the others' as sent.
    EXPECT_EQ((std::vector<std::string>{"Checking the configuration of ct102", "Copying, 30%", "Copying, 30%"}),
              textsOf(inEnglish));
}

// A name the line's fields could not hold as it is ("," separates them)
// arrives whole, escaped, and the fields after it stay in place.
TEST_F(EventsPane, ANameWithCommasArrivesWhole) {
    std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
    const std::string from = std::string("eid=\"") + kCt102 + "\" name=\"ct102\"";
    const size_t at = fixture.find(from);
    ASSERT_NE(std::string::npos, at);
    fixture.replace(at, from.size(), std::string("eid=\"") + kCt102 + "\" name=\"shop, 100% &amp; more\"");
    const std::string path = root.path() + "/fixture.xml";
    std::ofstream(path) << fixture;
    agentArgs = {"--fixture", path};
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    EXPECT_EQ("", shown(poll(admin)));

    ASSERT_NO_FATAL_FAILURE(pushStopped());
    std::vector<Line> lines = pollUntil(admin, [](const std::vector<Line>& l) { return !l.empty(); });
    ASSERT_EQ(1u, lines.size()) << shown(lines) << diagnostics();
    EXPECT_EQ("shop%2C 100%25 & more", lines[0].name()) << lines[0].raw;
    EXPECT_EQ("", lines[0].what()) << lines[0].raw;
    EXPECT_EQ("stopped", lines[0].action()) << lines[0].raw;
    EXPECT_EQ("", lines[0].text) << lines[0].raw;
}

}  // namespace
