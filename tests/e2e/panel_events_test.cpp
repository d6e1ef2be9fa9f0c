// The demo's events through Apache, the daemon (with its watcher) and the
// stand-in agent: /cp/events hands each session the lines queued for it
// since its previous poll, once, and only those about what the session may
// see; stopping a container from the list and a task started from a
// container's page show up there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

// One line of /cp/events: time,kind,scope,action,eid,progress,status,text.
struct Line {
    std::string raw;
    std::vector<std::string> fields;  // the first seven; the text apart
    std::string text;
    const std::string& kind() const { return fields[1]; }
    const std::string& action() const { return fields[3]; }
    const std::string& eid() const { return fields[4]; }
    int progress() const { return std::atoi(fields[5].c_str()); }
};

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
        for (int i = 0; i < 7 && at != std::string::npos; ++i) {
            const size_t comma = line.raw.find(',', at);
            line.fields.push_back(line.raw.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        if (line.fields.size() != 7 || at == std::string::npos) {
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

    // One poll of the session's events; a failed poll fails the test.
    std::vector<Line> poll(const std::string& ticket, const std::string& host = kNodeHost) {
        HttpResult r = apache->curl("/cp/events", {"-b", "qxcpSession=" + ticket}, host);
        EXPECT_EQ(200, r.status) << textOf(r) << diagnostics();
        EXPECT_EQ("text/plain; charset=UTF-8", r.header("Content-Type")) << textOf(r);
        return r.status == 200 ? linesOf(r.body) : std::vector<Line>();
    }

    // Polls until `enough` holds for all lines received so far (or 20
    // seconds passed); every line received, in order.
    template <class Enough>
    std::vector<Line> pollUntil(const std::string& ticket, Enough enough) {
        std::vector<Line> all;
        e2e::waitFor(
            [&] {
                for (const Line& l : poll(ticket)) all.push_back(l);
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
};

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
        progress.push_back(l.progress());
    }
    EXPECT_EQ(0, progress.front()) << shown(lines);
    EXPECT_EQ(100, progress.back()) << shown(lines);
    EXPECT_EQ("4", lines.back().fields[6]) << shown(lines);
}

}  // namespace
