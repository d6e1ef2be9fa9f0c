// The "/watcher" section: transformers, and the period and queue limit with
// their fallbacks.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sdk/auto_destroy.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "watcher/watcher_settings.h"
#include "protocol/xml_message.h"

namespace {

// Feeds small configuration texts to readWatcherSettings() and checks its return code, the
// settings it fills in and what it logs. readSection() wraps a section in the root element, parses
// it while the main log is captured, and returns all three in a Read. One table covers numbers
// that fall back to defaults, the other covers missing parts that make the reader return -1.
struct Read {
    int rc;
    QXCPWatcherSettings settings;
    std::string log;
};

// mainLog is shared by the whole process, so its level is read first, raised to 7 for the call and
// put back at the end. The log text is copied into the result because the capture and its
// directory are gone once the function returns.
Read readSection(const std::string& section) {
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log(dir);
    const int level = mainLog.level(-1);
    mainLog.level(7);
    const std::string text = "<qxcpcon>" + section + "</qxcpcon>";
    QXL::auto_destroy<QXAXML> conf(new QXAXML());
    EXPECT_EQ(0, conf->parse(text.data(), static_cast<int>(text.size()), 0));
    Read r;
    r.rc = readWatcherSettings(*conf, r.settings);
    r.log = log.text();
    mainLog.level(level);
    return r;
}

const char kTransformers[] =
    "<transformers><qxaevents>events/agent-events.xsl</qxaevents><qxaprogress>events/progress.xsl</qxaprogress>"
    "</transformers>";

// A bad number is no failure: the call still returns 0, logs the value and uses the default. Text
// that is not a number is read as 0, so "soon" is logged as period 0 and gives 60.
TEST(WatcherSettings, PeriodAndLimitFallBackWhenNotPositive) {
    struct Case {
        std::string more;
        int period;
        int limit;
        std::string logged;
    };
    const Case cases[] = {
        {"", 60, 200, ""},
        {"<period>10</period><queue_limit>5</queue_limit>", 10, 5, ""},
        {"<period>0</period>", 60, 200, "cleanup period 0 is not positive, use default 60 sec."},
        {"<period>-3</period>", 60, 200, "cleanup period -3 is not positive, use default 60 sec."},
        {"<period>soon</period>", 60, 200, "cleanup period 0 is not positive"},
        {"<queue_limit>0</queue_limit>", 60, 200, "queue limit 0 is not positive, use default 200"},
        {"<queue_limit>-1</queue_limit>", 60, 200, "queue limit -1 is not positive, use default 200"},
        {"<queue_limit>many</queue_limit>", 60, 200, "queue limit 0 is not positive"},
    };
    for (const Case& c : cases) {
        const Read r = readSection(std::string("<watcher>") + kTransformers + c.more + "</watcher>");
        EXPECT_EQ(0, r.rc) << c.more;
        EXPECT_EQ(c.period, r.settings.period) << c.more;
        EXPECT_EQ(c.limit, r.settings.queueLimit) << c.more;
        // Rows with an empty `logged` expect no particular message, and the log is not searched
        // for them.
        if (!c.logged.empty()) EXPECT_NE(std::string::npos, r.log.find(c.logged)) << c.more << "\n" << r.log;
        EXPECT_EQ("events/agent-events.xsl", r.settings.transformers.at("qxaevents"));
        EXPECT_EQ("events/progress.xsl", r.settings.transformers.at("qxaprogress"));
    }
}

// The transformers have no default. A section with just a period, or with an empty transformers
// element, fails like a missing section, though with a message of its own.
TEST(WatcherSettings, AMissingSectionOrTransformersStopsTheWatcher) {
    const struct {
        std::string section;
        std::string logged;
    } cases[] = {
        {"", "'watcher' section not found in QXCP config file"},
        {"<watcher><period>5</period></watcher>", "'watcher/transformers' section not found or empty"},
        {"<watcher><transformers/></watcher>", "'watcher/transformers' section not found or empty"},
    };
    for (const auto& c : cases) {
        const Read r = readSection(c.section);
        EXPECT_EQ(-1, r.rc) << c.section;
        EXPECT_NE(std::string::npos, r.log.find(c.logged)) << c.section << "\n" << r.log;
    }
}

}  // namespace
