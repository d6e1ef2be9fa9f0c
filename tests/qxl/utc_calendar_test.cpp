// The calendar arithmetic against the C library it stands in for: every
// field gmtime_r gives, timegm's way back, the years past which gmtime_r
// gives up, and the protocol's time text written from it.
#include "protocol/utc_calendar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "protocol/time_text.h"

namespace {

// gmtime_r and utc_time agree on t, and timegm and days_from_civil lead
// back to it.
void expect_as_gmtime(long long t) {
    struct tm expected, actual;
    std::memset(&expected, 0, sizeof expected);
    std::memset(&actual, 0xff, sizeof actual);
    const time_t seconds = static_cast<time_t>(t);
    const bool converted = gmtime_r(&seconds, &expected) != nullptr;
    ASSERT_EQ(converted, QXL::utc_time(t, actual)) << t;
    if (!converted) return;
    EXPECT_TRUE(expected.tm_year == actual.tm_year && expected.tm_mon == actual.tm_mon &&
                expected.tm_mday == actual.tm_mday && expected.tm_hour == actual.tm_hour &&
                expected.tm_min == actual.tm_min && expected.tm_sec == actual.tm_sec &&
                expected.tm_wday == actual.tm_wday && expected.tm_yday == actual.tm_yday &&
                expected.tm_isdst == actual.tm_isdst && expected.tm_gmtoff == actual.tm_gmtoff &&
                std::strcmp(expected.tm_zone, actual.tm_zone) == 0)
        << t;
    const long long days = QXL::days_from_civil(expected.tm_year + 1900LL, static_cast<unsigned>(expected.tm_mon + 1),
                                                static_cast<unsigned>(expected.tm_mday));
    EXPECT_EQ(timegm(&expected), days * 86400 + expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec) << t;
    EXPECT_EQ(t, days * 86400 + expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec) << t;
}

TEST(UtcCalendar, ReadsEveryTimeAsGmtimeDoes) {
    // Every few days across the years the time text can hold and beyond,
    // each at another time of day.
    const long long first = -62167219200LL - 400 * 86400LL;
    const long long last = 253402300800LL + 400 * 86400LL;
    for (long long t = first; t < last; t += 17 * 86400 + 3607) expect_as_gmtime(t);
    // Around the epoch and the leap days and century ends near it.
    for (long long t = -3 * 86400; t < 3 * 86400; t += 599) expect_as_gmtime(t);
    for (long long t : {951782399LL, 951782400LL, 951868799LL, 951868800LL, 4107542399LL, 4107542400LL,
                        -2203891200LL, -2203891201LL, -62162035201LL, -62162035200LL})
        expect_as_gmtime(t);
    std::mt19937_64 random(2024);
    for (int i = 0; i < 20000; ++i) {
        const auto t = static_cast<long long>(random());
        expect_as_gmtime(t);
        expect_as_gmtime(t >> (random() % 64));
    }
}

// gmtime_r gives up where the year does not fit tm_year, on either side.
TEST(UtcCalendar, GivesUpWhereGmtimeDoes) {
    const long long latest = QXL::days_from_civil(INT_MAX + 1900LL, 12, 31) * 86400 + 86399;
    const long long earliest = QXL::days_from_civil(INT_MIN + 1900LL, 1, 1) * 86400;
    for (long long t : {latest - 1, latest, latest + 1, earliest - 1, earliest, earliest + 1, LLONG_MIN, LLONG_MAX})
        expect_as_gmtime(t);
    struct tm out;
    EXPECT_TRUE(QXL::utc_time(latest, out));
    EXPECT_FALSE(QXL::utc_time(latest + 1, out));
    EXPECT_FALSE(QXL::utc_time(earliest - 1, out));
}

// The time text of every few hours of the years it holds, against the
// text printf writes from gmtime_r.
TEST(UtcCalendar, TimeTextIsWhatPrintfWritesOfGmtime) {
    for (long long t = -62167219200LL; t <= 253402300799LL; t += 37 * 86400 + 12347) {
        const time_t seconds = static_cast<time_t>(t);
        struct tm tm;
        ASSERT_NE(gmtime_r(&seconds, &tm), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d+0000", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        ASSERT_EQ(expected, QXL::time2str(seconds)) << t;
        ASSERT_EQ(seconds, QXL::str2time(expected)) << expected;
    }
    EXPECT_EQ("0000-01-01T00:00:00+0000", QXL::time2str(-62167219200LL));
    EXPECT_EQ("", QXL::time2str(-62167219201LL));
}

}  // namespace
