// The time functions in real transformations of the "xslt" operator: the
// conversions between Unix seconds, agent time text and ISO 8601 local
// times, strftime, times after 2038, the zones a page may name and the
// zone a page sets, which ends with its transformation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <boost/optional.hpp>

#include "family_fixture.h"
#include "protocol/time_text.h"

namespace {

// Runs every test with the process in a zone nine hours east of UTC, so
// that "local" is visibly not UTC, and puts the process's zone back after.
class TimeTest : public qxcp_test::FamilyTest {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) m_saved = std::string(tz);
        setProcessZone("JST-9");
        FamilyTest::SetUp();
    }
    void TearDown() override {
        FamilyTest::TearDown();
        if (m_saved)
            setProcessZone(m_saved->c_str());
        else
            unsetenv("TZ");
        tzset();
    }
    static void setProcessZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    static std::string processZone() {
        const char* tz = std::getenv("TZ");
        return tz ? tz : "<unset>";
    }

    struct WarningCase {
        std::string expression;
        std::string warning;
    };
    // Each expression gives the empty string and goes on, warning the text.
    void expectWarnings(std::initializer_list<WarningCase> cases) {
        for (const WarningCase& c : cases) {
            Result r = value(c.expression);
            EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
            EXPECT_EQ("", r.text) << c.expression;
            EXPECT_NE(std::string::npos, r.errors.find(c.warning)) << c.expression << ": " << r.errors;
        }
    }

    boost::optional<std::string> m_saved;
};

TEST_F(TimeTest, ConvertsBetweenSecondsAgentTimesAndLocalTimes) {
    expectValues({
        {"kp:utime2qxatime('1262304000')", "2010-01-01T00:00:00+0000"},
        {"kp:utime2qxatime('  -60xyz')", "1969-12-31T23:59:00+0000"},
        {"kp:utime2qxatime('none')", "1970-01-01T00:00:00+0000"},
        {"kp:qxatime2utime('2010-01-01T00:00:00+0000')", "1262304000"},
        {"kp:qxatime2utime('no time')", "-1"},
        {"kp:qxatime2time('2010-01-01T08:00:00+0000', 'UTC')", "2010-01-01T08:00:00Z"},
        {"kp:qxatime2time('2010-01-01T08:00:00+0000', '&lt;-0330&gt;3:30')", "2010-01-01T04:30:00-03:30"},
        {"kp:qxatime2time('2010-07-01T08:00:00+0000', 'Europe/Berlin')", "2010-07-01T10:00:00+02:00"},
        // Without a zone the process's zone; an empty zone is the system's default.
        {"kp:qxatime2time('2010-01-01T08:00:00+0000')", "2010-01-01T17:00:00+09:00"},
        {"kp:time2qxatime('2010-01-01T10:00:00+02:00')", "2010-01-01T08:00:00+0000"},
        {"kp:time2qxatime('2010-01-01T10:00:00-03:30')", "2010-01-01T13:30:00+0000"},
        {"kp:time2qxatime('2010-01-01T10:00:00z')", "2010-01-01T10:00:00+0000"},
        // The zone argument wins over the designator.
        {"kp:time2qxatime('2010-01-01T10:00:00Z', 'Europe/Berlin')", "2010-01-01T09:00:00+0000"},
        {"kp:time2qxatime('2010-01-01')", "2009-12-31T15:00:00+0000"},
        {"kp:time2qxatime('2010-01-01T10:20')", "2010-01-01T01:20:00+0000"},
        {"kp:time2qxatime('2010-01-01 10:00:00')", "2009-12-31T15:00:00+0000"},
        {"kp:strftime(0, '%Y-%m-%d %H:%M', 'UTC')", "1970-01-01 00:00"},
        {"kp:strftime(0, '%H:%M')", "09:00"},
        {"kp:strftime(90061.9, '%d %H:%M:%S', 'UTC')", "02 01:01:01"},
        {"kp:strftime('not a number', '%Y', 'UTC')", "1970"},
    });
    // The process's zone is as it was after every call with a zone.
    EXPECT_EQ("JST-9", processZone());
}

// UTC, GMT and their "+hh:mm" offsets are computed without switching TZ:
// each must read exactly as the C library reads the same zone through TZ
// (the same call made under kp:set-timezone, which switches TZ).
TEST_F(TimeTest, FixedOffsetZonesReadAsTheCLibraryReadsThem) {
    const char* const calls[] = {
        "kp:strftime(1262313045, '%Y-%m-%d %H:%M:%S %Z %z %j %a', '@')",
        "kp:strftime(-86399, '%F %T %Z %z', '@')",
        "kp:strftime(1262313045, '%s %-d', '@')",
        "kp:qxatime2time('2010-01-01T08:00:00+0000', '@')",
        "kp:time2qxatime('2010-01-01T00:30:00', '@')",
        "kp:time2qxatime('2010-02-30T25:61:00', '@')",
    };
    for (const std::string zone : {"UTC", "GMT", "GMT-02:00", "UTC+05:30", "GMT-14:00", "GMT+24:00", "UTC+00:00"}) {
        for (std::string call : calls) {
            call.replace(call.find('@'), 1, zone);
            std::string underTz = call;
            underTz.replace(underTz.rfind(", '"), std::string::npos, ")");
            Result direct = value(call);
            Result switched = value("concat(kp:set-timezone('" + zone + "'), " + underTz + ")");
            EXPECT_TRUE(direct.ok && switched.ok) << call << ": " << direct.errors << switched.errors;
            EXPECT_EQ(switched.text, direct.text) << call;
            EXPECT_FALSE(direct.text.empty()) << call;
        }
    }
    EXPECT_EQ("JST-9", processZone());
}

// The numeric patterns of every row's dates are written without strftime;
// they must read as strftime writes them, up to the longest text it
// gives, and so must the years and texts left to it.
TEST_F(TimeTest, NumericPatternsReadAsStrftimeWritesThem) {
    const std::string patterns[] = {
        "%Y-%m-%d %H:%M",
        "%d.%m.%Y %H:%M:%S",
        "%%Y=%Y%%",
        "$@`~ %S|%M",
        "%Y%m%d%H%M%S",
        "",
        "%Y %",
        "%Y %e",
        // Texts of 78 and 79 bytes: the second does not fit.
        std::string(58, 'x') + " %Y-%m-%d %H:%M:%S",
        std::string(59, 'x') + " %Y-%m-%d %H:%M:%S",
        // Too long before a conversion left to strftime, and after one.
        std::string(70, 'x') + " %Y-%m-%d %Z",
        "%Z " + std::string(70, 'x') + " %Y-%m-%d",
        std::string(76, 'x') + "%%%%",
        std::string(74, 'x') + "%Y%%",
    };
    const long long times[] = {0, -86399, 1262313045, 951868799, 253402300799LL, -62135596800LL, 253402300800LL};
    const struct {
        const char* zone;
        long east;
    } zones[] = {{"UTC", 0}, {"GMT-02:00", 7200}, {"UTC+05:30", -19800}};
    for (const std::string& pattern : patterns) {
        for (long long t : times) {
            for (const auto& zone : zones) {
                const time_t shifted = static_cast<time_t>(t + zone.east);
                struct tm tm;
                ASSERT_NE(gmtime_r(&shifted, &tm), nullptr);
                char expected[79];
                const size_t length = strftime(expected, sizeof expected, pattern.c_str(), &tm);
                const std::string call =
                    "kp:strftime(" + std::to_string(t) + ", '" + pattern + "', '" + zone.zone + "')";
                Result r = value(call);
                EXPECT_TRUE(r.ok) << call << ": " << r.errors;
                EXPECT_EQ(std::string(expected, length), r.text) << call;
            }
        }
    }
}

TEST_F(TimeTest, UnreadableTimesWarnAndGiveNothing) {
    expectWarnings({
        {"kp:time2qxatime('2010-01-01T10')", "invalid time format 2010-01-01T10"},
        {"kp:time2qxatime('2010-01')", "invalid time format 2010-01"},
        {"kp:time2qxatime('')", "invalid time format "},
        {"kp:time2qxatime('2010-01-01T10:00+0200')", "invalid time format 2010-01-01T10:00+0200"},
        {"kp:time2qxatime('2010-01-01T10:00+')", "invalid time format 2010-01-01T10:00+"},
        {"kp:time2qxatime('1969-12-31T23:00:00Z')", "invalid time value 1969-12-31T23:00:00Z"},
        {"kp:time2qxatime('T10:00:00')", "invalid time value T10:00:00"},
    });
}

// Seconds are 64 bits wide on every way through: nothing wraps in 2038.
TEST_F(TimeTest, TimesAfter2038ConvertLikeAnyOther) {
    expectValues({
        {"kp:strftime(2147483648, '%Y-%m-%d %H:%M:%S', 'UTC')", "2038-01-19 03:14:08"},
        {"kp:strftime(4102444800, '%Y-%m-%d', 'UTC')", "2100-01-01"},
        {"kp:utime2qxatime('4102444800')", "2100-01-01T00:00:00+0000"},
        {"kp:qxatime2utime('2100-01-01T00:00:00+0000') = 4102444800", "true"},
        {"kp:qxatime2time('2100-01-01T00:00:00+0000', 'UTC')", "2100-01-01T00:00:00Z"},
        {"kp:time2qxatime('2100-01-01T00:00:00Z')", "2100-01-01T00:00:00+0000"},
        {"kp:time2qxatime('2038-01-19T03:14:08', 'UTC')", "2038-01-19T03:14:08+0000"},
    });
}

// The agent time text of kp:utime2qxatime and kp:time2qxatime is the
// platform's, for seconds given as numbers and as text alike; a number is
// read as its XPath string reads (1e10 writes as "1e+10", which atol reads
// as 1, and so does any number of a billion or more with a fraction).
TEST_F(TimeTest, AgentTimeTextsAreThePlatformsOwn) {
    const long long seconds[] = {0,          1,           59,          86399,         86400,        951782400,
                                 951868799,  1262313045,  2147483647,  2147483648LL,  -1,           -86401,
                                 -2147483647, 4102444800LL, 253402300799LL, 253402300800LL, -62167219200LL,
                                 -62167219201LL};
    for (long long s : seconds) {
        const std::string expected = QXL::time2str(static_cast<time_t>(s));
        const std::string text = std::to_string(s);
        expectValues({{"kp:utime2qxatime('" + text + "')", expected}});
        if (s > -2147483647LL && s < 2147483647LL) expectValues({{"kp:utime2qxatime(" + text + ")", expected}});
        // Fractions below a billion write in plain digits too.
        if (s > -999999999LL && s < 999999999LL) expectValues({{"kp:utime2qxatime(" + text + ".9)", expected}});
        if (!expected.empty() && s >= 0) {
            expectValues({{"kp:time2qxatime(kp:qxatime2time('" + expected + "', 'UTC'))", expected}});
        }
    }
    expectValues({
        {"kp:utime2qxatime(1e10)", QXL::time2str(1)},
        {"kp:utime2qxatime(1262313045.5)", QXL::time2str(1)},
        {"kp:utime2qxatime(-0.5)", QXL::time2str(0)},
        {"kp:utime2qxatime(0.000001)", QXL::time2str(1)},
        {"kp:utime2qxatime(1 div 0)", QXL::time2str(0)},
        {"kp:utime2qxatime(number('x'))", QXL::time2str(0)},
        {"kp:utime2qxatime(1=1)", QXL::time2str(0)},
    });
}

TEST_F(TimeTest, ZonesOutsideTheZoneDatabaseAreRefused) {
    const std::string tooLong(300, 'A');
    for (const std::string zone : {"/etc/passwd", ":/etc/localtime", "../../../etc/passwd", "Europe/../../../tmp/x",
                                   tooLong.c_str()}) {
        SCOPED_TRACE(zone.substr(0, 40));
        const std::string refused = "invalid time zone '" + zone + "'";
        expectFailures({
            {"kp:qxatime2time('2010-01-01T08:00:00+0000', '" + zone + "')", refused},
            {"kp:time2qxatime('2010-01-01T08:00:00', '" + zone + "')", refused},
            {"kp:strftime(0, '%H', '" + zone + "')", refused},
            {"kp:set-timezone('" + zone + "')", refused},
        });
        EXPECT_EQ("JST-9", processZone());
    }
}

// kp:strftime checks its zone before its seconds: a refused zone is
// refused whatever the time, and reported alone.
TEST_F(TimeTest, StrftimeRefusesAZoneBeforeReadingTheTime) {
    for (const std::string seconds : {"0", "1 div 0", "67768036191676800"}) {
        Result r = value("kp:strftime(" + seconds + ", '%Y', '../x')");
        EXPECT_FALSE(r.ok) << seconds;
        EXPECT_NE(std::string::npos, r.errors.find("invalid time zone '../x'")) << seconds << ": " << r.errors;
        EXPECT_EQ(std::string::npos, r.errors.find("localtime failed")) << seconds << ": " << r.errors;
    }
    EXPECT_EQ("JST-9", processZone());
}

// A page's zone lasts for the rest of its own transformation and no longer:
// the next request the process serves starts in the process's zone.
TEST_F(TimeTest, ASetZoneEndsWithItsTransformation) {
    Result set = value("concat(kp:set-timezone('Europe/Berlin'), kp:qxatime2time('2010-01-01T08:00:00+0000'), "
                       "' ', kp:strftime(0, '%H'), ' ', kp:time2qxatime('2010-01-01T10:00:00'))");
    EXPECT_TRUE(set.ok) << set.errors;
    EXPECT_EQ("2010-01-01T09:00:00+01:00 01 2010-01-01T09:00:00+0000", set.text);
    EXPECT_EQ("JST-9", processZone());
    expectValues({{"kp:qxatime2time('2010-01-01T08:00:00+0000')", "2010-01-01T17:00:00+09:00"}});

    // An empty zone removes TZ for the transformation; an unset TZ comes back
    // unset.
    Result removed = value("concat(kp:set-timezone(''), kp:qxatime2time('2010-01-01T08:00:00+0000', 'UTC'))");
    EXPECT_TRUE(removed.ok) << removed.errors;
    EXPECT_EQ("JST-9", processZone());
    unsetenv("TZ");
    tzset();
    value("kp:set-timezone('Europe/Berlin')");
    EXPECT_EQ("<unset>", processZone());
}

TEST_F(TimeTest, HostileArgumentsGiveResultsOrErrorsNeverACrash) {
    const std::string digits(1 << 20, '9');
    const std::string format(1 << 20, 'x');
    expectWarnings({
        {"kp:time2qxatime('" + digits + "-01-01')", "invalid time value " + digits.substr(0, 100)},
        {"kp:time2qxatime('2010-01-01T" + digits + ":00')", "invalid time value 2010-01-01T9999"},
    });
    expectValues({
        {"kp:strftime(0, '" + format + "', 'UTC')", ""},
        {"kp:utime2qxatime('" + digits + "')", ""},
        {"kp:qxatime2utime('" + digits + "')", "-1"},
    });
    expectFailures({
        {"kp:strftime(1 div 0, '%Y')", "kp:strftime() : localtime failed for Infinity"},
        {"kp:strftime(-1e300, '%Y')", "localtime failed for -1"},
        {"kp:strftime(67768036191676800, '%Y', 'UTC')", "localtime failed for 67768036191676800"},
    });
}

TEST_F(TimeTest, WrongArgumentCountsAreRefused) {
    expectFailures({
        {"kp:utime2qxatime()", "kp:utime2qxatime() : invalid number of args 0"},
        {"kp:qxatime2utime('a', 'b')", "kp:qxatime2utime() : invalid number of args 2"},
        {"kp:qxatime2time()", "kp:qxatime2time() : invalid number of args 0"},
        {"kp:qxatime2time('a', 'b', 'c')", "kp:qxatime2time() : invalid number of args 3"},
        {"kp:time2qxatime('a', 'b', 'c')", "kp:time2qxatime() : invalid number of args 3"},
        {"kp:strftime(0)", "kp:strftime() : invalid number of args 1"},
        {"kp:strftime(0, 'a', 'b', 'c')", "kp:strftime() : invalid number of args 4"},
        {"kp:set-timezone()", "kp:set-timezone() : invalid number of args 0"},
    });
}

}  // namespace
