// The restore section of the configuration: what each written value
// becomes, and the line that says so when it is not taken as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/xml_message.h"
#include "restore_settings.h"
#include "sdk/auto_destroy.h"

namespace {

// Builds a small configuration in memory and reads the restore settings from it, so that the test
// can compare both the fields and the complaints with what was written. The section goes under a
// root element, the whole is parsed, and read() takes the section at the given path, which leaves
// the root out: "/copy/restore" finds restore inside copy. Complaints land in the caller's list,
// so a case that counts them starts with a fresh one.
RestoreSettings readFrom(const std::string& section, std::vector<std::string>* complaints,
                         const std::string& at = "/restore") {
    QXL::auto_destroy<QXL::QXLMessage> message(new QXAXML());
    std::string text = "<qxcpcon>" + section + "</qxcpcon>";
    EXPECT_EQ(0, message->parse(&text[0])) << text;
    RestoreSettings settings;
    settings.read(message.get(), at, complaints);
    return settings;
}

// A number above the range is capped, even one of twenty digits that no 64-bit integer holds,
// while zero, a negative number or digits with a blank between them fall back to the default:
// 86401 gives 86400, but 0 gives 1800. Leading zeros do not count, so 0086400 passes in silence.
TEST(RestoreSettings, ValuesOutOfRangeAreCappedOrDefaultAndSaidSo) {
    const struct {
        const char* written;  // link_lifetime
        int lifetime;
        const char* said;  // "" when nothing is
    } cases[] = {
        {"", 1800, ""},
        {"60", 60, ""},
        {"0086400", 86400, ""},
        {"86401", 86400, "restore/link_lifetime \"86401\" is out of its range 1 to 86400: 86400 applies"},
        {"99999999999999999999", 86400, "\"99999999999999999999\" is out of its range 1 to 86400: 86400 applies"},
        {"0", 1800, "restore/link_lifetime \"0\" is out of its range 1 to 86400: the default 1800 applies"},
        {"-5", 1800, "the default 1800 applies"},
        {"1 800", 1800, "the default 1800 applies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::vector<std::string> complaints;
        // The empty case writes no element at all: a missing setting takes its default without a
        // complaint.
        const std::string value = *c.written ? std::string("<link_lifetime>") + c.written + "</link_lifetime>" : "";
        const RestoreSettings settings = readFrom("<restore>" + value + "</restore>", &complaints);
        EXPECT_EQ(c.lifetime, settings.linkLifetime);
        if (!*c.said) {
            EXPECT_TRUE(complaints.empty()) << complaints.front();
            continue;
        }
        ASSERT_EQ(1u, complaints.size());
        EXPECT_NE(std::string::npos, complaints.front().find(c.said)) << complaints.front();
    }

    // Every number has its own most; the other settings keep what they
    // read. The section may stand anywhere its reader names.
    std::vector<std::string> complaints;
    // Two values are over their limits, 100000 against 86400 and 60001 against 60000, and are
    // complained of in that order; the absent link_lifetime adds nothing.
    const RestoreSettings settings = readFrom(
        "<copy><restore><mail_command>/bin/mailer</mail_command><throttle><count>7</count>"
        "<period>100000</period></throttle><answer_time>60001</answer_time></restore></copy>",
        &complaints, "/copy/restore");
    EXPECT_EQ("/bin/mailer", settings.mailCommand);
    EXPECT_EQ(1800, settings.linkLifetime);
    EXPECT_EQ(7, settings.throttleCount);
    EXPECT_EQ(86400, settings.throttlePeriod);
    EXPECT_EQ(60000, settings.answerTimeMs);
    ASSERT_EQ(2u, complaints.size());
    EXPECT_NE(std::string::npos, complaints[0].find("restore/throttle/period \"100000\"")) << complaints[0];
    EXPECT_NE(std::string::npos, complaints[1].find("restore/answer_time \"60001\" is out of its range 1 to 60000"))
        << complaints[1];
}

}  // namespace
