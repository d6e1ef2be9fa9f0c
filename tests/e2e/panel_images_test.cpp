// Charts drawn by a page in SVG reach the browser as PNG through Apache:
// the page's http:image answered as image/png, kp:svg-render's data URL in
// an HTML page, exact pixels (straight alpha, colours in RGBA order), the
// white background chunk, and sizes the renderer refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/panel_fixture.h"
#include "qxl/base64.h"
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

}  // namespace
