// The module's texts for the web server's error log: every line stays one
// line whatever values it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_log.h"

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

}  // namespace
