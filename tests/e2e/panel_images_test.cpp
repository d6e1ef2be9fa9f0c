// Charts drawn by a page in SVG reach the browser as PNG through Apache:
// the page's http:image answered as image/png, kp:svg-render's data URL in
// an HTML page, exact pixels (straight alpha, colours in RGBA order), the
// white background chunk, sizes the renderer refuses, and a drawing that
// runs past the page's time-out.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/panel_fixture.h"
#include "protocol/base64.h"
#include "support/png_pixels.h"

namespace {

using namespace panel_test;

const std::string kPages = QXCP_SOURCE_DIR "/tests/e2e/pages/http";

class PanelImages : public Panel {
protected:
    HttpResult loggedOn(const std::string& path) { return apache->curl(path, {"-b", "qxcpSession=" + ticket}); }
    std::string ticket;
};

// The chart of screens/chart.xsl: opaque red, opaque blue, red at alpha
// 128 and a transparent column, two rows high.
void expectChart(const std::string& png, const std::string& what) {
    qxcp_test::PngPixels p = qxcp_test::decodePng(png);
    ASSERT_TRUE(p.ok) << what << ": not an 8-bit RGBA PNG";
    ASSERT_EQ(4u, p.width) << what;
    ASSERT_EQ(2u, p.height) << what;
    for (unsigned y = 0; y < 2; ++y) {
        EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), p.rgba(0, y)) << what;
        EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), p.rgba(1, y)) << what;
        EXPECT_EQ((std::vector<int>{255, 0, 0, 128}), p.rgba(2, y)) << what;
        EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), p.rgba(3, y)) << what;
    }
    ASSERT_TRUE(p.hasBackground) << what;
    EXPECT_EQ(255, p.background.red);
    EXPECT_EQ(255, p.background.green);
    EXPECT_EQ(255, p.background.blue);
}

TEST_F(PanelImages, APageAnswersItsSvgChartAsPng) {
    ASSERT_NO_FATAL_FAILURE(start(kPages));
    ticket = agentTicket();
    ASSERT_FALSE(ticket.empty()) << diagnostics();

    HttpResult image = loggedOn("/cp/chart");
    ASSERT_EQ(200, image.status) << textOf(image).substr(0, 300) << diagnostics();
    EXPECT_EQ("image/png", image.header("Content-Type"));
    EXPECT_EQ(std::to_string(image.body.size()), image.header("Content-Length"));
    expectChart(image.body, "http:image");

    HttpResult page = loggedOn("/cp/chart?inline=1");
    ASSERT_EQ(200, page.status) << textOf(page).substr(0, 300) << diagnostics();
    const std::string prefix = "src=\"data:image/png;base64,";
    const size_t at = page.body.find(prefix);
    ASSERT_NE(std::string::npos, at) << page.body;
    const size_t start = at + prefix.size();
    std::string png;
    ASSERT_EQ(0, QXL::Base64::decode(page.body.substr(start, page.body.find('"', start) - start), &png));
    expectChart(png, "kp:svg-render");

    // Sizes the renderer refuses end the page, not the daemon: the page
    // answers 500 and the next request is served again.
    struct Case {
        const char* what;
        const char* query;
        const char* logged;
    } refused[] = {
        {"an image of width 0", "/cp/chart?w=0", "failed to render SVG image"},
        {"an image over the memory limit", "/cp/chart?w=100000&h=100000", "failed to render SVG image"},
        {"a data URL over the memory limit", "/cp/chart?inline=1&w=100000&h=100000", "svg-render() : rendering error"},
    };
    for (const Case& c : refused) {
        HttpResult r = loggedOn(c.query);
        EXPECT_EQ(500, r.status) << c.what;
        const std::string logs = daemon.mainLog() + qxcp_test::read_file(daemon.transformationLogPath());
        EXPECT_NE(std::string::npos, logs.find(c.logged)) << c.what << ": " << logs;
        EXPECT_EQ(200, loggedOn("/cp/chart").status) << c.what;
    }
}

// The parent of each running process, by process id.
std::vector<std::pair<pid_t, pid_t> > parents() {
    std::vector<std::pair<pid_t, pid_t> > out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold spaces and brackets.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) out.push_back({pid, ppid});
    }
    closedir(proc);
    return out;
}

// The processes the daemon's children started: a page's drawing is made in
// such a process, forked by the worker that serves the page.
std::vector<pid_t> grandchildren(pid_t daemon) {
    const std::vector<std::pair<pid_t, pid_t> > all = parents();
    std::vector<pid_t> children, out;
    for (const auto& p : all)
        if (p.second == daemon) children.push_back(p.first);
    for (const auto& p : all)
        for (pid_t child : children)
            if (p.second == child) out.push_back(p.first);
    return out;
}

// With the pool's time-out for a request at one second, a drawing that
// would take a minute is ended with the page: the page fails, no drawing
// process is left behind, and the next page is served.
TEST_F(PanelImages, ADrawingEndsWithThePagesTimeOut) {
    poolSections = "  <operators><default_pool><timeout_process>1</timeout_process></default_pool></operators>\n";
    ASSERT_NO_FATAL_FAILURE(start(kPages));
    ticket = agentTicket();
    ASSERT_FALSE(ticket.empty()) << diagnostics();
    ASSERT_EQ(200, loggedOn("/cp/chart").status) << diagnostics();
    const std::vector<pid_t> before = grandchildren(daemon.pid());

    HttpResult slow = loggedOn("/cp/chart?slow=1");
    EXPECT_EQ(500, slow.status) << textOf(slow).substr(0, 300);
    EXPECT_EQ(before, grandchildren(daemon.pid())) << "a drawing process outlived its page";
    const std::string logs = daemon.mainLog() + qxcp_test::read_file(daemon.transformationLogPath());
    EXPECT_NE(std::string::npos, logs.find("SVG drawing was still running at the request's time-out")) << logs;
    EXPECT_NE(std::string::npos, logs.find("svg-render() : rendering error")) << logs;

    HttpResult next = loggedOn("/cp/chart");
    ASSERT_EQ(200, next.status) << textOf(next).substr(0, 300) << diagnostics();
    expectChart(next.body, "the page after");
}

}  // namespace
