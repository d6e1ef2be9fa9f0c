// Starting and stopping containers in the demo through Apache, the daemon
// and the stand-in agent: a posted action sends the browser on to the
// container's page (303), which says how it went in the panel's own words,
// so that a reload asks the agent nothing; stopping asks first; an EID of
// no container is answered "No such container"; and the container's page
// shows its node by name and its resource limits in their units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kCt103[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";

// The text of the element with that id (no markup inside); empty without.
std::string idText(const std::string& page, const std::string& id) {
    const std::string open = "id=\"" + id + "\"";
    size_t at = page.find(open);
    if (at == std::string::npos) return std::string();
    at = page.find('>', at);
    if (at == std::string::npos) return std::string();
    ++at;
    return page.substr(at, page.find('<', at) - at);
}

// The status a container's page shows in its details.
std::string statusOn(const std::string& page) {
    size_t at = page.find("<td class=\"status\">");
    if (at != std::string::npos) at = page.find("<span class=\"badge ", at);
    if (at == std::string::npos) return "(no status)";
    at = page.find('>', at) + 1;
    return page.substr(at, page.find('<', at) - at);
}

class ContainerActions : public DemoPanel {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startDemo());
        admin = ticketOf(kNodeHost, "admin", "demo-admin");
        jdoe = ticketOf(kNodeHost, "jdoe", "demo-jdoe");
        owner = ticketOf(kContainerHost, "webmaster", "demo-webmaster");
        ASSERT_FALSE(admin.empty() || jdoe.empty() || owner.empty()) << diagnostics();
    }

    std::string ticketOf(const std::string& host, const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(host, user, password), "qxcpSession");
    }

    HttpResult get(const std::string& path, const std::string& ticket, const std::string& host = kNodeHost) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket}, host);
    }

    HttpResult post(const std::string& path, const std::string& ticket, const std::vector<std::string>& fields,
                    const std::string& host = kNodeHost) {
        std::vector<std::string> args{"-b", "qxcpSession=" + ticket};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        return apache->curl(path, args, host);
    }

    HttpResult act(const std::string& ticket, const std::string& action, const std::string& eid,
                   const std::string& host = kNodeHost) {
        return post("/cp/containers", ticket, {"action=" + action, "eid=" + eid}, host);
    }

    std::string statusOf(const std::string& eid) { return statusOn(get("/cp/container?eid=" + eid, admin).body); }

    std::string admin, jdoe, owner;
};

// A done action answers 303 to the container's page, which names the
// outcome; that page read again (the browser's reload) changes nothing, even
// after the container was started again meanwhile.
TEST_F(ContainerActions, APostedActionSendsTheBrowserOnAndAReloadDoesNotRepeatIt) {
    HttpResult stopped = act(admin, "stop", kCt102);
    ASSERT_EQ(303, stopped.status) << textOf(stopped) << diagnostics();
    const std::string location = stopped.header("Location");
    EXPECT_EQ("/cp/container?eid=" + std::string(kCt102) + "&done=stopped", location);
    EXPECT_EQ("no-store", stopped.header("Cache-Control"));

    HttpResult shown = get(location, admin);
    ASSERT_EQ(200, shown.status) << textOf(shown);
    EXPECT_TRUE(has(shown.body, "<p id=\"action-result\" class=\"saved\">Container ct102 was stopped.</p>"))
        << textOf(shown);
    EXPECT_EQ("stopped", statusOn(shown.body));

    HttpResult started = act(admin, "start", kCt102);
    ASSERT_EQ(303, started.status) << textOf(started);
    EXPECT_EQ("/cp/container?eid=" + std::string(kCt102) + "&done=started", started.header("Location"));
    EXPECT_EQ("running", statusOf(kCt102));
    HttpResult reloaded = get(location, admin);
    EXPECT_EQ(200, reloaded.status) << textOf(reloaded);
    EXPECT_EQ("running", statusOn(reloaded.body)) << textOf(reloaded);
    EXPECT_EQ("running", statusOf(kCt102));

    // The check of a container's page goes the same way.
    HttpResult checked = post("/cp/container?eid=" + std::string(kCt102), admin, {"action=check"});
    ASSERT_EQ(303, checked.status) << textOf(checked);
    EXPECT_EQ("/cp/container?eid=" + std::string(kCt102) + "&done=checked", checked.header("Location"));
    EXPECT_EQ("Container ct102 was checked.", idText(get(checked.header("Location"), admin).body, "check-result"));
}

// Each outcome in the panel's own words, never the agent's: an action with
// nothing to do says the container already is so; one the agent refuses
// says the user may not; an EID of no container (none the agent knows, no
// EID at all, the node's) is "No such container" with 404. A container's
// user learns nothing of others: the agent refuses, and the page it is sent
// on to is the no-access screen.
TEST_F(ContainerActions, EachOutcomeIsSaidInThePanelsOwnWords) {
    const struct {
        const char* what;
        const std::string* ticket;
        const char* host;
        const char* action;
        std::string eid;
        int status;
        const char* done;    // the outcome the browser is sent on with
        const char* result;  // the words on the page it lands on (or the answer's)
        const char* css;
    } cases[] = {
        {"stop a stopped one", &admin, kNodeHost, "stop", kCt103, 303, "already-stopped",
         "Container ct103 is already stopped.", "info"},
        {"start a running one", &admin, kNodeHost, "start", kContainerEid, 303, "already-running",
         "Container ct101 is already running.", "info"},
        {"refused", &jdoe, kNodeHost, "stop", kContainerEid, 303, "stop-refused",
         "You may not stop container ct101.", "notice"},
        {"unknown EID", &admin, kNodeHost, "stop", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99", 404, "",
         "There is no container with that EID; nothing was started or stopped.", "notice"},
        {"no EID", &admin, kNodeHost, "start", "not-an-eid", 404, "",
         "There is no container with that EID; nothing was started or stopped.", "notice"},
        {"the node", &admin, kNodeHost, "stop", kNode, 404, "",
         "There is no container with that EID; nothing was started or stopped.", "notice"},
        {"another's container", &owner, kContainerHost, "stop", kCt102, 303, "stop-refused", "", ""},
        {"no action", &admin, kNodeHost, "restart", kCt103, 400, "",
         "Choose a container and whether to start or stop it.", "notice"},
        {"no container", &admin, kNodeHost, "stop", "", 400, "",
         "Choose a container and whether to start or stop it.", "notice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResult r = act(*c.ticket, c.action, c.eid, c.host);
        ASSERT_EQ(c.status, r.status) << textOf(r) << diagnostics();
        for (const char* agentWords : {"needs the eid", "no environment", "hardware node", "access denied"})
            EXPECT_FALSE(has(r.body, agentWords)) << textOf(r);
        HttpResult page = r;
        if (c.status == 303) {
            EXPECT_EQ("/cp/container?eid=" + c.eid + "&done=" + c.done, r.header("Location"));
            page = get(r.header("Location"), *c.ticket, c.host);
        }
        if (*c.result) {
            EXPECT_TRUE(has(page.body, std::string("<p id=\"action-result\" class=\"") + c.css + "\">" + c.result +
                                           "</p>"))
                << textOf(page);
        } else {
            EXPECT_EQ(403, page.status) << textOf(page);
            EXPECT_FALSE(has(page.body, "ct102")) << textOf(page);
        }
    }
    EXPECT_EQ("No such container", idText(act(admin, "stop", kNode).body, "no-such-container"));
    EXPECT_EQ("running", statusOf(kContainerEid));
    EXPECT_EQ("running", statusOf(kCt102));
    EXPECT_EQ("stopped", statusOf(kCt103));

    // The page says only what an outcome it knows means.
    for (const char* done : {"", "bogus", "<b>hi</b>", "Container ct101 was stopped."}) {
        SCOPED_TRACE(done);
        HttpResult r = apache->curl("/cp/container",
                                    {"-b", "qxcpSession=" + admin, "-G", "--data-urlencode",
                                     "eid=" + std::string(kContainerEid), "--data-urlencode", std::string("done=") + done});
        EXPECT_EQ(200, r.status) << textOf(r);
        EXPECT_FALSE(has(r.body, "id=\"action-result\"")) << textOf(r);
    }
}

// Stopping asks first: the stop button (red, unlike the start button) only
// leads to the container's page with the question, whose own button posts
// the stop; a user who may not stop is asked nothing.
TEST_F(ContainerActions, StoppingAsksFirst) {
    HttpResult list = get("/cp/containers", admin);
    ASSERT_EQ(200, list.status) << textOf(list) << diagnostics();
    EXPECT_TRUE(has(list.body, "<form class=\"env-action stop\" method=\"get\" action=\"/cp/container\" data-eid=\"" +
                                   std::string(kCt102) + "\">"))
        << textOf(list);
    EXPECT_TRUE(has(list.body, "<input type=\"hidden\" name=\"confirm\" value=\"stop\">")) << textOf(list);
    EXPECT_TRUE(has(list.body, "<input type=\"submit\" class=\"small danger\" value=\"Stop container\">"))
        << textOf(list);
    EXPECT_TRUE(has(list.body, "<input type=\"submit\" class=\"small\" value=\"Start container\">")) << textOf(list);

    const std::string asking = "/cp/container?eid=" + std::string(kCt102) + "&confirm=stop";
    HttpResult asked = get(asking, admin);
    ASSERT_EQ(200, asked.status) << textOf(asked);
    EXPECT_TRUE(has(asked.body, "<form id=\"confirm-stop\" class=\"confirm\" method=\"post\" action=\"/cp/containers\">\n"
                                "<p class=\"question\">Stop container ct102?</p>"))
        << textOf(asked);
    EXPECT_TRUE(has(asked.body, "<input type=\"hidden\" name=\"action\" value=\"stop\">")) << textOf(asked);
    EXPECT_TRUE(has(asked.body, "<input type=\"submit\" id=\"confirm-stop-yes\" class=\"danger\"")) << textOf(asked);
    EXPECT_TRUE(has(asked.body, "<a id=\"confirm-stop-no\" class=\"button secondary\" href=\"/cp/container?eid=" +
                                    std::string(kCt102) + "\">Cancel</a>"))
        << textOf(asked);
    EXPECT_FALSE(has(asked.body, "class=\"env-action")) << textOf(asked);
    EXPECT_EQ("running", statusOn(asked.body));

    // jdoe may see ct102 but not stop it; a stopped container has nothing to
    // stop.
    EXPECT_FALSE(has(get(asking, jdoe).body, "confirm-stop")) << textOf(get(asking, jdoe));
    HttpResult stopped = get("/cp/container?eid=" + std::string(kCt103) + "&confirm=stop", admin);
    EXPECT_FALSE(has(stopped.body, "confirm-stop")) << textOf(stopped);
    EXPECT_TRUE(has(stopped.body, "value=\"Start container\"")) << textOf(stopped);
}

// The page of a container names its node and gives each limit in its unit:
// disk space in KiB, memory and buffers in bytes, guaranteed pages in pages
// of 4 KiB, "unlimited" in words; in German with German numbers.
TEST_F(ContainerActions, TheContainersPageShowsItsNodeByNameAndItsLimitsInUnits) {
    auto row = [](const char* resource, const char* soft, const char* hard) {
        return std::string("<td class=\"resource\">") + resource + "</td>\n<td class=\"soft\">" + soft +
               "</td>\n<td class=\"hard\">" + hard + "</td>";
    };
    const struct {
        std::string eid;
        const char* lang;
        std::vector<std::string> rows;
    } cases[] = {
        {kContainerEid, "en",
         {row("diskspace", "10 GiB", "11 GiB"), row("kmemsize", "13.7 MiB", "14.1 MiB"),
          row("dgramrcvbuf", "256 KiB", "256 KiB"), row("oomguarpages", "102 MiB", "unlimited")}},
        {kCt102, "en", {row("slmmemorylimit", "2 GiB", "2 GiB"), row("diskspace", "20 GiB", "20 GiB")}},
        {kCt103, "de", {row("diskspace", "5 GiB", "5,5 GiB"), row("slmmemorylimit", "unbegrenzt", "unbegrenzt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eid);
        HttpResult page = get("/cp/container?eid=" + c.eid + "&lang=" + c.lang, admin);
        ASSERT_EQ(200, page.status) << textOf(page) << diagnostics();
        EXPECT_TRUE(has(page.body, "<td class=\"node\">node1</td>")) << textOf(page);
        EXPECT_FALSE(has(page.body, kNode)) << textOf(page);
        for (const std::string& r : c.rows) EXPECT_TRUE(has(page.body, r)) << r << " in " << textOf(page);
    }
}

}  // namespace
