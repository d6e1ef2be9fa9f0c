// The demo's container list and container pages through Apache, the daemon
// and the stand-in agent: what each user sees, the status names from the
// agent's vocabulary, pages of 20 rows (or as many as the session's
// settings chose) with their count and total, names in the order a person
// reads them, a search text that holds the characters a query, a pattern
// or a page could choke on, and the no-access screen for a container the
// session may not see.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/demo_panel.h"
#include "sdk/message_iterator.h"

namespace {

using namespace demo_test;

const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

struct Row {
    std::string eid;
    std::string name;
    std::string status;
};

// The text of `page` between `open` (found from `at` on) and the next
// `close`; `at` moves past it. Empty when either is missing.
std::string between(const std::string& page, size_t& at, const std::string& open, const std::string& close) {
    size_t begin = page.find(open, at);
    if (begin == std::string::npos) return at = std::string::npos, std::string();
    begin += open.size();
    const size_t end = page.find(close, begin);
    if (end == std::string::npos) return at = std::string::npos, std::string();
    at = end + close.size();
    return page.substr(begin, end - begin);
}

// The rows of a container list page, in order.
std::vector<Row> rowsOf(const std::string& page) {
    std::vector<Row> rows;
    for (size_t at = page.find("<tr class=\"container\""); at != std::string::npos;
         at = page.find("<tr class=\"container\"", at)) {
        Row row;
        row.eid = between(page, at, "/cp/container?eid=", "\"");
        row.name = between(page, at, ">", "</a>");
        between(page, at, "<span class=\"badge ", "\"");
        row.status = between(page, at, ">", "<");
        if (at == std::string::npos) break;
        rows.push_back(row);
    }
    return rows;
}

// The text of the element with that id (no markup inside).
std::string idText(const std::string& page, const std::string& id) {
    const std::string open = "id=\"" + id + "\">";
    size_t at = page.find(open);
    if (at == std::string::npos) return std::string();
    at += open.size();
    return page.substr(at, page.find('<', at) - at);
}

// `count` running containers vps100, vps101, ... (fixture XML text).
std::string numberedContainers(int count) {
    std::string extra;
    for (int n = 0; n < count; ++n) {
        char eid[40];
        std::snprintf(eid, sizeof eid, "5e7a9c1b-0000-4000-8000-%012d", n);
        extra += "<node eid=\"" + std::string(eid) + "\" name=\"vps" + std::to_string(100 + n) +
                 "\" type=\"ct\" status=\"6\" os=\"debian-12\"/>\n";
    }
    return extra;
}

class ContainerPages : public DemoPanel {
protected:
    // The demo data with `extra` containers added to its node (XML text).
    void startWithContainers(const std::string& extra) {
        std::string fixture = qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml");
        const size_t users = fixture.find("<user ");
        const size_t nodeEnd = fixture.rfind("</node>", users);
        ASSERT_NE(std::string::npos, nodeEnd);
        fixture.insert(nodeEnd, extra);
        const std::string path = root.path() + "/fixture.xml";
        std::ofstream(path) << fixture;
        agentArgs = {"--fixture", path};
        startDemo();
    }

    std::string ticketOf(const std::string& host, const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(host, user, password), "qxcpSession");
    }

    HttpResult get(const std::string& path, const std::string& ticket, const std::string& host = kNodeHost) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket}, host);
    }
};

TEST_F(ContainerPages, EachUserSeesTheContainersTheAgentShowsItWithTheirStatusNames) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    HttpResult list = get("/cp/containers", admin);
    ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
    std::vector<Row> rows = rowsOf(list.body);
    ASSERT_EQ(3u, rows.size()) << textOf(list);
    const char* const expected[][2] = {{"ct101", "running"}, {"ct102", "running"}, {"ct103", "stopped"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i][0], rows[i].name);
        EXPECT_EQ(expected[i][1], rows[i].status);
    }
    EXPECT_EQ("3", idText(list.body, "count"));
    EXPECT_EQ("3", idText(list.body, "total"));

    // Another user of the node sees them as well.
    const std::string operatorTicket = ticketOf(kNodeHost, "jdoe", "demo-jdoe");
    ASSERT_FALSE(operatorTicket.empty()) << diagnostics();
    EXPECT_EQ(3u, rowsOf(get("/cp/containers", operatorTicket).body).size());

    // The container's owner, on its container's panel: that container only,
    // its own page with the action the agent allows, and no other's page.
    const std::string owner = ticketOf(kContainerHost, "webmaster", "demo-webmaster");
    ASSERT_FALSE(owner.empty()) << diagnostics();
    HttpResult own = get("/cp/containers", owner, kContainerHost);
    rows = rowsOf(own.body);
    ASSERT_EQ(1u, rows.size()) << textOf(own);
    EXPECT_EQ("ct101", rows[0].name);
    EXPECT_EQ(kContainerEid, rows[0].eid);
    EXPECT_EQ("1", idText(own.body, "total"));

    HttpResult page = get("/cp/container?eid=" + std::string(kContainerEid), owner, kContainerHost);
    EXPECT_EQ(200, page.status) << textOf(page) << diagnostics();
    EXPECT_TRUE(has(page.body, "<h1 id=\"container\">Container ct101</h1>")) << textOf(page);
    EXPECT_TRUE(has(page.body, "<td class=\"veid\">101</td>")) << textOf(page);
    EXPECT_TRUE(has(page.body, "value=\"Stop container\"")) << textOf(page);

    HttpResult other = get("/cp/container?eid=" + std::string(kCt102), owner, kContainerHost);
    EXPECT_EQ(403, other.status) << textOf(other) << diagnostics();
    EXPECT_TRUE(has(other.body, "<h1 id=\"no-access\">")) << textOf(other);
    EXPECT_FALSE(has(other.body, "ct102")) << textOf(other);
    for (const char* eid : {"", "not-an-eid", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99"}) {
        HttpResult none = get("/cp/container?eid=" + std::string(eid), admin);
        EXPECT_EQ(403, none.status) << eid << ": " << textOf(none);
    }

    // The administrator may see and act on every container.
    HttpResult stopped = get("/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03", admin);
    EXPECT_EQ(200, stopped.status) << textOf(stopped) << diagnostics();
    EXPECT_TRUE(has(stopped.body, "value=\"Start container\"")) << textOf(stopped);
}

// 45 more containers: pages of 20 with the count of the page and the total,
// and the way from one page to the next.
TEST_F(ContainerPages, TheListComesInPagesOfTwenty) {
    ASSERT_NO_FATAL_FAILURE(startWithContainers(numberedContainers(45)));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    // A page that does not exist shows the nearest one that does (the last
    // past the end, the first below it), says so and keeps the totals.
    struct Case {
        const char* query;
        size_t rows;
        const char* first;
        const char* total;
        const char* page;
        bool previous, next;
        const char* notice;  // empty: none
    } cases[] = {
        {"", 20, "ct101", "48", "Page 1 of 3", false, true, ""},
        {"?page=2", 20, "vps117", "48", "Page 2 of 3", true, true, ""},
        {"?page=3", 8, "vps137", "48", "Page 3 of 3", true, false, ""},
        {"?page=9", 8, "vps137", "48", "Page 3 of 3", true, false, "There is no page 9; here is page 3 of 3."},
        {"?page=99999999999", 8, "vps137", "48", "Page 3 of 3", true, false,
         "There is no page 99999999999; here is page 3 of 3."},
        {"?page=0", 20, "ct101", "48", "Page 1 of 3", false, true, "There is no page 0; here is page 1 of 3."},
        {"?page=-2", 20, "ct101", "48", "Page 1 of 3", false, true, "There is no page -2; here is page 1 of 3."},
        {"?page=x", 20, "ct101", "48", "Page 1 of 3", false, true,
         "There is no such page; here is page 1 of 3."},
        {"?q=vps14", 5, "vps140", "5", "Page 1 of 1", false, false, ""},
        {"?q=vps14&page=2", 5, "vps140", "5", "Page 1 of 1", false, false, "There is no page 2; here is page 1 of 1."},
        {"?q=none&page=4", 0, "", "0", "Page 1 of 1", false, false, "There is no page 4; here is page 1 of 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HttpResult list = get(std::string("/cp/containers") + c.query, admin);
        ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
        std::vector<Row> rows = rowsOf(list.body);
        EXPECT_EQ(c.rows, rows.size());
        if (!rows.empty()) {
            EXPECT_EQ(c.first, rows[0].name);
        }
        EXPECT_EQ(std::to_string(c.rows), idText(list.body, "count"));
        EXPECT_EQ(c.total, idText(list.body, "total"));
        EXPECT_TRUE(has(list.body, std::string("<span>") + c.page + "</span>")) << textOf(list);
        EXPECT_EQ(c.notice, idText(list.body, "no-such-page")) << textOf(list);
        EXPECT_EQ(c.previous, has(list.body, "id=\"previous\"")) << textOf(list);
        EXPECT_EQ(c.next, has(list.body, "id=\"next\"")) << textOf(list);
    }
}

// Names sort as a person reads them, numbers by their value, and the
// pages follow that order: a name is on one page only, the pages hold
// every name once, in order.
TEST_F(ContainerPages, NamesSortAsAPersonReadsThemAcrossPages) {
    std::string extra;
    std::vector<std::string> expected{"ct101", "ct102", "ct103", "ct1003"};
    for (int n = 1; n <= 25; ++n) {
        char eid[40];
        std::snprintf(eid, sizeof eid, "5e7a9c1b-0000-4000-8000-%012d", n);
        extra += "<node eid=\"" + std::string(eid) + "\" name=\"n" + std::to_string(n) +
                 "\" type=\"ct\" status=\"6\" os=\"debian-12\"/>\n";
        expected.push_back("n" + std::to_string(n));
    }
    extra += "<node eid=\"5e7a9c1b-0000-4000-8000-000000001003\" name=\"ct1003\" type=\"ct\" status=\"7\""
             " os=\"debian-12\"/>\n";
    ASSERT_NO_FATAL_FAILURE(startWithContainers(extra));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    std::vector<std::string> names;
    for (const char* page : {"1", "2"}) {
        HttpResult list = get(std::string("/cp/containers?page=") + page, admin);
        ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
        for (const Row& row : rowsOf(list.body)) names.push_back(row.name);
    }
    EXPECT_EQ(expected, names);

    // The first page's containers that need attention come in that order too.
    HttpResult first = get("/cp/", admin);
    ASSERT_EQ(200, first.status) << textOf(first) << diagnostics();
    const size_t at = first.body.find("id=\"attention\"");
    ASSERT_NE(std::string::npos, at) << textOf(first);
    EXPECT_LT(first.body.find(">ct103</a>", at), first.body.find(">ct1003</a>", at)) << textOf(first);
}

// The rows per page chosen on the settings page are kept in the session:
// its next requests show them, in the settings and in the list, while
// another session of the same user keeps the default. A choice that is not
// offered is refused and changes nothing; a visit stores nothing.
TEST_F(ContainerPages, TheListShowsTheRowsPerPageTheSessionsSettingsKeep) {
    ASSERT_NO_FATAL_FAILURE(startWithContainers(numberedContainers(45)));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    const std::string other = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty() || other.empty()) << diagnostics();
    auto choose = [&](const std::string& rows) {
        return apache->curl("/cp/settings", {"-b", "qxcpSession=" + admin, "--data-urlencode", "rows-per-page=" + rows});
    };
    HttpResult saved = choose("10");
    EXPECT_EQ(303, saved.status) << textOf(saved) << diagnostics();
    EXPECT_EQ("/cp/settings?saved=1", saved.header("Location"));
    HttpResult shown = get("/cp/settings?saved=1", admin);
    EXPECT_EQ(200, shown.status) << textOf(shown);
    EXPECT_EQ("10", idText(shown.body, "rows-per-page"));
    EXPECT_EQ("Your settings were saved.", idText(shown.body, "settings-result"));
    EXPECT_TRUE(has(shown.body, "<option value=\"10\" selected>10</option>")) << textOf(shown);

    for (const char* refused : {"7", "", "abc", "10|20", "|10|", "100000"}) {
        SCOPED_TRACE(refused);
        HttpResult r = choose(refused);
        EXPECT_EQ(400, r.status) << textOf(r);
        EXPECT_TRUE(has(r.body, "nothing was changed")) << textOf(r);
        EXPECT_EQ("10", idText(r.body, "rows-per-page"));
    }
    EXPECT_EQ("10", idText(get("/cp/settings", admin).body, "rows-per-page"));

    const struct {
        const std::string* ticket;
        const char* query;
        size_t rows;
        bool next;
    } cases[] = {
        {&admin, "", 10, true},
        {&admin, "?page=5", 8, false},
        {&other, "", 20, true},
        {&other, "?page=3", 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ticket == &admin ? "chosen" : "default") + c.query);
        HttpResult list = get(std::string("/cp/containers") + c.query, *c.ticket);
        ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
        EXPECT_EQ(c.rows, rowsOf(list.body).size());
        EXPECT_EQ("48", idText(list.body, "total"));
        EXPECT_EQ(c.next, has(list.body, "id=\"next\"")) << textOf(list);
    }
}

// A search text with a brace, an apostrophe and an ampersand reaches the
// agent's clause as a quoted value and comes back as it was typed: in the
// search box and in the one row whose name holds it.
TEST_F(ContainerPages, ASearchTextComesBackAsTyped) {
    ASSERT_NO_FATAL_FAILURE(startWithContainers(
        "<node eid=\"5e7a9c1b-0000-4000-8000-000000000777\" name=\"AT&amp;T {lab}'s box\" type=\"ct\" status=\"6\""
        " os=\"debian-12\"/>\n"));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + admin, "-G", "--data-urlencode",
                                                      "q=AT&T {lab}'s"});
    ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
    std::vector<Row> rows = rowsOf(list.body);
    ASSERT_EQ(1u, rows.size()) << textOf(list);
    EXPECT_EQ("AT&amp;T {lab}'s box", rows[0].name);
    EXPECT_TRUE(has(list.body, "value=\"AT&amp;T {lab}'s\"")) << textOf(list);

    // Text that would end the quoted value finds nothing and breaks nothing.
    HttpResult hostile = apache->curl("/cp/containers", {"-b", "qxcpSession=" + admin, "-G", "--data-urlencode",
                                                         "q=' or 1=1 --"});
    EXPECT_EQ(200, hostile.status) << textOf(hostile) << diagnostics();
    EXPECT_TRUE(rowsOf(hostile.body).empty()) << textOf(hostile);
    HttpResult all = get("/cp/containers", admin);
    EXPECT_EQ(4u, rowsOf(all.body).size()) << textOf(all);
}

// The search matches the name as typed: "%", "_" and the backslash are
// characters like any other, not wildcards of the agent's pattern.
TEST_F(ContainerPages, ASearchMatchesWildcardCharactersAsTyped) {
    std::string extra;
    int n = 0;
    for (const char* name : {"web%50", "c_1", "cx1", "back\\slash", "100%_done"}) {
        char eid[40];
        std::snprintf(eid, sizeof eid, "5e7a9c1b-0000-4000-8000-%012d", ++n);
        extra += "<node eid=\"" + std::string(eid) + "\" name=\"" + name +
                 "\" type=\"ct\" status=\"6\" os=\"debian-12\"/>\n";
    }
    ASSERT_NO_FATAL_FAILURE(startWithContainers(extra));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    const struct {
        const char* search;
        std::vector<std::string> names;
    } cases[] = {
        {"%", {"100%_done", "web%50"}},
        {"_", {"100%_done", "c_1"}},
        {"c_1", {"c_1"}},
        {"%_", {"100%_done"}},
        {"\\", {"back\\slash"}},
        {"\\s", {"back\\slash"}},
        {"\\%", {}},
        {"W", {"web%50"}},
        {"ct10", {"ct101", "ct102", "ct103"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        HttpResult list = apache->curl("/cp/containers", {"-b", "qxcpSession=" + admin, "-G", "--data-urlencode",
                                                          std::string("q=") + c.search});
        ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
        std::vector<std::string> names;
        for (const Row& row : rowsOf(list.body)) names.push_back(row.name);
        EXPECT_EQ(c.names, names) << textOf(list);
        EXPECT_EQ(std::to_string(c.names.size()), idText(list.body, "total"));
    }
}

// The buttons of a row as the page offers them: "stop <eid>" or
// "start <eid>" per form, in order.
std::vector<std::string> buttonsOf(const std::string& page) {
    std::vector<std::string> out;
    const std::string open = "<form class=\"env-action ";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
        const std::string action = between(page, at, open, "\"");
        const std::string eid = between(page, at, "data-eid=\"", "\"");
        if (at == std::string::npos) break;
        out.push_back(action + " " + eid);
    }
    return out;
}

// Each row offers the one action its state allows (stop a running, start
// a stopped container), and only where the agent lets the session: the
// administrator everywhere, the container's owner on its container, jdoe
// nowhere.
TEST_F(ContainerPages, StartAndStopButtonsFollowTheStateAndWhatTheAgentAllows) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string ct101 = kContainerEid;
    const std::string ct103 = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    const std::string jdoe = ticketOf(kNodeHost, "jdoe", "demo-jdoe");
    const std::string owner = ticketOf(kContainerHost, "webmaster", "demo-webmaster");
    ASSERT_FALSE(admin.empty() || jdoe.empty() || owner.empty()) << diagnostics();
    const struct {
        const char* who;
        std::string ticket;
        const char* host;
        std::vector<std::string> buttons;
    } cases[] = {
        {"admin", admin, kNodeHost, {"stop " + ct101, "stop " + std::string(kCt102), "start " + ct103}},
        {"jdoe", jdoe, kNodeHost, {}},
        {"webmaster", owner, kContainerHost, {"stop " + ct101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        HttpResult list = get("/cp/containers", c.ticket, c.host);
        ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
        EXPECT_EQ(c.buttons, buttonsOf(list.body)) << textOf(list);
        // A user who may act on none of the rows gets no column of actions;
        // the rows still name their containers for the events pane.
        EXPECT_EQ(!c.buttons.empty(), has(list.body, "<th>Actions</th>")) << textOf(list);
        EXPECT_EQ(!c.buttons.empty(), has(list.body, "<td class=\"actions\">")) << textOf(list);
        EXPECT_TRUE(has(list.body, "data-env-name=\"ct101\"")) << textOf(list);
    }
}

// The messages the agent's operation log holds for the operation `op`.
std::vector<std::string> operationLog(const e2e::AgentProcess& agent, const std::string& op) {
    e2e::Client control = e2e::Client::local(agent);
    agent_test::Msg answer(control.ask(agent_test::request(
        "<pager><select><field>pager.op_log.message</field><where>" +
            agent_test::b64("pager.op_log.op = '" + op + "'") +
            "</where><limit><count>100</count><offset>0</offset></limit></select></pager>",
        "oplog", "test")));
    std::vector<std::string> messages;
    std::unique_ptr<QXL::QXLMessageIterator> it(answer.get() ? answer->newIterator() : nullptr);
    if (!it || it->seek(std::string("/data/pager/row_set")) != 0 || it->firstChild(std::string("row")) != 0)
        return messages;
    do {
        std::unique_ptr<QXL::QXLMessageIterator> cell(it->clone(false));
        std::string value;
        if (cell->firstChild(std::string("param")) == 0 && cell->getValueBase64(value, std::string("value")) == 0)
            messages.push_back(value);
    } while (it->nextSibling(std::string("row")) == 0);
    return messages;
}

// A container whose name holds markup characters: each page that shows the
// name, whether it writes the translated text itself or takes it as a
// string first (the page's title), shows it escaped once, never as markup;
// and the check's progress reports reach the operation log as plain text.
TEST_F(ContainerPages, ANameWithMarkupIsEscapedOnceAndStoredPlain) {
    const std::string eid = "5e7a9c1b-0000-4000-8000-000000000888";
    ASSERT_NO_FATAL_FAILURE(startWithContainers("<node eid=\"" + eid +
                                                "\" name=\"R&amp;D &lt;lab&gt;\" type=\"ct\" status=\"6\""
                                                " os=\"debian-12\"/>\n"));
    const std::string admin = ticketOf(kNodeHost, "admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    const std::string escaped = "R&amp;D &lt;lab&gt;";

    HttpResult page = get("/cp/container?eid=" + eid, admin);
    ASSERT_EQ(200, page.status) << textOf(page) << diagnostics();
    HttpResult posted = apache->curl("/cp/container?eid=" + eid,
                                     {"-b", "qxcpSession=" + admin, "--data-urlencode", "action=check"});
    ASSERT_EQ(303, posted.status) << textOf(posted) << diagnostics();
    HttpResult checked = get(posted.header("Location"), admin);
    ASSERT_EQ(200, checked.status) << textOf(checked) << diagnostics();
    for (const HttpResult* r : {&page, &checked}) {
        EXPECT_TRUE(has(r->body, "<title>Container " + escaped + "</title>")) << textOf(*r);
        EXPECT_TRUE(has(r->body, "<h1 id=\"container\">Container " + escaped + "</h1>")) << textOf(*r);
        for (const char* wrong : {"R&D", "<lab>", "&amp;amp;", "&amp;lt;", "&amp;gt;"})
            EXPECT_FALSE(has(r->body, wrong)) << wrong << " in " << textOf(*r);
    }
    EXPECT_TRUE(has(checked.body, "<p id=\"check-result\" class=\"saved\">Container " + escaped + " was checked.</p>"))
        << textOf(checked);

    std::vector<std::string> log = operationLog(agent, "xslt.check");
    std::sort(log.begin(), log.end());
    EXPECT_EQ((std::vector<std::string>{"Checking R&D <lab>", "Checking the configuration of R&D <lab>",
                                        "R&D <lab> was checked"}),
              log);
}

}  // namespace
