/*
 * Checks time subtraction and reading the current time, both in seconds plus a fraction counted in
 * units of 100 nanoseconds. A difference never goes below zero: subtracting a later time leaves
 * the first operand unchanged.
 */
#include "time_of_day.h"

#include <gtest/gtest.h>
#include <sys/time.h>

namespace {

TEST(TimeOfDay, Subtraction) {
    struct Case {
        QXCPTimeOfDay a, b, expected;
    };
    // Last row: 0 - 9999999 borrows 10000000 and leaves 1, and the seconds give 10 - 1 - 8 = 1.
    const Case cases[] = {
        {{5, 0}, {4, 9000000}, {0, 1000000}},        // borrow a second
        {{5, 1000000}, {6, 0}, {5, 1000000}},        // b later: a unchanged
        {{5, 1000000}, {5, 2000000}, {5, 1000000}},  // same second, b later
        {{5, 2000000}, {5, 2000000}, {0, 0}},
        {{7, 9999999}, {2, 0}, {5, 9999999}},
        {{10, 0}, {8, 9999999}, {1, 1}},
    };
    for (const Case& c : cases) {
        QXCPTimeOfDay r = c.a - c.b;
        EXPECT_EQ(r.seconds(), c.expected.seconds()) << c.a.seconds() << "." << c.a.fraction();
        EXPECT_EQ(r.fraction(), c.expected.fraction()) << c.a.seconds() << "." << c.a.fraction();
        QXCPTimeOfDay inPlace = c.a;
        inPlace -= c.b;
        EXPECT_EQ(inPlace.seconds(), r.seconds());
        EXPECT_EQ(inPlace.fraction(), r.fraction());
    }
}

TEST(TimeOfDay, NowIsTheClockInHundredNanoseconds) {
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    QXCPTimeOfDay now = QXCPTimeOfDay::now();
    gettimeofday(&after, nullptr);
    EXPECT_GE(now.seconds(), before.tv_sec);
    EXPECT_LE(now.seconds(), after.tv_sec);
    // gettimeofday counts microseconds, ten units each, so the last digit stays 0.
    EXPECT_EQ(now.fraction() % 10, 0);
    EXPECT_GE(now.fraction(), 0);
    EXPECT_LT(now.fraction(), 10000000);
}

}  // namespace
