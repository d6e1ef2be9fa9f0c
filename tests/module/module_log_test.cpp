// The module's texts for the web server's error log: every line stays one
// line whatever values it carries, and repeating failures are counted
// rather than logged one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_log.h"
#include "protocol/log_bound.h"
#include "repeated_failure.h"

using namespace qxcpmod;

namespace {

TEST(ModuleLogTest, ControlCharactersInALineAreEscaped) {
    struct Case {
        std::string text, logged;
    };
    const std::vector<Case> cases = {
        {"plain text, caf\xc3\xa9 and C:\\dir", "plain text, caf\xc3\xa9 and C:\\dir"},
        {"/cp/x\nFORGED line", "/cp/x\\x0aFORGED line"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {std::string("nul\0tab\tesc\x1b del\x7f", 17), "nul\\x00tab\\x09esc\\x1b del\\x7f"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.logged, log_line_text(c.text)) << c.logged;
}

TEST(ModuleLogTest, RepeatedFailuresAreLoggedOncePerIntervalWithTheirCount) {
    std::vector<std::string> lines;
    LogSink log = [&lines](const std::string& text) { lines.push_back(text); };
    RepeatedFailure failures(30000);
    struct Step {
        long long atMs;  // -1: the operation works again
        std::vector<std::string> logged;
    };
    const std::vector<Step> steps = {
        {1000, {"down (1 failure since the last report; reported at most every 30 s)"}},
        {2000, {}},
        {30999, {}},
        {31000, {"down (3 failures since the last report; reported at most every 30 s)"}},
        {31001, {}},
        {-1, {"up again after 1 more failure since the last report"}},
        // It comes and goes: the recovery is told once per failure line.
        {32000, {}},
        {-1, {}},
        {33000, {}},
        {-1, {}},
        {61000, {"down (3 failures since the last report; reported at most every 30 s)"}},
        {-1, {}},
        {-1, {}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        lines.clear();
        if (steps[i].atMs < 0)
            failures.recovered("up again", log);
        else
            failures.failed("down", steps[i].atMs, log);
        EXPECT_EQ(steps[i].logged, lines) << "step " << i;
    }
}

// Bytes from outside are cut to the log's bound, with their full length.
TEST(ModuleLogTest, PrintableTextIsCutToTheBound) {
    const std::string huge(5000, '\n');
    std::string shown;
    for (size_t i = 0; i < kLogValueBound; ++i) shown += "\\x0a";
    EXPECT_EQ(shown + "...[5000 bytes]", printable_text(huge.data(), huge.size()));
    EXPECT_EQ("ab\\x0a", printable_text("ab\n", 3));
}

}  // namespace
